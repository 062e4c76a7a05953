/*
 * Checks the legacy look helpers with plain function calls: the theme word read from and written
 * to theme.txt, colour adaptation and the two palettes, tree-view style sheets, drawn flags and
 * their cache, the emoji icon table and its font, font loading, and the offline warning box. Each
 * theme test uses a ScopedAppData, so theme.txt is read and written in a fresh folder. Flag tests
 * read pixels of drawn canvases to check the geometry.
 */
#include "app_qt/legacy/theme.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app_qt/legacy/flag_icons.h"
#include "app_qt/legacy/fonts.h"
#include "app_qt/legacy/icons.h"
#include "app_qt/legacy/paths.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/flags.h"
#include "tests/support/temp_dir.h"

namespace qv::legacy {
namespace {

// Only a word that is "light" after trimming and lower-casing gives light. Any other word, an
// empty file or a missing file gives dark.
TEST(LegacyTheme, ModeFromThemeFile) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        const char* mode;
    };
    const Case cases[] = {
        {"light with blanks and a line end", " Light\n", "light"},
        {"plain light", "light", "light"},
        {"dark", "Dark", "dark"},
        {"another word", "blue", "dark"},
        {"empty", "", "dark"},
        {"missing", std::nullopt, "dark"},
    };
    for (const Case& c : cases) {
        qv::test::ScopedAppData appdata;
        if (c.content) {
            std::filesystem::create_directories(appdata.qv_appdata());
            std::ofstream(appdata.qv_appdata() / "theme.txt", std::ios::binary) << *c.content;
        }
        EXPECT_EQ(get_theme(), c.mode) << c.name;
    }
}

// An unknown word is stored as "dark", and the file holds exactly that word with no line end.
TEST(LegacyTheme, SetThemeWritesTheWordForTheNextStart) {
    qv::test::ScopedAppData appdata;
    set_theme("light");
    EXPECT_EQ(get_theme(), "light");
    set_theme("purple");
    EXPECT_EQ(get_theme(), "dark");
    std::ifstream in(appdata.qv_appdata() / "theme.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dark");
}

// Under light, known dark colours map to light ones whatever their letter case, and unknown
// colours come back unchanged in their original case. Under dark, every input passes through
// unchanged.
TEST(LegacyTheme, AdaptUnderEachMode) {
    struct Case {
        const char* mode;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"light", "#0A1929", "#eff6ff"}, {"light", "#0a1929", "#eff6ff"}, {"light", "#123456", "#123456"},
        {"light", "#ABCDEF", "#ABCDEF"}, {"light", "", ""},               {"light", "#0b1120", "#ffffff"},
        {"dark", "#0A1929", "#0A1929"},  {"dark", "#0b1120", "#0b1120"},  {"dark", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(adapt(c.in, c.mode), c.out) << c.mode << " " << c.in;
}

// Both palettes have 16 keys and every dark key is in the light one, so the two key sets are
// equal. COLORS is compared by address, so it returns the palette object itself, not a copy.
TEST(LegacyTheme, PalettesShareTheirKeys) {
    ASSERT_EQ(dark_palette().size(), 16u);
    ASSERT_EQ(light_palette().size(), 16u);
    for (const auto& [key, value] : dark_palette()) EXPECT_TRUE(light_palette().count(key)) << key;
    EXPECT_EQ(light_palette().at("text_white"), "#0f172a");
    EXPECT_EQ(dark_palette().at("on_accent"), "#0b1120");
    EXPECT_EQ(&COLORS(), MODE() == "light" ? &light_palette() : &dark_palette());
}

TEST(LegacyTheme, TreeviewStylesByName) {
    const auto sheets = apply_treeview_style();
    ASSERT_TRUE(sheets.count("Legacy.Treeview"));
    ASSERT_TRUE(sheets.count("Legacy.Horizontal.TProgressbar"));
    EXPECT_TRUE(sheets.at("Legacy.Treeview").contains(color("treeview_sel")));
    EXPECT_TRUE(sheets.at("Legacy.Treeview").contains("height: 32px"));
}

// Codes are cached in lower case and an empty code is cached as "tr". Heights 13, 14 and 15 give
// widths 20, 21 and 22. A height of 0 gives no image and caches nothing.
TEST(LegacyFlags, SizesCodesAndCache) {
    struct Case {
        const char* code;
        int h;
        QSize size;
        const char* cached_as;
    };
    const Case cases[] = {
        {"EN", 14, {21, 14}, "en"}, {"de", 14, {21, 14}, "de"}, {"", 14, {21, 14}, "tr"},
        {"tr", 13, {20, 13}, "tr"}, {"en", 15, {22, 15}, "en"},
    };
    for (const Case& c : cases) {
        const std::optional<QImage> flag = get_flag(c.code, c.h);
        ASSERT_TRUE(flag) << c.code;
        EXPECT_EQ(flag->size(), c.size) << c.code;
        EXPECT_EQ(flag->devicePixelRatio(), 1.0);
        EXPECT_TRUE(detail::flag_cached(c.cached_as, c.h)) << c.code;
    }
    // "de" is drawn as the Turkish flag: red in the corner; "en" blue.
    EXPECT_GT(qRed(get_flag("de")->pixel(1, 1)), 180);
    EXPECT_GT(qBlue(get_flag("en")->pixel(1, 1)), 80);
    EXPECT_FALSE(get_flag("tr", 0));
    EXPECT_FALSE(detail::flag_cached("tr", 0));
}

// At height 56 with whole-pixel widths, the bands are 12, 5, 19 and 11 pixels. Counting strongly
// red pixels on the top row from x 20 to 63 measures the red cross, with one pixel of slack for
// edge blending.
TEST(LegacyFlags, UnionCanvasUsesWholePixelWidths) {
    const QImage canvas = detail::draw_flag_canvas("en", 84, 56);
    EXPECT_EQ(canvas.size(), QSize(84, 56));
    const auto widths = ui_kit::detail::british_widths(56, {.whole_pixel_widths = true});
    EXPECT_EQ(widths.white_diagonal, 12);
    EXPECT_EQ(widths.red_diagonal, 5);
    EXPECT_EQ(widths.white_cross, 19);
    EXPECT_EQ(widths.red_cross, 11);
    // Along the top edge, away from the diagonals, the red band of the cross is 11 pixels wide at x = 42.
    int red = 0;
    for (int x = 20; x < 64; ++x) {
        const QRgb px = canvas.pixel(x, 0);
        if (qRed(px) > 150 && qGreen(px) < 60 && qBlue(px) < 90) ++red;
    }
    EXPECT_NEAR(red, 11, 1);
}

// On an 840 by 560 canvas, cx is 470 (0.56 × 840 = 470.4) and r is 95 (0.17 × 560 = 95.2). So
// (470, 191) must be white inside the top point, and (470, 369) red between the lower points.
TEST(LegacyFlags, StarPointsUp) {
    // Straight above the star's centre lies its top point; straight below, between two lower points, red.
    const QImage canvas = detail::draw_flag_canvas("tr", 840, 560);
    const int cx = static_cast<int>(0.56 * 840);
    const int r = static_cast<int>(0.17 * 560);
    EXPECT_GT(qGreen(canvas.pixel(cx, 280 - r + 6)), 200);
    EXPECT_LT(qGreen(canvas.pixel(cx, 280 + r - 6)), 60);
}

// Before init, icons are emoji, an unknown name gives "?" and the font is the emoji face at 14.
// After init here they stay emoji, and f passes the size through.
TEST(LegacyIcons, EmojiBeforeInit) {
    EXPECT_EQ(i("play"), QString::fromUcs4(U"\u25B6"));
    EXPECT_EQ(i("no-such-icon"), "?");
    EXPECT_EQ(f(), std::make_pair(QStringLiteral("Segoe UI Emoji"), 14));
    init();  // no Windows icon font here: the emoji stay
    EXPECT_EQ(i("play"), QString::fromUcs4(U"\u25B6"));
    EXPECT_EQ(f(11).second, 11);
}

// A file that is not a font loads nothing, and later calls, with the same folder or none, also
// report 0.
TEST(LegacyFonts, LoadsOncePerProcess) {
    qv::test::TempDir dir;
    std::ofstream(dir / "broken.ttf") << "not a font";
    EXPECT_EQ(load_app_fonts(dir.path()), 0);
    EXPECT_EQ(load_app_fonts(dir.path()), 0);
    EXPECT_EQ(load_app_fonts(), 0);
}

// The checker is injected, so both outcomes run without a network. The hook is restored before the
// asserts, so an early return cannot leave it pointing at the local list.
TEST(LegacyPaths, OfflineShowsTheBoxThenFalse) {
    std::vector<ui_kit::MessageRequest> shown;
    auto previous = ui_kit::set_message_hook([&](const ui_kit::MessageRequest& r) {
        shown.push_back(r);
        return true;
    });
    EXPECT_TRUE(detail::require_internet(nullptr, [] { return true; }));
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(detail::require_internet(nullptr, [] { return false; }));
    ui_kit::set_message_hook(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "error");
    EXPECT_EQ(shown[0].title, "Bağlantı Hatası");
    EXPECT_TRUE(shown[0].text.startsWith("Internet baglantisi bulunamadi!"));
}

}  // namespace
}  // namespace qv::legacy
