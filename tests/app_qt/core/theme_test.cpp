/*
 * Tests the theme module. It covers colour-name resolution in light and dark mode, the palette
 * contents, rgba tinting, reading and writing the saved mode, restyling registered widgets on a
 * switch, the application palette and the interface font. The fixture sets light mode before and
 * after each test, because apply_palette changes shared mode state that later tests would
 * otherwise inherit.
 */
#include "app_qt/core/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::ui_kit {
namespace {

namespace fs = std::filesystem;

class ThemeTest : public testing::Test {
protected:
    void SetUp() override { apply_palette(false); }
    void TearDown() override { apply_palette(false); }
};

TEST_F(ThemeTest, ColourArgumentsResolveInBothModes) {
    struct Case {
        const char* arg;
        const char* light;
        const char* dark;
    };
    // Empty and "ink" resolve to the same text colour. Mode tokens change with the mode and
    // accents do not. A literal colour, an unknown name or a differently cased key passes through
    // unchanged.
    const Case cases[] = {
        {"", "#1E293B", "#E7ECF5"},
        {"ink", "#1E293B", "#E7ECF5"},
        {"brand", "#2E57C2", "#8CACFF"},   // the mode token, never the accent
        {"purple", "#2E57C2", "#8CACFF"},
        {"green", "#16A34A", "#16A34A"},   // accents are the same in both modes
        {"cancel", "#DC2626", "#DC2626"},
        {"brand_fill", "#2C5FE4", "#2C5FE4"},
        {"green_txt", "#166534", "#4ADE80"},
        {"#abc", "#abc", "#abc"},
        {"#16A34A", "#16A34A", "#16A34A"},
        {"rgba(1,2,3,0.5)", "rgba(1,2,3,0.5)", "rgba(1,2,3,0.5)"},
        {"transparent", "transparent", "transparent"},
        {"white", "white", "white"},
        {"no_such_key", "no_such_key", "no_such_key"},
        {"Ink", "Ink", "Ink"},  // keys are case-sensitive
    };
    for (bool dark : {false, true}) {
        apply_palette(dark);
        EXPECT_EQ(is_dark(), dark);
        for (const Case& c_ : cases)
            EXPECT_EQ(c(QString::fromUtf8(c_.arg)), QString::fromUtf8(dark ? c_.dark : c_.light))
                << c_.arg << (dark ? " dark" : " light");
    }
}

TEST_F(ThemeTest, PaletteHoldsAccentsThenModeTokens) {
    EXPECT_EQ(P().size(), 14 + 20 - 3);  // brand, blue and purple are replaced, not added
    apply_palette(true);
    // In dark mode "blue" carries the same dark value as "brand" in the table above, while "teal",
    // an accent, keeps its value.
    EXPECT_EQ(P().value("blue"), "#8CACFF");
    EXPECT_EQ(P().value("teal"), "#0EA5A5");
}

TEST_F(ThemeTest, TintBuildsRgbaAndLeavesOtherTextsAlone) {
    struct Case {
        const char* arg;
        double a;
        const char* want;
    };
    // A hex colour becomes rgba with the given alpha. In the three-digit form each digit is
    // doubled, so "#abc" gives aa, bb, cc, that is 170, 187, 204. Named colours are resolved
    // first. The shown two- and four-digit forms, non-hex digits, signs and a bare "#" come back
    // unchanged.
    const Case cases[] = {
        {"#abc", 0.5, "rgba(170,187,204,0.5)"},
        {"brand", 0.14, "rgba(46,87,194,0.14)"},
        {"#FFFFFF", 0.1, "rgba(255,255,255,0.1)"},
        {"green", 0.22, "rgba(22,163,74,0.22)"},
        {"#11223344", 0.3, "rgba(17,34,51,0.3)"},  // only the first three pairs count
        {"transparent", 0.5, "transparent"},
        {"rgba(1,2,3,0.5)", 0.5, "rgba(1,2,3,0.5)"},
        {"#12", 0.5, "#12"},
        {"#abcd", 0.5, "#abcd"},
        {"#GGHHII", 0.5, "#GGHHII"},
        {"#+1+2+3", 0.5, "#+1+2+3"},
        {"#", 0.5, "#"},
    };
    for (const Case& c_ : cases) EXPECT_EQ(tint(QString::fromUtf8(c_.arg), c_.a), c_.want) << c_.arg;
    // Without an alpha 0.14 is used, which matches the explicit brand case above.
    EXPECT_EQ(tint("brand"), "rgba(46,87,194,0.14)");
    apply_palette(true);
    // A mode token is resolved in the current mode before conversion, so dark brand gives a
    // different rgba.
    EXPECT_EQ(tint("brand", 0.12), "rgba(140,172,255,0.12)");
}

TEST_F(ThemeTest, SavedModeReadsTheNewFileThenTheLegacyOne) {
    struct Case {
        std::optional<std::string> qt_theme;  // nullopt: absent; "<dir>": a folder in its place
        std::optional<std::string> legacy;
        bool dark;
    };
    // The new qt_theme.txt is trimmed and must equal "dark" exactly. The legacy theme.txt is
    // trimmed and matched ignoring case. It is consulted only when the new path is absent or is
    // not a readable file.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {"dark", std::nullopt, true},
        {" dark\n", std::nullopt, true},
        {"Dark", std::nullopt, false},  // case-sensitive
        {"light", "dark", false},       // the new file wins
        {"", "dark", false},            // present but empty: the legacy file is not consulted
        {"night", std::nullopt, false},
        {std::nullopt, "Dark", true},   // the legacy file ignores case
        {std::nullopt, " DARK \r\n", true},
        {std::nullopt, "light", false},
        {"<dir>", "dark", true},        // unreadable new file: the legacy file decides
    };
    for (const Case& c_ : cases) {
        // Constructed inside the loop, before the folder is looked up, so each case writes its
        // files under its own scope.
        qv::test::ScopedAppData appdata;
        const fs::path folder = paths::qv_appdata();
        if (c_.qt_theme == "<dir>")
            fs::create_directories(folder / "qt_theme.txt");
        else if (c_.qt_theme)
            qv::test::write_file(folder / "qt_theme.txt", *c_.qt_theme);
        if (c_.legacy) qv::test::write_file(folder / "theme.txt", *c_.legacy);
        EXPECT_EQ(saved_dark(), c_.dark) << c_.qt_theme.value_or("(none)") << " / " << c_.legacy.value_or("(none)");
    }
}

TEST_F(ThemeTest, SetDarkPersistsOnlyWhenAsked) {
    const fs::path file = paths::qv_appdata() / "qt_theme.txt";
    // A false second argument switches the mode without writing any file.
    set_dark(true, false);
    EXPECT_TRUE(is_dark());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(paths::qv_appdata() / "theme.txt"));

    // The default call persists the mode to qt_theme.txt only, creating the folder first.
    set_dark(true);  // creates the folder
    EXPECT_EQ(qv::test::read_file(file), "dark");
    EXPECT_TRUE(saved_dark());
    set_dark(false);
    EXPECT_EQ(qv::test::read_file(file), "light");
    EXPECT_FALSE(fs::exists(paths::qv_appdata() / "theme.txt"));
}

TEST_F(ThemeTest, SwitchRestylesInRegistrationOrderWhileTheOwnersLive) {
    std::vector<std::string> order;
    auto first = std::make_unique<QWidget>();
    auto gone = std::make_unique<QWidget>();
    auto owner = std::make_unique<QObject>();
    auto last = std::make_unique<QWidget>();

    // On a switch, entries run in registration order. Any entry, styled widget or callback, whose
    // owner object has been destroyed is skipped.
    themed(first.get(), [&] {
        order.push_back("first");
        return QStringLiteral("#First{color:%1;}").arg(c("ink"));
    });
    themed(gone.get(), [&] {
        order.push_back("gone");
        return QString();
    });
    on_theme([&] { order.push_back("callback"); }, owner.get());
    on_theme([&] { order.push_back("dropped callback"); }, gone.get());
    themed(last.get(), [&] {
        order.push_back("last");
        return QString();
    });
    // themed styles at once; on_theme waits for the switch
    EXPECT_EQ(order, (std::vector<std::string>{"first", "gone", "last"}));
    EXPECT_EQ(first->styleSheet(), "#First{color:#1E293B;}");

    order.clear();
    // Destroying gone drops both its builder and its callback, so the switch runs only first, the
    // owner's callback and last.
    gone.reset();
    set_dark(true, false);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "callback", "last"}));
    EXPECT_EQ(first->styleSheet(), "#First{color:#E7ECF5;}");

    order.clear();
    // Now the callback's owner is gone too, which leaves only the two widget builders.
    owner.reset();
    set_dark(false, false);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "last"}));
}

TEST_F(ThemeTest, ApplicationPaletteFollowsTheMode) {
    // Switching mode also installs an application palette; Highlight has the same colour in both
    // modes.
    set_dark(true, false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#0E121C"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor("#E7ECF5"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor("#2C5FE4"));
    set_dark(false, false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#F5F7FB"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor("#2C5FE4"));
}

TEST_F(ThemeTest, InitThemeTakesTheSavedModeWithoutWritingOrSignalling) {
    // Only the legacy file exists. init_theme must take dark from it without firing on_theme
    // callbacks and without creating qt_theme.txt.
    qv::test::write_file(paths::qv_appdata() / "theme.txt", "dark");
    int signals_seen = 0;
    QObject owner;
    on_theme([&] { ++signals_seen; }, &owner);
    init_theme();
    EXPECT_TRUE(is_dark());
    EXPECT_EQ(signals_seen, 0);
    EXPECT_FALSE(fs::exists(paths::qv_appdata() / "qt_theme.txt"));
}

TEST_F(ThemeTest, InterfaceFontIsInterWithTheWeightScale) {
    // load_fonts reports the family it loaded, and FAMILY() returns the same name.
    EXPECT_EQ(load_fonts(), "Inter");
    EXPECT_EQ(FAMILY(), "Inter");
    struct Case {
        int weight;
        const char* style;
    };
    for (const Case& c_ : {Case{400, "Regular"}, Case{500, "Medium"}, Case{600, "SemiBold"}, Case{700, "Bold"}}) {
        // qfont sets a pixel size, the exact weight and no hinting. QFontInfo then reports the
        // face the system actually matched, which must be the Inter style listed for that weight.
        const QFont f = qfont(13, c_.weight);
        EXPECT_EQ(f.pixelSize(), 13);
        EXPECT_EQ(f.weight(), c_.weight);
        EXPECT_EQ(f.hintingPreference(), QFont::PreferNoHinting);
        const QFontInfo info(f);
        EXPECT_EQ(info.family(), "Inter") << c_.weight;
        // Blanks are removed so a style name reported as "Semi Bold" compares equal to "SemiBold".
        EXPECT_EQ(info.styleName().remove(' '), c_.style) << c_.weight;
    }
    const QFont app = app_font();
    EXPECT_EQ(app.family(), "Inter");
    // The application font is sized in points, unlike the pixel-sized fonts from qfont.
    EXPECT_EQ(app.pointSize(), 10);
}

}  // namespace
}  // namespace qv::ui_kit
