/*
 * Tests a JSON reader and writer meant to match Python's json module and repr, checked against
 * golden files and inline expectations. Each test goes through loads or try_loads and then dumps,
 * text_form or truthy, so one case covers both directions. The cases cover number kinds, float
 * text, integers wider than 64 bits, duplicate keys, escapes and invalid UTF-8. They also cover
 * Python-style error messages, reading only selected object members, and nesting limits. Golden
 * files are read relative to qv::test::source_dir(), so tests must run with that helper pointing
 * at the source tree.
 */
#include "app/common/pyjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include "support/temp_dir.h"

namespace qv::pyjson {
namespace {

// Loads a golden file as raw bytes so line endings and UTF-8 pass through unchanged; a file that
// cannot be opened records a failure but still returns an empty string.
std::string read_golden(const std::string& name) {
    const auto path = (qv::test::source_dir() / "app/common") / "golden" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // Golden files end with one newline that the writer never emits, so exactly one trailing
    // newline is dropped before comparing.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// One document read and written back in each layout, against the text Python writes for it.
TEST(PyJson, GoldenLayouts) {
    // Every layout case starts from this single parsed document, so a difference in output comes
    // only from DumpOptions.
    const Json doc = loads(read_golden("pyjson_input.json"));
    struct Case {
        const char* file;
        DumpOptions options;
    };
    // Default options give the raw layout; ensure_ascii and indent are combined, and indent 0 is
    // tested apart from "no indent" because the two produce different text.
    const Case cases[] = {
        {"pyjson_raw.json", {}},
        {"pyjson_ascii.json", {.ensure_ascii = true}},
        {"pyjson_indent2.json", {.indent = 2}},
        {"pyjson_indent0_ascii.json", {.ensure_ascii = true, .indent = 0}},
    };
    for (const auto& c : cases) {
        const std::string expected = read_golden(c.file);
        EXPECT_EQ(dumps(doc, c.options), expected) << c.file;
        // What we write reads back to the same text.
        EXPECT_EQ(dumps(loads(expected), c.options), expected) << c.file;
    }
    // The convenience writers must equal the matching option sets, indent 2 and ensure_ascii.
    EXPECT_EQ(dumps_indented(doc), read_golden("pyjson_indent2.json"));
    EXPECT_EQ(dumps_ascii(doc), read_golden("pyjson_ascii.json"));
}

// float_repr uses Python's shortest round-trip repr: fixed notation below 1e16 with ".0" added to
// whole numbers, exponent form from 1e16 up or below 1e-4. For example, 1e15 gives
// "1000000000000000.0", but 1e16 gives "1e+16".
TEST(PyJson, FloatRepr) {
    struct Case {
        double value;
        const char* repr;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {0.30000000000000004, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {2.5e-07, "2.5e-07"},
        {-1.5e-10, "-1.5e-10"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1e22, "1e+22"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_repr(c.value), c.repr);
        // NaN and infinities have no JSON number text to read back, so only finite values are
        // round-tripped through loads.
        if (std::isfinite(c.value)) {
            const Json read = loads(c.repr);
            ASSERT_TRUE(read.is_number_float()) << c.repr;
            EXPECT_EQ(read.get<double>(), c.value) << c.repr;
            // Equality alone cannot tell -0.0 from 0.0, so the sign bit is compared separately.
            EXPECT_EQ(std::signbit(read.get<double>()), std::signbit(c.value)) << c.repr;
        }
    }
}

// Integers are held as unsigned or signed 64-bit by range, and any fraction or exponent makes a
// float even when the value is whole.
TEST(PyJson, NumbersKeepTheirKind) {
    const Json max_u = loads("18446744073709551615");
    ASSERT_TRUE(max_u.is_number_unsigned());
    EXPECT_EQ(max_u.get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    const Json min_i = loads("-9223372036854775808");
    ASSERT_TRUE(min_i.is_number_integer());
    EXPECT_EQ(min_i.get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    // Both extremes of the 64-bit ranges are written back with all their digits.
    EXPECT_EQ(dumps(Json::array({max_u, min_i})), "[18446744073709551615, -9223372036854775808]");

    EXPECT_TRUE(loads("1").is_number_integer());
    EXPECT_TRUE(loads("1.0").is_number_float());
    EXPECT_TRUE(loads("1e0").is_number_float());
    // "1e0" is re-written as the float "1.0", while "-0" is an integer and loses its sign, giving
    // "0".
    EXPECT_EQ(dumps(loads("[1, 1.0, 1e0, -0]")), "[1, 1.0, 1.0, 0]");

    // Python's float() where the text is outside the double range.
    struct Case {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Out-of-range text follows Python's float(): overflow becomes a signed infinity, underflow a
    // signed zero, and "2.5e-324" rounds up to the smallest subnormal.
    const Case cases[] = {
        {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"-1e-400", -0.0}, {"0.0001e-320", 0.0},
        {"12345678901234567890e290", inf}, {"0.00001e309", 1e304}, {"1.8e308", inf}, {"2.5e-324", 5e-324},
    };
    for (const auto& c : cases) {
        const Json read = loads(c.text);
        ASSERT_TRUE(read.is_number_float()) << c.text;
        EXPECT_EQ(read.get<double>(), c.value) << c.text;
        EXPECT_EQ(std::signbit(read.get<double>()), std::signbit(c.value)) << c.text;
    }
}

// Integers outside both 64-bit ranges are kept as their digit text instead of being turned into
// floats, and every text view returns those digits unchanged.
TEST(PyJson, IntegersBeyond64BitsKeepTheirDigits) {
    const char* texts[] = {
        "18446744073709551616",                          // 2^64
        "-9223372036854775809",                          // one below int64
        "123456789012345678901234567890",
        "-99999999999999999999999999999999999999999",
    };
    // Each value must be recognised as big, must not be a float, and must be truthy, since none of
    // these values is zero.
    for (const char* text : texts) {
        const Json read = loads(text);
        EXPECT_TRUE(is_big_integer(read)) << text;
        EXPECT_FALSE(read.is_number_float()) << text;
        EXPECT_EQ(dumps(read), text);
        EXPECT_EQ(text_form(read), text);
        EXPECT_EQ(big_integer_text(read), text);
        EXPECT_TRUE(truthy(read));
    }
    // Inside records, written back exactly where they stood.
    const std::string record = R"({"cid": 123456789012345678901, "x": [1, -18446744073709551617], "y": 1.5})";
    // Big integers nested in objects and arrays keep their place and digits when written back.
    EXPECT_EQ(dumps(loads(record)), record);
    EXPECT_EQ(text_form(loads("[123456789012345678901]")), "[123456789012345678901]");
    // Two big integers compare equal only when their digit strings match.
    EXPECT_EQ(loads("123456789012345678901"), big_integer("123456789012345678901"));
    EXPECT_NE(loads("123456789012345678901"), big_integer("123456789012345678902"));
    // Beyond 64 bits with a fraction or an exponent is a float, as in Python.
    EXPECT_TRUE(loads("123456789012345678901.0").is_number_float());
    EXPECT_TRUE(loads("123456789012345678901e0").is_number_float());
    // big_integer accepts only a JSON integer literal: no empty text, lone sign, leading zero,
    // plus sign or trailing junk.
    for (const char* bad : {"", "-", "012", "1x", "+1", "--1"}) EXPECT_THROW(big_integer(bad), std::invalid_argument) << bad;
    // big_integer_text returns an empty string for an ordinary integer instead of throwing.
    EXPECT_EQ(big_integer_text(Json(5)), "");
}

// With a repeated key, the object keeps the key where it first appeared but takes the value it was
// last given, as Python's dict does.
TEST(PyJson, DuplicateKeysLastValueAtFirstPosition) {
    EXPECT_EQ(dumps(loads(R"({"a": 1, "b": 2, "a": 3})")), R"({"a": 3, "b": 2})");
    EXPECT_EQ(dumps(loads(R"({"a": {"x": 1}, "a": []})")), R"({"a": []})");

    // Large objects find their repeats through an index: the same rule holds.
    std::string text = "{";
    std::string expected = "{";
    // For 40 keys, k0 is given 5 and then -100, so it stays first with -100; k17 and k39 end with
    // their negated repeats; every other key keeps its own number.
    for (int k = 0; k < 40; ++k) {
        const std::string key = "\"k" + std::to_string(k) + "\"";
        text += key + ": " + std::to_string(k) + ", ";
        const int last = k == 0 ? -100 : (k == 17 || k == 39 ? -k : k);
        expected += key + ": " + std::to_string(last) + (k < 39 ? ", " : "}");
    }
    // The repeats are placed after all 40 originals, so each must be matched back to a much
    // earlier position.
    text += R"("k17": -17, "k0": 5, "k39": -39, "k0": -100})";
    EXPECT_EQ(dumps(loads(text)), expected);
}

TEST(PyJson, StringEscapesRead) {
    struct Case {
        const char* text;
        const char* value;
    };
    const Case cases[] = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u00E9\u00e9")", "\xC3\xA9\xC3\xA9"},
        {R"("\ud800")", "\xEF\xBF\xBD"},             // a lone surrogate has no UTF-8 form
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"a\xFF\"", "a\xEF\xBF\xBD"},               // invalid UTF-8 in the text
    };
    for (const auto& c : cases) EXPECT_EQ(loads(c.text).get<std::string>(), c.value) << c.text;
    // Invalid UTF-8 in a value is written as U+FFFD, never passed through.
    EXPECT_EQ(dumps(Json("a\xC0\x80z")), "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"");
    EXPECT_EQ(dumps_ascii(Json("a\xC0z")), "\"a\\ufffdz\"");
}

// Parse errors carry Python's messages, with line, column and char offset counted in code points,
// not bytes.
TEST(PyJson, MalformedTextReportsWhereLikePython) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {R"({"a":1,})", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
        {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {"[1] x", "Extra data: line 1 column 5 (char 4)"},
        {"nan", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {"\n\n  [\xC3\xA9, 1]", "Expecting value: line 3 column 4 (char 5)"},
        {"[-Infinity, NaN, Infinity, -NaN]", "Expecting value: line 1 column 28 (char 27)"},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {R"( {"a": tru})", "Expecting value: line 1 column 8 (char 7)"},
        {R"(["\u00e9", "é", x])", "Expecting value: line 1 column 17 (char 16)"},
    };
    for (const auto& c : cases) {
        try {
            loads(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ParseError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
        // try_loads must refuse each of these texts as well, returning an empty optional instead
        // of throwing.
        EXPECT_FALSE(try_loads(c.text).has_value()) << c.text;
    }
    // NaN, Infinity and -Infinity are accepted as Python accepts them, unlike lowercase "nan" or
    // "-NaN".
    EXPECT_TRUE(try_loads(" [NaN] ").has_value());
}

// Only the named members are built, but the members left out are checked as strictly as by loads: text
// that loads refuses gives nothing, wherever its fault lies.
TEST(PyJson, MembersOfAnObjectAreReadAlone) {
    constexpr std::string_view keys[] = {"reviews", "ş"};
    struct Case {
        std::string text;
        const char* members;  // dumps of the result; nullptr for none
    };
    // Selected members are built with the same rules as loads: a repeated "reviews" keeps its last
    // value, and -1.5e400 becomes -Infinity. Skipped members can hold anything valid, but any
    // syntax fault, a BOM, a 1001-deep nesting or a non-object top level yields nothing.
    const Case cases[] = {
        {R"({"title": "x", "reviews": [{"a": 1, "b": {"c": [NaN]}}], "n": 1})", R"({"reviews": [{"a": 1, "b": {"c": [NaN]}}]})"},
        {R"({"\u015f": 2, "reviews": 1, "reviews": [3]})", R"({"ş": 2, "reviews": [3]})"},
        {R"({"other": {"deep": [1, {"x": "\u00e9\ud83d\ude00"}]}})", "{}"},
        {R"({"other": 123456789012345678901234567890, "ş": -1.5e400})", R"({"ş": -Infinity})"},
        {R"({"other": [1, 2,], "reviews": []})", nullptr},
        {R"({"other": "\x", "reviews": []})", nullptr},
        {R"({"other": "\u12G4", "reviews": []})", nullptr},
        {"{\"other\": \"a\nb\", \"reviews\": []}", nullptr},
        {R"({"other": tru, "reviews": []})", nullptr},
        {R"({"other": -, "reviews": []})", nullptr},
        {R"({"other" 1, "reviews": []})", nullptr},
        {R"({"reviews": []} x)", nullptr},
        {"\xEF\xBB\xBF{\"reviews\": []}", nullptr},
        {"{\"other\": " + std::string(1001, '[') + std::string(1001, ']') + ", \"reviews\": []}", nullptr},
        {R"([{"reviews": []}])", nullptr},
        {R"("reviews")", nullptr},
        {"null", nullptr},
    };
    for (const Case& c : cases) {
        // A missing key is left out of the result, so a valid object holding none of the keys
        // gives "{}".
        const std::optional<Json> members = try_loads_members(c.text, keys);
        if (!c.members) {
            EXPECT_FALSE(members.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(members.has_value()) << c.text;
        EXPECT_EQ(dumps(*members), c.members) << c.text;
    }
}

// Nesting of 200000 arrays must raise ParseError instead of overflowing the stack, while 500
// levels still parse and write back 1000 brackets.
TEST(PyJson, DeepNestingIsAnErrorNotACrash) {
    const std::string deep(200000, '[');
    EXPECT_THROW(loads(deep), ParseError);
    std::string ok(500, '[');
    ok += std::string(500, ']');
    EXPECT_EQ(dumps(loads(ok)).size(), 1000u);
}

// text_form is Python's str() of the value: a top-level string appears bare, while strings inside
// containers are quoted as repr would quote them.
TEST(PyJson, TextForm) {
    struct Case {
        Json value;
        const char* text;
    };
    const Case cases[] = {
        {Json(5), "5"},
        {Json(-5), "-5"},
        {Json(18446744073709551615ULL), "18446744073709551615"},
        {Json(1.0), "1.0"},
        {Json(1e16), "1e+16"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        {Json("it's \"x\"\n"), "it's \"x\"\n"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {loads(R"(["a", 1, null, 1.0, true])"), "['a', 1, None, 1.0, True]"},
        {loads(R"({"k": "v", "n": -Infinity, "e": [], "z": -0.0})"), "{'k': 'v', 'n': -inf, 'e': [], 'z': -0.0}"},
        {loads(R"(["it's", "x\"y", "b'\""])"), R"(["it's", 'x"y', 'b\'"'])"},
        {loads(R"(["\u00a0\u200b\u0000\n\\\u00e9\ud83d\ude00\udb40\udc01\u007f\t\r"])"),
         "['\\xa0\\u200b\\x00\\n\\\\\xC3\xA9\xF0\x9F\x98\x80\\U000e0001\\x7f\\t\\r']"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_form(c.value), c.text) << dumps(c.value);
}

// Null, false, zero, 0.0 and empty strings, arrays and objects are falsy; "0", [0] and {"a": null}
// are truthy because only emptiness counts.
TEST(PyJson, TruthyFollowsPythonsBool) {
    const std::pair<const char*, bool> cases[] = {
        {"null", false}, {"false", false}, {"true", true}, {"0", false},   {"-1", true},  {"0.0", false},
        {"0.5", true},   {"\"\"", false}, {"\"0\"", true}, {"[]", false}, {"[0]", true}, {"{}", false},
        {"{\"a\": null}", true}, {"18446744073709551615", true},
    };
    for (const auto& [text, truth] : cases) EXPECT_EQ(truthy(loads(text)), truth) << text;
}

}  // namespace
}  // namespace qv::pyjson
