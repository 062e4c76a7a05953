#pragma once
// Leftovers of engine runs in the system temporary folder: query files, temporary results files and
// self-test folders that a killed program could not delete.
#include <chrono>
#include <cstddef>
#include <filesystem>

namespace qv::scraper_manager {

inline constexpr std::chrono::hours TEMP_LEFTOVER_MAX_AGE{24};

// Deletes this user's "pelx_queries_*.txt" and "pelx_out_*.jsonl" files and "qv_selftest_*" folders in
// `dir` last modified more than `max_age` before `now`; links and other users' entries are left alone.
// Returns the number of entries deleted; failures are ignored.
std::size_t sweep_temp_leftovers(const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
                                 std::chrono::seconds max_age = TEMP_LEFTOVER_MAX_AGE) noexcept;
// The same in the system temporary folder, now.
std::size_t sweep_temp_leftovers() noexcept;

}  // namespace qv::scraper_manager
