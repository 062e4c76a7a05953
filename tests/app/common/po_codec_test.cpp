#include "app/common/po_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using qv::po::Catalogue;

std::filesystem::path golden(const std::string& name) {
    return qv::test::source_dir() / "app/common/golden" / name;
}

// The catalogue that golden/small_catalogue.po holds, with the header the program adds.
Catalogue small_catalogue() {
    return {
        {"", qv::po::default_header()},
        {"Kaydet", "Save"},
        {"Dosya", "File"},
        {"Çıkış", "Exit"},
        {"\xEE\x80\x80 özel", "private use"},  // U+E000 sorts before U+1F600 by code point
        {"\xF0\x9F\x98\x80 gülümse", "smile"},
        {"Satır 1\nSatır 2", "Line \"1\"\n\tLine 2"},
    };
}

TEST(PoUnquote, ResolvesQuotesAndEscapes) {
    struct Case {
        std::string piece, want;
    };
    const std::vector<Case> cases = {
        {R"("plain")", "plain"},
        {"  \"padded\" \t", "padded"},
        {R"("a\nb\tc\rd")", "a\nb\tc\rd"},
        {R"("say \"hi\"")", "say \"hi\""},      // an escaped quote at the end is kept
        {R"(""twice"")", "\"twice\""},          // exactly one quote comes off each end
        {R"("open)", "open"},                   // unbalanced: all quotes at both ends go
        {R"(close"")", "close"},
        {"\"", ""},
        {"\"\"", ""},
        {R"("back\\slash")", "back\\slash"},
        {R"("\\n")", "\\n"},                    // escaped backslash, then a plain n
        {R"("\q\ü")", "qü"},                    // other characters lose the backslash
        {R"("end\")", "end\\"},                 // a backslash at the very end stays
        {R"(bare\)", "bare\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::po::unquote(c.piece), c.want) << c.piece;
}

TEST(PoParse, KeepsTranslatedEntriesOnly) {
    struct Case {
        const char* name;
        std::string text;
        Catalogue want;
    };
    const std::vector<Case> cases = {
        {"fuzzy and empty left out",
         "#, fuzzy\nmsgid \"a\"\nmsgstr \"A\"\n\nmsgid \"b\"\nmsgstr \"\"\n\n#, c-format\nmsgid \"c\"\nmsgstr \"C\"\n",
         {{"c", "C"}}},
        {"multi-line msgid joined", "msgid \"\"\n\"one \"\n\"two\\n\"\nmsgstr \"x\"\n\"y\"\n", {{"one two\n", "xy"}}},
        {"entries without blank line", "msgid \"a\"\nmsgstr \"A\"\nmsgid \"b\"\nmsgstr \"B\"", {{"a", "A"}, {"b", "B"}}},
        {"header removed", "msgid \"\"\nmsgstr \"Content-Type: text/plain\\n\"\n", {}},
        {"later entry wins", "msgid \"a\"\nmsgstr \"1\"\n\nmsgid \"a\"\nmsgstr \"2\"\n", {{"a", "2"}}},
        {"msgstr lines add up", "msgid \"a\"\nmsgstr \"1\"\nmsgstr \"2\"\n", {{"a", "12"}}},
        {"msgstr without blank", "msgid \"a\"\nmsgstr\n\"A\"\n", {{"a", "A"}}},
        {"context and plural lines skipped", "msgctxt \"m\"\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"A\"\n", {{"a", "A"}}},
        {"crlf and lone cr", "msgid \"a\"\r\nmsgstr \"A\"\r\n\r\nmsgid \"b\"\rmsgstr \"B\"\r", {{"a", "A"}, {"b", "B"}}},
        {"indented lines", "  msgid \"a\"  \n\tmsgstr \"A\"\n", {{"a", "A"}}},
        {"undecodable bytes", "msgid \"a\xFF\"\nmsgstr \"\xC3\"\n", {{"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
        // A flag comment right after a translation belongs to the next entry.
        {"flag after translation", "msgid \"a\"\nmsgstr \"A\"\n#, fuzzy\nmsgid \"b\"\nmsgstr \"B\"\n", {{"a", "A"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::po::parse_po(c.text), c.want) << c.name;
}

TEST(PoParse, ListsEveryEntryForTools) {
    const auto entries =
        qv::po::parse_po_entries("msgid \"\"\nmsgstr \"H\"\n\n#, fuzzy\nmsgid \"a\"\nmsgstr \"A\"\n\nmsgid \"b\"\nmsgstr \"\"\n");
    const std::vector<qv::po::Entry> want = {{"", "H", false}, {"a", "A", true}, {"b", "", false}};
    EXPECT_EQ(entries, want);
}

TEST(MoWrite, MatchesGoldenBytes) {
    const std::string bytes = qv::po::write_mo(small_catalogue());
    EXPECT_EQ(bytes, qv::test::read_file(golden("small_catalogue.mo")));
    EXPECT_EQ(qv::po::read_mo(bytes), small_catalogue());

    // The PO fixture holds these entries among fuzzy, empty, context and header entries.
    Catalogue parsed = qv::po::parse_po(qv::test::read_file(golden("small_catalogue.po")));
    parsed.emplace("", qv::po::default_header());
    EXPECT_EQ(parsed, small_catalogue());

    EXPECT_EQ(qv::po::read_mo(qv::po::write_mo({})), Catalogue{});
}

// Rewrites the 32-bit words of a little-endian MO file's header and tables in big-endian order.
std::string to_big_endian(std::string mo) {
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(mo[at + i]);
        return v;
    };
    const std::size_t end = word(16) + 8 * word(8);
    for (std::size_t at = 0; at < end; at += 4) std::swap(mo[at], mo[at + 3]), std::swap(mo[at + 1], mo[at + 2]);
    return mo;
}

TEST(MoRead, ReadsBothByteOrders) {
    const std::string little = qv::po::write_mo(small_catalogue());
    EXPECT_EQ(qv::po::read_mo(to_big_endian(little)), small_catalogue());
}

void put_word(std::string& mo, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) mo[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

TEST(MoRead, RefusesMalformedBytes) {
    const std::string good = qv::po::write_mo(small_catalogue());
    // Every truncation of a valid file: the last string always loses its end.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(qv::po::read_mo(std::string_view(good).substr(0, n))) << "prefix " << n;

    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::size_t at2 = 0;  // a second word to change, when not 0
        std::uint32_t value2 = 0;
    };
    const std::vector<Case> cases = {
        {"bad magic", 0, 0x12345678},
        {"major revision 2", 4, 0x00020000},
        {"entry count beyond the file", 8, 0x10000000},
        {"entry count at the limit", 8, 0xFFFFFFFF},
        {"id table beyond the file", 12, 0xFFFFFFF0},
        {"translation table beyond the file", 16, static_cast<std::uint32_t>(good.size())},
        {"string offset beyond the file", 28 + 4, 0xFFFFFFFF},
        {"string length beyond the file", 28, 0xFFFFFFFF},
        {"no room for the zero byte", 28 + 8 * 13, 1, 28 + 8 * 13 + 4, static_cast<std::uint32_t>(good.size() - 1)},
    };
    for (const Case& c : cases) {
        std::string mo = good;
        put_word(mo, c.at, c.value);
        if (c.at2 != 0) put_word(mo, c.at2, c.value2);
        EXPECT_FALSE(qv::po::read_mo(mo)) << c.name;
    }

    // Many entries naming one long string would copy far more than the file holds.
    std::string amplified(28 + 16 * 4096 + 65536, 'x');
    put_word(amplified, 0, 0x950412de);
    put_word(amplified, 4, 0);
    put_word(amplified, 8, 4096);
    put_word(amplified, 12, 28);
    put_word(amplified, 16, 28 + 8 * 4096);
    for (std::uint32_t i = 0; i < 2 * 4096; ++i) {
        put_word(amplified, 28 + 8 * i, 65535 - i % 4096);  // distinct ids, each nearly the whole tail
        put_word(amplified, 28 + 8 * i + 4, static_cast<std::uint32_t>(28 + 16 * 4096 + i % 4096));
    }
    EXPECT_FALSE(qv::po::read_mo(amplified));
}

}  // namespace
