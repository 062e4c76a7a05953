/*
 * Tests the label and decoration factories of the kit. It checks that their style rules stay on
 * the widget itself and that outside text shows as plain text. It also checks the sizes, fonts,
 * object names and shadow they set, how a live switch between light and dark recolours an already
 * built page, and the behaviour of discard_widget and the tip filter. The palette is
 * application-wide state, so the fixture resets it to light around each test, and tests that
 * switch to dark switch back themselves. Pixel checks use the render helpers and compare exact
 * colours.
 */
#include "app_qt/core/widgets/labels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/support/pixels.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

using test::at;
using test::col;
using test::ink;
using test::render;
using test::render_own;

class LabelTest : public testing::Test {
protected:
    void SetUp() override { apply_palette(false); }
    void TearDown() override { apply_palette(false); }
};

// Children placed inside `parent` (a plain label, and a plain box that paints a styled background):
// how they paint themselves, with font and palette fixed so that only a style rule reaching them could
// change the picture.
QImage probe_inside(QWidget* parent, bool with_label) {
    // Ensures at least 60×30, so both probes at (4,4) with size 40×20 lie inside the parent.
    parent->resize(std::max(parent->width(), 60), std::max(parent->height(), 30));
    auto* box = new QWidget(parent);
    // Makes the plain box paint a style-sheet background, so a background rule leaking from the
    // parent would change its pixels.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setGeometry(4, 4, 40, 20);
    // The box is rendered before the label exists, so the label cannot cover it in this picture.
    QImage img = render_own(box);
    if (!with_label) return img;
    auto* label = new QLabel(QStringLiteral("Ab"), parent);
    label->setFont(QFont(QStringLiteral("Inter"), 12));
    label->setPalette(QPalette(Qt::black, Qt::white));
    label->setGeometry(4, 4, 40, 20);
    // The label's picture is drawn over the box's, so one image compares both.
    QPainter(&img).drawImage(0, 0, render_own(label));
    return img;
}

// Children of each factory's widget must paint exactly as they do inside a plain QWidget. A style
// rule whose selector is not limited to the widget itself would change the box background or the
// label colour, and so the image.
TEST_F(LabelTest, StyleRulesNeverReachChildren) {
    QWidget plain, plain2;
    const QImage reference = probe_inside(&plain, true);
    const QImage reference_box = probe_inside(&plain2, false);
    // A label's rule names its own class, which a label inside a label would share; labels hold no children.
    std::unique_ptr<QLabel> leaf(lab(QStringLiteral("x"), 13, 400, QStringLiteral("red")));
    EXPECT_EQ(probe_inside(leaf.get(), false), reference_box);
    const std::pair<const char*, std::function<QWidget*()>> factories[] = {
        {"pill", [] { return pill_label(QStringLiteral("x"), QStringLiteral("green")); }},
        {"pill neutral", [] { return pill_label(QStringLiteral("x")); }},
        {"card", [] { return card(12, true); }},
        {"hline", [] { return hline(); }},
        {"dot", [] { return dot(QStringLiteral("red"), 8); }},
        {"page_bg", [] { return page_bg(new QWidget, QStringLiteral("Page")); }},
        {"icon_label", [] { return icon_label(NamedIcon("INFO"), QStringLiteral("x")); }},
        {"soft_btn", [] { return soft_btn(QStringLiteral("x"), NamedIcon("ADD")); }},
        {"brand_btn", [] { return brand_btn(QStringLiteral("x")); }},
        {"text_btn", [] { return text_btn(QStringLiteral("x")); }},
        {"ctrl_btn", [] { return ctrl_btn(QStringLiteral("x"), NamedIcon("PLAY"), QStringLiteral("start")); }},
        {"exp_btn", [] { return exp_btn(QStringLiteral("x"), NamedIcon("PLAY"), QStringLiteral("teal")); }},
        {"nav_item", [] { return nav_item(NamedIcon("HOME"), QStringLiteral("x"), true); }},
        {"menu_btn", [] { return menu_btn(QStringLiteral("x"), NamedIcon("MORE"), {}); }},
        {"status", [] { return new StatusLine(QStringLiteral("✓ x")); }},
        {"table", [] { return make_table({QStringLiteral("A")}); }},
        {"badge", [] { return badge(QStringLiteral("x"), QStringLiteral("green")); }},
        {"name_cell", [] { return name_cell(QStringLiteral("x")); }},
        {"menu", [] { return new KitMenu; }},
    };
    for (const auto& [name, make] : factories) {
        // The children made by the probe are parented to the widget, so unique_ptr deletes them
        // with it.
        std::unique_ptr<QWidget> widget(make());
        EXPECT_EQ(probe_inside(widget.get(), true), reference) << name;
    }
}

// Text that looks like HTML must show literally. Each label built from outside text uses
// Qt::PlainText, so the tags are shown rather than interpreted, and the stored text is unchanged.
TEST_F(LabelTest, LabelsShowOutsideTextPlain) {
    const QString html = QStringLiteral("<b>Oturum</b> <img src=x>");
    std::unique_ptr<QLabel> a(lab(html));
    std::unique_ptr<QLabel> b(pill_label(html));
    std::unique_ptr<IconLabel> row(icon_label(NamedIcon("INFO"), html));
    std::unique_ptr<StatusLine> status(new StatusLine(html));
    for (QLabel* label : {a.get(), static_cast<QLabel*>(b.get()), row->label, status->label()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->text(), html);
}

// section_label keeps the text as given, upper or mixed case, at 11 px and weight 600. With an
// icon it returns an IconLabel whose icon is 12×12.
TEST_F(LabelTest, SectionLabelKeepsLetterCase) {
    for (const char* text : {"KONUM", "Konum"}) {
        std::unique_ptr<QWidget> plain(section_label(QString::fromUtf8(text)));
        auto* label = qobject_cast<QLabel*>(plain.get());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(text));
        EXPECT_EQ(label->font().pixelSize(), 11);
        EXPECT_EQ(label->font().weight(), 600);
        std::unique_ptr<QWidget> with_icon(section_label(QString::fromUtf8(text), NamedIcon("PIN")));
        auto* row = qobject_cast<IconLabel*>(with_icon.get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->label->text(), QString::fromUtf8(text));
        EXPECT_EQ(row->icon->size(), QSize(12, 12));
    }
}

// An FIcon without an icon already has its fixed size and lets mouse events through, but its
// pixmap is null. Setting an icon paints it in the tone given at construction. After switching to
// dark, an icon set with ink is expected to repaint in the dark ink colour, so its tone is looked
// up again when the theme changes.
TEST_F(LabelTest, FIconShowsNothingUntilItHasAnIcon) {
    FIcon icon({}, 16, QStringLiteral("green"));
    EXPECT_TRUE(icon.pixmap().isNull());
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_TRUE(icon.testAttribute(Qt::WA_TransparentForMouseEvents));
    icon.set_icon(NamedIcon("ACCEPT"));
    EXPECT_EQ(ink(icon.pixmap().toImage()), col("green"));
    icon.set_icon(NamedIcon("ACCEPT"), QStringLiteral("ink"));
    set_dark(true, false);
    EXPECT_EQ(ink(icon.pixmap().toImage()), QColor(QStringLiteral("#E7ECF5")));
    set_dark(false, false);
}

// With wrapping on and three lines of text, the icon sits at the top beside the first line rather
// than centred, and the label grows taller than three icon heights.
TEST_F(LabelTest, WrappedIconLabelKeepsTheIconBesideTheFirstLine) {
    std::unique_ptr<IconLabel> row(icon_label(NamedIcon("INFO"), QStringLiteral("bir\niki\nüç"), 12, 500,
                                              QStringLiteral("sub"), std::nullopt, 14, 6, true));
    row->resize(300, 200);
    row->show();
    // Layout takes effect only once the events queued by show are processed.
    test::drain_events();
    EXPECT_EQ(row->icon->y(), 0);
    EXPECT_GT(row->label->height(), 3 * row->icon->height());
}

// Each card is named SoftCard followed by a counter, so the second card's number is one more than
// the first's. mid(8) skips the eight letters of SoftCard. Only the card built with the shadow
// flag gets a drop shadow.
TEST_F(LabelTest, CardsAreNamedOnePerInstance) {
    std::unique_ptr<SoftCard> a(card());
    std::unique_ptr<SoftCard> b(card(8, true));
    EXPECT_TRUE(a->objectName().startsWith(QStringLiteral("SoftCard")));
    EXPECT_NE(a->objectName(), b->objectName());
    EXPECT_EQ(b->objectName().mid(8).toInt(), a->objectName().mid(8).toInt() + 1);
    EXPECT_EQ(b->getBorderRadius(), 8);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(b->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 18);
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    EXPECT_EQ(shadow->color(), QColor(16, 24, 40, 10));
    EXPECT_EQ(a->graphicsEffect(), nullptr);
}

// One page of kit pieces, read back by colour before and after a live switch to dark.
TEST_F(LabelTest, ThemeSwitchRecoloursWithoutRebuilding) {
    // Each probe point lies where only one piece paints. For example, the card border is read on
    // its top edge at y 10, and the line at its single row.
    QWidget page;
    page_bg(&page, QStringLiteral("Page"));
    page.resize(300, 120);
    auto* box = card(4);
    box->setParent(&page);
    box->setGeometry(10, 10, 100, 60);
    // The label's text is blank, so the probe at (40,30), inside the label at page position
    // (30,30)–(70,50), reads the card through it.
    auto* inside = lab(QStringLiteral("  "), 13, 400, QStringLiteral("ink"));
    inside->setParent(box);
    inside->setGeometry(20, 20, 40, 20);
    auto* line = hline();
    line->setParent(&page);
    line->setGeometry(120, 10, 100, 1);
    auto* spot = dot(QStringLiteral("brand"), 10);
    spot->setParent(&page);
    spot->move(120, 20);
    auto* pill = pill_label(QStringLiteral("   "), QStringLiteral("brand"));
    pill->setParent(&page);
    pill->setGeometry(140, 20, 60, 20);
    // An empty tone makes the brand pill neutral, which the neutral-pill probes expect.
    pill->set_tone({});

    struct Probe {
        const char* what;
        QPoint at;
        const char* light;
        const char* dark;
    };
    const Probe probes[] = {
        {"page", {250, 100}, "#F5F7FB", "#0E121C"},
        {"card", {15, 50}, "#FFFFFF", "#161B26"},
        {"card border", {60, 10}, "#E8ECF4", "#262D3C"},
        {"label inside the card", {40, 30}, "#FFFFFF", "#161B26"},  // transparent: the card shows
        {"line", {150, 10}, "#E8ECF4", "#262D3C"},
        {"dot", {125, 25}, "#2E57C2", "#8CACFF"},
        {"neutral pill", {170, 30}, "#F1F4F9", "#1F2633"},
        {"neutral pill border", {170, 20}, "#E8ECF4", "#262D3C"},
    };
    for (const bool dark : {false, true}) {
        // The same page is rendered after each switch without being rebuilt. A widget whose
        // colours were fixed at construction would keep its light colours in dark.
        set_dark(dark, false);
        const QImage img = render(&page);
        for (const Probe& p : probes)
            EXPECT_EQ(at(img, p.at.x(), p.at.y()).name(), QColor(dark ? p.dark : p.light).name())
                << p.what << (dark ? " dark" : " light");
    }
    set_dark(false, false);
}

// The radius is the diameter halved in integer arithmetic, so 7 gives 3 and 5 gives 2.
TEST_F(LabelTest, DotRadiusIsHalfTheDiameterRoundedDown) {
    for (const auto& [d, radius] : {std::pair{5, 2}, std::pair{8, 4}, std::pair{7, 3}}) {
        std::unique_ptr<QFrame> frame(dot(QStringLiteral("green"), d));
        EXPECT_EQ(frame->size(), QSize(d, d));
        EXPECT_TRUE(frame->styleSheet().contains(QStringLiteral("border-radius:%1px").arg(radius))) << d;
    }
}

// A widget added to a shown layout has a show pending. discard_widget must keep it parented until
// it is deleted, so it never appears as a top-level window. Deletion is deferred and runs when the
// DeferredDelete events are sent. A null argument is accepted.
TEST_F(LabelTest, DiscardedWidgetNeverShowsAsAWindow) {
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    parent.show();
    test::drain_events();
    // QPointer becomes null once the widget is deleted, so the check after the posted deletes
    // proves that the deletion happened.
    QPointer<QWidget> child = lab(QStringLiteral("eski"));
    layout->addWidget(child);  // a pending show
    discard_widget(child);
    EXPECT_EQ(child->parentWidget(), &parent);
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(child.isNull());
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible() && w != &parent) << w;
    discard_widget(nullptr);
}

// tip installs one TipFilter per widget, and a second call only updates that filter's position.
// The filter consumes the ToolTip event so the platform tip stays hidden. It shows its own
// plain-text window, below the widget by default, after a 300 ms delay, and hides it on Leave.
TEST_F(LabelTest, TipShowsPlainTextAfterItsDelayBelowTheWidget) {
    QWidget window;
    window.resize(300, 200);
    auto* target = soft_btn(QStringLiteral("Bilgi"));
    target->setParent(&window);
    target->move(50, 50);
    window.show();
    test::drain_events();
    tip(target, QStringLiteral("<b>kalın değil</b>"));
    TipFilter* filter = TipFilter::of(target);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->delay(), 300);
    EXPECT_EQ(filter->position(), TipPosition::Bottom);
    tip(target, QStringLiteral("<b>kalın değil</b>"), TipPosition::Top);  // no second filter
    EXPECT_EQ(target->findChildren<TipFilter*>().size(), 1);
    EXPECT_EQ(filter->position(), TipPosition::Top);
    filter->set_position(TipPosition::Bottom);

    QEvent tooltip(QEvent::ToolTip);
    EXPECT_TRUE(QCoreApplication::sendEvent(target, &tooltip));  // the platform tip is held back
    // Called directly instead of waiting out the delay.
    filter->show_tip();
    QLabel* shown = filter->tip_window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->text(), QStringLiteral("<b>kalın değil</b>"));
    // The tip's top must be at or below the widget's bottom edge in global coordinates.
    EXPECT_GT(shown->y(), target->mapToGlobal(QPoint(0, target->height())).y() - 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(target, &leave);
    EXPECT_FALSE(shown->isVisible());
}

}  // namespace
}  // namespace qv::ui_kit
