// One line per check, as the ctest checks and scripts read them: "ok   <what>" or "FAIL <what>: <detail>".
#pragma once

#include <QString>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::walk {

// Failed checks so far.
inline int failures = 0;

// Set by a walk whose failed check may leave a menu or a box open in its own loop, where nothing would
// close it: the first failure then ends the walk at once (end_walk).
inline bool end_at_failure = false;

// Kills the processes this one started, and theirs: an orphan holding the output open keeps ctest waiting.
inline void kill_descendants() {
    std::multimap<pid_t, pid_t> children;  // parent -> child
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || pid <= 0) continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const std::size_t name_end = line.rfind(')');
            if (name_end == std::string::npos) continue;
            std::istringstream rest(line.substr(name_end + 1));
            char state = 0;
            long ppid = 0;
            if (rest >> state >> ppid) children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [first, last] = children.equal_range(found[i]);
        for (auto it = first; it != last; ++it) found.push_back(it->second);
    }
    for (std::size_t i = 1; i < found.size(); ++i) kill(found[i], SIGKILL);
}

// Ends the program now with `code`, its child processes first. No destructor runs: a failure inside the
// loop of a menu or a box would otherwise leave that loop waiting with nothing to end it.
[[noreturn]] inline void end_walk(int code) {
    std::printf("%s\n", code == 0 ? "all checks passed" : "FAILED");
    std::fflush(stdout);
    std::fflush(stderr);
    kill_descendants();
    std::_Exit(code);
}

inline void report(bool ok, const QString& what, const QString& detail = {}) {
    if (!ok) ++failures;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", qPrintable(what), detail.isEmpty() ? "" : ": ",
                qPrintable(detail));
    std::fflush(stdout);
    if (!ok && end_at_failure) end_walk(1);
}

}  // namespace qv::walk
