/*
 * Checks the table helpers: make_table's header, sizing and selection setup; soften_progress's
 * track colours in both palettes; rating_text's reading of loosely written numbers; Sparkline's
 * point layout; and the star pixmap and avatar name cell. Checks that depend on layout show the
 * widget and handle pending events first. Pixel checks render the widget into an image and sample
 * single points.
 */
#include "app_qt/core/widgets/tables.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>

#include <memory>

#include "app_qt/core/theme.h"
#include "app_qt/support/pixels.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

TEST(Tables, MakeTableSetsWidthsAndStretchesOneColumn) {
    // Arguments are the headers, a width per column and the index of the column that stretches;
    // column 2 gets 0, since stretching sets its width.
    std::unique_ptr<KitTable> table(make_table(
        {QStringLiteral("#"), QStringLiteral("İşletme"), QStringLiteral("Adres"), QStringLiteral("Puan")},
        {56, 166, 0, 92}, 2));
    table->resize(800, 300);
    table->show();
    test::drain_events();
    const QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("İşletme"));
    EXPECT_EQ(table->columnWidth(0), 56);
    EXPECT_EQ(table->columnWidth(1), 166);
    EXPECT_EQ(table->columnWidth(3), 92);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Stretch);
    for (int i : {0, 1, 3}) EXPECT_EQ(header->sectionResizeMode(i), QHeaderView::Interactive) << i;
    EXPECT_EQ(header->length(), table->viewport()->width());  // the stretched column fills the rest
    EXPECT_EQ(header->height(), 40);
    EXPECT_EQ(header->minimumSectionSize(), 50);
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 46);
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(table->wordWrap());
    EXPECT_TRUE(table->borderVisible());
    EXPECT_EQ(table->borderRadius(), 10);

    // With fewer widths than headers only column 0 is set, and the fourth argument replaces the
    // default row height of 46 with 30.
    std::unique_ptr<KitTable> short_widths(make_table({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                                                      {70}, 1, 30));
    EXPECT_EQ(short_widths->columnWidth(0), 70);
    EXPECT_EQ(short_widths->verticalHeader()->defaultSectionSize(), 30);
}

TEST(Tables, SoftenProgressSetsTheLineColoursOfBothModes) {
    KitProgressBar bar;
    QProgressBar foreign;
    QLabel not_a_bar;
    // Widgets of any kind may be passed; only the KitProgressBar receives a track colour pair,
    // light first and dark second.
    soften_progress(&bar, &foreign, &not_a_bar);
    ASSERT_TRUE(bar.track_colors().has_value());
    EXPECT_EQ(bar.track_colors()->first.name(), QStringLiteral("#e8ecf4"));
    EXPECT_EQ(bar.track_colors()->second.name(), QStringLiteral("#262d3c"));
    // With range 0–100 and value 25 on a 100 px bar, x = 10 falls in the filled part and x = 80 in
    // the empty track.
    bar.resize(100, 4);
    bar.setRange(0, 100);
    bar.setValue(25);
    for (const bool dark : {false, true}) {
        // The track follows the palette switched here while the fill stays brand_fill; the light
        // palette is put back afterwards for later tests.
        apply_palette(dark);
        const QImage img = test::render(&bar);
        EXPECT_EQ(test::at(img, 80, 2).name(), dark ? "#262d3c" : "#e8ecf4");
        EXPECT_EQ(test::at(img, 10, 2).name(), QColor(c(QStringLiteral("brand_fill"))).name());
    }
    apply_palette(false);
}

TEST(Tables, RatingTextReadsNumbersLikeThePrograms) {
    struct Case {
        QVariant value;
        const char* want;
    };
    // A comma counts as the decimal point, surrounding spaces, a plus sign and exponents are
    // accepted, and the result has one decimal. Missing or empty values, words, hex and more than
    // one comma give an em dash.
    const Case cases[] = {
        {QVariant(4.5), "4.5"},
        {QVariant(4), "4.0"},
        {QVariant(QStringLiteral("4,5")), "4.5"},
        {QVariant(QStringLiteral(" 3.96 ")), "4.0"},
        {QVariant(QStringLiteral("4.25")), "4.2"},   // the exact binary value rounds half to even
        {QVariant(QStringLiteral("+3")), "3.0"},
        {QVariant(QStringLiteral("1e1")), "10.0"},
        {QVariant(), "\u2014"},
        {QVariant(QStringLiteral("")), "\u2014"},
        {QVariant(QStringLiteral("abc")), "\u2014"},
        {QVariant(QStringLiteral("0x1")), "\u2014"},
        {QVariant(QStringLiteral("4,5,6")), "\u2014"},
    };
    for (const Case& tc : cases)
        EXPECT_EQ(rating_text(tc.value), QString::fromUtf8(tc.want)) << tc.value.toString().toStdString();
}

TEST(Tables, SparklinePoints) {
    // Fewer than two values give no points, so nothing is drawn.
    EXPECT_TRUE(Sparkline::points({}, QSizeF(100, 26)).empty());
    EXPECT_TRUE(Sparkline::points({5}, QSizeF(100, 26)).empty());
    const auto flat = Sparkline::points({3, 3, 3}, QSizeF(100, 26));
    ASSERT_EQ(flat.size(), 3u);
    for (const QPointF& p : flat) EXPECT_DOUBLE_EQ(p.y(), 23);  // the bottom margin
    // Equal values all sit on the bottom margin, 26 − 3 = 23, and x is spread evenly, so the
    // middle of three lands at the centre, 50.
    EXPECT_DOUBLE_EQ(flat[1].x(), 50);
    // Width 106 less a 3 px margin on each side leaves 100, so x steps by 50 from 3. The maximum
    // 10 goes to the top margin y = 3, the minimum 0 to y = 23, and 5 half-way at 13.
    const auto rise = Sparkline::points({0, 10, 5}, QSizeF(106, 26));
    EXPECT_EQ(rise[0], QPointF(3, 23));
    EXPECT_EQ(rise[1], QPointF(53, 3));
    EXPECT_EQ(rise[2], QPointF(103, 13));

    // A single value draws nothing: every pixel of the middle row of the render stays fully
    // transparent.
    Sparkline one({5});
    one.resize(100, 26);
    const QImage blank = test::render_own(&one);
    for (int x = 0; x < 100; ++x) EXPECT_EQ(qAlpha(blank.pixel(x, 13)), 0);
}

TEST(Tables, StarAndCells) {
    // The centre pixel carries the given colour and the bottom-left corner stays transparent.
    const QImage star = star_pix(13, QStringLiteral("#F59E0B"), 1.0).toImage();
    EXPECT_EQ(test::at(star, 6, 6).name(), QStringLiteral("#f59e0b"));
    EXPECT_EQ(qAlpha(star.pixel(0, 12)), 0);

    struct Case {
        const char* name;
        int idx;
        const char* letter;
    };
    // The first letter is upper-cased with Turkish letters kept (ş → Ş, ö → Ö), and an empty name
    // gives "?". The avatar colour is picked by index modulo 5, so 7 uses entry 2.
    for (const Case& tc : {Case{"şirket", 0, "Ş"}, Case{"", 3, "?"}, Case{"ömer", 7, "Ö"}}) {
        std::unique_ptr<QWidget> cell(name_cell(QString::fromUtf8(tc.name), tc.idx));
        const QList<QLabel*> labels = cell->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), QString::fromUtf8(tc.letter));
        EXPECT_TRUE(labels[0]->styleSheet().contains(QString::fromLatin1(AVATAR_COLORS[tc.idx % 5])));
    }
}

}  // namespace
}  // namespace qv::ui_kit
