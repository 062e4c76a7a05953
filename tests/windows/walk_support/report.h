// One line per check, as the ctest checks and scripts read them: "ok   <what>" or "FAIL <what>: <detail>".
#pragma once

#include <QString>

#include <cstdio>

namespace qv::walk {

// Failed checks so far.
inline int failures = 0;

inline void report(bool ok, const QString& what, const QString& detail = {}) {
    if (!ok) ++failures;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", qPrintable(what), detail.isEmpty() ? "" : ": ",
                qPrintable(detail));
    std::fflush(stdout);
}

}  // namespace qv::walk
