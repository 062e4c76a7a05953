/*
 * Tests the keyword manager window, of which the application keeps one at a time: it is opened for
 * one keyword list and stays bound to it. Each test opens it with open_for and then drives it
 * through its input, its row and clear actions, or the list itself. It then reads back the shown
 * rows, the count label and the list. TearDown deletes any window still registered as open_manager
 * and flushes deferred deletes, so no test inherits a window bound to a list that no longer
 * exists.
 */
#include "app_qt/dialogs/keyword_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>


#include "fake_keyword_list.h"

namespace qv::keyword_manager {
namespace {

using test::FakeKeywordList;

// Reads the rows the window currently shows, as distinct from the keywords the bound list holds.
QStringList shown(const KeywordManagerModal* m) { return m->shown_keywords(); }

// Forces pending deleteLater deletions to run now instead of on a later event-loop turn, then
// handles whatever they post, so QPointer checks see the object gone.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class KeywordManagerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The test's stack-local list is already destroyed here, so a registered window must be
        // deleted before the next test's open_for can reuse it.
        if (KeywordManagerModal* open = KeywordManagerModal::open_manager()) delete open;
        flush_deletes();
    }
};

TEST_F(KeywordManagerTest, OpensBoundToTheListWithItsKeywordsInOrderAndTheCount) {
    FakeKeywordList list({"restoran", "kuaför", "emlak ofisi"});
    KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(KeywordManagerModal::open_manager(), m);
    EXPECT_TRUE(m->isVisible());
    // The window does not block the rest of the application, despite the Modal in the class name.
    EXPECT_FALSE(m->isModal());
    EXPECT_EQ(m->bound(), &list);
    EXPECT_EQ(shown(m), QStringList({"restoran", "kuaför", "emlak ofisi"}));
    // The count label is the number of keywords followed by a fixed word: three keywords give "3
    // kelime".
    EXPECT_EQ(m->count_label()->text(), "3 kelime");
    EXPECT_EQ(m->windowTitle(), "Anahtar Kelimeler");
    EXPECT_EQ(m->minimumWidth(), 440);
}

TEST_F(KeywordManagerTest, InputAddsEachPartOnceAndClearsItself) {
    struct Case {
        const char* input;
        QStringList after;
        bool input_cleared;
    };
    // Each case starts from a list holding only "Kafe". Input splits on commas and newlines, trims
    // each part, drops empty parts and skips parts that match an existing keyword ignoring case,
    // keeping the existing spelling. The input clears whenever it held a non-empty part, even a
    // duplicate such as "KAFE", and stays when every part is empty.
    const Case cases[] = {
        {"kafe, restoran\nbar", {"Kafe", "restoran", "bar"}, true},
        {"KAFE", {"Kafe"}, true},                         // a case duplicate is not added again
        {",,,,", {"Kafe"}, false},                        // commas only: nothing, the input stays
        {"  ,pastane,  ", {"Kafe", "pastane"}, true},     // commas at both ends are stripped
        {"   ", {"Kafe"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        FakeKeywordList list({"Kafe"});
        KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
        m->input()->setText(QString::fromUtf8(k.input));
        m->add_from_input();
        EXPECT_EQ(list.get_keywords(), k.after);
        EXPECT_EQ(shown(m), k.after);
        EXPECT_EQ(m->input()->text().isEmpty(), k.input_cleared);
        // Deleting each window before the next iteration makes open_for build a new one bound to
        // the new list; otherwise it would return this window.
        delete m;
        flush_deletes();
    }
}

TEST_F(KeywordManagerTest, EnterInTheInputAdds) {
    FakeKeywordList list;
    KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
    m->input()->setText("toptan gıda");
    // Return typed into the line edit must perform the same add as add_from_input.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(m->input(), &enter);
    EXPECT_EQ(list.get_keywords(), QStringList({"toptan gıda"}));
}

TEST_F(KeywordManagerTest, RowDeleteAndClearAllEditTheListAtOnce) {
    FakeKeywordList list({"a", "b", "c"});
    KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
    // Row indexes follow the shown order, so index 1 removes "b" from both the list and the rows,
    // and the count drops to 2.
    m->remove_row(1);
    EXPECT_EQ(list.get_keywords(), QStringList({"a", "c"}));
    EXPECT_EQ(shown(m), QStringList({"a", "c"}));
    EXPECT_EQ(m->count_label()->text(), "2 kelime");
    m->clear_all();
    EXPECT_TRUE(list.get_keywords().isEmpty());
    EXPECT_TRUE(shown(m).isEmpty());
    EXPECT_EQ(m->count_label()->text(), "0 kelime");
    ASSERT_NE(m->empty_label(), nullptr);
    EXPECT_EQ(m->empty_label()->text(), "Henüz kelime yok. Yukarıdan ekleyin.");
    EXPECT_FALSE(m->empty_label()->isHidden());
    // With no keywords, the empty-state label takes the place of the row list rather than
    // appearing beside it.
    EXPECT_TRUE(m->list()->isHidden());
    // Adding through the list rather than the window must still hide the empty-state label,
    // because the window follows the list's changes.
    FakeKeywordList& l = list;
    l.add("yeni");
    EXPECT_TRUE(m->empty_label()->isHidden());
}

TEST_F(KeywordManagerTest, ChangesMadeOutsideRebuildTheRows) {
    FakeKeywordList list({"kafe", "bar"});
    KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
    list.remove("kafe");  // a chip's remove mark in the form
    EXPECT_EQ(shown(m), QStringList({"bar"}));
    list.add("otel");
    EXPECT_EQ(shown(m), QStringList({"bar", "otel"}));
    // Another list's change leaves this manager alone.
    FakeKeywordList other({"x"});
    // list_changed takes the changed list, and the manager rebuilds only when that pointer is the
    // list it is bound to.
    KeywordManagerModal::list_changed(&other);
    EXPECT_EQ(shown(m), QStringList({"bar", "otel"}));
}

TEST_F(KeywordManagerTest, LongKeywordShowsWholeAndSelectable) {
    const QString longest = "endüstriyel mutfak ekipmanları toptan satış merkezi";
    FakeKeywordList list({longest});
    KeywordManagerModal* m = KeywordManagerModal::open_for(&list);
    ASSERT_EQ(shown(m).size(), 1);
    QLabel* label = m->text_label(0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), longest);
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Plain text keeps a keyword's characters from being read as rich-text markup; the whole
    // keyword shows and can be selected with the mouse.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(KeywordManagerTest, SecondOpenWhileMinimisedBringsTheSameWindowBackWithItsInput) {
    FakeKeywordList first({"a"});
    FakeKeywordList second({"b"});
    KeywordManagerModal* m = KeywordManagerModal::open_for(&first);
    m->input()->setText("yarım kalan");
    m->showMinimized();
    QCoreApplication::processEvents();
    // A second open_for while a window exists returns that same window and restores it from
    // minimised, leaving its half-typed text and its binding as they were.
    KeywordManagerModal* again = KeywordManagerModal::open_for(&second);
    EXPECT_EQ(again, m);
    EXPECT_FALSE(m->windowState() & Qt::WindowMinimized);
    EXPECT_EQ(m->input()->text(), "yarım kalan");
    EXPECT_EQ(m->bound(), &first);  // stays bound to the list it was opened for
}

TEST_F(KeywordManagerTest, ClosingForgetsTheWindowAndTheNextOpenMakesANewOne) {
    FakeKeywordList list({"a"});
    QPointer<KeywordManagerModal> m = KeywordManagerModal::open_for(&list);
    // Closing unregisters the window at once, but the object is destroyed only when deferred
    // deletes are flushed.
    m->close();
    EXPECT_EQ(KeywordManagerModal::open_manager(), nullptr);
    flush_deletes();
    EXPECT_TRUE(m.isNull());  // destroyed when closed
    KeywordManagerModal* fresh = KeywordManagerModal::open_for(&list);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(KeywordManagerModal::open_manager(), fresh);
}

TEST_F(KeywordManagerTest, EscapeClosesTheWindow) {
    FakeKeywordList list({"a"});
    QPointer<KeywordManagerModal> m = KeywordManagerModal::open_for(&list);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape goes the same way as close: the window is unregistered and then deleted.
    QApplication::sendEvent(m.data(), &esc);
    flush_deletes();
    EXPECT_TRUE(m.isNull());
    EXPECT_EQ(KeywordManagerModal::open_manager(), nullptr);
}

TEST_F(KeywordManagerTest, ListDestroyedLeavesAnEmptyListWithoutFailure) {
    QWidget window;  // the manager's parent outlives the list
    auto* list = new FakeKeywordList(QStringList{"a", "b"});
    // The manager takes the list's parent widget as its own parent, as the parentWidget check
    // confirms.
    list->setParent(&window);
    KeywordManagerModal* m = KeywordManagerModal::open_for(list);
    EXPECT_EQ(m->parentWidget(), &window);
    // Deleting the list resets the binding to null; refresh, add and clear must then act on
    // nothing, leaving no rows and a count of zero.
    delete list;
    EXPECT_EQ(m->bound(), nullptr);
    m->refresh();
    EXPECT_TRUE(shown(m).isEmpty());
    m->input()->setText("yeni");
    m->add_from_input();  // goes nowhere
    m->clear_all();
    EXPECT_EQ(m->count_label()->text(), "0 kelime");
}

}  // namespace
}  // namespace qv::keyword_manager
