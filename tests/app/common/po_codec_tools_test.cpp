// The parts of the PO codec that the catalogue tool uses to write and edit catalogues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/po_codec.h"

namespace qv::po {
namespace {

TEST(PoQuote, RoundTripsEveryEscape) {
    for (const std::string text : {"", "düz", "a\nb", "tab\there", "q\"uote\"", "back\\slash", "\\n literal", "cr\r\n", "\"\\"}) {
        const std::string quoted = quote(text);
        EXPECT_EQ(quoted.find('\n'), std::string::npos) << text;
        EXPECT_EQ(unquote(quoted), text) << quoted;
    }
    EXPECT_EQ(quote("a\\n\"\r\t"), R"("a\\n\"\r\t")");
}

TEST(PoLines, EntriesKnowTheirLines) {
    // Comments belong to the entry they precede; a comment block closed by a blank line to none.
    const std::string text =
        "msgid \"\"\r\nmsgstr \"H\"\r\n\r\n"   // lines 0-2
        "# heading\n\n"                         // lines 3-4
        "#. note\n#, fuzzy\nmsgid \"a\"\n"     // lines 5-7
        "msgstr \"\"\n\"A\"\n"                  // lines 8-9
        "# next\rmsgid \"b\"\nmsgstr \"B\"";   // lines 10-12, a lone CR ends a line
    EXPECT_EQ(split_lines(text).size(), 13u);
    EXPECT_EQ(split_lines(text)[0], "msgid \"\"\r\n");
    std::vector<LineRange> lines;
    const std::vector<Entry> entries = parse_po_entries(text, lines);
    const std::vector<Entry> want_entries = {{"", "H", false}, {"a", "A", true}, {"b", "B", false}};
    const std::vector<LineRange> want_lines = {{0, 2}, {5, 10}, {10, 13}};
    EXPECT_EQ(entries, want_entries);
    EXPECT_EQ(lines, want_lines);
}

}  // namespace
}  // namespace qv::po
