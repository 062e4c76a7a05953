/*
 * Tests the results table, its row and cell delegate, and the column-width file. Harness builds a
 * BizTable with its model the way the table's owner does. Tests then drive it with header resizes,
 * menus, help events, scrolling and model changes. Width tests compare columnWidth with
 * layout_widths and read back colw_file through colw_load, so the file's state when a test starts
 * decides what the table loads. Painting tests render into images and compare exact pixels with
 * colours composed by over() or with what Qt itself draws. Tests that switch to the dark theme
 * switch back to light before they end.
 */
#include "app_qt/windows/data_viewer/biz_table.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QPaintEvent>
#include <QRegion>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/common/fileio.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/windows/data_viewer/biz_delegate.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/col_widths.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/support/pixels.h"
#include "app_qt/support/wait.h"

namespace qv::data_viewer {
namespace {

using namespace std::chrono_literals;

// The id is a Json so that tests can pass numbers, strings or null; rating and reviews_count are
// fixed at 4.5 and 3 for every record.
Json rec(Json id, const std::string& title, const std::string& address = "Kısa") {
    return Json{{"id", std::move(id)}, {"title", title}, {"address", address}, {"rating", 4.5}, {"reviews_count", 3}};
}

// A table set up the way its owner does: model, interactive sections at preferred widths, header set-up.
struct Harness {
    // The model is created with the table as its argument and is filled with set_rows before
    // setModel, so the first layout already sees the rows.
    explicit Harness(int width = 1302, std::vector<Json> records = {rec(1, "Kahve Evi")})
        : table(std::make_unique<BizTable>(nullptr, BizTableTimings{30ms})), model(new BizModel(table.get())) {
        model->set_rows(records);
        table->setModel(model);
        QHeaderView* header = table->horizontalHeader();
        // Every section is made Interactive and given its preferred width before setup_header
        // runs; the tests then expect setup_header's proportional or saved widths rather than
        // these.
        for (int i = 0; i < COLUMN_COUNT; ++i) {
            header->setSectionResizeMode(i, QHeaderView::Interactive);
            table->setColumnWidth(i, COLUMNS[static_cast<std::size_t>(i)].preferred);
        }
        table->verticalHeader()->setDefaultSectionSize(44);
        table->setup_header();
        // With both scroll bars off, the viewport width the widths are computed from stays fixed
        // while the table shows.
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->resize(width, 400);
        table->show();
        // Show and resize events are processed here, so the widths are laid out before any test
        // reads them.
        test::drain_events();
    }
    // Returns all COLUMN_COUNT current widths in column order, in the same shape as layout_widths
    // and colw_load results.
    std::vector<int> widths() const {
        std::vector<int> out;
        for (int i = 0; i < COLUMN_COUNT; ++i) out.push_back(table->columnWidth(i));
        return out;
    }
    // What the viewport shows, over the table's own background.
    QImage viewport_image() const {
        // The whole table is rendered, then cropped to the viewport's rectangle mapped into table
        // coordinates. Pixel positions therefore match visualRect, which is in viewport
        // coordinates.
        const QImage whole = test::render(table.get());
        return whole.copy(QRect(table->viewport()->mapTo(table.get(), QPoint(0, 0)), table->viewport()->size()));
    }

    std::unique_ptr<BizTable> table;
    BizModel* model;
};

// Writes the exact text given, in binary mode with no newline added, so a test controls byte for
// byte what the table loads.
void write_file(const std::string& text) {
    std::filesystem::create_directories(colw_file().parent_path());
    std::ofstream(colw_file(), std::ios::binary) << text;
}

// At 1302 and again at 1500 the widths follow layout_widths for the current viewport, and
// user_widths stays false. A resize of the window alone writes no file.
TEST(BizTable, FillsTheViewportProportionallyUntilTheUserResizes) {
    Harness h(1302);
    EXPECT_EQ(h.widths(), layout_widths(h.table->viewport()->width()));
    EXPECT_FALSE(h.table->user_widths());
    h.table->resize(1500, 400);
    test::drain_events();
    EXPECT_EQ(h.widths(), layout_widths(h.table->viewport()->width()));
    EXPECT_FALSE(std::filesystem::exists(colw_file()));
}

TEST(BizTable, ADragOfManyStepsWritesTheFileOnceWithAllWidths) {
    Harness h;
    QHeaderView* header = h.table->horizontalHeader();
    // Ten resizeSection calls, from 150 to 240 in steps of 10, act as one drag. save_pending being
    // true while the file is still absent shows that the write is deferred and coalesced.
    for (int w = 150; w <= 240; w += 10) header->resizeSection(2, w);
    EXPECT_TRUE(h.table->save_pending());
    EXPECT_FALSE(std::filesystem::exists(colw_file()));  // nothing written while the drag goes on
    ASSERT_TRUE(test::wait_until([] { return std::filesystem::exists(colw_file()); }, 3000));
    // The file receives every column's current width, not only the dragged column 2.
    EXPECT_EQ(colw_load(STATE_KEY), h.widths());
    EXPECT_EQ(h.table->columnWidth(2), 240);
    // Kept widths survive a window resize.
    const std::vector<int> kept = h.widths();
    // Once widths are the user's, a window resize from 1302 to 900 leaves them exactly as kept.
    h.table->resize(900, 400);
    test::drain_events();
    EXPECT_EQ(h.widths(), kept);
}

TEST(BizTable, ColumnsSnapBackToTheirMinimum) {
    Harness h;
    // A request for 60 px on column 3 ends at 110, and that 110 is also the value saved at index 3
    // of a nine-entry list.
    h.table->horizontalHeader()->resizeSection(3, 60);
    EXPECT_EQ(h.table->columnWidth(3), 110);
    ASSERT_TRUE(test::wait_until([] { return std::filesystem::exists(colw_file()); }, 3000));
    const auto saved = colw_load(STATE_KEY);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 9u);
    EXPECT_EQ((*saved)[3], 110);
}

TEST(BizTable, SavedWidthsAreRaisedToMinimumsAndEightAreIgnored) {
    // A nine-entry list is applied even though its first entry is too small: 30 is raised to 110
    // and 210 is kept.
    write_file(R"({"scraper_results": [30, 130, 210, 140, 150, 80, 84, 170, 116]})");
    {
        Harness h(1500);
        EXPECT_EQ(h.table->columnWidth(0), 110);
        EXPECT_EQ(h.table->columnWidth(2), 210);
        ASSERT_TRUE(h.table->user_widths());
    }
    // The same list with only eight entries is ignored, and the table falls back to the
    // proportional layout.
    write_file(R"({"scraper_results": [300, 130, 210, 140, 150, 80, 84, 170]})");
    Harness h(1500);
    EXPECT_FALSE(h.table->user_widths());
    EXPECT_EQ(h.widths(), layout_widths(h.table->viewport()->width()));
    // The first user resize after that rewrites the key with a full list of nine.
    h.table->horizontalHeader()->resizeSection(1, 100);  // the first resize overwrites the file with nine
    ASSERT_TRUE(test::wait_until([] { return colw_load(STATE_KEY)->size() == 9; }, 3000));
}

TEST(BizTable, FittingAColumnToItsContentIsCappedAndSaved) {
    // A 400-character run of 'W' in column 2 is wider than the cap, so autofit stops at
    // COLW_MAX_AUTOFIT and saves that value.
    Harness h(1302, {rec(1, "A", QString(400, QChar('W')).toStdString()), rec(2, "B")});
    h.table->autofit_column(2);
    EXPECT_EQ(h.table->columnWidth(2), COLW_MAX_AUTOFIT);
    ASSERT_TRUE(test::wait_until([] { return std::filesystem::exists(colw_file()); }, 3000));
    EXPECT_EQ((*colw_load(STATE_KEY))[2], COLW_MAX_AUTOFIT);
    // A short column is raised to its minimum.
    h.model->set_rows({rec(1, "A", "x")});
    h.table->autofit_column(5);
    EXPECT_EQ(h.table->columnWidth(5), std::max(66, h.table->horizontalHeader()->sectionSizeHint(5) + 44));
    // An index equal to the column count is passed only to exercise the out-of-range path; nothing
    // is asserted after it.
    h.table->autofit_column(9);  // outside the columns: nothing
}

TEST(BizTable, HeaderMenuResetsToProportionalWidths) {
    write_file(R"({"other": [1], "scraper_results": [300, 130, 210, 140, 150, 80, 84, 170, 116]})");
    Harness h(1302);
    ASSERT_EQ(h.table->columnWidth(0), 300);
    bool seen = false;
    // The menu is inspected from a timer queued before header_menu is called, so the check runs
    // once the event loop turns while the menu is held.
    QTimer::singleShot(50, h.table.get(), [&] {
        auto* menu = qobject_cast<ui_kit::KitMenu*>(ui_kit::held_menu(h.table.get()));
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Sütun genişliklerini sıfırla"));
        seen = true;
        emit menu->itemClicked(menu->actions()[0]);
    });
    h.table->header_menu(QPoint(10, 10));
    // The wait ends only when the lambda has run and the reset has cleared user_widths.
    ASSERT_TRUE(test::wait_until([&] { return seen && !h.table->user_widths(); }, 3000));
    EXPECT_EQ(h.widths(), layout_widths(h.table->viewport()->width()));
    EXPECT_EQ(fileio::read_file(colw_file()), std::string(R"({"other": [1]})"));
}

// Whether the table showed a tip for the cell (it marks the event ignored when it shows none).
bool tip_for(BizTable* table, int row, int column) {
    // visualRect is in viewport coordinates, so the event goes to the viewport, with its global
    // position mapped from the same point.
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    // The event is pre-accepted, so a false result means the table explicitly ignored it.
    help.setAccepted(true);
    const bool consumed = QApplication::sendEvent(table->viewport(), &help);
    return consumed && help.isAccepted();
}

TEST(BizTable, ToolTipsOnlyForCutOffCells) {
    // The rows are replaced right after construction so that row 0's rating becomes 300 '4'
    // characters: a cut-off rating that must still show no tip.
    Harness h(1302, {rec(1, "Kısa", std::string(300, 'a')), rec(2, "K", "Kısa adres")});
    h.model->set_rows({[] {
                           Json r = rec(1, "Kısa", std::string(300, 'a'));
                           r["rating"] = std::string(300, '4');
                           return r;
                       }(),
                       rec(2, "K", "Kısa adres")});
    EXPECT_TRUE(tip_for(h.table.get(), 0, 2));
    // The tip carries the full 300-character address, not the elided text.
    EXPECT_EQ(QToolTip::text(), QString(300, QChar('a')));
    EXPECT_FALSE(tip_for(h.table.get(), 1, 2));       // fits
    EXPECT_FALSE(tip_for(h.table.get(), 0, C_RATING));  // never for ratings
    EXPECT_FALSE(tip_for(h.table.get(), 1, 4));       // empty cell
    // The tip is hidden so that it does not carry over into later tests.
    QToolTip::hideText();
}

// ---- painting ----

QColor over(QColor base, QColor top) {
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + base.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + base.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + base.blueF() * (1 - a)));
}

// Compares red, green and blue within a tolerance and ignores alpha, which absorbs the rounding of
// antialiased blending.
bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(BizDelegate, AvatarColourFollowsTheIdModFive) {
    std::vector<Json> records;
    // Even rows only carry the probes, so no odd-row band lies under them.
    const Json ids[] = {0, 1, 2, 3, 4, 5, 13, "x", nullptr};
    for (const Json& id : ids) {
        records.push_back(rec(id, "Ad"));
        records.push_back(rec(1000, "pad"));
    }
    Harness h(1302, records);
    // Eighteen rows of 44 px fit in 44*20+50, so every probe row is on screen.
    h.table->resize(1302, 44 * 20 + 50);
    test::drain_events();
    const QImage img = h.viewport_image();
    const QColor card(ui_kit::c("card"));
    for (int k = 0; k < static_cast<int>(std::size(ids)); ++k) {
        const int row = 2 * k;
        const QRect cell = h.table->visualRect(h.model->index(row, 0)).adjusted(0, 2, 0, -2);
        // A nonzero numeric id picks the colour; otherwise the row index does. For example, id 13
        // gives 13%5=3, and "x" on row 14 gives 14%5=4.
        const int number = ids[k].is_number() && ids[k].get<int>() != 0 ? ids[k].get<int>() : row;
        QColor avatar(QString::fromLatin1(ui_kit::AVATAR_COLORS[static_cast<std::size_t>(number % 5)]));
        // The avatar's fill is expected as its palette colour at 16 % alpha over the card
        // background.
        avatar.setAlphaF(0.16f);
        // Inside the avatar, left of the letter.
        const QColor got = test::at(img, cell.left() + 12 + 4, cell.center().y());
        EXPECT_TRUE(near(got, over(card, avatar))) << "id " << ids[k].dump() << " got " << got.name().toStdString();
    }
}

TEST(BizDelegate, RowBandsAndTheIndicatorOnlyWhenScrolledFullyLeft) {
    Harness h(900, {rec(1, "A"), rec(2, "B"), rec(3, "C")});
    h.table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    h.table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A 700 px table is narrower than the columns at their minimums, so the horizontal scroll bar
    // appears and can move by single pixels.
    h.table->resize(700, 300);  // narrower than the minimums: scrolls
    test::drain_events();
    h.table->selectRow(2);
    test::drain_events();
    // The delegate's own record of selected rows must already include row 2 before any pixels are
    // checked.
    ASSERT_TRUE(h.table->rowDelegate()->selectedRows().contains(2));
    const QColor card(ui_kit::c("card"));
    const QColor brand(ui_kit::c("brand"));
    const QRect cell = h.table->visualRect(h.model->index(2, 0));
    const int y = cell.center().y();
    QImage img = h.viewport_image();
    // 5 px into column 0 of the selected row lies the solid brand-coloured indicator.
    EXPECT_TRUE(near(test::at(img, cell.left() + 5, y), brand)) << test::at(img, cell.left() + 5, y).name().toStdString();
    QColor band = brand;
    // The selected row's band is the brand colour at alpha 38 over the card.
    band.setAlpha(38);
    EXPECT_TRUE(near(test::at(img, 300, y), over(card, band)))
        << test::at(img, 300, y).name().toStdString() << " want " << over(card, band).name().toStdString();  // selected band
    // Odd rows carry a faint black band at alpha 7; even row 0 shows the bare card colour.
    QColor odd(0, 0, 0, 7);
    const int y1 = h.table->visualRect(h.model->index(1, 0)).center().y();
    EXPECT_TRUE(near(test::at(img, 300, y1), over(card, odd)));
    const int y0 = h.table->visualRect(h.model->index(0, 0)).center().y();
    EXPECT_TRUE(near(test::at(img, 300, y0), card));

    // Scrolling right by a single pixel is enough to remove the indicator; the wide tolerance of
    // 40 rules out even a faded indicator.
    h.table->horizontalScrollBar()->setValue(1);
    test::drain_events();
    img = h.viewport_image();
    const QRect moved = h.table->visualRect(h.model->index(2, 0));
    EXPECT_FALSE(near(test::at(img, moved.left() + 5, y), brand, 40));
}

TEST(KitTableView, SettingTheSameModelAgainKeepsFollowingIt) {
    Harness h(900, {rec(1, "A"), rec(2, "B"), rec(3, "C")});
    // The same model is set a second time; selection tracking must survive the repeat.
    h.table->setModel(h.model);
    h.table->selectRow(1);
    h.table->selectRow(0);                 // A
    // A descending sort by title turns A, B, C into C, B, A, so the selected A moves from row 0 to
    // row 2.
    h.model->sort_by(C_TITLE, false);      // C, B, A
    EXPECT_EQ(h.table->rowDelegate()->selectedRows(), QSet<int>{2});
    // Replacing all rows drops the selection.
    h.model->set_rows({rec(9, "Z")});
    EXPECT_TRUE(h.table->rowDelegate()->selectedRows().isEmpty());
}

TEST(BizDelegate, DarkThemeBands) {
    // Under the dark theme, the hover band is white at alpha 16 and the odd-row band is white at
    // alpha 9.
    ui_kit::set_dark(true, false);
    {
        Harness h(900, {rec(1, "A"), rec(2, "B")});
        h.table->rowDelegate()->setHoverRow(0);
        h.table->viewport()->update();
        const QImage img = h.viewport_image();
        const QColor card(ui_kit::c("card"));
        const int y0 = h.table->visualRect(h.model->index(0, 0)).center().y();
        EXPECT_TRUE(near(test::at(img, 300, y0), over(card, QColor(255, 255, 255, 16))));
        const int y1 = h.table->visualRect(h.model->index(1, 0)).center().y();
        EXPECT_TRUE(near(test::at(img, 300, y1), over(card, QColor(255, 255, 255, 9))));
    }
    // The theme is reset only after the inner scope has destroyed the table, so the table is built
    // and torn down under the dark theme.
    ui_kit::set_dark(false, false);
}

}  // namespace
}  // namespace qv::data_viewer

namespace qv::data_viewer {
namespace {

TEST(HintTip, IsAFramelessToolTipWithoutEmoji) {
    HintTip tip;
    EXPECT_EQ(tip.text(), QStringLiteral("Detaylı analiz için çift tıklayın"));
    EXPECT_TRUE(tip.windowFlags().testFlag(Qt::ToolTip));
    EXPECT_TRUE(tip.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(tip.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(tip.row.has_value());
    // The style sheet must contain the card colour of whichever theme is active, both before and
    // after the switch to dark.
    EXPECT_TRUE(tip.styleSheet().contains(ui_kit::c("card")));
    ui_kit::set_dark(true, false);
    EXPECT_TRUE(tip.styleSheet().contains(ui_kit::c("card")));
    ui_kit::set_dark(false, false);
}

}  // namespace
}  // namespace qv::data_viewer

namespace qv::data_viewer {
namespace {

// Plain cells are drawn from glyphs laid out once; the pixels must be the style's own, cut or not, in any
// script, on the first paint and from the cache.
TEST(BizDelegate, PlainCellsLookExactlyAsTheStyleDrawsThem) {
    // The addresses cover short Latin text, a long Turkish line, Arabic, mixed scripts, an empty
    // string and an embedded newline.
    const std::vector<std::string> addresses = {
        "Kısa",
        "Atatürk Mahallesi, Cumhuriyet Caddesi No: 123/4 Daire 7, Çankaya, Ankara, TÜRKİYE",
        "شارع الملك فهد، الرياض",
        "İstanbul شارع 12 Kadıköy",
        "",
        "iki\nsatır",
    };
    std::vector<Json> records;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        records.push_back(rec(static_cast<int>(i) + 1, "Ad", addresses[i]));
    Harness h(1302, records);
    BizDelegate* delegate = h.table->biz_delegate();
    // At 90 px the longer addresses are elided; at 210 px some still are.
    for (const int width : {210, 90}) {
        h.table->setColumnWidth(2, width);
        test::drain_events();
        // Pass 0 paints from a fresh layout; pass 1 must repaint identically from whatever the
        // delegate cached.
        for (int pass = 0; pass < 2; ++pass) {
            for (int row = 0; row < h.model->rowCount(); row += 1) {
                if (row % 2 == 1) continue;  // odd rows carry a band the bare style does not draw
                for (const int col : {1, 2, 3, 6}) {
                    const QModelIndex index = h.model->index(row, col);
                    QStyleOptionViewItem opt;
                    opt.initFrom(h.table->viewport());
                    opt.widget = h.table.get();
                    // The cell rectangle is placed at the image origin, so both images have the
                    // cell's size.
                    opt.rect = QRect(QPoint(0, 0), h.table->visualRect(index).size());
                    opt.font = h.table->font();
                    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
                    opt.textElideMode = Qt::ElideRight;
                    opt.state |= QStyle::State_Enabled | QStyle::State_Active;
                    QImage ours(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
                    QImage style(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
                    ours.fill(Qt::white);
                    style.fill(Qt::white);
                    {
                        QPainter p(&ours);
                        delegate->paint(&p, opt, index);
                    }
                    {
                        QPainter p(&style);
                        QStyleOptionViewItem inner(opt);
                        // The reference is Qt's own paint into the cell shrunk by the delegate's
                        // margin at top and bottom, so the delegate must use that same inset.
                        inner.rect = opt.rect.adjusted(0, delegate->margin(), 0, -delegate->margin());
                        delegate->QStyledItemDelegate::paint(&p, inner, index);
                    }
                    // The images must be equal pixel for pixel, with no tolerance.
                    EXPECT_TRUE(ours == style) << "row " << row << " column " << col << " width " << width
                                               << " pass " << pass;
                }
            }
        }
    }
}

// The name, rating and freshness texts are drawn from glyphs kept with the row: the pixels must be those
// of drawText in the same box, laid out anew or from the kept glyphs, whatever the box's fractions,
// alignment or script, and a line that overflows its box is cut at it as drawText cuts it.
TEST(BizDelegate, KeptLinesLookExactlyAsDrawText) {
    // Each case pairs a text with a box, drawText flags and an index into fonts.
    struct Case {
        QString text;
        QRectF box;
        int flags;
        int font;  // index into the fonts below
    };
    const QFont fonts[] = {ui_kit::qfont(12, 500), ui_kit::qfont(12, 600), ui_kit::qfont(11, 600), ui_kit::qfont(12)};
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const std::vector<Case> cases = {
        {QStringLiteral("Kuaför Ali İşletmesi"), QRectF(48, 1, 150, 42), left, 0},
        {QStringLiteral("K"), QRectF(12, 9, 26, 26), Qt::AlignCenter, 1},
        {QStringLiteral("Ş"), QRectF(12.5, 8.5, 26, 26), Qt::AlignCenter, 1},
        {QStringLiteral("4.5"), QRectF(30, 1, 52, 42), left, 1},
        {QStringLiteral("2 hafta"), QRectF(32, 11.5, 70, 22), left, 2},
        {QStringLiteral("\u2014"), QRectF(12, 1, 60, 42), left, 3},
        {QStringLiteral("شارع الملك فهد"), QRectF(10, 1, 180, 42), left, 0},
        {QStringLiteral("e\u0301 a\u0308 ı"), QRectF(10, 1, 80, 42), left, 3},
        {QStringLiteral("Bir kutuya sığmayan çok uzun bir işletme adı"), QRectF(10, 1, 60, 42), left, 0},
        {QStringLiteral("Alçak"), QRectF(10, 4, 80, 9.5), left, 0},
        {QStringLiteral("iki\nsatır"), QRectF(10, 1, 80, 42), left, 0},
    };
    // Both sides draw onto a 220×48 white image with the same antialiasing hints and pen, so any
    // difference comes from text placement.
    const auto image = [](auto&& draw) {
        QImage img(220, 48, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.setPen(QColor(0x33, 0x44, 0x55));
        draw(p);
        return img;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QImage expected = image([&](QPainter& p) {
            p.setFont(fonts[c.font]);
            p.drawText(c.box, c.flags, c.text);
        });
        // One ShapedLine is shared by both passes and by the moved box: pass 0 fills it, and later
        // draws may reuse it.
        ShapedLine kept;
        for (int pass = 0; pass < 2; ++pass) {
            const QImage ours = image([&](QPainter& p) {
                p.setFont(fonts[c.font]);
                BizDelegate::draw_text_line(&p, c.box, c.flags, c.text, &kept, 1);
            });
            EXPECT_TRUE(ours == expected) << "case " << i << " pass " << pass;
        }
        // The same line in a box moved by whole pixels is drawn from the kept glyphs, still exactly.
        const QRectF moved = c.box.translated(3, 2);
        const QImage moved_expected = image([&](QPainter& p) {
            p.setFont(fonts[c.font]);
            p.drawText(moved, c.flags, c.text);
        });
        const QImage moved_ours = image([&](QPainter& p) {
            p.setFont(fonts[c.font]);
            BizDelegate::draw_text_line(&p, moved, c.flags, c.text, &kept, 1);
        });
        EXPECT_TRUE(moved_ours == moved_expected) << "case " << i << " moved";
    }
}

}  // namespace
}  // namespace qv::data_viewer

namespace qv::data_viewer {
namespace {

// The areas of a widget repainted since the last clear, from its paint events.
struct PaintedArea : QObject {
    // Collects the union of all paint regions since the test last cleared it.
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets every paint event reach the widget unchanged.
        return false;
    }
};

// What the window holds on screen for a widget (its backing store): parts not repainted keep their old
// pixels, unlike a fresh render.
QImage on_screen(QWidget* widget) {
    // Works only when the backing store paints into a QImage; otherwise it returns a null image,
    // which the test asserts against.
    QBackingStore* store = widget->window()->backingStore();
    if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image) return {};
    const auto* image = static_cast<const QImage*>(store->paintDevice());
    return image->copy(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage fresh(QWidget* widget) {
    // A complete render of the window shows what a full repaint would draw, for comparison with
    // the store.
    const QImage whole = test::render(widget->window());
    return whole.copy(QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()));
}

// Unions the cells of rows first to last across all columns and clips the result to the viewport.
QRegion rows_area(const BizTable& table, int first, int last) {
    QRegion area;
    for (int row = first; row <= last; ++row)
        for (int col = 0; col < COLUMN_COUNT; ++col) area += table.visualRect(table.model()->index(row, col));
    return area & table.viewport()->rect();
}

TEST(BizTable, RowsAppendedBelowTheOthersRepaintOnlyWhereTheyShow) {
    std::vector<Json> records;
    const auto add = [&records](int n) {
        for (int i = 0; i < n; ++i) {
            const int id = static_cast<int>(records.size()) + 1;
            records.push_back(rec(id, "Yer " + std::to_string(id), "Cadde " + std::to_string(id)));
        }
    };
    add(3);
    Harness h(1302, records);  // 400 px high: the header and about eight rows show
    h.table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);  // as the viewer scrolls
    test::drain_events();
    PaintedArea painted;
    QWidget* port = h.table->viewport();
    port->installEventFilter(&painted);
    ASSERT_FALSE(on_screen(port).isNull());
    const auto grow = [&](int n) {
        add(n);
        // The region is cleared just before the delta, so only repaints caused by the append are
        // counted.
        painted.region = {};
        ASSERT_TRUE(h.model->delta(records));
        test::drain_events();
    };

    grow(2);  // into the empty space below the rows
    // The new rows 3–4 are fully repainted, and the existing rows 0–2 are not touched.
    EXPECT_TRUE((rows_area(*h.table, 3, 4) - painted.region).isEmpty());
    EXPECT_FALSE(painted.region.intersects(rows_area(*h.table, 0, 2)));
    // The backing store equals a fresh render, so the areas that were not repainted still hold
    // correct pixels.
    EXPECT_TRUE(on_screen(port) == fresh(port));

    grow(20);  // the first fill the viewport, the rest lie below it
    EXPECT_TRUE((rows_area(*h.table, 5, 24) - painted.region).isEmpty());
    EXPECT_FALSE(painted.region.intersects(rows_area(*h.table, 0, 4)));
    EXPECT_TRUE(on_screen(port) == fresh(port));

    grow(20);  // all below: nothing on screen changes, the scroll range follows
    EXPECT_TRUE(painted.region.isEmpty());
    // Forty-five rows of 44 px give a scroll maximum of 45*44 minus the viewport height.
    EXPECT_EQ(h.table->verticalScrollBar()->maximum(), 45 * 44 - port->height());
    EXPECT_TRUE(on_screen(port) == fresh(port));

    // Scrolled to the end, an append shows again where it lands.
    h.table->verticalScrollBar()->setValue(h.table->verticalScrollBar()->maximum() - 60);
    test::drain_events();
    grow(1);
    EXPECT_TRUE((rows_area(*h.table, 45, 45) - painted.region).isEmpty());
    EXPECT_TRUE(on_screen(port) == fresh(port));

    // A layout asked for before the append keeps its whole repaint.
    painted.region = {};
    add(1);
    // Changing the icon size asks for a layout before the delta; the whole viewport must then be
    // repainted, not just the new row.
    h.table->setIconSize(QSize(17, 17));
    ASSERT_TRUE(h.model->delta(records));
    test::drain_events();
    EXPECT_TRUE((QRegion(port->rect()) - painted.region).isEmpty());
}

TEST(BizTable, FoundAddressesRepaintOnlyTheirCells) {
    std::vector<Json> records;
    for (int i = 0; i < 30; ++i) records.push_back(rec(i + 1, "Yer"));
    Harness h(1302, records);
    PaintedArea painted;
    QWidget* port = h.table->viewport();
    port->installEventFilter(&painted);
    // Three neighbouring rows on screen and one far below it.
    h.model->update_emails({{"2", "a@x.tr"}, {"3", "b@x.tr"}, {"4", "c@x.tr"}, {"29", "d@x.tr"}});
    test::drain_events();
    QRegion cells;
    for (const int row : {1, 2, 3}) cells += h.table->visualRect(h.model->index(row, C_EMAIL));
    EXPECT_TRUE((cells - painted.region).isEmpty());
    // The painted region and the three e-mail cells must contain each other, so nothing beyond
    // those cells is repainted.
    EXPECT_TRUE((painted.region - cells).isEmpty());
    EXPECT_TRUE(on_screen(port) == fresh(port));
}

// The band's rounded ends come from a cache of images; the pixels must be those of filling the shape
// directly, for every end, width, state colour and theme, on the first paint and from the cache.
TEST(KitTableDelegate, BandEndsFromTheCacheMatchTheDirectFill) {
    for (const bool dark : {false, true}) {
        ui_kit::set_dark(dark, false);
        {
            Harness h(1302, {rec(1, "A"), rec(2, "B")});
            ui_kit::KitTableDelegate* delegate = h.table->rowDelegate();
            const QColor card(ui_kit::c("card"));
            QColor brand(ui_kit::c("brand"));
            // The selected band's alpha is 60 under the dark theme and 38 under light, matching
            // the colours used for row bands in the earlier tests.
            brand.setAlpha(dark ? 60 : 38);
            const QColor grey = dark ? QColor(255, 255, 255, 9) : QColor(0, 0, 0, 7);
            for (const QColor& colour : {grey, brand, QColor(ui_kit::c("hover"))}) {
                for (const int col : {0, 3, COLUMN_COUNT - 1}) {
                    // The widths include 13 px, narrower than the two rounded ends together.
                    for (const int width : {220, 97, 13}) {
                        for (int pass = 0; pass < 2; ++pass) {
                            const QRect cell(37, 11, width, 44);  // off the image's origin, as in a viewport
                            const QRect content = cell.adjusted(0, 2, 0, -2);
                            QImage ours(300, 70, QImage::Format_ARGB32_Premultiplied);
                            ours.fill(card);
                            QImage direct = ours;
                            {
                                QPainter p(&ours);
                                p.setRenderHint(QPainter::Antialiasing);
                                p.setClipRect(cell);
                                delegate->drawRowBackground(&p, content, h.model->index(1, col), colour);
                            }
                            {
                                QPainter p(&direct);
                                p.setRenderHint(QPainter::Antialiasing);
                                p.setClipRect(cell);
                                p.setPen(Qt::NoPen);
                                p.setBrush(colour);
                                // The reference fills column 0 with a radius-5 rounded rectangle
                                // inset 4 px on the left and extended 6 px on the right, with the
                                // clip hiding the overrun. The last column is the mirror image,
                                // and middle columns are a plain rectangle widened by 1 px on each
                                // side.
                                if (col == 0) p.drawRoundedRect(content.adjusted(4, 0, 6, 0), 5, 5);
                                else if (col == COLUMN_COUNT - 1) p.drawRoundedRect(content.adjusted(-6, 0, -4, 0), 5, 5);
                                else p.drawRect(content.adjusted(-1, 0, 1, 0));
                            }
                            EXPECT_TRUE(ours == direct) << "dark " << dark << " colour " << colour.name(QColor::HexArgb).toStdString()
                                                        << " column " << col << " width " << width << " pass " << pass;
                        }
                    }
                }
            }
        }
        // The light theme is restored at the end of each iteration, after the table built under
        // that theme is gone.
        ui_kit::set_dark(false, false);
    }
}

}  // namespace
}  // namespace qv::data_viewer
