/*
 * Turns ExportOptions into a JSON map and back through one table that pairs each map key with a
 * member pointer, and keeps the named templates and last-used options as JSON text in the settings
 * store. from_dict reads each value with Python-like conversions and keeps the field's default
 * when a value cannot be read. It then resets text choices outside their known sets, adds the
 * identifier column to legacy maps, and reorders the compare sources. Every TemplateStore change
 * loads the whole templates object, edits it and writes all of it back through SettingsAccess.
 */
#include "app/custom_export/options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/export_manager/columns.h"
#include "app/file_importer/py_float.h"

namespace qv::custom_export {

namespace {

// Appended to the columns of maps that carry no opts_version.
constexpr std::string_view kIdColumn = "place_id";

// One field of the record, for the map form and for reading it back.
using FieldRef = std::variant<bool ExportOptions::*, std::int64_t ExportOptions::*, double ExportOptions::*,
                              std::string ExportOptions::*, std::vector<std::string> ExportOptions::*>;

// One map key with the ExportOptions member it is written from and read into.
struct Field {
    std::string_view name;
    FieldRef ref;
};

// This order is the key order to_dict writes, while from_dict looks keys up by name. A member left
// out of this table is neither saved nor read back. The static table is built on the first call.
const std::vector<Field>& fields() {
    using O = ExportOptions;
    static const std::vector<Field> table = {
        {"all_records", &O::all_records},
        {"skip_fixed", &O::skip_fixed},
        {"skip_corporate", &O::skip_corporate},
        {"skip_no_phone", &O::skip_no_phone},
        {"invalid_as_none", &O::invalid_as_none},
        {"country_mode", &O::country_mode},
        {"countries", &O::countries},
        {"provinces", &O::provinces},
        {"districts", &O::districts},
        {"drop_unknown_province", &O::drop_unknown_province},
        {"drop_unknown_country", &O::drop_unknown_country},
        {"categories", &O::categories},
        {"name_include", &O::name_include},
        {"name_exclude", &O::name_exclude},
        {"min_rating", &O::min_rating},
        {"min_reviews", &O::min_reviews},
        {"max_age_months", &O::max_age_months},
        {"drop_undated", &O::drop_undated},
        {"skip_closed", &O::skip_closed},
        {"require_email", &O::require_email},
        {"skip_role_email", &O::skip_role_email},
        {"website", &O::website},
        {"dedup_phone", &O::dedup_phone},
        {"dedup_business", &O::dedup_business},
        {"previous_paths", &O::previous_paths},
        {"fmt", &O::fmt},
        {"phone_format", &O::phone_format},
        {"columns", &O::columns},
        {"reviews_sheet", &O::reviews_sheet},
        {"compare_mode", &O::compare_mode},
        {"compare_sources", &O::compare_sources},
        {"matched_file", &O::matched_file},
        {"opts_version", &O::opts_version},
    };
    return table;
}

// Only booleans and integers count, so 2 gives true and the text "true" or the real 1.0 gives
// nullopt, which leaves the field at its default.
std::optional<bool> read_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    return std::nullopt;
}

// int(): booleans as 0 and 1, reals cut toward zero, whole-number text with blanks around it.
std::optional<std::int64_t> read_int(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above the int64 range are clamped, so 2^63 gives 9223372036854775807.
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // 9.2e18 sits just under the int64 limit, so the cast below stays in range. Larger
        // magnitudes are clamped to the limit.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.is_string()) {
        std::string text = pytext::strip(v.get<std::string>());
        bool negative = false;
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            negative = text[0] == '-';
            text.erase(0, 1);
        }
        // Allowing at most 18 digits keeps stoll from overflowing. "  +42 " gives 42, while "4.0",
        // "-" and a 19-digit text give nullopt.
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const std::int64_t n = std::stoll(text);
        return negative ? -n : n;
    }
    return std::nullopt;
}

// float(): numbers, booleans and numeric text with a decimal point; infinities and NaN are no rating.
std::optional<double> read_real(const Json& v) {
    // Text goes through py_float, so "4.5" gives 4.5.
    std::optional<double> d;
    if (v.is_boolean()) d = v.get<bool>() ? 1.0 : 0.0;
    else if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) d = file_importer::py_float(v.get<std::string>());
    // "inf" or "nan" text is rejected here and the field keeps its default.
    if (d && !std::isfinite(*d)) return std::nullopt;
    return d;
}

std::optional<std::vector<std::string>> read_list(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Non-string items are kept in pyjson::text_form, so no item is dropped. A value that is not
    // an array leaves the field untouched.
    for (const Json& item : v) out.push_back(item.is_string() ? item.get<std::string>() : pyjson::text_form(item));
    return out;
}

// A value outside the known set becomes the fallback, e.g. fmt "docx" turns into "excel".
void keep_if_known(std::string& value, std::initializer_list<std::string_view> known, std::string_view fallback) {
    if (std::find(known.begin(), known.end(), value) == known.end()) value = std::string(fallback);
}

std::vector<std::string> normalize_columns(const std::vector<std::string>& columns) {
    return export_manager::normalize_columns(std::optional<export_manager::Keys>(columns));
}

std::vector<std::string> pdf_capable(const std::vector<std::string>& columns) {
    return export_manager::pdf_keys(normalize_columns(columns));
}

// A missing getter, absent or empty text, unparseable JSON or a non-object all give nullopt, so
// callers fall back to empty templates or default options.
std::optional<Json> stored_object(const SettingsAccess& settings, std::string_view key) {
    const std::optional<std::string> text = settings.get ? settings.get(key) : std::nullopt;
    if (!text || text->empty()) return std::nullopt;
    auto parsed = pyjson::try_loads(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

// FMT_ALL gets no extension because it names several files.
std::string_view fmt_ext(std::string_view fmt) {
    if (fmt == FMT_EXCEL) return ".xlsx";
    if (fmt == FMT_XML) return ".xml";
    if (fmt == FMT_PDF) return ".pdf";
    return {};
}

const std::vector<std::string>& all_columns() { return export_manager::COLUMN_KEYS; }

Json to_dict(const ExportOptions& options) {
    Json map = Json::object();
    for (const Field& field : fields()) {
        std::visit([&](auto member) {
            using T = std::remove_cvref_t<decltype(options.*member)>;
            if constexpr (std::is_same_v<T, double>) {
                map[std::string(field.name)] = static_cast<double>(options.*member);  // stays a real
            } else {
                map[std::string(field.name)] = options.*member;
            }
        }, field.ref);
    }
    return map;
}

// A non-object gives the defaults. Missing keys and unreadable values keep their defaults, and
// negative numbers are raised to 0, e.g. min_reviews -5 becomes 0.
ExportOptions from_dict(const Json& map) {
    ExportOptions options;
    if (!map.is_object()) return options;
    // Only the absence of opts_version marks a legacy map, whatever its value.
    const bool legacy = !map.contains("opts_version");
    for (const Field& field : fields()) {
        const auto it = map.find(std::string(field.name));
        if (it == map.end()) continue;
        const Json& value = *it;
        std::visit([&](auto member) {
            using T = std::remove_cvref_t<decltype(options.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (auto b = read_bool(value)) options.*member = *b;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                if (auto n = read_int(value)) options.*member = std::max<std::int64_t>(*n, 0);
            } else if constexpr (std::is_same_v<T, double>) {
                if (auto d = read_real(value)) options.*member = *d < 0 ? 0.0 : *d;
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (value.is_string()) options.*member = value.get<std::string>();
            } else {
                if (auto list = read_list(value)) options.*member = std::move(*list);
            }
        }, field.ref);
    }
    keep_if_known(options.country_mode, {C_ALL, C_TR, C_FOREIGN, C_SELECTED}, C_ALL);
    keep_if_known(options.website, {W_ANY, W_WITH, W_WITHOUT}, W_ANY);
    keep_if_known(options.fmt, {FMT_EXCEL, FMT_XML, FMT_PDF, FMT_ALL}, FMT_EXCEL);
    keep_if_known(options.phone_format, {PHONE_RAW, PHONE_NATIONAL, PHONE_E164}, PHONE_RAW);
    keep_if_known(options.compare_mode, {M_OFF, M_NEW, M_MERGE}, M_OFF);
    // Options stored before the identifier column existed get it.
    if (legacy && map.contains("columns") && map["columns"].is_array() &&
        std::find(options.columns.begin(), options.columns.end(), kIdColumn) == options.columns.end()) {
        options.columns.emplace_back(kIdColumn);
    }
    // Runs after the legacy append, so the added id column is normalized along with the rest.
    options.columns = normalize_columns(options.columns);
    // Rebuilt in COMPARE_SOURCES order, which drops unknown entries and duplicates:
    // ["file","x","history","file"] gives ["history","file"]. An empty list stays empty.
    std::vector<std::string> sources;
    for (const std::string_view source : COMPARE_SOURCES) {
        if (std::find(options.compare_sources.begin(), options.compare_sources.end(), source) !=
            options.compare_sources.end()) {
            sources.emplace_back(source);
        }
    }
    options.compare_sources = std::move(sources);
    // Stamped with the current version so a map saved from these options is not treated as legacy
    // again.
    options.opts_version = OPTIONS_VERSION;
    return options;
}

bool is_default_columns(const ExportOptions& options) { return normalize_columns(options.columns) == all_columns(); }

// With the default columns the caller's own PDF layout applies. Otherwise the first
// PDF_MAX_COLUMNS capable keys are kept and the rest are cut.
std::optional<std::vector<std::string>> pdf_columns(const ExportOptions& options) {
    if (is_default_columns(options)) return std::nullopt;
    std::vector<std::string> keys = pdf_capable(options.columns);
    if (keys.size() > export_manager::PDF_MAX_COLUMNS) keys.resize(export_manager::PDF_MAX_COLUMNS);
    if (keys.empty()) return std::nullopt;
    return keys;
}

bool pdf_columns_ok(const ExportOptions& options) {
    // Checks the count before any cut, so a selection that pdf_columns would trim counts as not ok
    // for the "pdf" format.
    if (options.fmt != FMT_PDF || is_default_columns(options)) return true;
    return pdf_capable(options.columns).size() <= export_manager::PDF_MAX_COLUMNS;
}

TemplateSaveError::TemplateSaveError()
    : std::runtime_error(tr("Kayıtlı ayarlar kaydedilemedi (veritabanına yazılamadı). Tekrar deneyin.")) {}

// The setter wraps the text in a JSON string before it reaches set_setting.
SettingsAccess db_settings() {
    return {[](std::string_view key) { return db_manager::get_setting(key); },
            [](std::string_view key, const std::string& value) { return db_manager::set_setting(key, Json(value)); }};
}

// Entries that are not objects, or whose names are blank after stripping, are skipped. Kept names
// stay unstripped.
Json TemplateStore::load_templates() const {
    Json templates = Json::object();
    const auto stored = stored_object(settings_, TEMPLATES_KEY);
    if (!stored) return templates;
    for (const auto& [name, value] : stored->items()) {
        if (!value.is_object() || pytext::strip(name).empty()) continue;
        templates[name] = value;
    }
    return templates;
}

void TemplateStore::write_templates(const Json& templates) const {
    // A missing setter counts as a failed write and throws as well.
    if (!settings_.set || !settings_.set(TEMPLATES_KEY, pyjson::dumps(templates))) throw TemplateSaveError();
}

std::string TemplateStore::save_template(std::string_view name, const ExportOptions& options) const {
    // The name is trimmed before lookup, so " A " and "A" replace the same template.
    const std::string key = pytext::strip(name);
    if (key.empty()) throw std::invalid_argument("template name is blank");
    Json templates = load_templates();
    templates[key] = to_dict(options);
    write_templates(templates);
    return key;
}

bool TemplateStore::delete_template(std::string_view name) const {
    Json templates = load_templates();
    // Unlike save_template, the name is matched exactly, without trimming.
    if (!templates.contains(std::string(name))) return false;
    templates.erase(std::string(name));
    write_templates(templates);
    return true;
}

bool TemplateStore::rename_template(std::string_view old_name, std::string_view new_name) const {
    const std::string old_key(old_name);
    const std::string new_key = pytext::strip(new_name);
    Json templates = load_templates();
    if (!templates.contains(old_key) || new_key.empty()) return false;
    // A new name already held by another template refuses the rename. Renaming to the same name
    // rewrites the templates unchanged.
    if (new_key != old_key && templates.contains(new_key)) return false;
    Json renamed = Json::object();
    // Rebuilding the object keeps the renamed template at its old position.
    for (const auto& [name, value] : templates.items()) renamed[name == old_key ? new_key : name] = value;
    write_templates(renamed);
    return true;
}

std::optional<ExportOptions> TemplateStore::template_options(std::string_view name) const {
    const Json templates = load_templates();
    const auto it = templates.find(std::string(name));
    if (it == templates.end()) return std::nullopt;
    // Stored maps pass through from_dict, so unknown choices and legacy columns are normalized on
    // load.
    return from_dict(*it);
}

ExportOptions TemplateStore::load_last() const {
    const auto stored = stored_object(settings_, LAST_KEY);
    return stored ? from_dict(*stored) : ExportOptions{};
}

void TemplateStore::save_last(const ExportOptions& options) const {
    // The setter's result is dropped, so a failed write leaves the previous last-used options in
    // place.
    if (settings_.set) (void)settings_.set(LAST_KEY, pyjson::dumps(to_dict(options)));
}

}  // namespace qv::custom_export
