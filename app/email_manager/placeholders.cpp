/*
 * Fills a template with one contact's values in fixed passes over a working copy. First come the
 * placeholders of the fallback table, then every key of the map along with its alias, then any
 * leftover {identifier} placeholders are deleted, and finally blanks and punctuation are tidied
 * and the ends stripped. Each pass replaces every occurrence of a literal text in the current
 * result, so a value that itself contains {name} can be filled or removed by a later pass. The
 * plain variant runs only the per-key pass.
 */
#include "app/email_manager/placeholders.h"

#include <array>
#include <utility>

#include "app/common/pytext.h"

namespace qv::email {

namespace {

// One placeholder and up to three map keys, tried in order. The first usable value wins; when none
// is usable, the placeholder becomes empty text. Example: {isim} uses title, else isim, else
// firma.
struct Fallback {
    std::string_view placeholder;
    std::array<std::string_view, 3> sources;  // empty entries end the list
};

// This table runs before the per-key pass, so these placeholders are already gone by the time the
// map's own keys are visited.
constexpr std::array<Fallback, 8> kFallbacks{{
    {"{firma}", {"title", "firma", ""}},
    {"{isim}", {"title", "isim", "firma"}},
    {"{telefon}", {"phone", "telefon", ""}},
    {"{adres}", {"address", "adres", ""}},
    {"{kategori}", {"category", "kategori", ""}},
    {"{puan}", {"rating", "puan", ""}},
    {"{yorum}", {"reviews_count", "yorum", ""}},
    {"{email}", {"email", "mail", ""}},
}};

// A map key also fills the placeholder of its alias: a "phone" key fills {telefon} as well as
// {phone}.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAliases{{
    {"title", "firma"},
    {"phone", "telefon"},
    {"address", "adres"},
    {"category", "kategori"},
    {"rating", "puan"},
    {"reviews_count", "yorum"},
    {"mail", "email"},
}};

// These keys are skipped by the per-key pass, so their placeholders are left for remove_unfilled
// to delete.
constexpr std::array<std::string_view, 7> kNeverFilled{"id",         "excluded",   "raw_data",  "created_at",
                                                      "dataset_id", "session_id", "updated_at"};

bool never_filled(std::string_view key) {
    for (std::string_view k : kNeverFilled)
        if (k == key) return true;
    return false;
}

std::string_view alias_of(std::string_view key) {
    for (const auto& [from, to] : kAliases)
        if (from == key) return to;
    return {};
}

// Strings are used as they are, without quotes; any other value goes through pyjson::text_form.
std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// A value that stands for itself: present, not null and not the empty text (zero counts).
bool usable(const Json& value) {
    return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// Builds the result in a new string while scanning only the original text, so a replacement that
// contains `from` is not replaced again in the same call. Example: "a{x}b{x}" with {x} → "1" gives
// "a1b1". An empty `from` or no match leaves the text untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t start = 0;
    std::size_t hit = text.find(from);
    if (hit == std::string::npos) return;
    out.reserve(text.size());
    while (hit != std::string::npos) {
        out.append(text, start, hit - start);
        out.append(to);
        start = hit + from.size();
        hit = text.find(from, start);
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

std::string placeholder(std::string_view key) {
    std::string p;
    p.reserve(key.size() + 2);
    p += '{';
    p += key;
    p += '}';
    return p;
}

bool ascii_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ascii_ident(char c) { return ascii_ident_start(c) || (c >= '0' && c <= '9'); }

// Deletes `{name}` where name is an ASCII identifier.
std::string remove_unfilled(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{' && i + 1 < text.size() && ascii_ident_start(text[i + 1])) {
            // j starts past the first identifier character. "{a1}" and "{_x}" are deleted; "{1a}",
            // "{a b}" and an unclosed "{a" are kept.
            std::size_t j = i + 2;
            while (j < text.size() && ascii_ident(text[j])) ++j;
            if (j < text.size() && text[j] == '}') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Only runs of plain spaces shrink to one space; tabs and line breaks are left as they are.
std::string collapse_blanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

// Blanks and tabs before ",", ".", "!" and "?" go; a line break stays, so a line that starts with a mark is
// never joined to the line before it.
std::string tighten_punctuation(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            std::size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            const bool before_mark =
                j < text.size() && (text[j] == ',' || text[j] == '.' || text[j] == '!' || text[j] == '?');
            // Example: "Hi , there !" becomes "Hi, there!".
            if (!before_mark) out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

// An empty template gives empty text at once. A non-object contact acts as an empty map, so every
// fallback placeholder becomes empty and only the tidying passes change anything else.
std::string format_placeholders(std::string_view tmpl, const Json& contact) {
    if (tmpl.empty()) return {};
    static const Json empty = Json::object();
    const Json& map = contact.is_object() ? contact : empty;

    std::string result(tmpl);
    for (const Fallback& row : kFallbacks) {
        std::string value;
        for (std::string_view source : row.sources) {
            if (source.empty()) break;
            const auto it = map.find(std::string(source));
            if (it != map.end() && usable(*it)) {
                value = text_of(*it);
                break;
            }
        }
        replace_all(result, row.placeholder, value);
    }
    for (const auto& [key, value] : map.items()) {
        if (never_filled(key)) continue;
        // The test here is pyjson::truthy, not usable as in the fallback pass; a value it rejects
        // fills its placeholders with empty text.
        const std::string text = pyjson::truthy(value) ? text_of(value) : std::string();
        if (const std::string_view alias = alias_of(key); !alias.empty())
            replace_all(result, placeholder(alias), text);
        replace_all(result, placeholder(key), text);
    }
    result = remove_unfilled(result);
    result = collapse_blanks(result);
    result = tighten_punctuation(result);
    return pytext::strip(result);
}

// No fallbacks, aliases, removal or tidying. A non-object contact returns the template unchanged.
std::string format_placeholders_plain(std::string_view tmpl, const Json& contact) {
    if (tmpl.empty()) return {};
    std::string result(tmpl);
    if (!contact.is_object()) return result;
    for (const auto& [key, value] : contact.items())
        replace_all(result, placeholder(key), pyjson::truthy(value) ? text_of(value) : std::string());
    return result;
}

}  // namespace qv::email
