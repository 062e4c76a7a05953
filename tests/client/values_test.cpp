// Number texts as Python's int() and float() read them: the gateway's headers and bodies go through these.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/values.h"

namespace qv::client {
namespace {

// read_int() accepts what Python's int() accepts in base 10: surrounding blanks including
// non-ASCII ones, a sign, leading zeros, single underscores between digits and any script's
// decimal digits. It refuses values outside int64, so 2^63 is nullopt, and it also refuses
// decimals, hex prefixes and bare signs.
TEST(Values, ReadInt) {
    struct Case { const char* text; std::optional<std::int64_t> value; };
    const Case cases[] = {
        {"42", 42},
        {" \t-7\n", -7},
        {"+0012", 12},
        {"1_000", 1000},
        {"\u0661\u0662", 12},          // Arabic-Indic digits
        {"\u00a05\u3000", 5},          // non-ASCII blanks
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"\x1c" "5", std::nullopt},    // U+001C is no blank for int()
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_int(c.text), c.value) << c.text;
}

// Underscores may sit in both the mantissa and the exponent. Infinity spelled in any letter case
// and overflowing exponents give infinity, and underflow gives zero. Hex floats, commas and
// missing digits are refused.
TEST(Values, ReadFloat) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* text; std::optional<double> value; };
    const Case cases[] = {
        {"1.5", 1.5},
        {" -2e3 ", -2000.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1_0.2_5", 10.25},
        {"1e1_0", 1e10},
        {"InFiNiTy", inf},
        {"-inf", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.0000e999", 0.0},
        {"\u0663.5", 3.5},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1,5", std::nullopt},
        {"Wed, 21 Oct 2015", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_float(c.text), c.value) << c.text;
    // NaN never compares equal, so it is checked apart from the table.
    EXPECT_TRUE(std::isnan(*read_float(" NaN ")));
}

// is_set() follows Python truthiness, so null, false, zero and empty text, lists and objects are
// unset. text_of() gives Python's str() forms: None, True and False, 0.0 keeping its fraction, and
// the largest unsigned 64-bit value printed in full.
TEST(Values, TruthinessAndTextForms) {
    struct Case { Json value; bool set; const char* text; };
    const Case cases[] = {
        {nullptr, false, "None"}, {false, false, "False"}, {true, true, "True"}, {0, false, "0"},
        {0.0, false, "0.0"},      {-3, true, "-3"},        {2.5, true, "2.5"},   {"", false, ""},
        {"x", true, "x"},         {Json::array(), false, "[]"}, {Json::object(), false, "{}"},
        {Json::parse("18446744073709551615"), true, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_set(c.value), c.set) << c.value.dump();
        EXPECT_EQ(text_of(c.value), c.text) << c.value.dump();
    }
    EXPECT_FALSE(is_set(nullptr));
}

}  // namespace
}  // namespace qv::client
