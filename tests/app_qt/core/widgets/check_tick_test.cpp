/*
 * Renders checked and unchecked kit check boxes and table check cells in light and dark mode. In
 * each render it looks for white tick pixels inside a box filled with the checked colour, so a
 * tick that blends into its fill fails in either theme.
 */
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"

#include <gtest/gtest.h>

#include <QTableWidgetItem>

#include <cstdlib>

#include "app_qt/core/theme.h"
#include "app_qt/support/pixels.h"

namespace qv::ui_kit {
namespace {

bool near(const QColor& a, const QColor& b) {
    // Two colours match when the summed red, green and blue differences are under 24. For example,
    // differences of 10, 8 and 5 sum to 23 and match.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
}

// White pixels inside the box filled with the checked colour: the tick. -1 when no filled box is there.
int tick_pixels(const QImage& image, const QRect& area) {
    const QColor fill(c("brand_fill"));
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(test::at(image, x, y), fill)) box |= QRect(x, y, 1, 1);
    // A region smaller than 8 pixels in either direction counts as no filled box, which gives -1.
    if (box.width() < 8 || box.height() < 8) return -1;
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor px = test::at(image, x, y);
            // A pixel counts as near white when each channel is above 225.
            if (px.red() > 225 && px.green() > 225 && px.blue() > 225) ++n;
        }
    return n;
}

class CheckTick : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { set_dark(GetParam(), false); }
    // Returns to light mode for the tests that follow, without writing the saved mode.
    void TearDown() override { set_dark(false, false); }
};

TEST_P(CheckTick, ACheckedBoxShowsItsTickAndAnUncheckedOneNone) {
    KitCheckBox box(QStringLiteral("Tüm kayıtları getir"));
    box.resize(220, 28);
    box.setChecked(true);
    EXPECT_GE(tick_pixels(test::render(&box), box.rect()), 8) << "dark=" << GetParam();
    box.setChecked(false);
    EXPECT_EQ(tick_pixels(test::render(&box), box.rect()), -1) << "dark=" << GetParam();
}

TEST_P(CheckTick, ACheckedTableCellShowsItsTick) {
    KitTable table;
    table.setColumnCount(1);
    table.setRowCount(2);
    table.resize(240, 120);
    for (int r = 0; r < 2; ++r) {
        auto* item = new QTableWidgetItem(QStringLiteral("Kafe"));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(r == 0 ? Qt::Checked : Qt::Unchecked);
        table.setItem(r, 0, item);
    }
    table.show();
    const QImage image = test::render(table.viewport());
    // The box sits at the left of each cell, before the text.
    const QRect first = table.visualRect(table.model()->index(0, 0));
    const QRect second = table.visualRect(table.model()->index(1, 0));
    EXPECT_GE(tick_pixels(image, first), 8) << "dark=" << GetParam();
    EXPECT_EQ(tick_pixels(image, second), -1) << "dark=" << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Themes, CheckTick, testing::Values(false, true));

}  // namespace
}  // namespace qv::ui_kit
