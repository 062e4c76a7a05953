/*
 * Tests the flag pixmaps: their width from a height, their size at several device pixel ratios,
 * sampled pixel colours, the fallback for unknown codes and the caching per height and ratio, plus
 * the glyph lookup e.
 */
#include "app_qt/core/flags.h"

#include <gtest/gtest.h>

#include <QImage>

namespace qv::ui_kit {
namespace {

TEST(Flags, WidthRoundsHalfToEven) {
    // Width is 1.5 times the height, rounded half to even: 13 gives 19.5 → 20, 15 gives 22.5 → 22,
    // 3 gives 4.5 → 4.
    const std::pair<int, int> cases[] = {{12, 18}, {13, 20}, {14, 21}, {15, 22}, {17, 26}, {1, 2}, {3, 4}};
    for (const auto& [h, w] : cases) EXPECT_EQ(flag_width(h), w) << h;
}

TEST(Flags, SizesInDeviceAndLogicalPixels) {
    struct Case {
        const char* code;
        int h;
        qreal dpr;
        QSize device;
    };
    // Device size scales the logical size by the ratio; at 1.5, height 14 gives 21 device rows and
    // 31 columns.
    const Case cases[] = {
        {"tr", 12, 2.0, {36, 24}}, {"en", 12, 2.0, {36, 24}}, {"tr", 13, 1.0, {20, 13}},
        {"en", 15, 1.0, {22, 15}}, {"tr", 14, 1.5, {31, 21}}, {"en", 14, 2.0, {42, 28}},
    };
    for (const Case& c_ : cases) {
        const QPixmap flag = get_flag(c_.code, c_.h, c_.dpr);
        EXPECT_EQ(flag.size(), c_.device) << c_.code << " " << c_.h << " @" << c_.dpr;
        EXPECT_EQ(flag.devicePixelRatio(), c_.dpr);
    }
    // Without a ratio, the logical size is still flag_width(12) by 12.
    EXPECT_EQ(get_flag("tr", 12).deviceIndependentSize(), QSizeF(18, 12));
}

// Each channel may differ by up to the tolerance, but the pixel must be fully opaque, so
// antialiased edges fail.
bool near(QRgb got, QColor want, int tolerance = 24) {
    return std::abs(qRed(got) - want.red()) <= tolerance && std::abs(qGreen(got) - want.green()) <= tolerance &&
           std::abs(qBlue(got) - want.blue()) <= tolerance && qAlpha(got) == 255;
}

TEST(Flags, PixelProbes) {
    // A large flag at ratio 1, so that every probe lies well inside its element.
    const int h = 60;
    // Probe positions are fractions of the width and height, so they scale with h.
    const double w = flag_width(h);
    const QImage tr = get_flag("tr", h, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage en = get_flag("en", h, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor red(227, 10, 23), blue(1, 33, 105), uk_red(200, 16, 46);
    struct Probe {
        const char* what;
        const QImage& image;
        double x, y;
        QColor want;
    };
    const Probe probes[] = {
        {"crescent, white outer disc", tr, 0.36 * w - 0.22 * h, 0.5 * h, Qt::white},
        {"crescent, red inner disc", tr, 0.36 * w + 0.096 * h, 0.5 * h, red},
        {"star centre", tr, 0.56 * w, 0.5 * h, Qt::white},
        {"star's left corner", tr, 0.56 * w - 0.1 * h, 0.5 * h, Qt::white},
        {"field beside the star", tr, 0.9 * w, 0.5 * h, red},
        {"field above the crescent", tr, 0.36 * w, 0.1 * h, red},
        {"British centre", en, w / 2, h / 2, uk_red},
        {"British cross arm", en, 0.9 * w, h / 2, uk_red},
        {"cross white border", en, 0.9 * w, h / 2 - 0.14 * h, Qt::white},
        {"British field", en, 0.3 * w, 0.08 * h, blue},
    };
    for (const Probe& p : probes) {
        // Coordinates are truncated to whole pixels before sampling.
        const QRgb got = p.image.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
        EXPECT_TRUE(near(got, p.want)) << p.what << ": got " << QColor(got).name().toStdString() << " want "
                                       << p.want.name().toStdString();
    }
    // Rounded corners: the very corner pixel is not opaque.
    EXPECT_LT(qAlpha(tr.pixel(0, 0)), 255);
}

TEST(Flags, AnyCodeButEnIsTurkishAndTheCacheHoldsOnePixmapPerKey) {
    const QImage tr = get_flag("tr", 12).toImage();
    // Codes other than "en", including the empty string, render the same image as "tr".
    EXPECT_EQ(get_flag("de", 12).toImage(), tr);
    EXPECT_EQ(get_flag("", 12).toImage(), tr);
    EXPECT_NE(get_flag("en", 12).toImage(), tr);

    // A call without a ratio returns the same cached pixmap as ratio 2.0 in this run, while
    // another ratio or height gets its own entry.
    EXPECT_EQ(get_flag("tr", 12).cacheKey(), get_flag("tr", 12, 2.0).cacheKey());
    EXPECT_NE(get_flag("tr", 12, 1.0).cacheKey(), get_flag("tr", 12, 2.0).cacheKey());
    EXPECT_NE(get_flag("tr", 13).cacheKey(), get_flag("tr", 12).cacheKey());
}

TEST(Flags, GlyphEmojiIsReachableFromTheKit) {
    EXPECT_EQ(e("check"), "\u2713");
    EXPECT_EQ(e("unknown"), "?");
}

}  // namespace
}  // namespace qv::ui_kit
