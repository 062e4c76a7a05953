#pragma once
// This process's memory as the kernel counts it, for the benchmarks' memory figures (Linux).
#include <fstream>
#include <string>
#include <string_view>

namespace qv::bench {

// A field of /proc/self/status in KiB ("VmRSS", the resident set; "VmHWM", its high-water mark); 0 when
// it cannot be read.
inline long status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

// Starts a new peak: the high-water mark drops to the current resident set.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace qv::bench
