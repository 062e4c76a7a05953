/*
 * Drives the status line and the popup menu helpers through real widgets and hand-built pointer
 * events. The status line test checks how a leading symbol becomes a tinted icon, and how the
 * label elides against its own width while keeping the full text as a tip. The popup tests rely on
 * popup_menu blocking until the menu hides. Each one first schedules, on a zero-delay timer with
 * the menu as context, the click or close that lets it return. They then check that an action runs
 * on a later loop turn, and that a holder widget keeps one menu at a time and takes it along when
 * destroyed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeySequence>
#include <QMouseEvent>
#include <QTimer>

#include <memory>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/support/pixels.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

using test::ink;

TEST(StatusLine, ElidesToTheLabelWidthAndShowsTheWholeTextAsTip) {
    apply_palette(false);
    QWidget window;
    // The warning symbol is taken off the text and drawn as an icon tinted amber; `sub`, passed
    // here, is the tint the pause symbol gets further down.
    auto* line = new StatusLine(QStringLiteral("⚠️ Motor bulunamadı: dosya yolu çok uzun ve satıra sığmıyor"),
                                12, QStringLiteral("sub"), &window);
    line->setGeometry(0, 0, 160, 20);
    window.resize(160, 20);
    window.show();
    // Elision is measured on the laid-out label width, so pending events must be handled after
    // showing before anything is read.
    test::drain_events();
    const QString full = QStringLiteral("Motor bulunamadı: dosya yolu çok uzun ve satıra sığmıyor");
    EXPECT_EQ(line->text(), full);
    EXPECT_TRUE(line->icon()->isVisible());
    EXPECT_EQ(line->icon()->icon().name(), QStringLiteral("INFO"));
    EXPECT_EQ(ink(line->icon()->pixmap().toImage()), QColor(c(QStringLiteral("amber"))));

    const QLabel* label = line->label();
    // The expected text is built the way the line must build it: the label's own font metrics,
    // eliding on the right, with a 10 px floor. The next check makes sure 160 px really is too
    // narrow, so the comparison is not empty.
    const QString want = label->fontMetrics().elidedText(full, Qt::ElideRight, std::max(10, label->width()));
    EXPECT_NE(want, full);
    EXPECT_EQ(label->text(), want);
    EXPECT_EQ(label->toolTip(), full);

    line->resize(1200, 20);  // wider: the whole text, no tip
    test::drain_events();
    EXPECT_EQ(label->text(), full);
    EXPECT_EQ(label->toolTip(), QString());

    line->setText(QStringLiteral("Hazır"));  // no leading symbol: no icon
    EXPECT_FALSE(line->icon()->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Hazır"));
    line->setText(QStringLiteral("⏸ Duraklatıldı"));  // neutral tone: `sub`
    EXPECT_EQ(ink(line->icon()->pixmap().toImage()), QColor(c(QStringLiteral("sub"))));

    // At 30 px the label's width can drop under 10, where the std::max floor takes over.
    line->resize(30, 20);  // never elided to less than 10 px
    test::drain_events();
    // A font change must elide again with the new metrics even without a resize, so the label is
    // compared against the new font's elision.
    line->setFont(qfont(14, 600));
    EXPECT_EQ(label->text(), label->fontMetrics().elidedText(line->text(), Qt::ElideRight, std::max(10, label->width())));
}

// Clicks an action of an open menu as the pointer would.
void click(QMenu* menu, QAction* action) {
    // The action's centre in menu coordinates; the global position is mapped from the same point
    // so both positions of each event agree.
    const QPointF pos = menu->actionGeometry(action).center();
    QMouseEvent press(QEvent::MouseButtonPress, pos, menu->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers synchronously, so by the time click returns the menu has handled both the
    // press and the release.
    QCoreApplication::sendEvent(menu, &press);
    // After the release no button is held any more, hence Qt::NoButton as the buttons state.
    QMouseEvent release(QEvent::MouseButtonRelease, pos, menu->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &release);
}

// Closes `menu` as soon as it is open.
void close_when_open(QMenu* menu) {
    // The timer fires on the first turn of the loop that popup_menu runs, so the menu hides just
    // after opening and popup_menu returns; with the menu as context, the timer is dropped if the
    // menu is deleted first.
    QTimer::singleShot(0, menu, [menu] { menu->hide(); });
}

TEST(PopupMenu, ActionRunsALoopTurnAfterTheClickWhileTheMenuLives) {
    QWidget holder;
    holder.show();
    QPointer<KitMenu> menu = new KitMenu;
    QAction* save = menu->add_action(NamedIcon("SAVE"), QStringLiteral("Kaydet..."));
    int runs = 0;
    bool alive_in_dialog = false;
    // The handler spins a nested loop that flushes deferred deletions, as a modal dialog would,
    // and records whether the menu survives it.
    QObject::connect(save, &QAction::triggered, [&] {
        ++runs;
        // A native Save dialog runs its own modal loop, which handles pending deletions.
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            alive_in_dialog = !menu.isNull();
            dialog.quit();
        });
        dialog.exec();
    });
    // Starts true so that the check below fails if the timer never fires.
    bool ran_inside_release = true;
    QTimer::singleShot(0, menu, [&] {
        click(menu, save);
        // Read right after the release has been handled: the action must not have run yet, since
        // it is deferred to a later loop turn.
        ran_inside_release = runs > 0;
    });
    popup_menu(menu.data(), QPoint(100, 100), &holder);
    EXPECT_FALSE(ran_inside_release);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(alive_in_dialog);
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Even with every deferred deletion flushed, the closed menu exists and is still the holder's
    // menu.
    ASSERT_FALSE(menu.isNull());  // closing does not delete it
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(held_menu(&holder), menu.data());
}

// A menu text is what the user reads: an "&" in it (a catalogue text, a name from data) is shown, never
// taken as a mnemonic that hides it and underlines the next letter.
TEST(PopupMenu, AnAmpersandInAnItemTextIsShownAsWritten) {
    KitMenu menu;
    for (const QString& text : {QStringLiteral("Raporlar & Kampanyalar"), QStringLiteral("R&&D"),
                                QStringLiteral("Sonda &"), QStringLiteral("Düz metin")}) {
        SCOPED_TRACE(text.toStdString());
        const QAction* action = menu.add_action({}, text);
        EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty());
        QString shown = action->text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        EXPECT_EQ(shown, text);
    }
}

TEST(PopupMenu, ASecondMenuOnTheHolderDeletesTheFirst) {
    QWidget holder, other;
    QPointer<KitMenu> first = new KitMenu;
    QPointer<KitMenu> second = new KitMenu;
    QPointer<KitMenu> elsewhere = new KitMenu;
    int runs = 0;
    QAction* action = second->add_action({}, QStringLiteral("Aç"));
    QObject::connect(action, &QAction::triggered, [&] { ++runs; });
    first->add_action({}, QStringLiteral("x"));
    elsewhere->add_action({}, QStringLiteral("y"));

    // first goes on holder and elsewhere on other; each is closed at once, so both popup_menu
    // calls return.
    for (QMenu* m : {static_cast<QMenu*>(first.data()), static_cast<QMenu*>(elsewhere.data())}) {
        close_when_open(m);
        popup_menu(m, QPoint(10, 10), m == first ? &holder : &other);
    }
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing alone leaves first alive; it goes only when a later menu opens on the same holder.
    ASSERT_FALSE(first.isNull());

    close_when_open(second);
    popup_menu(second.data(), QPoint(10, 10), &holder);
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(elsewhere.isNull());  // another holder's menu stays
    ASSERT_FALSE(second.isNull());

    // Opened again: still one deferred route, so one click runs the action once.
    QTimer::singleShot(0, second, [&] { click(second, action); });
    popup_menu(second.data(), QPoint(10, 10), &holder);
    test::drain_events();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(second.isNull());

    // Once the held menu is deleted and its now-null pointer is passed, other holds no menu and
    // popup_menu shows nothing.
    delete elsewhere.data();
    popup_menu(elsewhere, QPoint(10, 10), &other);  // gone: opens nothing
    EXPECT_EQ(held_menu(&other), nullptr);
}

TEST(PopupMenu, ClickOnAMenuDestroyedMeanwhileIsDropped) {
    QWidget holder;
    QPointer<KitMenu> menu = new KitMenu;
    int runs = 0;
    QAction* action = new QAction(QStringLiteral("Sil"), &holder);  // outlives the menu
    menu->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++runs; });
    close_when_open(menu);
    popup_menu(menu.data(), QPoint(10, 10), &holder);
    emit menu->itemClicked(action);  // deferred to the next turn
    EXPECT_EQ(runs, 0);
    // The menu is deleted before the queued trigger runs; the trigger must then be dropped
    // although the action, owned by holder, still exists.
    delete menu.data();
    test::drain_events();
    EXPECT_EQ(runs, 0);
}

TEST(PopupMenu, TheHolderTakesItsMenuAlong) {
    auto holder = std::make_unique<QWidget>();
    QPointer<KitMenu> menu = new KitMenu;  // no parent
    close_when_open(menu);
    popup_menu(menu.data(), QPoint(10, 10), holder.get());
    // Destroying the holder must take the parentless menu with it; deferred deletions are flushed
    // as well, so either immediate or deferred deletion passes the check.
    holder.reset();
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
}

TEST(MenuButton, BuildsItsItemsAnewAtEveryOpening) {
    QWidget window;
    int opened = 0;
    // std::nullopt becomes a separator, and an item with a null callback is still listed, here
    // without an icon; only the first item counts openings.
    MenuButton* button = menu_btn(QStringLiteral("Dışa aktar"), NamedIcon("DOWNLOAD"),
                                  {MenuItem{NamedIcon("DOCUMENT"), QStringLiteral("Excel"), [&] { ++opened; }},
                                   std::nullopt, MenuItem{{}, QStringLiteral("PDF"), nullptr}});
    button->setParent(&window);
    button->resize(140, 32);
    window.show();
    test::drain_events();
    EXPECT_EQ(button->text(), QStringLiteral("Dışa aktar     "));
    // The chevron sits 21 px in from the right and is centred for a 9 px height: (140 − 21, (32 −
    // 9) / 2) = (119, 11), the integer division dropping the half.
    EXPECT_EQ(button->chevron()->pos(), QPoint(140 - 21, (32 - 9) / 2));
    EXPECT_EQ(button->chevron()->icon().name(), QStringLiteral("CHEVRON_DOWN_MED"));

    QPointer<KitMenu> first;
    // Runs inside the menu's loop while the menu is open. The menu is a child of the button and
    // opens 4 px under its bottom-left corner. A failing ASSERT_ here only leaves the lambda.
    QTimer::singleShot(0, button, [&] {
        first = button->current_menu();
        ASSERT_NE(first, nullptr);
        const QList<QAction*> actions = first->actions();
        ASSERT_EQ(actions.size(), 3);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Excel"));
        EXPECT_FALSE(actions[0]->icon().isNull());
        EXPECT_TRUE(actions[1]->isSeparator());
        EXPECT_TRUE(actions[2]->icon().isNull());
        EXPECT_EQ(first->parent(), button);
        EXPECT_EQ(first->pos(), button->mapToGlobal(QPoint(0, button->height() + 4)));
        click(first, actions[0]);
    });
    button->click();  // opens through popup_menu and returns when the menu closes
    test::drain_events();
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(first.isNull());

    // open_menu builds a fresh menu; the timer hides it so open_menu returns, and the first menu
    // must be gone once deferred deletions run.
    QTimer::singleShot(0, button, [&] { button->current_menu()->hide(); });
    button->open_menu();
    test::drain_events();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());  // the earlier menu went when the new one opened
    EXPECT_NE(button->current_menu(), nullptr);
}

}  // namespace
}  // namespace qv::ui_kit
