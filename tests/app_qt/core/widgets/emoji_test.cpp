/*
 * Checks the text cleanup and icon lookup helpers. strip_emoji removes symbol characters and
 * tidies each line, and is_symbol_char decides which code points count as symbols. lead_icon maps
 * the first mapped symbol at the start of a text to a named icon and tone, and returns the rest of
 * the text. Each table row gives an input and the exact expected output. The last test ties the
 * map returned by lead_symbols to a fixed grouping, so adding or moving a symbol must also change
 * that test.
 */
#include "app_qt/core/widgets/emoji.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace qv::ui_kit {
namespace {

// Short helper for the UTF-8 literals that hold the Turkish text and symbols of the cases.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Without bullets, the expected outputs drop leading white space, collapse runs of blanks to one,
// and remove a single trailing arrow. With bullets, a leading check mark becomes a bullet placed
// after the line's own leading white space. A line holding only symbols becomes empty but is not
// removed.
TEST(StripEmoji, CleansEveryLineAndKeepsTheLineCount) {
    struct Case {
        const char* text;
        bool bullets;
        const char* want;
    };
    const Case cases[] = {
        {"", false, ""},
        {"✓ Tamam", false, "Tamam"},
        {"📷\nFotoğrafı aç →", false, "\nFotoğrafı aç"},
        {"Toplam {n} → kalan {m}", false, "Toplam {n} → kalan {m}"},  // an arrow inside the line stays
        {"Devam →  ", false, "Devam"},
        {"→", false, ""},
        {"a → →", false, "a →"},                                      // only one trailing arrow goes
        {"© 2024 Quorvane® Pro™", false, "© 2024 Quorvane Pro"},      // the copyright sign is protected
        {"©", false, "©"},
        {"  a\n    b\n\tc", false, "a\nb\nc"},                        // indentation goes without bullets
        {"a  b\tc", false, "a b\tc"},                                 // two blanks collapse, one tab stays
        {"a \t b", false, "a b"},
        {"🚀🚀 Başla", false, "Başla"},
        {"👨\u200d💻 Kod", false, "Kod"},                             // joined sequence
        {"1\ufe0f\u20e3 Bir", false, "1 Bir"},                        // keycap: the digit stays
        {"x ← y ↓ z", false, "x y z"},
        {"ⓘ Not ℹ️", false, "Not"},
        {"⚠️ Uyarı\n\nSon", false, "Uyarı\n\nSon"},
        {"  ✓ Doğal dil", true, "  • Doğal dil"},
        {"\t✓ Sekme", true, "\t• Sekme"},                             // the line's own white space is kept
        {"✓ Tamam →", true, "• Tamam →"},                              // a bullet line is finished as built
        {"✓✓", true, ""},
        {"  ✓  ", true, ""},
        {"  Metin satırı", true, "  Metin satırı"},
        {"\t metin", true, "metin"},                                  // only blanks are remembered
        {"  Devam →", true, "  Devam"},
        {"  © 2024", true, "  © 2024"},
        {"Başlık\n  ✓ Bir\n  ✓ İki\n📷", true, "Başlık\n  • Bir\n  • İki\n"},
    };
    for (const Case& tc : cases) {
        const QString got = strip_emoji(u8(tc.text), tc.bullets);
        EXPECT_EQ(got, u8(tc.want)) << tc.text << (tc.bullets ? " [bullets]" : "");
        // The newline count is checked on its own, so a dropped or merged line fails even where
        // the text comparison message would be hard to read.
        EXPECT_EQ(got.count(u'\n'), u8(tc.text).count(u'\n')) << tc.text;
    }
}

// Pins each range edge from both sides. For example, 0x1FAFF is a symbol and 0x1FB00 is not. In
// the arrow block, 0x2192 is excluded while its neighbours are included, which is why an arrow
// inside a line survives strip_emoji.
TEST(StripEmoji, SymbolClassEdges) {
    struct Case {
        char32_t cp;
        bool symbol;
    };
    const Case cases[] = {
        {0x1F000, true}, {0x1FAFF, true}, {0x1FB00, false}, {0x2600, true},  {0x27BF, true},
        {0x27C0, false}, {0x2B00, true},  {0x2BFF, true},   {0x2190, true},  {0x2191, true},
        {0x2192, false}, {0x2193, true},  {0x21FF, true},   {0x2300, true},  {0x23FF, true},
        {0x25A0, true},  {0x25FF, true},  {0x2200, false},  {0x2139, true},  {0xFE0F, true},
        {0xFE0E, false}, {0x200D, true},  {0x200C, false},  {0x20E3, true},  {0x2122, true},
        {0x00A9, true},  {0x00AE, true},  {0x24D8, true},   {0x24D7, false}, {0x2022, false},
        {U'a', false},   {0x011F, false},
    };
    // Printed in hex on failure, so the code point can be found in the table.
    for (const Case& tc : cases) EXPECT_EQ(is_symbol_char(tc.cp), tc.symbol) << std::hex << static_cast<unsigned>(tc.cp);
}

// Only the run of symbol characters after leading blanks is examined. Within that run, the first
// mapped symbol picks the icon and tone, and an empty name and tone mean nothing matched. The
// returned rest has symbols removed elsewhere too, as the Tamam ✓ row shows.
TEST(LeadIcon, MapsTheFirstMappedSymbolOfTheLeadingRun) {
    struct Case {
        const char* text;
        const char* icon;  // "" for none
        const char* tone;
        const char* rest;
    };
    const Case cases[] = {
        {"⚠️  Bu bölüm başlatılamadı.", "INFO", "amber", "Bu bölüm başlatılamadı."},
        {"✅ Bitti", "ACCEPT", "green", "Bitti"},
        {"ℹ Bilgi", "INFO", "", "Bilgi"},
        {"  🔍 Aranıyor...", "SEARCH", "", "Aranıyor..."},
        {"★✓ Tamam", "ACCEPT", "green", "Tamam"},        // unmapped symbols of the run are passed over
        {"★ ✓ Tamam", "", "", "Tamam"},                   // the run ends at the blank
        {"Tamam ✓", "", "", "Tamam"},                     // not at the start
        {"⏸ Duraklatıldı", "PAUSE", "", "Duraklatıldı"},
        {"▶ Devam", "PLAY", "brand", "Devam"},
        {"⚡ Hızlı", "SPEED_HIGH", "amber", "Hızlı"},
        {"→ Devam", "", "", "→ Devam"},                   // U+2192 is no symbol
        {"", "", "", ""},
    };
    for (const Case& tc : cases) {
        const LeadIcon got = lead_icon(u8(tc.text));
        EXPECT_EQ(got.icon.name(), u8(tc.icon)) << tc.text;
        EXPECT_EQ(got.tone, u8(tc.tone)) << tc.text;
        EXPECT_EQ(got.text, u8(tc.rest)) << tc.text;
    }
}

// Rebuilds the icon/tone grouping from lead_symbols and compares it with the fixed map. It also
// requires each symbol to appear only once, each icon name to be known, and each symbol to come
// back through lead_icon. The map comparison and the duplicate check together fix 47 as the number
// of distinct symbols listed.
TEST(LeadIcon, TheMapHoldsExactlyTheseSymbols) {
    // icon/tone -> symbols, grouped as the status texts use them
    const std::map<std::string, std::u32string> want{
        {"ACCEPT/green", U"✅✓✔🏁"}, {"INFO/amber", U"⚠"},   {"INFO/", U"ℹ"},      {"STOP_WATCH/amber", U"⏱"},
        {"STOP_WATCH/", U"⏳"},      {"CANCEL/red", U"❌🚫✕✖"}, {"PAUSE/", U"⏸"},   {"PLAY/brand", U"▶"},
        {"PLAY/", U"🚀"},            {"SEARCH/", U"🔍"},      {"MAIL/", U"📧✉"},    {"SEND/", U"📨"},
        {"SYNC/", U"↻🔄"},           {"PIN/", U"📍📌"},       {"GLOBE/", U"🌍🌐"},  {"SETTING/", U"⚙"},
        {"EDIT/", U"📝"},            {"ROBOT/", U"🤖"},       {"VPN/", U"🔒🔐🔑"}, {"SPEED_HIGH/", U"💻"},
        {"SPEED_HIGH/amber", U"⚡"}, {"IOT/", U"🖥"},         {"PHOTO/", U"📷"},    {"MESSAGE/", U"💬"},
        {"COPY/", U"📋"},            {"LINK/", U"🔗"},        {"DOCUMENT/", U"📄"}, {"DELETE/", U"🗑"},
        {"TAG/", U"🏷"},             {"PEOPLE/", U"👤"},      {"HOME/", U"🏙"},     {"ADD/", U"➕"},
        {"DOWNLOAD/", U"📥"},        {"PIE_SINGLE/", U"📊"},  {"FLAG/", U"🎯"},
    };
    std::map<std::string, std::u32string> got;
    std::set<char32_t> seen;
    for (const LeadSymbol& entry : lead_symbols()) {
        // Neutral entries have an empty tone, giving keys such as INFO/.
        got[std::string(entry.icon) + "/" + entry.tone].push_back(entry.symbol);
        EXPECT_TRUE(seen.insert(entry.symbol).second) << "twice: " << std::hex << static_cast<unsigned>(entry.symbol);
        EXPECT_TRUE(NamedIcon(entry.icon).known()) << entry.icon;
        // every mapped symbol is itself a symbol, so it is found at the start and never shown
        const char32_t sym = entry.symbol;
        const LeadIcon lead = lead_icon(QString::fromUcs4(&sym, 1) + QStringLiteral(" x"));
        EXPECT_EQ(lead.icon.name(), QString::fromLatin1(entry.icon)) << std::hex << static_cast<unsigned>(sym);
        EXPECT_EQ(lead.text, QStringLiteral("x")) << std::hex << static_cast<unsigned>(sym);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(seen.size(), 47u);
}

}  // namespace
}  // namespace qv::ui_kit
