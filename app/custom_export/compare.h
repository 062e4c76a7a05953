#pragma once
// Comparison with what the user already has: businesses delivered by earlier exports, the records of
// earlier sessions and files of business keys. "new_only" keeps the businesses none of them knows;
// "merge" combines current and earlier records, the current one winning and its blanks filled.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/common/pyjson.h"
#include "app/custom_export/compact.h"
#include "app/custom_export/funnel.h"
#include "app/custom_export/options.h"

namespace qv::custom_export {

struct CompareSelection {
    std::optional<std::vector<std::int64_t>> history_ids;  // none: every file export in the history
    std::vector<std::int64_t> session_ids;
    std::vector<std::string> files;

    bool operator==(const CompareSelection&) const = default;
};
Json to_dict(const CompareSelection& selection);
// Anything malformed gives the empty selection (history_ids none).
CompareSelection selection_from_dict(const Json& map);

struct CompareStats {
    struct File {
        std::string path;
        std::int64_t keys = 0, rows = 0, keyless = 0;
    };
    std::string mode;
    std::int64_t new_in = 0, dups = 0, keyless_new = 0, old_keys = 0, history_keys = 0, session_rows = 0;
    std::int64_t skipped_same = 0;
    std::vector<File> files;
    std::int64_t matched = 0, both = 0, filled = 0, old_added = 0, old_keyless_added = 0, missing_old = 0;
    std::int64_t after = 0;
};

// A comparison source that could not be used; the text is shown to the user as it stands.
class CompareError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool compare_active(const ExportOptions& options);

struct Prepared {
    Rows rows;
    Infos infos;
    Rows matched;
    Infos matched_infos;
    CompareStats stats;
};
// Throws CompareError and ExportCancelled.
Prepared prepare_compare(const Rows& rows, const Infos& infos, const ExportOptions& options,
                         const std::optional<CompareSelection>& selection,
                         const std::vector<std::int64_t>& current_sessions, const CancelProbe& cancel = {});

// The funnel's result over the compared rows, with `compare` and (when asked for) `matched` set; without
// an active comparison, build_export itself. Throws CompareError and ExportCancelled.
ExportResult build_export_compare(const Rows& records, const ExportOptions& options, const Infos* infos,
                                  const std::optional<CompareSelection>& selection,
                                  const std::vector<std::int64_t>& current_sessions,
                                  std::optional<freshness::DateTime> now = std::nullopt,
                                  const Progress& progress = {}, const CancelProbe& cancel = {});

}  // namespace qv::custom_export
