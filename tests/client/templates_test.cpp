// Template placeholders, parsing, previews and send components.
#include <gtest/gtest.h>

#include "client/templates.h"
#include "support.h"

namespace qv::client {
namespace {

using test::json;

// placeholders() reports every number from 1 to the highest it finds, so "only {{3}}" gives 1, 2,
// 3. Numbers may have leading zeros, blanks of any script around them and non-ASCII decimal
// digits. {{0}}, words, empty braces and two numbers in one pair count for nothing, and "{{{2}}}"
// still yields 2.
TEST(Templates, Placeholders) {
    // The result is always 1, 2, ..., highest.
    struct Case { const char* text; int highest; };
    const Case cases[] = {
        {"Hi {{ 2 }}, {{2}} and {{1}}", 2},
        {"only {{3}}", 3},
        {"{{01}}", 1},
        {"", 0},
        {"{{0}}", 0},
        {"{1} {{a}} {{ }} {{1 2}}", 0},
        {"{{{2}}}", 2},
        {"{{\t\u00a02\u3000}}", 2},
        {"{{\u0663}}", 3},  // Arabic-Indic three
        {"{{100}}", 100},
    };
    for (const Case& c : cases) {
        std::vector<int> expected;
        // A highest of 0 leaves the expected list empty.
        for (int n = 1; n <= c.highest; ++n) expected.push_back(n);
        EXPECT_EQ(placeholders(c.text), expected) << c.text;
    }
}

// A number above 100 throws invalid_argument naming the limit. This holds even beside a valid
// placeholder, and even when the number is too long for any integer type.
TEST(Templates, PlaceholderAboveTheLimitIsAnInvalidTemplate) {
    for (const char* text : {"{{101}}", "{{1}} {{99999999999999999999999999}}", "{{ 1000 }}"}) {
        try {
            placeholders(text);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("above 100"), std::string::npos) << e.what();
        }
    }
    // parse_template() lets the same exception out of a body's text.
    EXPECT_THROW(parse_template(json(R"({"components": [{"type": "BODY", "text": "{{101}}"}]})")),
                 std::invalid_argument);
}

// This is what parse_template() returns when no component is usable; the key order here is the one
// the output must keep.
const char* const DEFAULTS = R"({"header_format": null, "header_text": "", "header_vars": [], "body_text": "",
    "body_vars": [], "footer": "", "buttons": [], "url_buttons": []})";

// Component types match in any letter case. Non-object components, unknown types and non-object
// buttons are skipped, and the "skipped" entry takes no index, so buttons from both BUTTONS groups
// number 0 to 3. A header without a format is TEXT, a media format is upper-cased and drops its
// text, and a null format gives NONE. Variables come from header and body text only, so {{1}} and
// {{3}} give 1, 2, 3. url_buttons holds the URL buttons whose url has a placeholder.
TEST(Templates, ParseTemplate) {
    struct Case { const char* name; Json tpl; const char* parsed; };
    const char* components = R"([
        {"type": "HEADER", "format": "TEXT", "text": "Hi {{1}}"},
        {"type": "body", "text": "Dear {{1}}, code {{3}}"},
        {"type": "FOOTER", "text": "bye {{1}}"},
        {"type": "BUTTONS", "buttons": [
            {"type": "QUICK_REPLY", "text": "Stop"},
            "skipped",
            {"type": "url", "text": "Open", "url": "https://x.example/{{1}}"},
            {"type": "URL", "text": "Home", "url": "https://x.example/"}]},
        {"type": "BUTTONS", "buttons": [{"type": "PHONE_NUMBER", "url": null}]},
        {"type": "CAROUSEL"},
        "not a map"
    ])";
    const char* full = R"({"header_format": "TEXT", "header_text": "Hi {{1}}", "header_vars": [1],
        "body_text": "Dear {{1}}, code {{3}}", "body_vars": [1, 2, 3], "footer": "bye {{1}}",
        "buttons": [{"index": 0, "type": "QUICK_REPLY", "text": "Stop", "url": ""},
                    {"index": 1, "type": "URL", "text": "Open", "url": "https://x.example/{{1}}"},
                    {"index": 2, "type": "URL", "text": "Home", "url": "https://x.example/"},
                    {"index": 3, "type": "PHONE_NUMBER", "text": "", "url": null}],
        "url_buttons": [{"index": 1, "type": "URL", "text": "Open", "url": "https://x.example/{{1}}"}]})";
    // Components may be a list or JSON text of one. Unparsable text or a single map gives the
    // defaults. A second BODY replaces the first wholesale, so its missing text leaves the body
    // empty.
    const Case cases[] = {
        {"no_components", json("{}"), DEFAULTS},
        {"list", Json{{"components", json(components)}}, full},
        {"json_text", Json{{"components", components}}, full},
        {"bad_json_text", Json{{"components", "[{"}}, DEFAULTS},
        {"components_map", json(R"({"components": {"type": "BODY"}})"), DEFAULTS},
        {"header_without_format", json(R"({"components": [{"type": "HEADER", "text": "{{2}}"}]})"),
         R"({"header_format": "TEXT", "header_text": "{{2}}", "header_vars": [1, 2], "body_text": "",
             "body_vars": [], "footer": "", "buttons": [], "url_buttons": []})"},
        {"media_header", json(R"({"components": [{"type": "HEADER", "format": "image", "text": "{{1}}"}]})"),
         R"({"header_format": "IMAGE", "header_text": "", "header_vars": [], "body_text": "",
             "body_vars": [], "footer": "", "buttons": [], "url_buttons": []})"},
        {"null_format_is_not_text", json(R"({"components": [{"type": "HEADER", "format": null, "text": "x"}]})"),
         R"({"header_format": "NONE", "header_text": "", "header_vars": [], "body_text": "",
             "body_vars": [], "footer": "", "buttons": [], "url_buttons": []})"},
        {"later_body_wins", json(R"({"components": [{"type": "BODY", "text": "{{2}}"}, {"type": "BODY"}]})"),
         DEFAULTS},
    };
    for (const Case& c : cases) {
        const Json parsed = parse_template(c.tpl);
        EXPECT_EQ(parsed, json(c.parsed)) << c.name;
        EXPECT_EQ(pyjson::dumps(parsed), pyjson::dumps(json(c.parsed))) << c.name;  // key order too
    }
}

// Unlike unparsable text, components text that parses to a number or to null throws. A non-object
// template and a non-string body text throw as well.
TEST(Templates, ParseTemplateRefusesWrongKinds) {
    for (const char* tpl : {"null", "[]", R"("tpl")", R"({"components": "5"})", R"({"components": "null"})",
                            R"({"components": [{"type": "BODY", "text": 12}]})"}) {
        EXPECT_THROW(parse_template(json(tpl)), std::invalid_argument) << tpl;
    }
}

// render_text() replaces {{n}} only when value n-1 exists and is not empty. It leaves {{0}},
// out-of-range and empty-valued placeholders as written. Inserted values are not rescanned, so the
// value "{{2}}" stays. {{01}} reads as 1, and an over-long number is left alone without throwing.
TEST(Templates, RenderText) {
    struct Case { const char* text; std::vector<std::string> values; const char* rendered; };
    const Case cases[] = {
        {"Hi {{1}}, {{ 2 }}!", {"Ann"}, "Hi Ann, {{ 2 }}!"},
        {"{{1}}-{{2}}", {"", "x"}, "{{1}}-x"},
        {"{{0}} {{1}}", {"a"}, "{{0}} a"},
        {"{{1}} {{2}}", {"{{2}}", "b"}, "{{2}} b"},
        {"{{01}}{{1}}", {"ç"}, "çç"},
        {"", {"a"}, ""},
        {"ÿ {{99999999999999999999}} {{1}}", {"a"}, "ÿ {{99999999999999999999}} a"},
        {"no placeholders", {}, "no placeholders"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_text(c.text, c.values), c.rendered) << c.text;
}

// Header and body parameters are kept as given, even when empty or padded. A button's index is
// read from the text "1" and truncated from 2.7, while its value stays raw, so 5 remains a number.
// Media replaces the header text: its kind is used unchanged as type and key, an id takes
// precedence over a link, only documents keep a filename, and an empty kind falls back to the text
// header.
TEST(Templates, BuildComponents) {
    struct Case { const char* name; const char* params; Json media; const char* components; };
    const char* text_values = R"({"header": ["H"], "body": ["a", "", " b "],
        "buttons": [{"index": "1", "value": "v1"}, {"index": 2.7, "value": 5}]})";
    const Case cases[] = {
        {"empty", "{}", nullptr, "[]"},
        {"text_values", text_values, nullptr, R"([
            {"type": "header", "parameters": [{"type": "text", "text": "H"}]},
            {"type": "body", "parameters": [{"type": "text", "text": "a"}, {"type": "text", "text": ""},
                                            {"type": "text", "text": " b "}]},
            {"type": "button", "sub_type": "url", "index": 1, "parameters": [{"type": "text", "text": "v1"}]},
            {"type": "button", "sub_type": "url", "index": 2, "parameters": [{"type": "text", "text": 5}]}])"},
        {"image_id_wins", R"({"header": ["ignored"]})",
         json(R"({"kind": "image", "link": "https://l", "id": "m1", "filename": "f.png"})"),
         R"([{"type": "header", "parameters": [{"type": "image", "image": {"id": "m1"}}]}])"},
        {"video_link", "{}", json(R"({"kind": "video", "link": "https://l", "filename": "f.mp4"})"),
         R"([{"type": "header", "parameters": [{"type": "video", "video": {"link": "https://l"}}]}])"},
        {"document_keeps_filename", "{}",
         json(R"({"kind": "document", "filename": "a.pdf", "link": "https://l", "extra": 1})"),
         R"([{"type": "header", "parameters": [{"type": "document",
             "document": {"link": "https://l", "filename": "a.pdf"}}]}])"},
        {"kind_unchanged", "{}", json(R"({"kind": "IMAGE", "id": "m"})"),
         R"([{"type": "header", "parameters": [{"type": "IMAGE", "IMAGE": {"id": "m"}}]}])"},
        {"empty_kind_falls_back", R"({"header": ["H"]})", json(R"({"kind": "", "id": "m"})"),
         R"([{"type": "header", "parameters": [{"type": "text", "text": "H"}]}])"},
        {"empty_media", R"({"header": []})", Json::object(), "[]"},
    };
    for (const Case& c : cases) {
        const Json built = build_components(json(c.params), c.media);
        EXPECT_EQ(pyjson::dumps(built), pyjson::dumps(json(c.components))) << c.name;
        // A second call with the same arguments gives an equal result.
        EXPECT_EQ(built, build_components(json(c.params), c.media)) << c.name;
    }
}

// A missing button "index" or "value" surfaces as out_of_range. Every other wrong shape, from a
// null or list params to an unreadable index or a non-list buttons, is invalid_argument.
TEST(Templates, BuildComponentsRefusesMalformedArguments) {
    struct Case { Json params; Json media; bool missing_key; };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {json("[]"), nullptr, false},
        {json("{}"), json(R"("image")"), false},
        {json(R"({"buttons": [{"value": "v"}]})"), nullptr, true},
        {json(R"({"buttons": [{"index": 0}]})"), nullptr, true},
        {json(R"({"buttons": [{"index": "one", "value": "v"}]})"), nullptr, false},
        {json(R"({"buttons": [{"index": null, "value": "v"}]})"), nullptr, false},
        {json(R"({"buttons": ["v"]})"), nullptr, false},
        {json(R"({"buttons": {"index": 0}})"), nullptr, false},
    };
    for (const Case& c : cases) {
        if (c.missing_key) {
            EXPECT_THROW(build_components(c.params, c.media), std::out_of_range) << c.params.dump();
        } else {
            EXPECT_THROW(build_components(c.params, c.media), std::invalid_argument) << c.params.dump();
        }
    }
}

}  // namespace
}  // namespace qv::client
