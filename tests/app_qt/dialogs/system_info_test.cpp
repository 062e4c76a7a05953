/*
 * Tests the system information dialog that recommends how many concurrent searches to run and lets
 * the user pick another number. machine builds the facts from get_system_info with a fixed probe,
 * so cores and memory are exact. The dialog takes those facts, an optional earlier choice and an
 * apply callback; layout_text splits a worker count into browsers times pages unless the fallback
 * engine is in use. The apply buttons report a number, or nullopt, through the callback exactly
 * once, and Escape calls nothing.
 */
#include "app_qt/dialogs/system_info.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <vector>

#include "app/system_detector/system_detector.h"

namespace qv::system_info {
namespace {

namespace sd = qv::system_detector;

constexpr std::uint64_t GIB = 1024ULL * 1024 * 1024;

Json machine(int cpus, std::uint64_t ram_gib, std::string_view engine = sd::ENGINE_CURRENT) {
    // The probe reports the given cores, the given total memory and half of it as available: 16
    // GiB total gives the "8.0 GB" shown as available.
    const sd::MachineProbe probe = [=] { return sd::MachineFigures{cpus, ram_gib * GIB, ram_gib * GIB / 2}; };
    return sd::get_system_info(probe, engine);
}

// Records how many times the dialog called back and the last value it passed, so a test can tell a
// number from nullopt.
struct Applied {
    int calls = 0;
    std::optional<int> value;
    SystemInfoModal::ApplyFn fn() {
        // The callback captures this, so each block declares its Applied before the dialog that
        // holds the callback.
        return [this](std::optional<int> v) {
            ++calls;
            value = v;
        };
    }
};

TEST(SystemInfoTest, LayoutTextsByWorkerCount) {
    // Products may exceed the count: 1 and 2 use one page per browser, 3 becomes 2×2, 7 becomes
    // 4×2, 8 becomes 2×4 and 12 becomes 3×4; with the fallback engine the text is empty.
    const std::pair<int, const char*> cases[] = {
        {1, " (1 tarayıcı × 1 sayfa)"}, {2, " (2 tarayıcı × 1 sayfa)"}, {3, " (2 tarayıcı × 2 sayfa)"},
        {7, " (4 tarayıcı × 2 sayfa)"}, {8, " (2 tarayıcı × 4 sayfa)"}, {12, " (3 tarayıcı × 4 sayfa)"},
    };
    for (const auto& [w, text] : cases) {
        EXPECT_EQ(layout_text(w, false), QString::fromUtf8(text)) << w;
        EXPECT_EQ(layout_text(w, true), QString()) << w;
    }
}

TEST(SystemInfoTest, EightCoresSixteenGigabytesRecommendFourInTwoBrowsersOfTwoPages) {
    SystemInfoModal dialog(nullptr, machine(8, 16), std::nullopt, {});
    EXPECT_EQ(dialog.recommended(), 4);
    EXPECT_EQ(dialog.recommendation_label()->text(), "4 eşzamanlı arama  ·  Orta (4 çekirdek, 8 GB)");
    EXPECT_EQ(dialog.modes_label()->text(),
              "Hızlı Mod: 4 eşzamanlı arama (2 tarayıcı × 2 sayfa)   ·   Tam Veri: 4 eşzamanlı arama (2 tarayıcı × "
              "2 sayfa)");
    // When the current engine is in use, fallback_note is null rather than a hidden label.
    EXPECT_EQ(dialog.fallback_note(), nullptr);
    EXPECT_EQ(dialog.slider()->value(), 4);
    EXPECT_EQ(dialog.slider()->minimum(), 1);
    EXPECT_EQ(dialog.slider()->maximum(), 12);
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    // Cores show as a bare number, and memory in GB with one decimal.
    EXPECT_TRUE(texts.contains("8")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("16.0 GB"));
    EXPECT_TRUE(texts.contains("8.0 GB"));
}

TEST(SystemInfoTest, FallbackEngineShowsTheNoteAndNoLayouts) {
    SystemInfoModal dialog(nullptr, machine(8, 16, sd::ENGINE_FALLBACK), std::nullopt, {});
    ASSERT_NE(dialog.fallback_note(), nullptr);
    EXPECT_TRUE(dialog.fallback_note()->text().startsWith("Bu bilgisayarda önceki tarama bileşeni"));
    // With the fallback engine, no line mentions browsers, neither the modes summary nor the
    // selection line.
    EXPECT_FALSE(dialog.modes_label()->text().contains("tarayıcı"));
    EXPECT_FALSE(dialog.selection_label()->text().contains("tarayıcı"));
}

TEST(SystemInfoTest, MissingFactsTakeTheirDefaults) {
    // An empty facts object still yields a recommendation of 4 and a slider running up to 12.
    SystemInfoModal dialog(nullptr, Json::object(), std::nullopt, {});
    EXPECT_EQ(dialog.recommended(), 4);
    EXPECT_EQ(dialog.slider()->maximum(), 12);
    EXPECT_EQ(dialog.slider()->value(), 4);
}

TEST(SystemInfoTest, SelectionLineShowsNoRemarkUntilTheFirstMoveThenTonesByTheRecommendation) {
    // A saved choice of 9 starts in plain ink with no remark, even though it is above the
    // recommendation; remarks appear only after the slider moves.
    SystemInfoModal dialog(nullptr, machine(8, 16), 9, {});
    EXPECT_EQ(dialog.slider()->value(), 9);
    EXPECT_EQ(dialog.selection_label()->text(), "Seçili: 9 eşzamanlı arama (3 tarayıcı × 4 sayfa)");
    EXPECT_EQ(dialog.selection_tone(), "ink");
    struct Step {
        int value;
        const char* text;
        const char* tone;
    };
    // After a move, a value equal to 4 is green with the recommendation remark, one above 4 is
    // amber with the above-recommendation remark, and one below 4 is plain ink with no remark.
    const Step steps[] = {
        {4, "Seçili: 4 eşzamanlı arama (2 tarayıcı × 2 sayfa) otomatik öneri", "green"},
        {10, "Seçili: 10 eşzamanlı arama (3 tarayıcı × 4 sayfa) otomatik önerinin üstünde", "amber"},
        {2, "Seçili: 2 eşzamanlı arama (2 tarayıcı × 1 sayfa)", "ink"},
    };
    for (const Step& s : steps) {
        dialog.slider()->setValue(s.value);
        EXPECT_EQ(dialog.selection_label()->text(), QString::fromUtf8(s.text));
        EXPECT_EQ(dialog.selection_tone(), s.tone);
    }
    // Values outside the slider's range clamp to its ends, 12 and 1.
    dialog.slider()->setValue(40);
    EXPECT_EQ(dialog.slider()->value(), 12);
    dialog.slider()->setValue(-3);
    EXPECT_EQ(dialog.slider()->value(), 1);
}

TEST(SystemInfoTest, StartingOnTheRecommendationShowsNoRemark) {
    SystemInfoModal dialog(nullptr, machine(8, 16), std::nullopt, {});
    EXPECT_EQ(dialog.selection_label()->text(), "Seçili: 4 eşzamanlı arama (2 tarayıcı × 2 sayfa)");
}

TEST(SystemInfoTest, ApplyButtonsCallOnceAndEscapeNever) {
    {
        Applied applied;
        SystemInfoModal dialog(nullptr, machine(8, 16), std::nullopt, applied.fn());
        dialog.apply_selected();  // on the recommendation: still a number
        EXPECT_EQ(applied.calls, 1);
        EXPECT_EQ(applied.value, 4);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        Applied applied;
        SystemInfoModal dialog(nullptr, machine(8, 16), 9, applied.fn());
        // apply_automatic passes nullopt, meaning no fixed number, even when a saved choice
        // exists.
        dialog.apply_automatic();
        EXPECT_EQ(applied.calls, 1);
        EXPECT_EQ(applied.value, std::nullopt);
    }
    {
        Applied applied;
        SystemInfoModal dialog(nullptr, machine(8, 16), 9, applied.fn());
        dialog.show();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &esc);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(applied.calls, 0);
    }
    {
        SystemInfoModal dialog(nullptr, machine(8, 16), std::nullopt, {});
        dialog.apply_automatic();  // no callback given
        // An empty callback is skipped, and the dialog still accepts.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace qv::system_info
