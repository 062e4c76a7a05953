/*
 * Checks the kit's buttons. It covers the two blanks added before or after the shown text, icon
 * recolouring for enabled state, hover, danger and theme, the square soft button, and the rendered
 * background of each style state. It also covers text-button width and the hover colour rule. The
 * fixture resets to light mode around each test because several steps switch to dark. Icon ink and
 * pixels are read through the shared pixel helpers.
 */
#include "app_qt/core/widgets/buttons.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QFontMetrics>

#include <memory>

#include "app_qt/core/theme.h"
#include "app_qt/support/pixels.h"

namespace qv::ui_kit {
namespace {

using test::at;
using test::col;
using test::ink;
using test::render_button;

class ButtonTest : public testing::Test {
protected:
    void SetUp() override { apply_palette(false); }
    void TearDown() override { apply_palette(false); }
};

// The pointer entering or leaving (the button's own hover flag).
void hover(QPushButton* button, bool on) {
    if (on) {
        // Enter and Leave are sent straight to the button with sendEvent, without moving a real
        // pointer, so the hover flag changes before the call returns.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
    }
}

TEST_F(ButtonTest, ShownTextGetsTwoBlanksTowardsTheIconOnly) {
    struct Case {
        const char* text;
        const char* icon;
        Qt::LayoutDirection dir;
        const char* shown;
    };
    // The padding goes on the icon's side: before the text left to right, after it right to left.
    // With no icon or no text nothing is added, and text() returns the raw text in each case.
    const Case cases[] = {
        {"Kaydet", "SAVE", Qt::LeftToRight, "  Kaydet"},
        {"Kaydet", "SAVE", Qt::RightToLeft, "Kaydet  "},
        {"Kaydet", "", Qt::LeftToRight, "Kaydet"},
        {"", "SAVE", Qt::LeftToRight, ""},
    };
    for (const Case& tc : cases) {
        VButton button(QString::fromUtf8(tc.text), NamedIcon(tc.icon));
        button.setLayoutDirection(tc.dir);  // the change re-sets the raw text
        EXPECT_EQ(button.QPushButton::text(), QString::fromUtf8(tc.shown)) << tc.text << tc.icon << tc.dir;
        EXPECT_EQ(button.text(), QString::fromUtf8(tc.text));
    }
    VButton button(QStringLiteral("Aç"), NamedIcon("FOLDER"));
    // An empty icon removes both the icon and the padding; setting an icon again restores the two
    // blanks.
    button.set_fluent_icon({});
    EXPECT_EQ(button.QPushButton::text(), QStringLiteral("Aç"));
    EXPECT_TRUE(button.icon().isNull());
    button.set_fluent_icon(NamedIcon("FOLDER"));
    EXPECT_EQ(button.QPushButton::text(), QStringLiteral("  Aç"));
}

TEST_F(ButtonTest, IconColourFollowsEnabledStateHoverAndTheme) {
    std::unique_ptr<VButton> danger(soft_btn(QStringLiteral("Sil"), NamedIcon("DELETE"), 32, true));
    danger->resize(120, 32);
    struct Step {
        bool enabled;
        bool hovered;
        const char* icon;
        Qt::CursorShape cursor;
    };
    // A disabled button shows the disabled colour and the arrow cursor even while hovered.
    // Re-enabling it while still hovered brings back red and the pointing hand.
    const Step steps[] = {
        {true, false, "sub", Qt::PointingHandCursor},
        {true, true, "red", Qt::PointingHandCursor},
        {false, true, "disabled_fg", Qt::ArrowCursor},  // the operation says red; disabled wins
        {true, true, "red", Qt::PointingHandCursor},
        {true, false, "sub", Qt::PointingHandCursor},
    };
    for (const Step& s : steps) {
        danger->setEnabled(s.enabled);
        hover(danger.get(), s.hovered);
        EXPECT_EQ(ink(danger->icon()), col(s.icon)) << s.icon;
        EXPECT_EQ(danger->cursor().shape(), s.cursor) << s.icon;
    }
    std::unique_ptr<VButton> plain(soft_btn(QStringLiteral("Aç"), NamedIcon("FOLDER")));
    hover(plain.get(), true);
    EXPECT_EQ(ink(plain->icon()), col("sub"));  // only danger buttons turn red

    // The icon is recoloured by the mode switch alone, with no hover or enable change in between.
    set_dark(true, false);
    EXPECT_EQ(ink(plain->icon()), QColor(QStringLiteral("#9AA6BC")));
    set_dark(false, false);
    EXPECT_EQ(ink(plain->icon()), QColor(QStringLiteral("#55647A")));
}

TEST_F(ButtonTest, SoftButtonWithoutTextIsSquare) {
    // Without text, soft_btn pins both the minimum and the maximum size to 32 by 32, and neither
    // text form gains blanks.
    std::unique_ptr<VButton> square(soft_btn({}, NamedIcon("SETTING")));
    EXPECT_EQ(square->minimumSize(), QSize(32, 32));
    EXPECT_EQ(square->maximumSize(), QSize(32, 32));
    EXPECT_EQ(square->text(), QString());
    EXPECT_EQ(square->QPushButton::text(), QString());
    // The third argument sets the height; with text, the size hint grows wider than that height.
    std::unique_ptr<VButton> wide(soft_btn(QStringLiteral("Ayarlar"), NamedIcon("SETTING"), 40));
    EXPECT_EQ(wide->height(), 40);
    EXPECT_GT(wide->sizeHint().width(), 40);
}

// The background of each state, read from the drawn button beside its left border.
TEST_F(ButtonTest, StyleStatesPaintTheirBackgrounds) {
    const QStyle::State over = QStyle::State_MouseOver;
    std::unique_ptr<VButton> brand(brand_btn(QStringLiteral("Başlat"), NamedIcon("PLAY")));
    brand->resize(140, 32);
    const QColor fill = col("brand_fill");
    // Point (6, 16) is halfway down the 32-pixel height, so it reads the fill rather than the
    // border.
    EXPECT_EQ(at(render_button(brand.get()), 6, 16).name(), fill.name());
    const QColor hovered = at(render_button(brand.get(), over), 6, 16);
    EXPECT_EQ(hovered.name(), hover_of("brand_fill"));
    brand->setDown(true);
    const QColor pressed = at(render_button(brand.get(), over), 6, 16);
    // Pressed is the fill darkened by a factor of 125, which must come out darker than the hover
    // shade.
    EXPECT_EQ(pressed.name(), fill.darker(125).name());
    EXPECT_LT(pressed.lightness(), hovered.lightness());
    brand->setDown(false);
    brand->setEnabled(false);
    // Disabling replaces the fill with the disabled background and the icon ink with the disabled
    // foreground.
    EXPECT_EQ(at(render_button(brand.get()), 6, 16).name(), col("disabled_bg").name());
    EXPECT_EQ(ink(brand->icon()), col("disabled_fg"));

    std::unique_ptr<VButton> soft(soft_btn(QStringLiteral("Seçili")));
    soft->setCheckable(true);
    soft->resize(120, 32);
    EXPECT_EQ(at(render_button(soft.get()), 6, 16).name(), col("soft").name());
    EXPECT_EQ(at(render_button(soft.get(), over), 6, 16).name(), col("hover").name());
    // A checked soft button keeps the checked look while hovered.
    soft->setChecked(true);
    const QColor checked = at(render_button(soft.get()), 6, 16);
    EXPECT_NE(checked.name(), col("soft").name());
    EXPECT_EQ(at(render_button(soft.get(), over), 6, 16), checked);
    // A disabled soft button is transparent inside its border.
    soft->setChecked(false);
    soft->setEnabled(false);
    EXPECT_EQ(qAlpha(render_button(soft.get()).pixel(6, 16)), 0);
}

TEST_F(ButtonTest, TextButtonMinimumWidthIsTheTextAdvancePlusRoom) {
    for (const bool with_icon : {true, false}) {
        std::unique_ptr<VButton> button(
            text_btn(QStringLiteral("  Tümünü gör "), with_icon ? NamedIcon("RIGHT_ARROW") : NamedIcon()));
        // The expected width is the text with its outer blanks trimmed, measured at 12 pixels and
        // weight 500. It adds 37 with an icon or 18 without.
        const int advance = QFontMetrics(qfont(12, 500)).horizontalAdvance(QStringLiteral("Tümünü gör"));
        EXPECT_EQ(button->minimumWidth(), advance + (with_icon ? 37 : 18)) << with_icon;
        EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(button->height(), 26);
    }
}

TEST_F(ButtonTest, PlainButtonsRepaintTheirIcons) {
    // ctrl_btn and nav_item return a plain QPushButton rather than a VButton, yet they still get
    // the padding blanks and recolour their icons on state changes.
    std::unique_ptr<QPushButton> ctrl(ctrl_btn(QStringLiteral("Başlat"), NamedIcon("PLAY"), QStringLiteral("start")));
    EXPECT_EQ(ctrl->text(), QStringLiteral("  Başlat"));
    EXPECT_EQ(ink(ctrl->icon()), QColor(Qt::white));
    ctrl->setEnabled(false);
    EXPECT_EQ(ink(ctrl->icon()), col("disabled_fg"));
    EXPECT_EQ(ctrl->cursor().shape(), Qt::ArrowCursor);
    ctrl->setEnabled(true);
    EXPECT_EQ(ctrl->cursor().shape(), Qt::PointingHandCursor);

    std::unique_ptr<QPushButton> nav(nav_item(NamedIcon("HOME"), QStringLiteral("Ana sayfa")));
    EXPECT_EQ(ink(nav->icon()), col("sub"));
    EXPECT_EQ(nav->font().weight(), 500);
    nav->setChecked(true);
    EXPECT_EQ(ink(nav->icon()), col("brand"));
    EXPECT_EQ(nav->font().weight(), 600);
    set_dark(true, false);
    // In dark mode the checked nav icon takes the dark value of the brand token.
    EXPECT_EQ(ink(nav->icon()), QColor(QStringLiteral("#8CACFF")));
    set_dark(false, false);
}

TEST_F(ButtonTest, HoverColourIsDarkerBy112) {
    // hover_of resolves a colour name first and then darkens by a factor of 112. The result for
    // green is seven characters, a "#" and six hex digits.
    EXPECT_EQ(hover_of(QStringLiteral("#2C5FE4")), QColor(0x2C, 0x5F, 0xE4).darker(112).name());
    EXPECT_EQ(hover_of(QStringLiteral("green")), QColor(0x16, 0xA3, 0x4A).darker(112).name());
    EXPECT_EQ(hover_of(QStringLiteral("green")).size(), 7);
}

}  // namespace
}  // namespace qv::ui_kit
