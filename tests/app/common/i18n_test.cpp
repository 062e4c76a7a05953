/*
 * Exercises the i18n module through its public calls: cleaning language codes, deciding when a .po
 * catalogue is compiled to .mo, loading and translating, storing the chosen language, listing
 * languages, and formatting named and plural fields. Each test builds its own locale tree in a
 * TempDir as code/LC_MESSAGES/quorvane.po or .mo and points load or compile_if_needed at it.
 * Compiled output is compared with the golden small_catalogue.mo. load changes the state that
 * get_locale and tr read, and the last test checks that tr stays consistent while other threads
 * call it during repeated loads.
 */
#include "app/common/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/common/paths.h"
#include "app/common/po_codec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Text of the golden .po fixture; compiling it must give exactly the bytes of golden_mo().
std::string fixture_po() {
    return qv::test::read_file(qv::test::source_dir() / "app/common/golden" / "small_catalogue.po");
}
std::string golden_mo() {
    return qv::test::read_file(qv::test::source_dir() / "app/common/golden" / "small_catalogue.mo");
}

// Builds the folder layout load expects under a locale root, e.g. root/en/LC_MESSAGES; it only
// forms the path and creates nothing.
fs::path messages(const qv::test::TempDir& locales, const std::string& code) {
    return locales.path() / code / "LC_MESSAGES";
}

TEST(I18n, SanitizesLanguageCodes) {
    struct Case {
        std::string code, want;
    };
    // Accepted codes lose surrounding whitespace but keep their case. Going by the table, a 2 or 3
    // letter language may take one '_' or '-' suffix of 2 to 8 letters or digits, so "en_12345678"
    // passes while "en_U" and "en_123456789" fail. Non-ASCII, path parts, inner spaces, a second
    // suffix or an embedded NUL fall back to "tr".
    const std::vector<Case> cases = {
        {"en", "en"},           {" de\n", "de"},      {"EN", "EN"},          {"deu", "deu"},
        {"en_US", "en_US"},     {"pt-BR", "pt-BR"},   {"en_12345678", "en_12345678"},
        {"", "tr"},             {"   ", "tr"},        {"e", "tr"},           {"engl", "tr"},
        {"../x", "tr"},         {"en/../..", "tr"},   {"zh_Hant_TW", "tr"},  {"en_", "tr"},
        {"en_U", "tr"},         {"en_123456789", "tr"}, {"en US", "tr"},     {"ün", "tr"},
        {std::string("en\0x", 4), "tr"},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::i18n::sanitize_code(c.code), c.want) << c.code;
}

// When the catalogue is compiled: packaged programs only fill in a missing .mo.
TEST(I18n, CompilesCatalogueWhenNeeded) {
    enum class Mo { missing, older, same_age, newer };
    struct Case {
        const char* name;
        bool source_tree;
        Mo mo;
        bool compiled;
    };
    // Source-tree runs recompile only when the .mo is missing or strictly older than the .po, and
    // equal times count as fresh. Packaged runs never overwrite an existing .mo, even an older
    // one.
    const std::vector<Case> cases = {
        {"packaged, missing", false, Mo::missing, true},  {"packaged, older", false, Mo::older, false},
        {"packaged, newer", false, Mo::newer, false},     {"source, missing", true, Mo::missing, true},
        {"source, older", true, Mo::older, true},          {"source, same age", true, Mo::same_age, false},
        {"source, newer", true, Mo::newer, false},
    };
    // The .po is backdated a day, so it and every shifted .mo have fixed times in the past.
    const auto po_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const Case& c : cases) {
        qv::test::TempDir locales;
        const fs::path dir = messages(locales, "en");
        qv::test::write_file(dir / "quorvane.po", fixture_po());
        fs::last_write_time(dir / "quorvane.po", po_time);
        if (c.mo != Mo::missing) {
            // The placeholder "stale" lets the check below tell a kept file from a rewritten one,
            // which must equal the golden bytes.
            qv::test::write_file(dir / "quorvane.mo", "stale");
            const auto shift = c.mo == Mo::older ? -std::chrono::hours(1)
                               : c.mo == Mo::newer ? std::chrono::hours(1)
                                                   : std::chrono::hours(0);
            fs::last_write_time(dir / "quorvane.mo", po_time + shift);
        }
        EXPECT_EQ(qv::i18n::compile_if_needed(dir, c.source_tree), c.compiled) << c.name;
        EXPECT_EQ(qv::test::read_file(dir / "quorvane.mo"), c.compiled ? golden_mo() : "stale") << c.name;
    }

    // With no .po, compile_if_needed reports false and must not create the locale folder on its
    // way.
    qv::test::TempDir empty;
    EXPECT_FALSE(qv::i18n::compile_if_needed(empty.path() / "xx" / "LC_MESSAGES", true));
    EXPECT_FALSE(fs::exists(empty.path() / "xx"));
}

TEST(I18n, TranslatesFromCompiledCatalogue) {
    qv::test::TempDir locales;
    qv::test::write_file(messages(locales, "en") / "quorvane.po", fixture_po() + "\nmsgid \"{n} kayıt bulundu\"\nmsgstr \"Records found\"\n");
    // Only a .po exists here, so load compiles the .mo itself before reading it, as the next check
    // shows.
    qv::i18n::load("en", locales.path());

    EXPECT_EQ(qv::i18n::get_locale(), "en");
    EXPECT_TRUE(fs::exists(messages(locales, "en") / "quorvane.mo"));
    struct Case {
        std::string text, want;
    };
    // Fuzzy entries, empty translations and absent keys all give back the Turkish key unchanged.
    const std::vector<Case> cases = {
        {"Kaydet", "Save"},
        {"Satır 1\nSatır 2", "Line \"1\"\n\tLine 2"},
        {"Aç", "Aç"},                   // fuzzy
        {"Kapat", "Kapat"},             // empty translation
        {"Hiç yok", "Hiç yok"},         // no entry
        {"", ""},                       // the header is no text
    };
    for (const Case& c : cases) EXPECT_EQ(qv::tr(c.text), c.want) << c.text;
    // A translation without the field still formats.
    EXPECT_EQ(qv::tr("{n} kayıt bulundu", {{"n", "3"}}), "Records found");

    // A language without a catalogue keeps Turkish texts but reports its code.
    qv::i18n::load(" fr ", locales.path());
    // load trims the code before storing it. With no fr folder, tr returns keys as they are, and
    // format still fills {n} in the key.
    EXPECT_EQ(qv::i18n::get_locale(), "fr");
    EXPECT_EQ(qv::tr("Kaydet"), "Kaydet");
    EXPECT_EQ(qv::tr("{n} kayıt bulundu", {{"n", "3"}}), "3 kayıt bulundu");

    // A code that is no folder name never leaves the catalogue folder.
    qv::test::write_file(locales.path() / "x" / "LC_MESSAGES" / "quorvane.po", fixture_po());
    // The code is refused, so the fallback "tr" is active and the .po at root/x, which sub/..
    // would reach, is never compiled.
    qv::i18n::load("../x", locales.path() / "sub");
    EXPECT_EQ(qv::i18n::get_locale(), "tr");
    EXPECT_EQ(qv::tr("Kaydet"), "Kaydet");
    EXPECT_FALSE(fs::exists(locales.path() / "x" / "LC_MESSAGES" / "quorvane.mo"));
}

TEST(I18n, HostileCatalogueLeavesTextsAlone) {
    qv::test::TempDir locales;
    std::string mo = golden_mo();
    mo.resize(mo.size() - 3);
    // Each buffer is written as the .mo with no .po beside it: the golden file cut short by three
    // bytes, an empty file, 28 bytes of 0xFF, and a four-byte prefix followed by sixteen 0x7F
    // bytes. load keeps the requested code while tr falls back to the key.
    const std::vector<std::string> files = {mo, "", std::string(28, '\xFF'), "\xde\x12\x04\x95" + std::string(16, '\x7F')};
    for (const std::string& bytes : files) {
        qv::test::write_file(messages(locales, "en") / "quorvane.mo", bytes);
        qv::i18n::load("en", locales.path());
        EXPECT_EQ(qv::i18n::get_locale(), "en");
        EXPECT_EQ(qv::tr("Kaydet"), "Kaydet");
    }
}

TEST(I18n, SetLocaleStoresTheStrippedCode) {
    struct Case {
        std::string code, file, active;
    };
    // The file column is what set_locale writes to locale.txt. A whitespace-only code writes an
    // empty file, while an empty code writes "tr". A refused code is still written as given, but
    // the active and stored languages fall back to "tr".
    const std::vector<Case> cases = {
        {" xx \n", "xx", "xx"},
        {"   ", "", "tr"},
        {"", "tr", "tr"},
        {"../x", "../x", "tr"},
    };
    // This is the app-data folder from qv::paths, so the test removes the file before its last
    // checks.
    const fs::path stored = qv::paths::qv_appdata() / "locale.txt";
    for (const Case& c : cases) {
        qv::i18n::set_locale(c.code);
        EXPECT_EQ(qv::test::read_file(stored), c.file) << c.code;
        EXPECT_EQ(qv::i18n::get_locale(), c.active) << c.code;
        EXPECT_EQ(qv::i18n::stored_locale(), c.active) << c.code;
    }
    fs::remove(stored);
    EXPECT_EQ(qv::i18n::stored_locale(), "tr");
    qv::test::write_file(stored, "\xEF\xBB\xBF" "en");  // a byte-order mark is no part of a code
    EXPECT_EQ(qv::i18n::stored_locale(), "tr");
}

TEST(I18n, ListsLanguagesWithCatalogues) {
    qv::test::TempDir locales;
    qv::test::write_file(messages(locales, "tr") / "quorvane.po", "");
    qv::test::write_file(messages(locales, "en") / "quorvane.po", "");
    qv::test::write_file(messages(locales, "de") / "quorvane.mo", "");
    qv::test::write_file(messages(locales, "pt-BR") / "quorvane.po", "");
    qv::test::write_file(messages(locales, "zh_Hant_TW") / "quorvane.po", "");
    qv::test::write_file(messages(locales, "fr") / "readme.txt", "");
    qv::test::write_file(locales.path() / "es", "not a folder");
    // Only folders holding quorvane.po or quorvane.mo whose names pass sanitize_code count. "tr"
    // comes first, then the rest in sorted order. fr's readme.txt, the plain file es and
    // zh_Hant_TW are skipped.
    EXPECT_EQ(qv::i18n::available_locales(locales.path()), (std::vector<std::string>{"tr", "de", "en", "pt-BR"}));
    // A missing root still lists "tr", which needs no catalogue.
    EXPECT_EQ(qv::i18n::available_locales(locales.path() / "missing"), std::vector<std::string>{"tr"});
}

TEST(I18n, FormatsFieldsByName) {
    struct Case {
        std::string text, want;
    };
    // Only a known field written exactly as {name} is replaced; every other brace stays literal,
    // so in {{n}} the inner {n} becomes 5 and gives {5}.
    const std::vector<Case> cases = {
        {"{n} kayıt", "5 kayıt"},
        {"{n}/{total} {n}", "5/9 5"},
        {"Bitti", "Bitti"},                 // fields the text lacks are skipped
        {"{ad} {n}", "{ad} 5"},             // an unknown field stays
        {"{{n}}", "{5}"},                   // braces are literal around a field
        {"{} { n} {", "{} { n} {"},
        {"a}b{", "a}b{"},
        {"{{", "{{"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::i18n::format(c.text, {{"n", "5"}, {"total", "9"}}), c.want) << c.text;
}

// A translation picks the noun's number from the count; Turkish keys need no second form.
TEST(I18n, ChoosesSingularOrPluralFromTheCount) {
    struct Case {
        std::string text, count, want;
    };
    // In {field|singular|plural} the field value "1" picks the singular, while "0", "11" and
    // "1,001" pick the plural. An empty second form gives an empty result. The choice ends at the
    // first '}', so a nested {m} leaves the whole text unchanged.
    const std::vector<Case> cases = {
        {"{n} {n|keyword|keywords}", "1", "1 keyword"},
        {"{n} {n|keyword|keywords}", "2", "2 keywords"},
        {"{n} {n|keyword|keywords}", "0", "0 keywords"},
        {"{n} {n|keyword|keywords}", "11", "11 keywords"},
        {"{n} {n|record|records} exported:", "1,001", "1,001 records exported:"},
        {"{n|one|}", "3", ""},
        {"{n|only}", "1", "only"},                       // a single form is used for every count
        {"{m|a day|{m} days} ago", "1", "{m|a day|{m} days} ago"},  // braces end the choice early
        {"{x|item|items}", "1", "items"},                // no such field: the general form
    };
    for (const Case& c : cases) EXPECT_EQ(qv::i18n::format(c.text, {{"n", c.count}}), c.want) << c.text << " / " << c.count;
}

// Readers on other threads never see a catalogue freed under them while languages change.
TEST(I18n, TranslatesWhileLanguagesChange) {
    qv::test::TempDir locales;
    qv::test::write_file(messages(locales, "en") / "quorvane.po", fixture_po());
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Four readers call tr in a loop while the main thread alternates load between tr and en 50
    // times; each result must be the translation or the key.
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string t = qv::tr("Kaydet");
                ASSERT_TRUE(t == "Save" || t == "Kaydet") << t;
            }
        });
    }
    for (int i = 0; i < 50; ++i) qv::i18n::load(i % 2 ? "en" : "tr", locales.path());
    stop = true;
    for (std::thread& t : readers) t.join();
}

}  // namespace
