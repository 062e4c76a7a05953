#pragma once
// Recipients of a WhatsApp campaign: phone numbers in the gateway's digits-only international form, the
// variables of a source row, template parameters and free text, the recipient sources (scraping sessions
// and imported contact lists) and the preparation of a source's rows for sending.
//
// A source row is a JSON object from variable name to value. Names beginning with "_" are internal
// (`_ref`, `_raw_phone`, `_excluded`) and never offered or filled as variables.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::whatsapp_api::recipients {

// ---- phone numbers -------------------------------------------------------------------------------

struct Phone {
    std::string e164;           // international digits without "+"; "" when not valid
    bool valid = false;
    std::optional<bool> mobile; // nothing when the type cannot be told
    std::string raw;            // the input, trimmed

    bool operator==(const Phone&) const = default;
};

// "+" and digits from a written number with the calling code `cc`; "" when nothing is left.
std::string legacy_normalize(std::string_view raw, std::string_view cc = "90");
// The first number of `raw` in the digits-only form; `default_cc` ("+90 " counts as "90"; empty gives "90").
Phone normalize(std::string_view raw, std::string_view default_cc = "90");
// "+90 532 123 45 67" for "905321234567"; "" for "".
std::string pretty(std::string_view e164);
// The number stored on a campaign row as the user reads it: `pretty` of a valid number in digits-only form;
// anything else (the raw text of a number skipped as invalid) as stored.
std::string shown_number(std::string_view stored);

// ---- variables -----------------------------------------------------------------------------------

// The variable keys with their fallback chains, in table order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& fallback_chains();
// English field names standing for a Turkish key ("title" -> "firma", ...).
const std::vector<std::pair<std::string, std::string>>& aliases();
// Field names that are never variables.
bool is_skipped(std::string_view name);

// A copy of the row with the fields of its raw_data JSON filling the row's empty or missing fields.
Json flatten(const Json& row);
// The value of a variable through its fallback chain, trimmed; "" when every name is empty.
std::string get_value(const Json& row, std::string_view key);
// The variable names offered for mapping, looking at the first `sample` rows.
std::vector<std::string> columns_of(const std::vector<Json>& rows, std::size_t sample = 50);
std::string display_name(const Json& row);

// One mapping source {kind, column, text} for a row: blanks collapsed, at most 1000 characters.
std::string resolve(const Json& row, const Json& source);
struct ResolvedParams {
    Json params;          // {header: [..], body: [..], buttons: [{index, value}, ..]}
    bool missing = false; // some value is empty
};
ResolvedParams resolve_params(const Json& row, const Json& mapping);
// Fills "{name}" placeholders for the row, removes unknown ones and tidies blanks.
std::string fmt_freeform(std::string_view text, const Json& row);

// ---- sources -------------------------------------------------------------------------------------

// {id, name, count, phones, created_at} per scraping session, newest first; counts 0 when they fail.
std::vector<Json> list_sessions();
// {id, name, count, phones, created_at} per imported list, newest import first.
std::vector<Json> list_datasets();

struct Source {
    std::vector<Json> rows;
    std::string name;
};
// The rows of a "scraper" session (businesses with a phone) or an "imported" list (every contact,
// excluded ones marked). Rows keep only the fields a template or free text can use, plus the internal ones.
// Store errors reach the caller.
Source load_source(std::string_view source_type, std::int64_t source_id);

struct ImportResult {
    std::int64_t id = 0;
    std::int64_t count = 0;
    std::int64_t phones = 0;
};
// Reads a contact file and stores it as a new list, contacts and list together or nothing at all.
// `mapping` maps each contact field to a header or null; `name` defaults to the file's name. Reader and
// store errors reach the caller.
ImportResult import_file(const std::filesystem::path& path, const Json& mapping,
                         const std::optional<std::string>& name = std::nullopt);

// ---- preparation ---------------------------------------------------------------------------------

inline constexpr std::string_view R_EXCLUDED = "excluded";
inline constexpr std::string_view R_INVALID = "invalid";
inline constexpr std::string_view R_LANDLINE = "landline";
inline constexpr std::string_view R_DUPLICATE = "duplicate";
inline constexpr std::string_view R_OPTOUT = "optout";
inline constexpr std::string_view R_DUP_TEMPLATE = "dup_template";
inline constexpr std::string_view R_OVERLAP = "overlap";
inline constexpr std::string_view R_RECENT = "recent";
inline constexpr std::string_view R_WINDOW = "window_closed";
inline constexpr std::string_view R_MISSING = "missing_param";
// In the order the checks run.
inline constexpr std::string_view REASONS[] = {R_EXCLUDED, R_INVALID, R_LANDLINE, R_DUPLICATE, R_OPTOUT,
                                               R_DUP_TEMPLATE, R_OVERLAP, R_RECENT, R_WINDOW, R_MISSING};

using PhoneSet = std::unordered_set<std::string>;

struct Prepared {
    std::int64_t seq = 0;  // position from 1
    Json row;
    std::string ref;
    Phone phone;
    std::string name;
    bool ok = true;
    std::string reason;                      // "" while ok
    std::optional<Json> params;              // resolved template parameters
    std::optional<std::string> pnid;         // filled later by the caller
    std::optional<std::string> defer_until;  // filled later by the caller
};

// The sets are the caller's, built once; null means empty (for `window_open`: no window check).
struct PrepareOptions {
    std::string default_cc = "90";
    bool mobile_only = true;
    const PhoneSet* optout = nullptr;
    const PhoneSet* excluded = nullptr;  // row references, not numbers
    const PhoneSet* recent = nullptr;
    const PhoneSet* dup_template = nullptr;
    const PhoneSet* overlap = nullptr;
    const PhoneSet* window_open = nullptr;
    std::function<ResolvedParams(const Json& row)> param_fn;
};

struct Preparation {
    std::vector<Prepared> records;
    Json summary;  // {total, valid, one count per reason}
};
Preparation prepare(const std::vector<Json>& rows, const PrepareOptions& options = {});

namespace detail {
// Makes normalize and pretty take their path without the phone-number library while it lives (tests).
class WithoutPhoneLibrary {
public:
    WithoutPhoneLibrary();
    ~WithoutPhoneLibrary();
    WithoutPhoneLibrary(const WithoutPhoneLibrary&) = delete;
    WithoutPhoneLibrary& operator=(const WithoutPhoneLibrary&) = delete;
};
}  // namespace detail

}  // namespace qv::whatsapp_api::recipients
