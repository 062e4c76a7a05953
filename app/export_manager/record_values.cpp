/*
 * Turns business records into export cell values. field and row_values pick a record's values by
 * key. Coordinates come from the record itself or from its raw_data, read as an object or by
 * scanning its text for quoted keys. The other helpers parse raw_data, read positive numbers,
 * strip characters that XML cannot hold, detect review lists in raw text and give the text form of
 * a value.
 */
#include "app/export_manager/record_values.h"

#include <charconv>
#include <limits>
#include <span>

#include "app/common/pytext.h"
#include "app/file_importer/py_float.h"

namespace qv::export_manager {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skip_blanks(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_json_space(s[pos])) ++pos;
    return pos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number after `"key"` at `at` (the opening quote): blanks, ":", blanks, an optional quote, an optional
// "-", 1 to max_whole digits and an optional fraction.
std::optional<double> number_after_key(std::string_view s, std::size_t at, std::string_view key, int max_whole) {
    // Skips the opening quote, the key and its closing quote. For `"lat": -33.87` with max_whole
    // 2, the colon, the blanks and the optional quote are passed, and "-33.87" is parsed.
    std::size_t pos = at + 1 + key.size() + 1;
    pos = skip_blanks(s, pos);
    if (pos >= s.size() || s[pos] != ':') return std::nullopt;
    pos = skip_blanks(s, pos + 1);
    // A quote before the number is accepted and its closing quote is not checked, so quoted
    // numbers read too.
    if (pos < s.size() && s[pos] == '"') ++pos;
    const std::size_t start = pos;
    if (pos < s.size() && s[pos] == '-') ++pos;
    int whole = 0;
    while (pos < s.size() && whole < max_whole && is_digit(s[pos])) ++pos, ++whole;
    if (whole == 0) return std::nullopt;
    // A dot counts only when a digit follows it, so "12." reads as 12.
    if (pos + 1 < s.size() && s[pos] == '.' && is_digit(s[pos + 1])) {
        ++pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data() + start, s.data() + pos, value);
    if (ec != std::errc() || end != s.data() + pos) return std::nullopt;
    return value;
}

// The first place in the text where one of the keys stands in double quotes followed by a number.
std::optional<double> coordinate_in_text(std::string_view s, std::initializer_list<std::string_view> keys,
                                         int max_whole) {
    // Each quote is tried in text order, and at each quote the keys in their given order. The
    // first position with a matching key and a readable number wins; a key without a number lets
    // the scan go on.
    for (std::size_t at = s.find('"'); at != std::string_view::npos; at = s.find('"', at + 1)) {
        for (std::string_view key : keys) {
            // The size check makes sure the key and its closing quote fit before the compare.
            if (s.size() - at < key.size() + 2 || s.compare(at + 1, key.size(), key) != 0 ||
                s[at + 1 + key.size()] != '"')
                continue;
            if (const auto value = number_after_key(s, at, key, max_whole)) return value;
        }
    }
    return std::nullopt;
}

// float(value) for a number or a numeric text.
std::optional<double> as_real(const Json& value) {
    // Booleans count as 1 and 0.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return file_importer::py_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

const Json kEmptyText = "";

}  // namespace

Json field(const Json& record, std::string_view key) {
    // Coordinates go to coord, which keeps a zero value. Other keys give empty text when missing
    // or falsy by pyjson::truthy.
    if (key == "latitude" || key == "longitude") return coord(record, key);
    if (!record.is_object()) return kEmptyText;
    const auto it = record.find(key);
    if (it == record.end() || !pyjson::truthy(*it)) return kEmptyText;
    return *it;
}

Json coord(const Json& record, std::string_view axis) {
    if (!record.is_object()) return kEmptyText;
    if (const auto own = record.find(axis); own != record.end()) {
        // The record's own value is used unless it is null or an empty string; any other value,
        // zero included, is returned as stored.
        if (!own->is_null() && !(own->is_string() && own->get_ref<const std::string&>().empty())) return *own;
    }
    const auto raw = record.find("raw_data");
    if (raw == record.end()) return kEmptyText;
    const bool latitude = axis == "latitude";
    if (raw->is_object()) {
        static constexpr std::string_view kLatitude[] = {"latitude"};
        static constexpr std::string_view kLongitude[] = {"longitude", "longtitude"};
        // Keys are tried in order, and a key whose value does not convert to a number gives way to
        // the next.
        const std::span<const std::string_view> keys =
            latitude ? std::span<const std::string_view>(kLatitude) : std::span<const std::string_view>(kLongitude);
        for (std::string_view key : keys) {
            const auto it = raw->find(key);
            if (it == raw->end()) continue;
            if (const auto value = as_real(*it)) return *value;
        }
        return kEmptyText;
    }
    if (raw->is_string() && !raw->get_ref<const std::string&>().empty()) {
        const std::string_view text = raw->get_ref<const std::string&>();
        // Text raw_data is scanned, not parsed as JSON. Latitude allows up to 2 whole digits and
        // longitude up to 3.
        const auto value = latitude ? coordinate_in_text(text, {"latitude", "lat"}, 2)
                                    : coordinate_in_text(text, {"longtitude", "longitude", "lng", "lon"}, 3);
        if (value) return *value;
    }
    return kEmptyText;
}

std::optional<Json> load_raw(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto raw = record.find("raw_data");
    if (raw == record.end()) return std::nullopt;
    // Object raw_data is returned as it is; text is parsed and kept only when it gives an object.
    if (raw->is_object()) return *raw;
    if (!raw->is_string() || raw->get_ref<const std::string&>().empty()) return std::nullopt;
    std::optional<Json> parsed = pyjson::try_loads(raw->get_ref<const std::string&>());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

std::optional<double> num(const Json& value) {
    std::optional<double> v;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        std::string text = value.get<std::string>();
        // Commas become dots first, so "4,5" reads as 4.5.
        for (char& c : text)
            if (c == ',') c = '.';
        v = file_importer::py_float(text);
    }
    // Only values above zero and below +infinity pass; zero, negatives and NaN give nullopt.
    if (!v || !(*v > 0) || *v == std::numeric_limits<double>::infinity()) return std::nullopt;
    return v;
}

std::string xml_safe(std::string_view raw) {
    std::string decoded;
    // Invalid UTF-8 is replaced first, so the byte checks below see well-formed sequences.
    if (!pytext::is_valid_utf8(raw)) {
        decoded = pytext::decode_utf8_replace(raw);
        raw = decoded;
    }
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // Control bytes other than tab, LF and CR are dropped. The bytes of multi-byte characters
        // are all 0x80 or above, so they pass through.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(raw[i + 2]) == 0xBE || static_cast<unsigned char>(raw[i + 2]) == 0xBF)) {
            i += 2;
            continue;
        }
        out += raw[i];
    }
    return out;
}

bool reviews_hint(std::string_view s) {
    for (std::string_view key : REVIEW_LIST_KEYS) {
        for (std::size_t at = s.find(key); at != std::string_view::npos; at = s.find(key, at + 1)) {
            // The key must stand in quotes and be followed by a colon, an opening bracket and an
            // opening brace, with blanks allowed between them: `"K" : [ {` matches, and `"K": []`
            // does not.
            if (at == 0 || s[at - 1] != '"') continue;
            std::size_t pos = at + key.size();
            if (pos >= s.size() || s[pos] != '"') continue;
            pos = skip_blanks(s, pos + 1);
            if (pos >= s.size() || s[pos] != ':') continue;
            pos = skip_blanks(s, pos + 1);
            if (pos >= s.size() || s[pos] != '[') continue;
            pos = skip_blanks(s, pos + 1);
            if (pos < s.size() && s[pos] == '{') return true;
        }
    }
    return false;
}

std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    // Floats use float_repr, and any other non-string uses pyjson's text form.
    if (value.is_number_float()) return pyjson::float_repr(value.get<double>());
    return pyjson::text_form(value);
}

std::vector<Json> row_values(const Json& record, const Keys& keys, const std::vector<Review>& reviews,
                             std::optional<freshness::DateTime> latest, bool keep_zero,
                             std::optional<freshness::DateTime> now) {
    std::vector<Json> row;
    row.reserve(keys.size());
    // Both dates are filled by review_dates on first need and reused for the other key.
    std::optional<std::string> last_review, fresh;  // worked out once per row
    const auto review_dates = [&] {
        if (last_review) return;
        last_review = latest ? freshness::format_dmy(*latest) : std::string();
        // Without a latest review, the last-review cell is empty and freshness is a dash.
        fresh = latest ? freshness::freshness_text(latest, now) : std::string("\u2014");
    };
    for (const std::string& key : keys) {
        if (key == "last_review") {
            review_dates();
            row.emplace_back(*last_review);
        } else if (key == "freshness") {
            review_dates();
            row.emplace_back(*fresh);
        } else if (key == "review_summary") {
            row.emplace_back(short_review_summary(reviews));
        } else if (key == "avg5") {
            row.emplace_back(avg_text(recent_rating_avg(reviews)));
        } else if (keep_zero && key != "latitude" && key != "longitude") {
            const auto it = record.is_object() ? record.find(key) : record.end();
            row.push_back(it != record.end() ? *it : kEmptyText);
        } else {
            row.push_back(field(record, key));
        }
    }
    return row;
}

}  // namespace qv::export_manager
