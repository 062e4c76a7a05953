/*
 * Checks fit_window on common screens: the frame must lie inside the free area and equal the
 * client size grown by the frame margins. A screen with room keeps the wanted size centred at
 * ((1920 − 1600) / 2, (1040 − 900) / 2) = (160, 70). Smaller ones get the whole free area, with
 * the client shrunk by the margins: 1440 − 16 = 1424 by 860 − 39 = 821. A screen under the least
 * size lowers the minimum to its own size.
 */
#include "app_qt/core/window_fit.h"

#include <gtest/gtest.h>

namespace {

using qv::ui_kit::fit_window;

// One screen case: a label, the free area and frame margins passed to fit_window, and the expected
// frame rectangle, client size and minimum.
struct FitCase {
    const char* name;
    QRect available;
    QMargins frame;
    QRect frame_rect;
    QSize client, minimum;
};

// The wanted 1600×900 with its least 1100×700, on the free areas of common screens.
TEST(WindowFit, OpensInsideTheFreeAreaOfItsScreen) {
    const QSize wanted(1600, 900), least(1100, 700);
    const FitCase cases[] = {
        {"a large screen keeps the wanted size, centred", QRect(0, 0, 1920, 1040), {}, QRect(160, 70, 1600, 900),
         wanted, least},
        {"1440x900 with a 40 px task bar", QRect(0, 0, 1440, 860), {}, QRect(0, 0, 1440, 860), QSize(1440, 860),
         least},
        {"1366x768 with a 40 px task bar", QRect(0, 0, 1366, 728), {}, QRect(0, 0, 1366, 728), QSize(1366, 728),
         least},
        {"a second screen to the left, a dock at its top", QRect(-1366, 32, 1366, 736), {},
         QRect(-1366, 32, 1366, 736), QSize(1366, 736), least},
        {"the frame counts: title bar and borders stay on the screen", QRect(0, 0, 1440, 860), QMargins(8, 31, 8, 8),
         QRect(0, 0, 1440, 860), QSize(1424, 821), least},
        {"a screen smaller than the least size lowers the least size", QRect(0, 0, 1024, 600), {},
         QRect(0, 0, 1024, 600), QSize(1024, 600), QSize(1024, 600)},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fit = fit_window(c.available, wanted, least, c.frame);
        EXPECT_EQ(fit.frame, c.frame_rect);
        EXPECT_EQ(fit.client, c.client);
        EXPECT_EQ(fit.minimum, c.minimum);
        EXPECT_TRUE(c.available.contains(fit.frame));
        EXPECT_EQ(fit.frame.size(), fit.client.grownBy(c.frame));
    }
}

}  // namespace
