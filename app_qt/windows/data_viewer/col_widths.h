#pragma once
// Column widths of the results table: the proportional layout, and the per-user width file
// qt_col_widths.json (one JSON object: table key -> list of column widths).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::data_viewer {

// The widest a column becomes by fitting it to its content.
inline constexpr int COLW_MAX_AUTOFIT = 520;
// This table's key in the width file.
inline constexpr std::string_view STATE_KEY = "scraper_results";

// The widths of the nine columns in a viewport `viewport_width` px wide: the user's widths unchanged when
// there are nine; else the preferred widths scaled to the width less 2 px, never below the minimums, the
// excess taken from the columns with the most room and any remainder given to the title column.
std::vector<int> layout_widths(int viewport_width, const std::optional<std::vector<int>>& user = std::nullopt);

std::filesystem::path colw_file();
// The widths stored under the key; none when the file is missing or damaged, the key is absent, or its
// value is not a list of numbers (fractions are cut).
std::optional<std::vector<int>> colw_load(std::string_view key);
// Stores the widths under the key (none removes the key), keeping the other keys; the file is replaced in
// one step. Failures are swallowed.
void colw_save(std::string_view key, const std::optional<std::vector<int>>& widths);

}  // namespace qv::data_viewer
