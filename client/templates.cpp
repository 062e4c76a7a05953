/*
 * Finds numbered placeholders such as "{{ 3 }}" in template texts by scanning code points, and
 * builds three things on that one scan: the list of variable numbers a text needs, a preview that
 * fills in values, and a flat summary of a template record's components. build_components works in
 * the other direction. It turns a recipient's header, body and button values, plus optional header
 * media, into the components list of a message. match_at and scan are shared by every public
 * function. placeholders refuses any number above MAX_PLACEHOLDER, so parse_template throws when a
 * header or body text uses one.
 */
#include "client/templates.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/common/pytext.h"
#include "client/values.h"

namespace qv::client {

namespace {

// A placeholder found in a text: where it stands (code points) and its number. The number is capped just
// above any number a template may use, so that long digit runs cannot overflow.
struct Placeholder {
    // Both positions count code points of the converted text, not UTF-8 bytes: begin is the first
    // "{" and end is one past the closing "}}".
    std::size_t begin = 0;
    std::size_t end = 0;
    long number = 0;
    std::u32string_view digits;  // as written, for messages
};

// The cap lies far above MAX_PLACEHOLDER, so a capped number is still refused by placeholders. For
// example, "{{99999999999}}" reads as 1'000'000'000.
constexpr long NUMBER_CAP = 1'000'000'000;

// "{{", blanks, decimal digits (any script), blanks, "}}" starting exactly at `pos`.
std::optional<Placeholder> match_at(std::u32string_view s, std::size_t pos) {
    // substr clamps at the end of the text, so "{" as the last character gives a shorter view that
    // does not compare equal.
    if (s.substr(pos, 2) != U"{{") return std::nullopt;
    Placeholder ph{pos, 0, 0, {}};
    std::size_t i = pos + 2;
    while (i < s.size() && pytext::is_space(s[i])) ++i;
    const std::size_t digits_begin = i;
    for (; i < s.size() && pytext::is_decimal(s[i]); ++i) {
        // Any Unicode decimal digit counts through its ICU digit value. For example, "{{ 12 }}"
        // builds 1 and then 12.
        ph.number = std::min(NUMBER_CAP, ph.number * 10 + u_charDigitValue(static_cast<UChar32>(s[i])));
    }
    // "{{ }}" and "{{x}}" are not placeholders.
    if (i == digits_begin) return std::nullopt;
    ph.digits = s.substr(digits_begin, i - digits_begin);
    while (i < s.size() && pytext::is_space(s[i])) ++i;
    if (s.substr(i, 2) != U"}}") return std::nullopt;
    ph.end = i + 2;
    return ph;
}

// Every placeholder of `s`, left to right and without overlap.
void scan(std::u32string_view s, const std::function<void(const Placeholder&)>& found) {
    std::size_t pos = 0;
    // When a match fails the scan moves on by one position. In "{{{1}}", position 0 fails on the
    // third "{" and position 1 then matches "{{1}}".
    while ((pos = s.find(U"{{", pos)) != std::u32string_view::npos) {
        if (auto ph = match_at(s, pos)) {
            found(*ph);
            // The scan resumes after "}}", so no two placeholders share characters.
            pos = ph->end;
        } else {
            ++pos;
        }
    }
}

bool has_placeholder(std::string_view text) {
    bool found = false;
    // The callback only sets a flag; the whole text is still scanned.
    scan(pytext::to_u32(text), [&found](const Placeholder&) { found = true; });
    return found;
}

// The text of a component entry: "" when missing or not set; a set value that is no text is refused.
std::string component_text(const Json& component, std::string_view key) {
    const Json* value = find(component, key);
    if (!is_set(value)) return {};
    // Numbers and booleans are refused here rather than converted to text.
    if (!value->is_string()) throw std::invalid_argument("template " + std::string(key) + " is not text: " + value->dump());
    return value->get<std::string>();
}

// A value as text, upper-cased; "" when missing.
std::string upper_text(const Json* value) { return value ? pytext::upper(text_of(*value)) : std::string(); }

Json to_json(const std::vector<int>& numbers) { return Json(numbers); }

// The members of a value walked as a sequence: a list's items; nothing for a map or a text.
const Json& sequence(const Json& value, std::string_view what) {
    // The static lets the returned reference outlive the call.
    static const Json none = Json::array();
    if (value.is_array()) return value;
    if (value.is_object() || value.is_string()) return none;
    throw std::invalid_argument(std::string(what) + " is not a list: " + value.dump());
}

Json text_parameters(const Json& values) {
    Json parameters = Json::array();
    // Each value is placed unchanged, whatever its JSON kind.
    for (const Json& value : values) parameters.push_back(Json{{"type", "text"}, {"text", value}});
    return parameters;
}

std::int64_t button_index(const Json& value) {
    // to_int accepts "3", 2.7 (giving 2) and true (giving 1). Null, lists, maps and texts that are
    // not whole numbers throw.
    if (value.is_number() || value.is_boolean() || value.is_string()) {
        if (auto n = to_int(value)) return *n;
    }
    throw std::invalid_argument("button index is not a whole number: " + value.dump());
}

}  // namespace

// Gaps are filled in: "{{2}} then {{5}}" gives [1, 2, 3, 4, 5]. A text without placeholders gives
// an empty list.
std::vector<int> placeholders(std::string_view text) {
    long highest = 0;
    std::string highest_digits;
    scan(pytext::to_u32(text), [&](const Placeholder& ph) {
        // The strict comparison keeps the first spelling of the highest number for the error
        // message.
        if (ph.number > highest) {
            highest = ph.number;
            highest_digits = pytext::from_u32(ph.digits);
        }
    });
    if (highest > MAX_PLACEHOLDER) {
        throw std::invalid_argument("invalid template: placeholder {{" + pytext::left(highest_digits, 24) +
                                    "}} is numbered above " + std::to_string(MAX_PLACEHOLDER));
    }
    // highest is at most MAX_PLACEHOLDER here, so the size and the int loop cannot overflow.
    std::vector<int> numbers(static_cast<std::size_t>(highest));
    for (int n = 1; n <= highest; ++n) numbers[static_cast<std::size_t>(n - 1)] = n;
    return numbers;
}

Json parse_template(const Json& tpl) {
    if (!tpl.is_object()) throw std::invalid_argument("tpl is not a key/value map");
    Json components = Json::array();
    // The components are taken only when set. A text value is parsed as JSON, and unparseable text
    // falls back to an empty list.
    if (const Json* given = find(tpl, "components"); is_set(given)) {
        components = *given;
        if (given->is_string()) {
            std::optional<Json> parsed = pyjson::try_loads(given->get_ref<const std::string&>());
            components = parsed ? std::move(*parsed) : Json::array();
        }
    }

    // Every key starts with a default, so the result has the same shape even without components.
    Json out = {
        {"header_format", nullptr}, {"header_text", ""}, {"header_vars", Json::array()},
        {"body_text", ""},          {"body_vars", Json::array()}, {"footer", ""},
        {"buttons", Json::array()}, {"url_buttons", Json::array()},
    };
    // The counter runs across all BUTTONS components and counts only map entries, so an index is a
    // position among kept buttons.
    std::int64_t button_counter = 0;
    for (const Json& component : sequence(components, "components")) {
        if (!component.is_object()) continue;
        // Types are upper-cased, so "body" and "Body" both match.
        const std::string type = upper_text(find(component, "type"));
        if (type == "HEADER") {
            const Json* format = find(component, "format");
            // TEXT is assumed only when "format" is absent. A present format, even null, goes
            // through upper_text.
            const std::string header_format = format ? upper_text(format) : "TEXT";
            out["header_format"] = header_format;
            // Media headers, such as IMAGE, keep the empty default text and variables.
            if (header_format == "TEXT") {
                std::string text = component_text(component, "text");
                out["header_vars"] = to_json(placeholders(text));
                out["header_text"] = std::move(text);
            }
        } else if (type == "BODY") {
            std::string text = component_text(component, "text");
            out["body_vars"] = to_json(placeholders(text));
            out["body_text"] = std::move(text);
        } else if (type == "FOOTER") {
            out["footer"] = component_text(component, "text");
        } else if (type == "BUTTONS") {
            const Json* buttons = find(component, "buttons");
            if (!is_set(buttons)) continue;
            for (const Json& button : sequence(*buttons, "buttons")) {
                if (!button.is_object()) continue;
                const Json* text = find(button, "text");
                const Json* url = find(button, "url");
                // text and url are kept as the JSON values given; only missing ones become "".
                Json entry = {
                    {"index", button_counter++},
                    {"type", upper_text(find(button, "type"))},
                    {"text", text ? *text : Json("")},
                    {"url", url ? *url : Json("")},
                };
                // A button goes into url_buttons only when its type is URL and its url is
                // non-empty text containing at least one placeholder.
                const bool url_placeholder = entry["type"] == "URL" && is_set(url) && url->is_string() &&
                                             has_placeholder(url->get_ref<const std::string&>());
                out["buttons"].push_back(entry);
                // entry was copied into buttons just above, so moving it here leaves that copy
                // intact.
                if (url_placeholder) out["url_buttons"].push_back(std::move(entry));
            }
        }
    }
    return out;
}

std::string render_text(std::string_view text, const std::vector<std::string>& values) {
    // Converting once lets the placeholder positions index this same string.
    const std::u32string cps = pytext::to_u32(text);
    const std::u32string_view view = cps;
    std::string out;
    std::size_t copied = 0;
    // copied marks the end of the last substituted placeholder. A skipped placeholder stays in the
    // unread gap and is written out as it was. For example, "Hi {{1}} {{2}}" with {"Ann", ""}
    // gives "Hi Ann {{2}}".
    scan(view, [&](const Placeholder& ph) {
        const auto n = static_cast<std::size_t>(ph.number);
        // n < 1 covers "{{0}}".
        if (n < 1 || n > values.size() || values[n - 1].empty()) return;
        out += pytext::from_u32(view.substr(copied, ph.begin - copied));
        out += values[n - 1];
        copied = ph.end;
    });
    // Appends everything after the last substitution, or the whole text when nothing was replaced.
    out += pytext::from_u32(view.substr(copied));
    return out;
}

Json build_components(const Json& params, const Json& header_media) {
    if (!params.is_object()) throw std::invalid_argument("params is not a key/value map");
    // null is accepted so that calls without media work.
    if (!header_media.is_null() && !header_media.is_object()) {
        throw std::invalid_argument("header_media is neither a key/value map nor null");
    }
    Json components = Json::array();

    // find on null gives nullptr, so kind is absent when there is no media.
    const Json* kind = find(header_media, "kind");
    const Json* header = find(params, "header");
    // A media header takes precedence; the text values under "header" are then ignored.
    if (is_set(header_media) && is_set(kind)) {
        Json media = Json::object();
        // Only the exact text "document" counts, so only documents carry a filename.
        const bool document = kind->is_string() && kind->get_ref<const std::string&>() == "document";
        // Only set entries are copied; an empty id or link is left out.
        for (std::string_view key : {"id", "link", "filename"}) {
            if (key == "filename" && !document) continue;
            if (const Json* value = find(header_media, key); is_set(value)) media[std::string(key)] = *value;
        }
        if (media.contains("id") && media.contains("link")) media.erase("link");  // an uploaded id wins
        Json parameter = {{"type", *kind}};
        // The kind's text also names the entry. For example, kind "image" with id "7" gives
        // {"type": "image", "image": {"id": "7"}}.
        parameter[text_of(*kind)] = std::move(media);
        components.push_back(Json{{"type", "header"}, {"parameters", Json::array({std::move(parameter)})}});
    } else if (header && header->is_array() && !header->empty()) {
        components.push_back(Json{{"type", "header"}, {"parameters", text_parameters(*header)}});
    }

    if (const Json* body = find(params, "body"); body && body->is_array() && !body->empty()) {
        components.push_back(Json{{"type", "body"}, {"parameters", text_parameters(*body)}});
    }

    // An empty list or "" is not set and yields no buttons. Any other non-list throws.
    if (const Json* buttons = find(params, "buttons"); is_set(buttons)) {
        if (!buttons->is_array()) throw std::invalid_argument("buttons is not a list: " + buttons->dump());
        for (const Json& button : *buttons) {
            if (!button.is_object()) throw std::invalid_argument("button is not a key/value map: " + button.dump());
            const Json* index = find(button, "index");
            const Json* value = find(button, "value");
            // A missing index throws out_of_range. An index given as null reaches button_index and
            // throws invalid_argument instead.
            if (!index) throw std::out_of_range("button without index: " + button.dump());
            if (!value) throw std::out_of_range("button without value: " + button.dump());
            // Every button is sent as a URL button, with its value passed through unchanged as the
            // text.
            components.push_back(Json{
                {"type", "button"},
                {"sub_type", "url"},
                {"index", button_index(*index)},
                {"parameters", Json::array({Json{{"type", "text"}, {"text", *value}}})},
            });
        }
    }
    return components;
}

}  // namespace qv::client
