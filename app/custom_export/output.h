#pragma once
// After the funnel: the plain-text summary the user confirms, the short options summary of the history
// list, writing the rows with the standard writers, the history entry, and the default file names.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/custom_export/compare.h"
#include "app/custom_export/funnel.h"
#include "app/custom_export/options.h"
#include "app/export_manager/export_all.h"

namespace qv::custom_export {

// The comparison's lines of the summary; none without a comparison.
std::vector<std::string> compare_summary_lines(const CompareStats* stats);
std::string summary_text(const ExportResult& result, const ExportOptions* options = nullptr);
// A "new_only" comparison that matched something and left no row.
bool zero_new(const ExportResult& result);
std::string options_summary(const ExportOptions& options);

struct WriteResult {
    std::optional<std::filesystem::path> path;  // one format
    export_manager::FormatMap formats;           // format "all": format -> path, or ERROR_PREFIX + text
    std::int64_t records = 0;                    // records each written file holds
};

// Writes one file at `target`, or for format "all" the chosen formats into the folder `target` under
// `base_name` (the default base name when empty). Throws std::invalid_argument for options the PDF
// cannot take, ExportEmpty, ExportCancelled and the failures of a single format.
WriteResult write_output(const RowList& rows, const std::vector<std::int64_t>& session_ids,
                         const ExportOptions& options, const std::filesystem::path& target,
                         std::string_view base_name = {}, const Progress& progress = {},
                         const CancelProbe& cancel = {},
                         const std::optional<std::vector<std::string>>& formats = std::nullopt,
                         const export_manager::ExportFuncs& funcs = {});

// Enters a written export in the history; the new entry's id, or none. Never throws.
std::optional<std::int64_t> record_history(const Rows& rows, const ExportOptions& options,
                                           const std::vector<std::int64_t>& session_ids,
                                           const WriteResult& written,
                                           const std::optional<CompareSelection>& selection = std::nullopt);

std::string matched_basename(std::string_view base_name);
std::filesystem::path matched_path(const std::filesystem::path& path);
std::string default_basename(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace qv::custom_export
