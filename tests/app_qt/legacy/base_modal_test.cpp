/*
 * Checks DarkModal, the base of the legacy dialogs: centring on the opener, opening fixed-size and
 * application-modal, Escape and the close box both going through close_modal before deferred
 * deletion, and the sizes and colours its widget factories give. CountingModal counts close_modal
 * calls while still running the base version, so a test can see both the call and its effect.
 */
#include "app_qt/legacy/base_modal.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include "app_qt/legacy/theme.h"
#include "app_qt/support/wait.h"

namespace qv::legacy {
namespace {

class CountingModal : public DarkModal {
public:
    using DarkModal::DarkModal;
    int closes = 0;
    void close_modal() override {
        ++closes;
        DarkModal::close_modal();
    }
};

// Top-left is the opener's top-left plus (opener size − 500) floor-divided by 2, with no clamping.
// For the 399-wide opener, (399−500)/2 = −101/2 floors to −51, where truncation would give −50. A
// 300-high opener gives −100.
TEST(LegacyModal, CentresByFloorDivisionWithoutClamping) {
    struct Case {
        QRect opener;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 100, 400, 300}, {50, 0}},
        {{0, 0, 399, 300}, {-51, -100}},
        {{200, 150, 1000, 800}, {450, 300}},
    };
    for (const Case& c : cases) {
        QWidget opener;
        opener.setGeometry(c.opener);
        auto* dialog = new DarkModal(&opener);
        // The requested size also becomes the dialog's size, checked below as 500×500.
        dialog->center_on_parent(500, 500);
        EXPECT_EQ(dialog->geometry().topLeft(), c.expected) << c.opener.x() << "," << c.opener.y();
        EXPECT_EQ(dialog->size(), QSize(500, 500));
        dialog->close_modal();
    }
}

// Constructing with a title and size shows the dialog at once, application-modal, with minimum and
// maximum both 620×640.
TEST(LegacyModal, OpensFixedApplicationModalAndShown) {
    QWidget opener;
    opener.resize(800, 600);
    QPointer<DarkModal> dialog = new DarkModal(&opener, "Başlık", 620, 640);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->minimumSize(), QSize(620, 640));
    EXPECT_EQ(dialog->maximumSize(), QSize(620, 640));
    EXPECT_EQ(dialog->windowTitle(), "Başlık");
    dialog->close_modal();
    test::drain_events();
    // Deferred deletes are delivered explicitly; the null QPointer afterwards shows close_modal
    // schedules deletion rather than only hiding.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
}

TEST(LegacyModal, EscapeAndCloseBoxReachTheOverride) {
    // Both paths must call the override exactly once, hide the dialog and lead to its deletion.
    for (const bool escape : {true, false}) {
        QWidget opener;
        auto* dialog = new CountingModal(&opener);
        QPointer<CountingModal> alive(dialog);
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();  // what the window's close box sends
        EXPECT_EQ(dialog->closes, 1) << (escape ? "escape" : "close box");
        EXPECT_FALSE(dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
    }
}

// scrollable_body returns the same widget on repeat calls. Accent buttons default to 36 px high,
// danger and ghost buttons and entries to 34 px. WidgetOptions overrides height, or width alone,
// leaving the default height.
TEST(LegacyModal, FactoryDefaultsAndOptions) {
    QWidget opener;
    auto* dialog = new DarkModal(&opener);
    QWidget* body = dialog->scrollable_body();
    EXPECT_EQ(dialog->scrollable_body(), body);
    EXPECT_EQ(dialog->accent_btn(body, "a", {})->height(), 36);
    EXPECT_EQ(dialog->danger_btn(body, "d", {})->height(), 34);
    EXPECT_EQ(dialog->ghost_btn(body, "g", {})->height(), 34);
    WidgetOptions taller;
    taller.height = 40;
    EXPECT_EQ(dialog->accent_btn(body, "a", {}, taller)->height(), 40);
    QPushButton* narrow = dialog->ghost_btn(body, "g", {}, WidgetOptions::sized(100));
    EXPECT_EQ(narrow->width(), 100);
    EXPECT_EQ(narrow->height(), 34);
    EXPECT_EQ(dialog->entry(body, "yer")->height(), 34);
    EXPECT_EQ(dialog->entry(body, "yer")->placeholderText(), "yer");

    int clicks = 0;
    dialog->accent_btn(body, "a", [&] { ++clicks; })->click();
    EXPECT_EQ(clicks, 1);

    // A label in a parent without a fill takes the page colour; in a card, the card colour.
    QWidget bare;
    EXPECT_TRUE(dialog->label(&bare, "x")->styleSheet().contains(color("bg_dark")));
    // An icon name with no known glyph shows "?" in the card's title label.
    QFrame* card = dialog->card(body, "Kart", "no-such-icon");
    EXPECT_TRUE(dialog->label(card, "x")->styleSheet().contains(color("bg_medium")));
    bool unknown_icon_shown = false;
    for (QLabel* l : body->findChildren<QLabel*>())
        if (l->text() == "  ?  Kart") unknown_icon_shown = true;
    EXPECT_TRUE(unknown_icon_shown);
    dialog->close_modal();
}

}  // namespace
}  // namespace qv::legacy
