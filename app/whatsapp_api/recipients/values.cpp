// The variables of a source row: raw data spread into fields, lookups with fallbacks, template parameters
// and free-text placeholders.
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "app/common/pytext.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_api::recipients {

namespace {

// Upper bound passed to pytext::left for a resolved column value.
constexpr std::size_t kMaxParamChars = 1000;

// Names that never become row fields, free-text placeholders or columns. raw_data is among them,
// so its text is dropped once flatten has spread it.
constexpr std::array<std::string_view, 36> kSkip = {
    "_excluded", "_raw_phone", "_ref", "_source_id", "_source_type", "about", "cid", "complete_address",
    "created_at", "data_id", "dataset_id", "descriptions", "excluded", "google_maps_link", "id", "images",
    "input_id", "latitude", "link", "longitude", "menu", "open_hours", "order_online", "owner", "place_id",
    "plus_code", "popular_times", "price_range", "raw_data", "reservations", "reviews_link", "session_id",
    "thumbnail", "timezone", "updated_at", "user_reviews"};

// Column order after telefon in columns_of; columns not listed follow in first-seen order.
constexpr std::array<std::string_view, 8> kPriority = {"firma", "isim", "adres", "kategori",
                                                       "puan", "yorum", "website", "email"};

// The text of a value: "" for null, a string itself, anything else its Python text form.
std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// Only null or "" count as empty, so a blank string of spaces still blocks flatten from filling
// the field.
bool empty_field(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Returns nullptr when the key has no fallback chain.
const std::vector<std::string>* chain_of(std::string_view key) {
    for (const auto& [k, chain] : fallback_chains())
        if (k == key) return &chain;
    return nullptr;
}

// Returns an empty view when the name is not an alias.
std::string_view alias_target(std::string_view name) {
    for (const auto& [alias, key] : aliases())
        if (alias == name) return key;
    return {};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. The empty-from guard above prevents an endless loop.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

const RE2& line_breaks() {
    // Each pattern is compiled once, on first use, and shared after that.
    static const RE2 re("[\\r\\n\\t]+");
    return re;
}
const RE2& long_blanks() {
    static const RE2 re(" {4,}");
    return re;
}
const RE2& leftover_placeholder() {
    // A brace, a letter or underscore (Turkish letters included), then letters, digits,
    // underscores or spaces, then a closing brace. Placeholders with other characters survive the
    // cleanup.
    static const RE2 re("\\{[A-Za-z_çğıöşüÇĞİÖŞÜ][\\pL\\pN_ ]*\\}");
    return re;
}
const RE2& blank_runs() {
    static const RE2 re("[ \\t]{2,}");
    return re;
}
const RE2& blanks_before_marks() {
    static const RE2 re(" +([,.!?])");
    return re;
}

}  // namespace

// For each canonical key, the row fields tried in order. "isim" tries title, then isim, then
// firma, so a scraped title wins over both.
const std::vector<std::pair<std::string, std::vector<std::string>>>& fallback_chains() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> chains = {
        {"firma", {"title", "firma"}},          {"isim", {"title", "isim", "firma"}},
        {"telefon", {"phone", "telefon"}},      {"adres", {"address", "adres"}},
        {"kategori", {"category", "kategori"}}, {"puan", {"rating", "puan"}},
        {"yorum", {"reviews_count", "yorum"}},  {"email", {"email", "mail"}}};
    return chains;
}

// Maps scraped field names to canonical keys, so get_value("title") follows the firma chain and
// columns_of lists title under "firma".
const std::vector<std::pair<std::string, std::string>>& aliases() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"title", "firma"},    {"phone", "telefon"}, {"address", "adres"},      {"category", "kategori"},
        {"rating", "puan"},    {"reviews_count", "yorum"}, {"mail", "email"}};
    return table;
}

bool is_skipped(std::string_view name) { return std::find(kSkip.begin(), kSkip.end(), name) != kSkip.end(); }

// raw_data is parsed only when it is a string that begins with "{" after leading whitespace, so
// non-object text is not parsed at all.
Json flatten(const Json& row) {
    Json out = row;
    if (!out.is_object()) return out;
    const auto raw = row.find("raw_data");
    if (raw == row.end() || !raw->is_string()) return out;
    const std::string& text = raw->get_ref<const std::string&>();
    if (!pytext::lstrip(text).starts_with("{")) return out;
    const std::optional<Json> data = pyjson::try_loads(text);
    if (!data || !data->is_object()) return out;
    for (const auto& [key, value] : data->items()) {
        const std::string name = pytext::strip(key);
        // Keys are trimmed; empty, skipped, array and object entries are dropped.
        if (name.empty() || is_skipped(name) || value.is_structured()) continue;
        const auto it = out.find(name);
        // Fields already on the row win unless they are null or "". With a title of null and raw
        // data {"title":"Cafe"}, title becomes "Cafe".
        if (it != out.end() && !empty_field(*it)) continue;
        out[name] = text_of(value);
    }
    return out;
}

// A key with a chain tries each field in turn; an alias uses its target's chain; any other key is
// read directly. Values are trimmed, and null or blank values count as absent.
std::string get_value(const Json& row, std::string_view key) {
    if (key.empty() || !row.is_object()) return {};
    const std::vector<std::string>* chain = chain_of(key);
    if (!chain) {
        const std::string_view target = alias_target(key);
        if (!target.empty()) chain = chain_of(target);
    }
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto it = row.find(name);
        if (it == row.end() || it->is_null()) return std::nullopt;
        std::string value = pytext::strip(text_of(*it));
        if (value.empty()) return std::nullopt;
        return value;
    };
    // With title blank and firma "Cafe", get_value(row, "title") follows the firma chain and
    // returns "Cafe", while an unknown key returns "" when absent.
    if (!chain) return lookup(key).value_or("");
    for (const std::string& name : *chain)
        if (auto value = lookup(name)) return *value;
    return {};
}

std::vector<std::string> columns_of(const std::vector<Json>& rows, std::size_t sample) {
    std::vector<std::string> seen;
    // Only the first sample rows are scanned, so a column that appears only later is not listed.
    const std::size_t n = std::min(sample, rows.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows[i].is_object()) continue;
        for (const auto& [name, value] : rows[i].items()) {
            if (is_skipped(name) || name.starts_with("_")) continue;
            const std::string_view target = alias_target(name);
            const std::string key = target.empty() ? name : std::string(target);
            // Aliases fold into their target, so rows with both title and firma yield one "firma"
            // column.
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        }
    }
    const auto has = [&](std::string_view k) { return std::find(seen.begin(), seen.end(), k) != seen.end(); };
    std::vector<std::string> out;
    // telefon always leads when present, then kPriority, then the rest.
    if (has("telefon")) out.emplace_back("telefon");
    for (std::string_view k : kPriority)
        if (has(k)) out.emplace_back(k);
    for (const std::string& k : seen)
        if (k != "telefon" && std::find(kPriority.begin(), kPriority.end(), k) == kPriority.end()) out.push_back(k);
    return out;
}

std::string display_name(const Json& row) {
    // Falls back to the isim chain only when both title and firma are blank.
    std::string name = get_value(row, "firma");
    return name.empty() ? get_value(row, "isim") : name;
}

std::string resolve(const Json& row, const Json& source) {
    if (!source.is_object()) return {};
    const Json kind_value = source.value("kind", Json());
    // A missing or null kind means "column", and any unrecognised kind acts like "column" too.
    const std::string kind = kind_value.is_null() ? "column" : text_of(kind_value);
    const std::string fixed = pytext::strip(text_of(source.value("text", Json())));
    // A const value returns here, so it skips the line-break cleanup and the length cap below.
    if (kind == "const") return fixed;
    std::string value = get_value(row, text_of(source.value("column", Json())));
    if (value.empty() && kind == "column_fallback") value = fixed;
    // Line breaks and tabs become single spaces, and runs of four or more spaces shrink to three,
    // so the value stays on one line.
    RE2::GlobalReplace(&value, line_breaks(), " ");
    RE2::GlobalReplace(&value, long_blanks(), "   ");
    return pytext::left(value, kMaxParamChars);
}

ResolvedParams resolve_params(const Json& row, const Json& mapping) {
    ResolvedParams out;
    // All three arrays are present even when the mapping is empty or not an object.
    out.params = Json{{"header", Json::array()}, {"body", Json::array()}, {"buttons", Json::array()}};
    const auto list = [&](std::string_view name) -> const Json* {
        if (!mapping.is_object()) return nullptr;
        const auto it = mapping.find(name);
        return it != mapping.end() && it->is_array() ? &*it : nullptr;
    };
    for (const char* part : {"header", "body"})
        if (const Json* sources = list(part))
            for (const Json& source : *sources) {
                std::string value = resolve(row, source);
                // One empty value marks the whole row as missing, and prepare then skips it with
                // reason 9.
                out.missing = out.missing || value.empty();
                // Values keep the mapping's order, so position i fills the template's i-th
                // parameter of that part.
                out.params[part].push_back(std::move(value));
            }
    if (const Json* buttons = list("buttons"))
        for (const Json& entry : *buttons) {
            // A button without an index, or with a null one, gets index 0. A non-object entry also
            // yields an empty value and so marks the row missing.
            const Json index = entry.is_object() ? entry.value("index", Json(0)) : Json(0);
            std::string value = entry.is_object() ? resolve(row, entry.value("source", Json())) : std::string();
            out.missing = out.missing || value.empty();
            out.params["buttons"].push_back(Json{{"index", index.is_null() ? Json(0) : index}, {"value", value}});
        }
    return out;
}

std::string fmt_freeform(std::string_view text_in, const Json& row) {
    std::string text(text_in);
    // Canonical keys are filled first through their chains, so {firma} takes the title before the
    // raw firma field.
    for (const auto& [key, chain] : fallback_chains())
        if (text.find("{" + key + "}") != std::string::npos) replace_all(text, "{" + key + "}", get_value(row, key));
    if (row.is_object())
        for (const auto& [name, value] : row.items()) {
            if (is_skipped(name) || name.starts_with("_")) continue;
            const std::string placeholder = "{" + name + "}";
            // The remaining placeholders take a row field by its exact name, as untrimmed text.
            if (text.find(placeholder) != std::string::npos) replace_all(text, placeholder, text_of(value));
        }
    // Unfilled placeholders vanish and spacing is tidied. "Hi {firma} , {x}!" with firma "Cafe"
    // becomes "Hi Cafe,!".
    RE2::GlobalReplace(&text, leftover_placeholder(), "");
    RE2::GlobalReplace(&text, blank_runs(), " ");
    RE2::GlobalReplace(&text, blanks_before_marks(), "\\1");
    return pytext::strip(text);
}

}  // namespace qv::whatsapp_api::recipients
