/*
 * Tests Python-compatible text functions over UTF-8 std::string: whitespace, strip and split, case
 * mapping, normal forms, character classes, code point lengths and slices, UTF-8 decoding with
 * replacement, code point ordering and title case. Expectations are those Python's str methods
 * give for the same text. Invalid UTF-8 passed to any function is first read as U+FFFD
 * replacements, so results are stated in terms of those replacements.
 */
#include "app/common/pytext.h"

#include <gtest/gtest.h>

namespace qv::pytext {
namespace {

using Strings = std::vector<std::string>;

// The scan covers every code point value up to U+10FFFF, surrogates included, and the whitespace
// set must match the expected list exactly.
TEST(PyText, WhitespaceSetIsExactlyPythons) {
    const std::u32string expected = U"\u0009\u000A\u000B\u000C\u000D\u001C\u001D\u001E\u001F\u0020\u0085\u00A0\u1680"
                                    U"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
                                    U"\u2028\u2029\u202F\u205F\u3000";
    std::u32string found;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_space(cp)) found.push_back(cp);
    }
    EXPECT_EQ(found, expected);
    // U+180E, U+200B and U+FEFF are left out of the whitespace set, so they are never stripped or
    // split on.
    EXPECT_FALSE(is_space(0x180E));
    EXPECT_FALSE(is_space(0x200B));
    EXPECT_FALSE(is_space(0xFEFF));
}

TEST(PyText, StripAndSplitOnWhitespace) {
    struct Case {
        std::string text, strip, lstrip, rstrip;
        Strings split;
    };
    // In the second case, U+3000 and U+001C are stripped but U+180E and U+200B stay, because they
    // are not whitespace. Separator code points such as U+2028 and U+0085 break the text inside
    // split even though strip here has nothing at the ends to remove.
    const Case cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b", {"a", "b"}},
        {"\u3000\x1C" "a\u00A0b\u180E\u200B", "a\u00A0b\u180E\u200B", "a\u00A0b\u180E\u200B",
         "\u3000\x1C" "a\u00A0b\u180E\u200B", {"a", "b\u180E\u200B"}},
        {"\t\n", "", "", "", {}},
        {"", "", "", "", {}},
        {"x\u2028\u2029y \u0085z", "x\u2028\u2029y \u0085z", "x\u2028\u2029y \u0085z", "x\u2028\u2029y \u0085z",
         {"x", "y", "z"}},
        {"\u205F\xF0\x9F\x98\x80\u202F", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\u202F", "\u205F\xF0\x9F\x98\x80",
         {"\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip(c.text), c.strip) << c.text;
        EXPECT_EQ(lstrip(c.text), c.lstrip) << c.text;
        EXPECT_EQ(rstrip(c.text), c.rstrip) << c.text;
        EXPECT_EQ(split(c.text), c.split) << c.text;
    }
    // With an explicit set, strip removes any of its code points from both ends, including a
    // four-byte one; an empty set removes nothing.
    EXPECT_EQ(strip("xxaxbxx", U"x"), "axb");
    EXPECT_EQ(strip("abcba", U"ab"), "c");
    EXPECT_EQ(strip("\xF0\x9F\x98\x80" "a\xF0\x9F\x98\x80", U"\U0001F600"), "a");
    EXPECT_EQ(strip("  a  ", U""), "  a  ");
}

// maxsplit -1 means no limit and 0 means no split, with leading, trailing or adjacent separators
// giving empty items. Empty text gives one empty item, unlike whitespace split, which gives none.
TEST(PyText, SplitOnSeparator) {
    struct Case {
        std::string text, sep;
        int maxsplit;
        Strings items;
    };
    const Case cases[] = {
        {"a,b,,c", ",", -1, {"a", "b", "", "c"}},
        {"a,b,,c", ",", 1, {"a", "b,,c"}},
        {",a,", ",", -1, {"", "a", ""}},
        {"", ",", -1, {""}},
        {"a::b::c", "::", 1, {"a", "b::c"}},
        {"abc", "abc", -1, {"", ""}},
        {"\u00E9|\u00FC|\xF0\x9F\x98\x80", "|", 0, {"\u00E9|\u00FC|\xF0\x9F\x98\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.text, c.sep, c.maxsplit), c.items) << c.text;
        // Joining with the same separator must rebuild the input, so split never loses text.
        EXPECT_EQ(join(c.items, c.sep), c.text) << c.text;
    }
    // An empty separator raises std::invalid_argument, as Python raises ValueError.
    EXPECT_THROW(split("a", ""), std::invalid_argument);
}

TEST(PyText, FullCaseMappings) {
    struct Case {
        std::string text, lower, upper, casefold;
    };
    // Full mappings can change length: ß uppers to "SS", İ lowers to "i" plus U+0307, and
    // ligatures expand. Final sigma lowers to ς only at the end of a word, and casefold maps every
    // sigma to σ.
    const Case cases[] = {
        {"\u0130", "i\u0307", "\u0130", "i\u0307"},
        {"\u0130\u015Fletme", "i\u0307\u015Fletme", "\u0130\u015ELETME", "i\u0307\u015Fletme"},
        {"\u00DF", "\u00DF", "SS", "ss"},
        {"Stra\u00DFe", "stra\u00DFe", "STRASSE", "strasse"},
        {"\u1E9E", "\u00DF", "\u1E9E", "ss"},
        {"\u03A3\u0391\u03A3 \u039F\u0394\u039F\u03A3", "\u03C3\u03B1\u03C2 \u03BF\u03B4\u03BF\u03C2",
         "\u03A3\u0391\u03A3 \u039F\u0394\u039F\u03A3", "\u03C3\u03B1\u03C3 \u03BF\u03B4\u03BF\u03C3"},
        {"\uFB01", "\uFB01", "FI", "fi"},
        {"\u0149", "\u0149", "\u02BCN", "\u02BCn"},
        {"\u01C4", "\u01C6", "\u01C4", "\u01C6"},
        {"MiXeD 123", "mixed 123", "MIXED 123", "mixed 123"},
        {"g\u00FCzel Yer \u0131", "g\u00FCzel yer \u0131", "G\u00DCZEL YER I", "g\u00FCzel yer \u0131"},
        {"\u00C7ok g\u00FCzel", "\u00E7ok g\u00FCzel", "\u00C7OK G\u00DCZEL", "\u00E7ok g\u00FCzel"},
        // Precomposed letters whose folding is their decomposition, among text that keeps its form.
        {"\u01F0", "\u01F0", "J\u030C", "j\u030C"},
        {"\u015Fu \u0390", "\u015Fu \u0390", "\u015EU \u0399\u0308\u0301", "\u015Fu \u03B9\u0308\u0301"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower(c.text), c.lower) << c.text;
        EXPECT_EQ(upper(c.text), c.upper) << c.text;
        EXPECT_EQ(casefold(c.text), c.casefold) << c.text;
    }
    // A fully lower-cased header no longer holds the dotless lower form.
    EXPECT_EQ(lower("\u0130\u015Fletme").find("i\u015Fletme"), std::string::npos);
}

// Each case is decomposed with compatibility mappings, and that result is then composed again.
// Compatibility forms such as the fi ligature or ½ stay expanded, while canonical pairs such as A
// plus ring recompose to Å.
TEST(PyText, NormalForms) {
    struct Case {
        std::string text, nfkd, nfc_of_nfkd;
    };
    const Case cases[] = {
        {"\uFB01", "fi", "fi"},
        {"\u00E9", "e\u0301", "\u00E9"},
        {"\u00C7", "C\u0327", "\u00C7"},
        {"\u00BD", "1\u20442", "1\u20442"},
        {"\u2460", "1", "1"},
        {"\u01C5", "Dz\u030C", "D\u017E"},
        {"\u212B", "A\u030A", "\u00C5"},
        {"\u338F", "kg", "kg"},
        {"x\u0301", "x\u0301", "x\u0301"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nfkd(c.text), c.nfkd) << c.text;
        EXPECT_EQ(nfc(nfkd(c.text)), c.nfc_of_nfkd) << c.text;
    }
}

TEST(PyText, CharacterClasses) {
    struct Case {
        char32_t cp;
        bool digit, decimal, alpha, alnum, combining;
    };
    // is_digit includes superscripts, while is_decimal does not. Numerics like ½ and Roman twelve
    // count only for is_alnum. Title-case and modifier letters are alpha, and underscore is none
    // of these.
    const Case cases[] = {
        {U'5', true, true, false, true, false},
        {0x0663, true, true, false, true, false},    // Arabic-Indic three
        {0x00B2, true, false, false, true, false},   // superscript two
        {0x00BD, false, false, false, true, false},  // one half
        {0x216B, false, false, false, true, false},  // Roman numeral twelve
        {0x4E00, false, false, true, true, false},
        {U'a', false, false, true, true, false},
        {0x00E9, false, false, true, true, false},
        {U'_', false, false, false, false, false},
        {U' ', false, false, false, false, false},
        {0x01C5, false, false, true, true, false},   // title case
        {0x02B0, false, false, true, true, false},   // modifier letter
        {0x0301, false, false, false, false, true},  // combining acute
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_digit(c.cp), c.digit) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_decimal(c.cp), c.decimal) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_alpha(c.cp), c.alpha) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_alnum(c.cp), c.alnum) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_combining(c.cp), c.combining) << std::hex << static_cast<unsigned>(c.cp);
    }
}

// Cuts are counted in code points; the thumbs-up with skin tone counts as two, which gives seven
// in all.
TEST(PyText, CodePointLengthsAndCuts) {
    // "a😀bé👍🏽c": seven code points, three of them astral.
    const std::string s = "a\xF0\x9F\x98\x80" "b\u00E9\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "c";
    EXPECT_EQ(length(s), 7u);
    struct Case {
        std::ptrdiff_t start, stop;
        std::string expected;
    };
    // Slice indices follow Python: negatives count from the end, out-of-range bounds clamp, and
    // start after stop gives an empty string.
    const Case cases[] = {
        {0, 2, "a\xF0\x9F\x98\x80"},
        {1, 3, "\xF0\x9F\x98\x80" "b"},
        {-3, -1, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
        {-100, 2, "a\xF0\x9F\x98\x80"},
        {2, 100, "b\u00E9\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "c"},
        {3, 1, ""},
        {-1, 100, "c"},
    };
    for (const auto& c : cases) EXPECT_EQ(slice(s, c.start, c.stop), c.expected) << c.start << ":" << c.stop;
    EXPECT_EQ(left(s, 2), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(left(s, 0), "");
    EXPECT_EQ(left(s, 100), s);
    // Invalid bytes count as the U+FFFD they become, wherever they stand against the cut.
    EXPECT_EQ(left("ab\xFF" "c", 2), "ab");
    EXPECT_EQ(left("a\xFF" "bc", 2), "a\uFFFD");
    EXPECT_EQ(left("\xC3\xA9\xC3", 2), "\u00E9\uFFFD");
    EXPECT_EQ(left("\xE2\x82" "x", 1), "\uFFFD");
    EXPECT_EQ(from_u32(to_u32(s)), s);
    EXPECT_EQ(to_u32(s).size(), 7u);
    // A surrogate value in UTF-32 input cannot be encoded, so it is written as U+FFFD.
    EXPECT_EQ(from_u32(U"a\xD800" "b"), "a\uFFFDb");
}

// Decoding replaces each maximal invalid subsequence with one U+FFFD. A truncated but well-started
// sequence gives one replacement, while surrogates, overlongs and values above U+10FFFF give one
// per byte.
TEST(PyText, DecodeWithReplacement) {
    struct Case {
        std::string bytes, text;
    };
    const std::string r = "\uFFFD";
    const Case cases[] = {
        {"plain", "plain"},
        {"\xF0\x9F\x98", r},                       // truncated four-byte sequence: one replacement
        {"\xED\xA0\x80", r + r + r},               // encoded surrogate
        {"\xC0\x80", r + r},                       // overlong
        {"\xE0\x80\x80", r + r + r},
        {"\xF5", r},
        {"\xF4\x90\x80\x80", r + r + r + r},       // beyond U+10FFFF
        {"a\xE2\x82", "a" + r},
        {"\xE2\x82" "a", r + "a"},
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r},
        {"\xEF\xBF\xBD", r},                       // U+FFFD itself is valid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_replace(c.bytes), c.text);
        // Input counts as valid exactly when decoding leaves it unchanged, which includes a
        // literal U+FFFD.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text);
    }
    // Every other function reads invalid input the same way.
    EXPECT_EQ(strip(" \xC0 "), r);
    // "a" plus an encoded surrogate is four code points, because each of the three bytes becomes
    // its own replacement.
    EXPECT_EQ(length("a\xED\xA0\x80"), 4u);
    EXPECT_EQ(upper("\xE2\x82" "\u00DF"), r + "SS");
}

// Strings are ordered by code point value, so U+E000 comes before the astral U+1F600 and uppercase
// comes before lowercase.
TEST(PyText, SortsByCodePoint) {
    Strings items = {"\uE000", "\xF0\x9F\x98\x80", "z", "\u00E9", "a", "", "Z"};
    sort_by_codepoint(items);
    EXPECT_EQ(items, (Strings{"", "Z", "a", "z", "\u00E9", "\uE000", "\xF0\x9F\x98\x80"}));
    EXPECT_TRUE(codepoint_less("\uFFFF", "\U00010000"));
    EXPECT_FALSE(codepoint_less("\U00010000", "\uE000"));
}

}  // namespace
}  // namespace qv::pytext

namespace qv::pytext {
namespace {

// title capitalises the first cased letter after any non-letter and lowers the rest. So an
// apostrophe or digit starts a new word ("They'Re", "2Nd"), and dotless ı uppers to I.
TEST(PyTextTitle, MatchesPythonsTitle) {
    const std::pair<const char*, const char*> cases[] = {
        {"google maps link", "Google Maps Link"},
        {"google_maps_link", "Google_Maps_Link"},
        {"HELLO wORLD", "Hello World"},
        {"they're 2nd", "They'Re 2Nd"},
        {"ışık çiçek", "Işık Çiçek"},
        {"", ""},
        {"123", "123"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(title(in), out) << in;
}

}  // namespace
}  // namespace qv::pytext
