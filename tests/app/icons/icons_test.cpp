/*
 * Checks the icon table: each Glyph row, printed as tab-separated name, both icon-font code points
 * and emoji, must match the golden TSV exactly, and e maps a name to its emoji.
 */
#include "app/icons/icons.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::icons {
namespace {

// At least four upper-case hex digits: 0x2713 prints U+2713 and 0x1F50D prints U+1F50D.
std::string code_point(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// The whole table, row by row, against the golden copy: name, two icon-font glyphs, emoji.
TEST(IconGlyphs, TableMatchesTheGoldenFile) {
    const std::string want = qv::test::read_file(paths::base_dir() / "tests" / "app" / "golden" / "icon_glyphs.tsv");
    std::ostringstream got;
    for (const Glyph& g : glyphs())
        got << g.name << '\t' << code_point(g.fluent) << '\t' << code_point(g.mdl2) << '\t' << g.emoji << '\n';
    EXPECT_EQ(got.str(), want);
}

TEST(IconGlyphs, EmojiOfANameOrAQuestionMark) {
    // Lookup is exact and case-sensitive: unknown, empty or upper-case names give a question mark.
    const std::pair<const char*, const char*> cases[] = {
        {"check", "\u2713"}, {"warning", "\u26A0"}, {"search", "\U0001F50D"}, {"pause", "\u23F8"},
        {"add", "+"},       {"nope", "?"},         {"", "?"},               {"CHECK", "?"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(e(name), want) << name;
}

}  // namespace
}  // namespace qv::icons
