#pragma once
// The custom export's choices in one record, its map form (templates, last-used options, the history
// snapshot), the tolerant reading of stored maps, the PDF column rules and the named-template store in the
// settings table.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::custom_export {

inline constexpr std::string_view PHONE_RAW = "raw", PHONE_NATIONAL = "national", PHONE_E164 = "e164";
inline constexpr std::string_view FMT_EXCEL = "excel", FMT_XML = "xml", FMT_PDF = "pdf", FMT_ALL = "all";
inline constexpr std::string_view C_ALL = "all", C_TR = "tr", C_FOREIGN = "foreign", C_SELECTED = "selected";
inline constexpr std::string_view W_ANY = "any", W_WITH = "with", W_WITHOUT = "without";
inline constexpr std::string_view M_OFF = "off", M_NEW = "new_only", M_MERGE = "merge";
inline constexpr std::string_view S_HISTORY = "history", S_SESSIONS = "sessions", S_FILE = "file";
inline constexpr std::string_view COMPARE_SOURCES[] = {S_HISTORY, S_SESSIONS, S_FILE};
inline constexpr int OPTIONS_VERSION = 2;
// ".xlsx", ".xml", ".pdf" for the three file formats; empty for anything else.
std::string_view fmt_ext(std::string_view fmt);

inline constexpr std::string_view TEMPLATES_KEY = "custom_export_templates";
inline constexpr std::string_view LAST_KEY = "custom_export_last";

// The sixteen export column keys in canonical order.
const std::vector<std::string>& all_columns();

struct ExportOptions {
    bool all_records = false;
    bool skip_fixed = false;
    bool skip_corporate = false;
    bool skip_no_phone = false;
    bool invalid_as_none = true;
    std::string country_mode = std::string(C_ALL);
    std::vector<std::string> countries;
    std::vector<std::string> provinces;
    std::vector<std::string> districts;
    bool drop_unknown_province = false;
    bool drop_unknown_country = false;
    std::vector<std::string> categories;
    std::string name_include;
    std::string name_exclude;
    double min_rating = 0.0;
    std::int64_t min_reviews = 0;
    std::int64_t max_age_months = 0;
    bool drop_undated = false;
    bool skip_closed = false;
    bool require_email = false;
    bool skip_role_email = false;
    std::string website = std::string(W_ANY);
    bool dedup_phone = false;
    bool dedup_business = false;
    std::vector<std::string> previous_paths;
    std::string fmt = std::string(FMT_EXCEL);
    std::string phone_format = std::string(PHONE_RAW);
    std::vector<std::string> columns = all_columns();
    bool reviews_sheet = true;
    std::string compare_mode = std::string(M_OFF);
    std::vector<std::string> compare_sources = {std::string(S_HISTORY)};
    bool matched_file = false;
    std::int64_t opts_version = OPTIONS_VERSION;

    bool operator==(const ExportOptions&) const = default;
};

// The map form: the 33 fields in order; min_rating always a JSON real.
Json to_dict(const ExportOptions& options);
// Options read tolerantly from any value; never fails.
ExportOptions from_dict(const Json& map);

bool is_default_columns(const ExportOptions& options);
// None with the default columns; else the selected PDF-capable keys (all but place_id), at most 8; none
// when that leaves nothing.
std::optional<std::vector<std::string>> pdf_columns(const ExportOptions& options);
// False only for the "pdf" format with non-default columns holding more than 8 PDF-capable keys.
bool pdf_columns_ok(const ExportOptions& options);

// A template write that the settings table refused; its text is shown to the user as it stands.
class TemplateSaveError : public std::runtime_error {
public:
    TemplateSaveError();
};

// Where the store reads and writes settings; the default is the settings table of bot.db.
struct SettingsAccess {
    std::function<std::optional<std::string>(std::string_view key)> get;
    std::function<bool(std::string_view key, const std::string& value)> set;
};
SettingsAccess db_settings();

// Named templates and the last-used options. Every call reads the stored value afresh.
class TemplateStore {
public:
    explicit TemplateStore(SettingsAccess settings = db_settings()) : settings_(std::move(settings)) {}

    Json load_templates() const;  // ordered object: name -> options map
    // Stores under the trimmed name (replacing one of that name in place, else last); returns that name.
    // Throws std::invalid_argument for a blank name, TemplateSaveError when the write fails.
    std::string save_template(std::string_view name, const ExportOptions& options) const;
    bool delete_template(std::string_view name) const;
    bool rename_template(std::string_view old_name, std::string_view new_name) const;
    std::optional<ExportOptions> template_options(std::string_view name) const;
    ExportOptions load_last() const;
    void save_last(const ExportOptions& options) const;  // a failed write is ignored

private:
    void write_templates(const Json& templates) const;
    SettingsAccess settings_;
};

}  // namespace qv::custom_export
