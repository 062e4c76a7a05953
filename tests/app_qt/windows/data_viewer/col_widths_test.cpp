/*
 * Tests layout_widths, which shares a viewport width among the columns, and colw_save and
 * colw_load, which keep one width list per key in the JSON object at colw_file(). Layout cases fix
 * the expected widths at several viewport sizes. File cases write raw text with write() and
 * compare the exact bytes afterwards with read().
 */
#include "app_qt/windows/data_viewer/col_widths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/common/fileio.h"
#include "app_qt/windows/data_viewer/columns.h"

namespace qv::data_viewer {
namespace {

std::vector<int> minimums() {
    std::vector<int> out;
    for (const Column& col : COLUMNS) out.push_back(col.minimum);
    return out;
}

std::vector<int> preferred() {
    std::vector<int> out;
    for (const Column& col : COLUMNS) out.push_back(col.preferred);
    return out;
}

TEST(ColumnLayout, SharesTheViewportProportionally) {
    struct Case {
        int viewport;
        std::vector<int> widths;
    };
    // At 1302 the layout returns the preferred widths. Wider or narrower viewports scale the
    // widths, and at 746 or below every column sits at its minimum.
    const Case cases[] = {
        {1302, preferred()},
        {1500, {259, 149, 241, 161, 172, 92, 96, 195, 133}},
        {900, {151, 89, 110, 110, 103, 66, 72, 117, 80}},  // the address column gives up the 35 px excess
        {746, minimums()},
        {500, minimums()},
        {0, minimums()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout_widths(c.viewport), c.widths) << c.viewport;
        int total = 0;
        for (int w : c.widths) total += w;
        // Above 746 the widths add up to the viewport less 2; for example, at 1500 the nine widths
        // total 1498.
        if (c.viewport > 746) {
            EXPECT_EQ(total, c.viewport - 2) << c.viewport;
        }
    }
}

TEST(ColumnLayout, UserWidthsWinOnlyWhenThereAreNine) {
    // Nine user widths are returned unchanged at any viewport, even 600. A list of two is ignored
    // and gives the preferred widths at 1302.
    const std::vector<int> user{300, 80, 80, 110, 74, 66, 72, 82, 80};
    EXPECT_EQ(layout_widths(1500, user), user);
    EXPECT_EQ(layout_widths(600, user), user);
    EXPECT_EQ(layout_widths(1302, std::vector<int>{300, 80}), preferred());
}

void write(const std::string& text) {
    std::filesystem::create_directories(colw_file().parent_path());
    std::ofstream(colw_file(), std::ios::binary) << text;
}

// A missing file reads as "<missing>", which no saved JSON can equal.
std::string read() { return fileio::read_file(colw_file()).value_or("<missing>"); }

TEST(WidthFile, SaveKeepsOtherKeysAndWritesPythonJson) {
    // The other key, with its non-ASCII name and its float, must survive byte for byte. The output
    // uses ", " and ": " separators, and saving nullopt removes the key.
    write(R"({"başka_tablo": [1, 2.5], "scraper_results": [1]})");
    colw_save(STATE_KEY, std::vector<int>{220, 130, 210, 140, 150, 80, 84, 170, 116});
    EXPECT_EQ(read(), R"({"başka_tablo": [1, 2.5], "scraper_results": [220, 130, 210, 140, 150, 80, 84, 170, 116]})");
    colw_save(STATE_KEY, std::nullopt);
    EXPECT_EQ(read(), R"({"başka_tablo": [1, 2.5]})");
    // Nothing but the file itself is left in the folder.
    int entries = 0;
    // The loop counts any entry other than the width file itself, so a leftover temporary file
    // would fail the test.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(colw_file().parent_path()))
        entries += entry.path().filename() == "qt_col_widths.json" ? 0 : 1;
    EXPECT_EQ(entries, 0);
}

TEST(WidthFile, SaveStartsAfreshFromAMissingOrDamagedFile) {
    // Each save that follows starts a new object in turn: the folder is removed entirely, the text
    // is broken JSON, and the top level is an array instead of an object.
    std::filesystem::remove_all(colw_file().parent_path());
    colw_save("t", std::vector<int>{1, 2});
    EXPECT_EQ(read(), R"({"t": [1, 2]})");
    write("{broken");
    colw_save("t", std::vector<int>{3});
    EXPECT_EQ(read(), R"({"t": [3]})");
    write("[1, 2]");
    colw_save("t", std::vector<int>{4});
    EXPECT_EQ(read(), R"({"t": [4]})");
}

TEST(WidthFile, SaveIntoAnUnwritablePlaceIsSilent) {
    // A folder takes the file's place, so the write cannot succeed; the save must not throw and
    // must leave the folder as it was.
    std::filesystem::create_directories(colw_file());  // a folder where the file should be
    EXPECT_NO_THROW(colw_save(STATE_KEY, std::vector<int>{1}));
    EXPECT_TRUE(std::filesystem::is_directory(colw_file()));
}

TEST(WidthFile, LoadReadsNumbersAndRefusesAnythingElse) {
    struct Case {
        std::optional<std::string> file;
        std::optional<std::vector<int>> widths;
    };
    // Floats are truncated (220.9 → 220), numeric strings are parsed, negatives are kept, and true
    // becomes 1. A non-numeric string or a null rejects the whole list, while an empty list loads
    // as an empty vector rather than nullopt.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"{not json", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"({"other": [1]})", std::nullopt},
        {R"({"scraper_results": {"a": 1}})", std::nullopt},
        {R"({"scraper_results": [1, "x"]})", std::nullopt},
        {R"({"scraper_results": [1, null]})", std::nullopt},
        {R"({"scraper_results": [220.9, "130", -5, true]})", std::vector<int>{220, 130, -5, 1}},
        {R"({"scraper_results": []})", std::vector<int>{}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(colw_file());
        if (c.file) write(*c.file);
        EXPECT_EQ(colw_load(STATE_KEY), c.widths) << c.file.value_or("<none>");
    }
}

}  // namespace
}  // namespace qv::data_viewer
