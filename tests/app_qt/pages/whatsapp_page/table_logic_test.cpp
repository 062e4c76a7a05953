// The dashboard table's rules without widgets, and the tab's small widgets and dialog base.
#include "app_qt/pages/whatsapp_page/table_logic.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {
namespace {

using whatsapp_api::recipients::Prepared;

// page_count rounds up to whole pages and never gives fewer than one: 0 rows make 1 page, 201 rows
// at 200 per page make 2, 450 make 3.
TEST(WaTableLogic, PagesAndFittingColumns) {
    const std::pair<std::int64_t, int> pages[] = {{0, 1}, {1, 1}, {200, 1}, {201, 2}, {450, 3}, {100000, 500}};
    for (const auto& [total, expected] : pages) EXPECT_EQ(page_count(total, 200), expected) << total;
    // 56 + 166 + 200 + 92 px are taken; each dynamic column needs 130.
    const std::pair<int, int> widths[] = {{0, 1}, {700, 1}, {773, 1}, {774, 2}, {1000, 3}, {1300, 4}, {3000, 4}};
    // Each 130 px past the fixed 514 fits one more column, capped at the 4 asked for and never
    // below 1: 774 leaves 260 for 2, 773 leaves 259 for 1, 1000 leaves 486 for 3, and 1300 would
    // fit 6 but gets 4.
    for (const auto& [width, expected] : widths) EXPECT_EQ(fitting_columns(width, 4), expected) << width;
}

// Empty strings and nulls do not count as filled; keys appear under the table's names, "title" as
// "firma" and "rating" as "puan", and a filled "telefon" is not among the returned columns.
TEST(WaTableLogic, ColumnsComeFromFilledFieldsOfTheFirstTwentyRowsInTableOrder) {
    const Json first = {{"title", "Kafe"}, {"rating", "4,5"}, {"adres", ""}, {"email", nullptr}};
    const Json second = {{"website", "ornek.com"}, {"telefon", "0532"}};
    Json late = {{"kategori", "Kafe"}};
    std::vector<const Json*> maps = {&first, &second};
    EXPECT_EQ(choose_columns(maps, 4), (std::vector<std::string>{"firma", "puan", "website"}));
    EXPECT_EQ(choose_columns(maps, 2), (std::vector<std::string>{"firma", "puan"}));
    const Json empty = Json::object();
    // Only the first twenty rows are examined, so the 21st row's filled field never becomes a
    // column.
    std::vector<const Json*> many(20, &empty);
    many.push_back(&late);  // the 21st row is not looked at
    EXPECT_TRUE(choose_columns(many, 4).empty());
}

// Numbers rows from 1 in input order, each holding only a "puan" value, so a sort's result reads
// as a list of these numbers.
std::vector<Prepared> rows_with(const std::vector<std::string>& ratings) {
    std::vector<Prepared> rows;
    std::int64_t seq = 0;
    for (const std::string& r : ratings) {
        Prepared p;
        p.seq = ++seq;
        p.row = Json{{"puan", r}};
        rows.push_back(std::move(p));
    }
    return rows;
}

std::vector<std::int64_t> seqs(const std::vector<Prepared>& rows) {
    std::vector<std::int64_t> out;
    for (const Prepared& p : rows) out.push_back(p.seq);
    return out;
}

std::string reason_of(std::string_view code) { return reason_text(code); }

TEST(WaTableLogic, PuanSortsNumbersWithDecimalCommasBeforeTexts) {
    //                                1      2    3      4    5     6
    std::vector<Prepared> rows = rows_with({"yok", "4", "3,5", "", "10", "4"});
    const std::vector<std::string> dyn = {"firma", "puan"};
    sort_prepared(rows, 3, dyn, false, reason_of);
    EXPECT_EQ(seqs(rows), (std::vector<std::int64_t>{3, 2, 6, 5, 4, 1}));  // 3,5 < 4 = 4 < 10 < "" < "yok"
    // Descending is not a plain reversal: "yok" comes above "", and rows 2 and 6, tied at 4, keep
    // their earlier order.
    sort_prepared(rows, 3, dyn, true, reason_of);
    EXPECT_EQ(seqs(rows), (std::vector<std::int64_t>{1, 4, 5, 2, 6, 3}));  // texts first; equal 4s keep order
}

TEST(WaTableLogic, StatusSortPutsValidRowsFirstAndTimeKeepsTheOrder) {
    std::vector<Prepared> rows = rows_with({"", "", "", ""});
    rows[0].ok = false;
    rows[0].reason = "optout";      // "Çıkış yapmış"
    rows[2].ok = false;
    rows[2].reason = "duplicate";   // "Listede birden fazla kez geçiyor"
    const std::vector<std::string> dyn;  // "#", "Telefon", "Durum", "Saat"
    // Index 2 is "Durum": valid rows come first in their existing order, then failed rows ordered
    // by their reason texts.
    sort_prepared(rows, 2, dyn, false, reason_of);
    EXPECT_EQ(seqs(rows), (std::vector<std::int64_t>{2, 4, 3, 1}));
    // Every row has the same time, so sorting by "Saat" keeps the previous order.
    sort_prepared(rows, 3, dyn, true, reason_of);
    EXPECT_EQ(seqs(rows), (std::vector<std::int64_t>{2, 4, 3, 1}));
    sort_prepared(rows, 0, dyn, true, reason_of);
    EXPECT_EQ(seqs(rows), (std::vector<std::int64_t>{4, 3, 2, 1}));
}

TEST(WaTableLogic, ValueKeys) {
    // Numbers are read after trimming, with a comma as decimal point and an optional plus; texts
    // are keyed in lower case, and "nan" or "" count as texts.
    EXPECT_EQ(value_key("3,5"), (SortKey{0, 3.5, ""}));
    EXPECT_EQ(value_key(" +4 "), (SortKey{0, 4, ""}));
    EXPECT_EQ(value_key("İstanbul"), (SortKey{1, 0, "i̇stanbul"}));
    EXPECT_EQ(value_key("nan").group, 1);
    EXPECT_EQ(value_key("").group, 1);
}

TEST(WaWidgets, DialogsFitTheWindowWithRoomToSpare) {
    QWidget big;
    big.resize(900, 700);
    // The cap is the window less 40 px each way: 900 × 700 allows at most 860 × 660, so only the
    // width shrinks here.
    EXPECT_EQ(fit(&big, 1000, 560), QSize(860, 560));
    QWidget small;
    small.resize(150, 150);  // a window not yet laid out keeps the requested size
    EXPECT_EQ(fit(&small, 1000, 560), QSize(1000, 560));
    EXPECT_EQ(fit(nullptr, 640, 480), QSize(640, 480));

    Modal dialog(&big, "Ayarlar", 1000, 800);
    EXPECT_EQ(dialog.size(), QSize(860, 660));
    EXPECT_EQ(dialog.minimumSize(), QSize(520, 400));
}

TEST(WaWidgets, StatsShowNumbersThroughMoneyAndTextsAsGiven) {
    Stat stat("Kuyrukta", "ink");
    // Integers get a dot between thousands; a fractional value shows as money with comma thousands
    // and two decimals; strings pass through unchanged.
    EXPECT_EQ(stat.value_text(), "0");
    stat.set(Json(1234));
    EXPECT_EQ(stat.value_text(), "1.234");
    stat.set(Json(1234.5));
    EXPECT_EQ(stat.value_text(), "1,234.50");
    stat.set(Json("—"));
    EXPECT_EQ(stat.value_text(), "—");
    // Doubling keeps Qt from reading the ampersand as a shortcut marker.
    EXPECT_EQ(tinted("Şablon & Parametre Eşleme", {})->text(), "Şablon && Parametre Eşleme");
}

}  // namespace
}  // namespace qv::whatsapp_page
