#pragma once
// The stamp of the weekly browser-component check: repair_check.json in the per-user folder.
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::startup {

// Minimum age of the stamp, in seconds, before the next check.
inline constexpr double REPAIR_EVERY_S = 604800.0;

std::filesystem::path repair_check_path();  // qv_appdata() / "repair_check.json"

// The stamp's `ts`; 0 when the file is missing or unreadable or has no numeric `ts`.
double read_repair_ts(const std::filesystem::path& file);
// True when at least REPAIR_EVERY_S seconds passed since `ts`.
bool repair_due(double ts, double now);

// The file's text: `ts`, `when` (local time) and `result`, indented by 2, non-ASCII as it is.
std::string repair_stamp_text(const Json& result, double ts, const std::string& when);
// Writes the stamp for now (creating the folder); throws std::system_error when it cannot be written.
void write_repair_stamp(const std::filesystem::path& file, const Json& result);

// One set's entry of `result`.
Json repair_entry(const Json& ok, const std::string& msg, const std::vector<std::string>& fixed);

}  // namespace qv::startup
