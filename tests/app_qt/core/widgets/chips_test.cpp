/*
 * Exercises the chip-style widgets through their public calls and signals. ChipInput turns typed
 * or pasted text into a list of chips with duplicates removed. Segmented is a row of exclusive
 * buttons keyed by string. MultiSelect has a popup of checkboxes, a search box, select-all and
 * clear buttons, and a chip area. Each test builds widgets directly, attaches a signal spy before
 * acting, and then checks the resulting state and how many times the signal fired. The expected
 * counts therefore also record which calls stay silent (set_items, set_selected without its emit
 * flag, clear(false)) and which ones notify.
 */
#include "app_qt/core/widgets/chips.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/support/events.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

using Items = MultiSelect::Items;

// Converts UTF-8 literals into a QStringList, so expected lists holding non-ASCII letters can be
// compared with the widgets' QString values.
QStringList qsl(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out.append(QString::fromUtf8(t));
    return out;
}

// Each case seeds one existing item, tries to add a second text, and requires three things to
// agree: the return value, the signal count and the item count. A rejected add returns false,
// emits nothing and leaves one item.
TEST(ChipInputTest, DuplicatesCompareByFullCaseFolding) {
    struct Case {
        const char* have;
        const char* add;
        bool allow_dupes;
        bool added;
    };
    const Case cases[] = {
        {"Straße", "STRASSE", false, false},   // ß folds to ss
        {"kuaför", "KUAFÖR", false, false},
        {"berber", "  Berber ", false, false},  // stripped before comparing
        {"berber", "Berber", true, true},
        {"istanbul", "İstanbul", false, true},  // İ folds to i + U+0307: a different text
        {"ΣΊΣΥΦΟΣ", "σίσυφος", false, false},   // final sigma folds like sigma
        {"a", " \t ", false, false},            // empty after stripping
    };
    for (const Case& k : cases) {
        // Only the fourth argument, the duplicates flag, varies between cases. With it set, the
        // Berber case expects a second copy that differs only in case to be accepted.
        ChipInput input({}, "ink", std::nullopt, k.allow_dupes);
        input.set_items({QString::fromUtf8(k.have)});
        // Attached after set_items, so only the add call is counted.
        auto changed = test::spy(&input, &ChipInput::changed);
        EXPECT_EQ(input.add(QString::fromUtf8(k.add)), k.added) << k.have << " / " << k.add;
        EXPECT_EQ(changed->count(), k.added ? 1 : 0) << k.add;
        EXPECT_EQ(input.items().size(), k.added ? 2 : 1) << k.add;
    }
}

// A comma typed into the edit commits the text before it as a chip and leaves the remainder,
// leading blank included, in the edit. Return then commits that remainder trimmed, so each commit
// emits once for two signals in total. A paste with several parts separated by semicolons or
// commas commits them all in one change, drops the duplicate KUAFÖR by case folding, and empties
// the edit.
TEST(ChipInputTest, CommasCommitWhileTypingAndPastedPartsEmitOnce) {
    ChipInput input;
    auto changed = test::spy(&input, &ChipInput::changed);
    // The comma arrives while typing, so the first part is committed before the rest of the text
    // is typed.
    test::type_text(input.edit(), QString::fromUtf8("kuaför, berber"));
    EXPECT_EQ(input.items(), qsl({"kuaför"}));
    EXPECT_EQ(input.edit()->text(), QStringLiteral(" berber"));
    test::press_key(input.edit(), Qt::Key_Return);
    EXPECT_EQ(input.items(), qsl({"kuaför", "berber"}));
    EXPECT_EQ(changed->count(), 2);

    ChipInput pasted;
    auto once = test::spy(&pasted, &ChipInput::changed);
    // insert puts the whole string in at once, so all its parts are expected to arrive as a single
    // change.
    pasted.edit()->insert(QString::fromUtf8("kuaför; berber, KUAFÖR"));
    EXPECT_EQ(pasted.items(), qsl({"kuaför", "berber"}));
    EXPECT_EQ(once->count(), 1);
    EXPECT_TRUE(pasted.edit()->text().isEmpty());
    // The chips follow the items in order, and the second chip shows the trimmed text.
    ASSERT_EQ(pasted.chips().size(), 2);
    EXPECT_EQ(pasted.chips()[1]->text(), QStringLiteral("berber"));
}

// set_items trims each text, drops empty ones and keeps only the first of the texts that match by
// case folding, so four inputs become two. remove() compares exactly, not by folding. Removing
// lower-case kuaför therefore finds nothing and emits nothing, because the kept item is Kuaför.
TEST(ChipInputTest, RemoveNeedsTheExactTextAndChipMarksRemove) {
    ChipInput input;
    input.set_items(qsl({" Kuaför ", "kuaför", "", "berber"}));
    EXPECT_EQ(input.items(), qsl({"Kuaför", "berber"}));
    auto changed = test::spy(&input, &ChipInput::changed);
    input.remove(QString::fromUtf8("kuaför"));
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(input.items().size(), 2);

    // A press on a chip's mark removes that chip's text.
    test::press_mouse(input.chips()[0]->mark(), Qt::LeftButton);
    EXPECT_EQ(input.items(), qsl({"berber"}));
    EXPECT_EQ(changed->count(), 1);
    // clear emits once more, and the argument of that last emission is empty.
    input.clear();
    EXPECT_EQ(changed->count(), 2);
    EXPECT_TRUE(std::get<0>(changed->calls.back()).isEmpty());
}

// Segmented starts on its first key when no key is given, and has no current key when built with
// no buttons. set_current with an unknown key changes nothing, even when asked to emit. A user
// click emits every time, even on the button that is already checked. set_current without the flag
// moves the check silently.
TEST(SegmentedTest, OneCheckedButtonAndUnknownKeysIgnored) {
    Segmented seg({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    EXPECT_EQ(seg.current(), QStringLiteral("a"));
    auto changed = test::spy(&seg, &Segmented::changed);
    seg.set_current(QStringLiteral("zz"), true);
    EXPECT_EQ(seg.current(), QStringLiteral("a"));
    EXPECT_EQ(changed->count(), 0);

    // Collects the keys whose buttons are checked, so each check proves that exactly one button
    // stays checked.
    const auto checked = [&] {
        QStringList keys;
        for (const char* k : {"a", "b", "c"}) {
            if (seg.button(QString::fromLatin1(k))->isChecked()) keys.append(QString::fromLatin1(k));
        }
        return keys;
    };
    seg.button(QStringLiteral("c"))->click();
    EXPECT_EQ(checked(), qsl({"c"}));
    seg.button(QStringLiteral("c"))->click();  // again: stays checked, emits again
    EXPECT_EQ(checked(), qsl({"c"}));
    ASSERT_EQ(changed->count(), 2);
    EXPECT_EQ(std::get<0>(changed->calls.at(1)), QStringLiteral("c"));
    seg.set_current(QStringLiteral("b"));
    EXPECT_EQ(checked(), qsl({"b"}));
    EXPECT_EQ(changed->count(), 2);

    Segmented given({{"a", "A"}, {"b", "B"}}, QStringLiteral("b"));
    EXPECT_EQ(given.current(), QStringLiteral("b"));
    Segmented empty({});
    EXPECT_FALSE(empty.current().has_value());
}

// Both the user click (true to false) and the later setChecked(true) are reported, in that order,
// so changes made by code are not silenced.
TEST(LabeledSwitchTest, ReportsEveryChange) {
    LabeledSwitch sw(QStringLiteral("x"), true);
    auto toggled = test::spy(&sw, &LabeledSwitch::toggled);
    EXPECT_TRUE(sw.isChecked());
    sw.switch_button()->click();
    sw.setChecked(true);
    EXPECT_TRUE(sw.isChecked());
    ASSERT_EQ(toggled->count(), 2);
    EXPECT_FALSE(std::get<0>(toggled->calls.at(0)));
    EXPECT_TRUE(std::get<0>(toggled->calls.at(1)));
}

// numbered(n) builds n items with keys k0, k1, … and texts Item 0, Item 1, …. box() searches the
// popup's checkboxes for a key and returns null when none matches. It dereferences popup(), so the
// panel must have been opened first.
class MultiSelectTest : public testing::Test {
protected:
    static Items numbered(int n) {
        Items items;
        for (int i = 0; i < n; ++i) items.append({QStringLiteral("k%1").arg(i), QStringLiteral("Item %1").arg(i)});
        return items;
    }
    static KitCheckBox* box(MultiSelect& ms, const QString& key) {
        for (const auto& [k, b] : ms.popup()->boxes()) {
            if (k == key) return b;
        }
        return nullptr;
    }
};

// Keys identify the selection, while texts are only shown. The button shows the single chosen
// text, shows a count once two are chosen, and falls back to the placeholder given to the
// constructor when nothing is chosen. Replacing the items drops chosen keys that no longer exist
// and emits nothing.
TEST_F(MultiSelectTest, KeysStayApartFromTexts) {
    MultiSelect ms(QStringLiteral("Ülke"));
    ms.set_items(Items{{QString::fromUtf8("Türkiye"), QStringLiteral("Turkey")}, {"de", "Germany"}});
    auto changed = test::spy(&ms, &MultiSelect::selection_changed);
    ms.set_selected({QString::fromUtf8("Türkiye")});
    EXPECT_EQ(ms.button()->text(), QStringLiteral("Turkey"));
    EXPECT_EQ(ms.selected(), qsl({"Türkiye"}));
    ASSERT_EQ(ms.chips().size(), 1);
    EXPECT_EQ(ms.chips()[0]->text(), QStringLiteral("Turkey"));

    ms.set_selected(qsl({"de", "Türkiye"}));
    EXPECT_EQ(ms.button()->text(), QString::fromUtf8("2 seçili"));
    ms.set_items(Items{{"de", "Germany"}});  // the chosen key that vanished is dropped silently
    EXPECT_EQ(ms.selected(), qsl({"de"}));
    EXPECT_EQ(changed->count(), 0);
    // The new list lacks de, so the last chosen key is dropped as well, and the chip area hides.
    ms.set_items(QStringList{"x", "y"}, false);
    EXPECT_TRUE(ms.selected().isEmpty());
    EXPECT_EQ(ms.button()->text(), QString::fromUtf8("Ülke"));
    EXPECT_TRUE(ms.chip_area()->isHidden());
}

// set_selected filters the given keys. It drops unknown keys and repeats, keeps the order of first
// occurrence, and in single mode keeps only the first valid key. It emits only when its second
// argument is true, and then exactly once, even when the selection is unchanged, as the empty case
// shows. Single mode shows no chips.
TEST_F(MultiSelectTest, SetSelectedKeepsValidFirstOccurrences) {
    struct Case {
        bool single;
        QStringList given;
        QStringList kept;
    };
    const Case cases[] = {
        {false, {"k2", "nope", "k0", "k2"}, {"k2", "k0"}},
        {true, {"nope", "k1", "k0"}, {"k1"}},
        {false, {}, {}},
    };
    for (const Case& k : cases) {
        // The fifth argument turns single mode on, and the others stay as shown.
        MultiSelect ms({}, {}, true, "brand", k.single);
        ms.set_items(numbered(3));
        auto changed = test::spy(&ms, &MultiSelect::selection_changed);
        ms.set_selected(k.given);
        EXPECT_EQ(ms.selected(), k.kept);
        EXPECT_EQ(changed->count(), 0);
        ms.set_selected(k.given, true);
        EXPECT_EQ(changed->count(), 1);
        EXPECT_EQ(ms.chips().size(), k.single ? 0 : k.kept.size());
    }
}

// The expected heights are 176 for 2 items, 400 for 10 and 420 for 11. They stay at 420 for 20
// items, so growth stops past 11 items while the box count still matches every item. With no
// items, open_popup creates no panel at all.
TEST_F(MultiSelectTest, PanelHeightFollowsItemCount) {
    const std::pair<int, int> cases[] = {{2, 176}, {10, 400}, {11, 420}, {20, 420}};
    for (const auto& [n, height] : cases) {
        MultiSelect ms;
        ms.set_items(numbered(n));
        // The button is 200 wide, narrower than the expected 280, so the panel width does not
        // follow the button here.
        ms.button()->resize(200, 32);
        ms.open_popup();
        ASSERT_NE(ms.popup(), nullptr);
        EXPECT_EQ(ms.popup()->height(), height) << n;
        EXPECT_EQ(ms.popup()->width(), 280) << n;
        EXPECT_EQ(ms.popup()->boxes().size(), static_cast<size_t>(n));
        ms.popup()->hide();
    }
    MultiSelect none;
    none.open_popup();
    EXPECT_EQ(none.popup(), nullptr);
}

// The search trims its text and matches case-folded item texts, which is why straße finds STRASSE.
// Select all checks only the boxes the search leaves visible and appends their keys after the ones
// already chosen. Clear unchecks every box.
TEST_F(MultiSelectTest, SelectAllTakesVisibleBoxesAndClearTakesAll) {
    MultiSelect ms;
    ms.set_items(Items{{"1", "İzmir"}, {"2", "Ankara"}, {"3", "izmit"}, {"4", "STRASSE"}, {"5", "Bursa"}});
    ms.open_popup();
    MultiPopup* popup = ms.popup();
    auto changed = test::spy(&ms, &MultiSelect::selection_changed);

    popup->search()->setText(QStringLiteral("  iz "));
    const auto visible = [&] {
        QStringList keys;
        for (const auto& [k, b] : popup->boxes()) {
            if (!b->isHidden()) keys.append(k);
        }
        return keys;
    };
    EXPECT_EQ(visible(), qsl({"3"}));  // "İzmir" folds to i + U+0307 + "zmir"
    popup->search()->setText(QString::fromUtf8("straße"));
    EXPECT_EQ(visible(), qsl({"4"}));
    popup->search()->setText(QStringLiteral("r"));
    EXPECT_EQ(visible(), qsl({"1", "2", "4", "5"}));

    // Checking a box directly counts as a selection, and the spy is cleared afterwards so that
    // only the select-all signals are counted.
    box(ms, "2")->setChecked(true);
    changed->clear();
    popup->all_button()->click();
    // Key 2 comes first because it was chosen before, and the rest follow in item order. Key 3
    // stays out because the search for r hides izmit.
    EXPECT_EQ(ms.selected(), qsl({"2", "1", "4", "5"}));
    EXPECT_EQ(changed->count(), 3);  // one signal per box that was switched on
    // The count label shows how many are chosen, and after clearing it is empty rather than
    // showing zero.
    EXPECT_EQ(popup->count_label()->text(), QString::fromUtf8("4 seçili"));
    EXPECT_EQ(ms.chips().size(), 4);

    popup->search()->setText(QStringLiteral("bur"));
    popup->none_button()->click();  // also clears boxes hidden by the search
    EXPECT_TRUE(ms.selected().isEmpty());
    EXPECT_TRUE(popup->count_label()->text().isEmpty());
    EXPECT_TRUE(ms.chip_area()->isHidden());
}

// In single mode, checking another box replaces the earlier choice. This gives one signal,
// unchecks the old box, closes the panel, shows no chips, and makes the button show the chosen
// item's text.
TEST_F(MultiSelectTest, SingleModeSwapsTheCheckAndClosesThePanel) {
    MultiSelect ms({}, {}, true, "brand", true);
    ms.set_items(numbered(3));
    ms.set_selected({"k0"});
    ms.open_popup();
    ASSERT_TRUE(ms.popup()->isVisible());
    auto changed = test::spy(&ms, &MultiSelect::selection_changed);
    box(ms, "k2")->setChecked(true);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(ms.selected(), qsl({"k2"}));
    EXPECT_FALSE(box(ms, "k0")->isChecked());
    EXPECT_FALSE(ms.popup()->isVisible());
    EXPECT_TRUE(ms.chips().isEmpty());
    EXPECT_EQ(ms.button()->text(), QStringLiteral("Item 2"));
}

// Pressing a chip's mark removes that key, unchecks its box in the open panel, and emits once.
// clear(false) is expected to emit nothing.
TEST_F(MultiSelectTest, RemovingAChipUnchecksItsBox) {
    MultiSelect ms;
    ms.set_items(numbered(3));
    ms.set_selected({"k1", "k2"});
    ms.open_popup();
    auto changed = test::spy(&ms, &MultiSelect::selection_changed);
    test::press_mouse(ms.chips()[0]->mark(), Qt::LeftButton);
    EXPECT_EQ(ms.selected(), qsl({"k2"}));
    EXPECT_EQ(changed->count(), 1);
    EXPECT_FALSE(box(ms, "k1")->isChecked());
    EXPECT_TRUE(box(ms, "k2")->isChecked());
    ms.clear(false);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_TRUE(box(ms, "k2")->isChecked());  // clear leaves an open panel as it is
    // Runs queued events while the widget still exists.
    test::drain_events();
}

}  // namespace
}  // namespace qv::ui_kit
