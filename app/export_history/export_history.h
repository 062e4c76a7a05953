#pragma once
// The export history: one entry for every export the user completed (standard files, custom export,
// audience lists) with the business keys of the records it delivered, in the tables export_history and
// export_items of bot.db. Callable from any thread; every call opens and closes its own connection.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app/export_history/key_map.h"

namespace qv::export_history {

inline constexpr std::array<std::string_view, 4> KINDS = {"standard", "ozel", "reklam-google", "reklam-meta"};
// Each kind with its label (shown through tr).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> KIND_LABELS = {{
    {"standard", "Standart"},
    {"ozel", "Özel"},
    {"reklam-google", "Reklam (Google)"},
    {"reklam-meta", "Reklam (Meta)"},
}};
// The kinds whose entries a comparison uses when it names none.
inline constexpr std::array<std::string_view, 2> FILE_KINDS = {"standard", "ozel"};
inline constexpr int OPTIONS_VERSION = 2;

bool is_kind(std::string_view kind);
// The untranslated label of a kind; the kind itself when unknown.
std::string_view kind_label(std::string_view kind);

// One delivered record: its business key (1 .. 2^64-1; 0 is skipped) and business id, if any.
using Item = std::pair<std::uint64_t, std::optional<std::int64_t>>;

struct ExportRecord {
    std::string kind;
    std::vector<std::int64_t> session_ids;
    std::vector<std::string> formats;  // "excel", "xml", "pdf" or "csv", one per file
    std::vector<std::string> files;    // in the order of formats
    std::int64_t record_count = 0;
    std::vector<Item> items;           // the first pair of a key decides its business id
    std::int64_t keyless_count = 0;
    std::optional<Json> options;       // a custom export's settings snapshot
    std::string summary;
};

// True when the two tables exist or were just created. Never throws.
bool ensure();

// Stores the entry and its items in one transaction; the new id, or none (unknown kind, any failure,
// nothing left behind). Never throws.
std::optional<std::int64_t> record_export(const ExportRecord& record);

// The entries, newest first, as maps: the table's fields with session_ids, formats and files decoded to
// lists, options_json replaced by `options` (a map or null), and `session_names` (name or null per id).
// `kinds`: none or empty for all; unknown kinds are dropped first, and a list of only unknown kinds
// matches nothing. Empty on any failure. Never throws.
std::vector<Json> list_exports(const std::optional<std::vector<std::string>>& kinds = std::nullopt);
std::optional<Json> get_export(std::int64_t export_id);
std::int64_t count(const std::optional<std::vector<std::string>>& kinds = std::nullopt);

// The keys of the given entries (none: every entry of the file kinds) merged in first-met order, each
// with the largest business id recorded for it. `cancelled` is asked before each entry; a stop returns
// what was gathered. Database errors reach the caller (SQLite::Exception).
KeyMap load_items(const std::optional<std::vector<std::int64_t>>& export_ids,
                  const std::function<bool()>& cancelled = {});

// True when the entry existed and was deleted with its items. Never throws.
bool delete_export(std::int64_t export_id);
// True when the whole history was deleted. Never throws.
bool clear_all();

namespace detail {
// Forgets that the tables are known to exist (tests that swap the database file).
void reset_ensured();
}  // namespace detail

}  // namespace qv::export_history
