/*
 * Tests the scraper page's widgets. MultiSelectDropdown gets Turkish-aware fold search, selection
 * reporting, tags, popup size, placement and reopen timing. KeywordChipsWidget gets comma and
 * Enter entry, case-folded duplicates, shortened chip text and its live link with
 * KeywordManagerModal. ElideLabel, BusyToast and the click labels get shorter checks. Across the
 * dropdown tests, set_selected and set_items on a closed popup are silent, row clicks report at
 * once, and closing the popup always reports the current selection.
 */
#include "app_qt/pages/scraper_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <stdexcept>
#include <vector>

#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "../support/events.h"
#include "../support/wait.h"

namespace qv::scraper_widgets {
namespace {

using Calls = std::vector<QStringList>;

struct Rig {
    // Every selection a dropdown reports, in order.
    Calls calls;
    // Parents each dropdown to host so it is freed with the host. The 280 px field width is what
    // an opened popup later matches.
    MultiSelectDropdown* make(const QStringList& items, int max_tags = 2, int popup_height = 280, bool select_all = true,
                              bool multi = true) {
        auto* dd = new MultiSelectDropdown(
            items, {}, [this](const QStringList& s) { calls.push_back(s); }, multi, max_tags, popup_height,
            select_all, &host);
        host.resize(300, 60);
        dd->setGeometry(0, 0, 280, 32);
        return dd;
    }
    // Declared after calls, so the host and its dropdowns are destroyed first, while calls still
    // exists for any report made during teardown.
    QWidget host;
};

// Hiding the popup is what triggers the dropdown's closing report. It is skipped if no popup was
// ever built.
void close_popup(MultiSelectDropdown* dd) {
    if (dd->popup()) dd->popup()->hide();
}

TEST(DropdownFoldTest, TurkishLettersMeetOnlyWhereTheSearchWantsThem) {
    struct Case {
        const char* query;
        const char* entry;
        bool found;
    };
    const Case cases[] = {
        {"izmir", "İzmir", true},  {"IZMIR", "İzmir", true},  {"İzmir", "İzmir", true},
        {"isparta", "Isparta", true}, {"ığdır", "Iğdır", true}, {"igdir", "Iğdır", false},
        {"sanliurfa", "Şanlıurfa", false}, {"şanlı", "Şanlıurfa", true}, {"ÇANKIRI", "Çankırı", true},
        {"straße", "STRASSE", true},
    };
    for (const Case& k : cases) {
        // The same fold is applied to entry and query before a substring test, mirroring the
        // dropdown's search.
        const bool found = dropdown_fold(QString::fromUtf8(k.entry)).contains(dropdown_fold(QString::fromUtf8(k.query)));
        EXPECT_EQ(found, k.found) << k.query << " in " << k.entry;
    }
}

// Unknown "x" is dropped, and the result follows item order (a, c) rather than the order given.
TEST(DropdownTest, SetSelectedKeepsOnlyEntriesAndReportsNothing) {
    Rig rig;
    auto* dd = rig.make({"a", "b", "c"});
    dd->set_selected({"c", "x", "a"});
    EXPECT_EQ(dd->get_selected(), QStringList({"a", "c"}));
    EXPECT_TRUE(rig.calls.empty());
}

// Clicking c then a reports [c] then [a, c]: the selection is always in item order, not click
// order.
TEST(DropdownTest, ClicksReportAtOnceAndSelectionIsInItemOrder) {
    Rig rig;
    auto* dd = rig.make({"a", "b", "c", "d"});
    dd->toggle_popup();
    ASSERT_TRUE(dd->is_open());
    dd->click_row(2);
    dd->click_row(0);
    EXPECT_EQ(dd->get_selected(), QStringList({"a", "c"}));
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[0], QStringList({"c"}));
    EXPECT_EQ(rig.calls[1], QStringList({"a", "c"}));
    close_popup(dd);
    EXPECT_FALSE(dd->is_open());
    ASSERT_EQ(rig.calls.size(), 3u);  // closing always reports
    EXPECT_EQ(rig.calls[2], QStringList({"a", "c"}));
}

// In single mode the second click replaces the first, and row 0's check role is cleared.
TEST(DropdownTest, SingleChoiceReplacesTheChoice) {
    Rig rig;
    auto* dd = rig.make({"a", "b", "c"}, 2, 280, false, false);
    dd->toggle_popup();
    dd->click_row(0);
    dd->click_row(2);
    EXPECT_EQ(dd->get_selected(), QStringList({"c"}));
    EXPECT_FALSE(dd->popup()->list()->item(0)->data(CheckDelegate::CHECK_ROLE).toBool());
}

// The placeholder "Seçiniz" shows when nothing is chosen. With max_tags 2, five picks show two
// names and "+3" for the rest.
TEST(DropdownTest, TwoTagsAndACountForFive) {
    Rig rig;
    auto* dd = rig.make({"Adana", "Bursa", "Çorum", "Denizli", "Edirne", "Fethiye"});
    EXPECT_EQ(dd->tag_texts(), QStringList({"Seçiniz"}));
    dd->set_selected({"Adana", "Bursa", "Çorum", "Denizli", "Edirne"});
    EXPECT_EQ(dd->tag_texts(), QStringList({"Adana", "Bursa", "+3"}));
}

// A tag too wide for its field ends in U+2026 and is shorter than the name.
TEST(DropdownTest, LongEntryIsShortenedInItsTag) {
    Rig rig;
    const QString name = "Çok uzun bir ilçe adı ki etikete sığmaz";
    auto* dd = rig.make({name});
    dd->set_selected({name});
    ASSERT_EQ(dd->tag_texts().size(), 1);
    EXPECT_TRUE(dd->tag_texts()[0].endsWith(QChar(0x2026)));
    EXPECT_LT(dd->tag_texts()[0].size(), name.size());
}

// set_items always clears the selection. While closed it is silent. While open it closes the
// popup, and the close reports the now-empty selection once.
TEST(DropdownTest, SetItemsClosedIsSilentAndOpenReportsTheEmptySelection) {
    Rig rig;
    auto* dd = rig.make({"a", "b"});
    dd->set_selected({"a"});
    dd->set_items({"x", "y"});
    EXPECT_TRUE(dd->get_selected().isEmpty());
    EXPECT_TRUE(rig.calls.empty());
    dd->set_selected({"x"});
    dd->toggle_popup();
    dd->set_items({"p", "q"});
    EXPECT_FALSE(dd->is_open());
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0], QStringList());
}

// An empty dropdown still builds an unchecked select-all box. select_all() reports once and ticks
// the box, and unticking a row unticks it. Clicking the box changes the selection silently, and
// the single report comes when the popup closes.
TEST(DropdownTest, SelectAllBoxFollowsTheSelectionAndDoesNotReportItself) {
    Rig rig;
    auto* empty = rig.make({});
    empty->toggle_popup();
    ASSERT_NE(empty->popup()->select_all_box(), nullptr);
    EXPECT_FALSE(empty->popup()->select_all_box()->isChecked());
    close_popup(empty);

    auto* dd = rig.make({"a", "b", "c"});
    dd->toggle_popup();
    rig.calls.clear();
    dd->select_all();
    EXPECT_TRUE(dd->popup()->select_all_box()->isChecked());
    EXPECT_EQ(rig.calls.size(), 1u);
    dd->click_row(1);
    EXPECT_FALSE(dd->popup()->select_all_box()->isChecked());
    rig.calls.clear();
    dd->popup()->select_all_box()->click();  // the user's box: chooses all, reports nothing by itself
    EXPECT_EQ(dd->get_selected(), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(rig.calls.empty());
    dd->popup()->select_all_box()->click();
    EXPECT_TRUE(dd->get_selected().isEmpty());
    EXPECT_TRUE(rig.calls.empty());
    close_popup(dd);
    EXPECT_EQ(rig.calls.size(), 1u);
}

// The fake clock shows the cutoff: a toggle 299 ms after closing is ignored, one at 301 ms opens.
// A toggle while open always closes.
TEST(DropdownTest, ToggleWithinThreeTenthsOfASecondAfterClosingIsIgnored) {
    Rig rig;
    auto* dd = rig.make({"a"});
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    dd->set_clock([&now] { return now; });
    dd->toggle_popup();
    close_popup(dd);
    now += std::chrono::milliseconds(299);
    dd->toggle_popup();
    EXPECT_FALSE(dd->is_open());
    now += std::chrono::milliseconds(2);
    dd->toggle_popup();
    EXPECT_TRUE(dd->is_open());
    dd->toggle_popup();  // a toggle while open closes
    EXPECT_FALSE(dd->is_open());
}

// Height depends on the item count, whether the select-all box is shown and the third argument.
// Without the box, 0 and 2 items share 118, so small lists have a floor. An opened popup is
// exactly as wide as its 280 px field.
TEST(DropdownTest, PopupHeights) {
    EXPECT_EQ(MultiSelectDropdown::popup_height_for(3, true, 280), 166);
    EXPECT_EQ(MultiSelectDropdown::popup_height_for(300, true, 280), 300);
    EXPECT_EQ(MultiSelectDropdown::popup_height_for(0, false, 320), 118);
    EXPECT_EQ(MultiSelectDropdown::popup_height_for(2, false, 320), 118);
    EXPECT_EQ(MultiSelectDropdown::popup_height_for(5, false, 320), 190);
    Rig rig;
    auto* dd = rig.make({"a", "b", "c"});
    dd->toggle_popup();
    EXPECT_EQ(dd->popup()->height(), 166);
    EXPECT_EQ(dd->popup()->width(), 280);
}

// Placement keeps a 3 px gap. Below the field, the top is 100 + 32 + 3 = 135. When 300 px do not
// fit below a field at y 900, the popup goes above at 900 - 300 - 3 = 597. With no screen it goes
// below at 935.
TEST(DropdownTest, PopupGoesAboveTheFieldNearTheBottomOfTheScreen) {
    const QRect area(0, 0, 1600, 1000);
    const QRect low_field(100, 900, 280, 32);
    const QRect placed = MultiSelectDropdown::place_popup(low_field, QSize(280, 300), area);
    EXPECT_EQ(placed.top(), 900 - 300 - 3);
    EXPECT_EQ(placed.left(), 100);
    const QRect high_field(100, 100, 280, 32);
    EXPECT_EQ(MultiSelectDropdown::place_popup(high_field, QSize(280, 300), area).top(), 135);
    // No room above either: kept 8 px below the area's top.
    EXPECT_EQ(MultiSelectDropdown::place_popup(QRect(0, 150, 280, 32), QSize(280, 900), area).top(), 8);
    // No screen: below.
    EXPECT_EQ(MultiSelectDropdown::place_popup(low_field, QSize(280, 300), std::nullopt).top(), 935);
}

// Search text is trimmed before folding, and a blank query shows every row.
TEST(DropdownTest, SearchHidesRowsAndBlanksShowAll) {
    Rig rig;
    auto* dd = rig.make({"Iğdır", "İzmir", "Isparta"});
    dd->toggle_popup();
    QListWidget* list = dd->popup()->list();
    auto visible = [list] {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            if (!list->isRowHidden(i)) out << list->item(i)->text();
        return out;
    };
    dd->popup()->search()->setText("ığdır");
    EXPECT_EQ(visible(), QStringList({"Iğdır"}));
    dd->popup()->search()->setText("igdir");
    EXPECT_TRUE(visible().isEmpty());
    dd->popup()->search()->setText("   ");
    EXPECT_EQ(visible().size(), 3);
    dd->popup()->search()->setText(" izmir ");
    EXPECT_EQ(visible(), QStringList({"İzmir"}));
    // Reopening empties the search and shows every row again.
    close_popup(dd);
    // Moves the clock an hour ahead so the reopen is not swallowed by the 300 ms guard after the
    // close just made.
    dd->set_clock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
    dd->toggle_popup();
    EXPECT_TRUE(dd->popup()->search()->text().isEmpty());
    EXPECT_EQ(visible().size(), 3);
}

// An exception from the callback is caught inside the dropdown, and the selection still changes.
TEST(DropdownTest, CallbackFailureStaysInside) {
    QWidget host;
    auto* dd = new MultiSelectDropdown({"a"}, {}, [](const QStringList&) { throw std::runtime_error("boom"); }, true,
                                       2, 280, true, &host);
    EXPECT_NO_THROW(dd->select_all());
    EXPECT_EQ(dd->get_selected(), QStringList({"a"}));
}

// Deleting the field with its popup open must not fire the closing report.
TEST(DropdownTest, PopupHidingAfterTheFieldIsGoneDoesNothing) {
    QWidget host;
    int calls = 0;
    auto* dd = new MultiSelectDropdown({"a"}, {}, [&calls](const QStringList&) { ++calls; }, true, 2, 280, true, &host);
    dd->toggle_popup();
    calls = 0;
    delete dd;  // the open popup goes with it without reporting
    EXPECT_EQ(calls, 0);
}

// A mouse press on the header alone toggles the popup open.
TEST(DropdownTest, HeaderPressTogglesAndIsTaken) {
    Rig rig;
    auto* dd = rig.make({"a"});
    test::press_mouse(dd->header());
    EXPECT_TRUE(dd->is_open());
}

// ---- keyword chips ----

struct Chips {
    std::vector<QStringList> calls;
    // Created without a parent and deleted in ~Chips, before calls is destroyed.
    KeywordChipsWidget* w = new KeywordChipsWidget(64, [this](const QStringList& k) { calls.push_back(k); });
    ~Chips() { delete w; }
};

// Enter splits on commas and trims each part. "kafe" is dropped as a folded duplicate of "Kafe",
// the first spelling is kept and the entry is cleared.
TEST(KeywordChipsTest, EntryCommasAddPartsOnceAndLeaveTheRest) {
    Chips c;
    c.w->entry()->setText("Kafe, kafe ,  restoran");
    test::press_key(c.w->entry(), Qt::Key_Return);
    EXPECT_EQ(c.w->get_keywords(), QStringList({"Kafe", "restoran"}));
    EXPECT_TRUE(c.w->entry()->text().isEmpty());
    // Typing "a, b": "a" becomes a chip as the comma is typed, " b" stays in the entry.
    test::type_text(c.w->entry(), "a,");
    EXPECT_EQ(c.w->get_keywords(), QStringList({"Kafe", "restoran", "a"}));
    EXPECT_TRUE(c.w->entry()->text().isEmpty());
    test::type_text(c.w->entry(), " b");
    EXPECT_EQ(c.w->entry()->text(), " b");
    EXPECT_EQ(c.w->get_keywords().size(), 3);
}

// Text made only of commas yields no keyword, so Enter leaves the entry as it is and reports
// nothing.
TEST(KeywordChipsTest, CommasOnlyStayInTheEntry) {
    Chips c;
    test::type_text(c.w->entry(), ",,");
    EXPECT_EQ(c.w->entry()->text(), ",,");
    EXPECT_TRUE(c.w->get_keywords().isEmpty());
    test::press_key(c.w->entry(), Qt::Key_Return);
    EXPECT_EQ(c.w->entry()->text(), ",,");
    EXPECT_TRUE(c.calls.empty());
}

// Backspace removes the last chip and reports only when the entry is empty. Otherwise it just
// edits the text.
TEST(KeywordChipsTest, BackspaceOnAnEmptyEntryRemovesTheLastChip) {
    Chips c;
    c.w->set_keywords({"a", "b"});
    c.calls.clear();
    test::press_key(c.w->entry(), Qt::Key_Backspace);
    EXPECT_EQ(c.w->get_keywords(), QStringList({"a"}));
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0], QStringList({"a"}));
    c.w->entry()->setText("x");
    test::press_key(c.w->entry(), Qt::Key_Backspace);
    EXPECT_EQ(c.w->get_keywords(), QStringList({"a"}));
}

// chip_text counts code points, not UTF-16 units, so 16 emoji (32 units) are cut like 16 letters:
// 14 kept plus "…". A chip has a tooltip only when its text was cut.
TEST(KeywordChipsTest, ChipTextsCutAfterFifteenCodePointsWithTheWholeAsTooltip) {
    const QString fifteen = "abcdefghijklmnö";                   // 15 code points
    const QString sixteen = "abcdefghijklmnöp";                  // 16
    const QString emoji = QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀");  // 16 outside the BMP
    EXPECT_EQ(chip_text(fifteen), fifteen);
    EXPECT_EQ(chip_text(sixteen), "abcdefghijklmn…");
    EXPECT_EQ(chip_text(emoji), QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀…"));
    Chips c;
    c.w->set_keywords({fifteen, sixteen});
    const auto labels = c.w->chip_labels();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), fifteen);
    EXPECT_TRUE(labels[0]->toolTip().isEmpty());
    EXPECT_EQ(labels[1]->text(), "abcdefghijklmn…");
    EXPECT_EQ(labels[1]->toolTip(), sixteen);
}

// Duplicates are found by plain case folding, so "istanbul" matches "ISTANBUL" but "İstanbul"
// stays separate. remove needs the exact spelling: "kafe" removes nothing, "Kafe" removes the
// chip.
TEST(KeywordChipsTest, RemovingIsExactAndFoldingHasNoTurkishIRules) {
    Chips c;
    c.w->set_keywords({"Kafe", "kafe", "ISTANBUL", "istanbul", "İstanbul"});
    EXPECT_EQ(c.w->get_keywords(), QStringList({"Kafe", "ISTANBUL", "İstanbul"}));
    c.w->add("kafe");  // already there under folding
    EXPECT_EQ(c.w->get_keywords().size(), 3);
    c.w->remove("kafe");
    EXPECT_EQ(c.w->get_keywords(), QStringList({"Kafe", "ISTANBUL", "İstanbul"}));
    c.w->remove("Kafe");
    EXPECT_EQ(c.w->get_keywords(), QStringList({"ISTANBUL", "İstanbul"}));
}

// Blank entries are dropped and the rest trimmed. The first spelling of a folded duplicate wins,
// and the whole set is reported once.
TEST(KeywordChipsTest, SetKeywordsKeepsTheFirstNonEmptySpelling) {
    Chips c;
    c.w->set_keywords({"  ", "", " Otel ", "OTEL", "pansiyon", "otel"});
    EXPECT_EQ(c.w->get_keywords(), QStringList({"Otel", "pansiyon"}));
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0], QStringList({"Otel", "pansiyon"}));
}

// Pressing a chip's × mark removes it and reports, and clear reports the empty list. With no
// chips, the hint label named KwEmpty is shown.
TEST(KeywordChipsTest, RemoveMarkAndClearReportAndTheEmptyHintShows) {
    Chips c;
    c.w->set_keywords({"a", "b"});
    c.calls.clear();
    const auto marks = c.w->chip_marks();
    ASSERT_EQ(marks.size(), 2);
    test::press_mouse(marks[0]);
    EXPECT_EQ(c.w->get_keywords(), QStringList({"b"}));
    c.w->clear();
    EXPECT_TRUE(c.w->get_keywords().isEmpty());
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_TRUE(c.calls[1].isEmpty());
    EXPECT_TRUE(c.w->chip_labels().isEmpty());
    const auto hints = c.w->findChildren<QLabel*>("KwEmpty");
    bool shown = false;
    for (QLabel* h : hints) shown = shown || (!h->isHidden() && h->text() == "Aşağıya yazıp Enter'a basın");
    EXPECT_TRUE(shown);
}

// An exception from the callback is swallowed, and the keyword is still added.
TEST(KeywordChipsTest, CallbackFailureIsSwallowed) {
    KeywordChipsWidget w(64, [](const QStringList&) { throw std::runtime_error("boom"); });
    EXPECT_NO_THROW(w.add("a"));
    EXPECT_EQ(w.get_keywords(), QStringList({"a"}));
}

// The keyword field and the open manager stay in step both ways: removals from the field appear in
// the manager, and additions or clearing in the manager reach the field.
TEST(KeywordChipsTest, TheBoundManagerFollowsEveryChange) {
    QWidget window;
    auto* w = new KeywordChipsWidget(64, {}, &window);
    w->set_keywords({"a", "b"});
    w->open_modal();
    auto* m = keyword_manager::KeywordManagerModal::open_manager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shown_keywords().size(), 2);
    w->remove("a");
    EXPECT_EQ(m->shown_keywords().size(), 1);
    m->input()->setText("c, d");
    m->add_from_input();
    EXPECT_EQ(w->get_keywords(), QStringList({"b", "c", "d"}));
    m->clear_all();
    EXPECT_TRUE(w->get_keywords().isEmpty());
    delete m;
}

// ---- small widgets ----

TEST(ElideLabelTest, TextIsWholeAndTheTooltipStartsAfterFortyCodePoints) {
    // text() returns the full string, while the displayed QLabel::text() is elided to the widget's
    // width. The tooltip appears only above 40 code points.
    ElideLabel label;
    const QString forty(40, 'x');
    const QString forty_one(41, 'x');
    label.setText(forty);
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.setText(forty_one);
    EXPECT_EQ(label.toolTip(), forty_one);
    label.resize(60, 20);
    label.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(label.text(), forty_one);
    EXPECT_NE(label.QLabel::text(), forty_one);  // shown shortened
    EXPECT_TRUE(label.QLabel::text().endsWith(QChar(0x2026)));
    // The size hint follows the current width, and the Ignored policy lets layouts shrink the
    // label.
    EXPECT_EQ(label.sizeHint().width(), 60);
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
}

// The toast sits 14 px from the top, centred, re-centres when its parent resizes and lets mouse
// events pass through. It hides by itself after the short message, and done() hides it at once
// even after a long one.
TEST(BusyToastTest, HidesByItselfStaysCentredAndLetsClicksThrough) {
    QWidget page;
    page.resize(800, 500);
    page.show();
    BusyToast toast(&page);
    toast.show_msg("Eski kayıtlar hazırlanıyor…", 80);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_TRUE(toast.ring()->is_started());
    EXPECT_EQ(toast.y(), 14);
    EXPECT_EQ(toast.x(), (800 - toast.width()) / 2);
    EXPECT_TRUE(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    page.resize(1200, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(toast.x(), (1200 - toast.width()) / 2);
    EXPECT_EQ(toast.y(), 14);
    EXPECT_TRUE(test::wait_until([&] { return !toast.isVisible(); }, 3000));
    EXPECT_FALSE(toast.ring()->is_started());
    toast.show_msg("x", 20000);
    toast.done();
    EXPECT_FALSE(toast.isVisible());
}

// Only left presses run the callbacks: the right press on the label is ignored. The mark's text is
// "×".
TEST(SmallLabelsTest, LeftClicksRunTheCallbacks) {
    int x = 0, c = 0;
    XLabel mark([&x] { ++x; });
    ClickLabel label("kafe", [&c] { ++c; });
    test::press_mouse(&mark);
    test::press_mouse(&label, Qt::RightButton);
    test::press_mouse(&label);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(mark.text(), "×");
}

}  // namespace
}  // namespace qv::scraper_widgets
