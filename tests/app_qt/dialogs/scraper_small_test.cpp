/*
 * Tests the small scraper dialogs: parse_count, the count dialog that chooses between an unlimited
 * run and a limited one, and the information modal for a mode. parse_count accepts only ASCII
 * digits with an optional leading plus and surrounding spaces, forming a positive value that fits
 * in int64; anything else gives 500. CountDialog::start sets result_mode and result_count and
 * accepts, while Escape leaves result_mode empty. ModeInfoModal keeps a width of 600 and sizes its
 * height to its content, never below 200.
 */
#include "app_qt/dialogs/scraper_small.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>

namespace qv::scraper_small {
namespace {

TEST(CountParseTest, DigitsWithAnOptionalSignElse500) {
    // Zero, negatives, decimals, separators, exponents, hex, non-ASCII digits, inner spaces and
    // values past 9223372036854775807 all fall back to 500, so a parsed count is always at least
    // 1.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1200", 1200},
        {" 42 ", 42},
        {"+7", 7},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807LL},
        {"", 500},
        {"   ", 500},
        {"abc", 500},
        {"0", 500},
        {"-5", 500},
        {"-0", 500},
        {"+", 500},
        {"12.5", 500},
        {"1_000", 500},
        {"1e3", 500},
        {"0x10", 500},
        {"9223372036854775808", 500},  // overflow
        {"99999999999999999999999", 500},
        {"\u0661\u0662", 500},  // digits of another script
        {"\uFF11\uFF12", 500},  // full-width digits
        {"1 2", 500},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_count(QString::fromUtf8(text)), want) << text;
}

struct CountCase {
    bool limited;
    const char* text;
    const char* mode;
    std::int64_t count;
};

TEST(CountDialogTest, StartReadsTheChoiceAndTheNumber) {
    // The unlimited choice reports 500 whatever is typed; the limited choice reports the parsed
    // number, so bad text there also gives 500.
    const CountCase cases[] = {
        {false, "1200", "unlimited", 500},  // the default choice ignores a typed number
        {true, "", "limited", 500},
        {true, "abc", "limited", 500},
        {true, "0", "limited", 500},
        {true, "-5", "limited", 500},
        {true, "1200", "limited", 1200},
    };
    for (const CountCase& k : cases) {
        SCOPED_TRACE(k.text);
        CountDialog dialog(nullptr);
        // A fresh dialog starts on the unlimited choice with "500" already in the field.
        EXPECT_TRUE(dialog.all_radio()->isChecked());
        EXPECT_EQ(dialog.count_input()->text(), "500");
        if (k.limited) dialog.limited_radio()->setChecked(true);
        dialog.count_input()->setText(QString::fromUtf8(k.text));
        dialog.start();
        ASSERT_TRUE(dialog.result_mode.has_value());
        EXPECT_EQ(*dialog.result_mode, QString::fromUtf8(k.mode));
        EXPECT_EQ(dialog.result_count, k.count);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(CountDialogTest, TypingDoesNotChooseTheLimitAndEscapeLeavesNoMode) {
    CountDialog dialog(nullptr);
    dialog.show();
    // Typing a number does not switch the radio to the limited choice on its own.
    dialog.count_input()->setText("75");
    EXPECT_TRUE(dialog.all_radio()->isChecked());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &esc);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.result_mode.has_value());
    // result_count keeps its default of 500 when the dialog is dismissed.
    EXPECT_EQ(dialog.result_count, 500);
}

TEST(CountDialogTest, FitsItsWidthAndContent) {
    CountDialog dialog(nullptr);
    EXPECT_EQ(dialog.width(), 400);
    EXPECT_GE(dialog.height(), 200);
    EXPECT_EQ(dialog.windowTitle(), "Kaç İşletme Çekilsin?");
}

// Builds four sections, each with lines_each long bullet lines, to make content taller or shorter
// than the starting height passed to the modal.
std::vector<ModeSection> sections(int lines_each) {
    std::vector<ModeSection> out;
    for (const char* heading : {"NELER GELİR", "NELER GELMEZ", "NEDEN HIZLI", "NE ZAMAN"}) {
        QStringList lines;
        for (int i = 0; i < lines_each; ++i)
            lines << QString("• Satır %1: ad, kategori, adres, telefon, web sitesi ve konum bilgisi").arg(i);
        out.push_back({heading, "#3b82f6", lines});
    }
    return out;
}

TEST(ModeInfoTest, HeightFollowsTheContentNotTheStartingHeight) {
    // The last argument is only a starting height: eight lines per section grow the dialog past
    // 560, and one line shrinks it below 900.
    ModeInfoModal tall(nullptr, "Tam Veri", "En kapsamlı mod", sections(8), 560);
    EXPECT_EQ(tall.width(), 600);
    EXPECT_GT(tall.height(), 560);  // grows
    ModeInfoModal small(nullptr, "Hızlı Mod", "kısa", sections(1), 900);
    EXPECT_LT(small.height(), 900);  // shrinks
    EXPECT_GT(small.height(), 200);
    // With no subtitle and no sections, the height stops at the 200 floor, and the equal minimum
    // and maximum fix the height once it is sized.
    ModeInfoModal bare(nullptr, "Boş", {}, {}, 520);
    EXPECT_EQ(bare.height(), 200);  // never below 200
    EXPECT_EQ(bare.minimumHeight(), bare.maximumHeight());
}

TEST(ModeInfoTest, CardsShowHeadingsAndLinesWithSymbolsAsBullets) {
    std::vector<ModeSection> s = {
        {"NE ZAMAN", "#f59e0b", {"✅ Telefon yeterliyse", "Hızlı, eksiksiz liste için."}},
    };
    // Leading emoji are stripped from the title and subtitle, a line that starts with a symbol
    // gets a bullet in its place, and a section's lines are joined with newlines into one label.
    ModeInfoModal dialog(nullptr, "⚡ Hızlı Mod", "🚀 En kısa sürede", s, 470);
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Hızlı Mod"));
    EXPECT_TRUE(texts.contains("En kısa sürede"));
    EXPECT_TRUE(texts.contains("NE ZAMAN"));
    EXPECT_TRUE(texts.contains("• Telefon yeterliyse\nHızlı, eksiksiz liste için."));
}

TEST(ModeInfoTest, UnderstoodCloses) {
    ModeInfoModal dialog(nullptr, "Hızlı Mod", {}, sections(1));
    dialog.show();
    QPushButton* ok = nullptr;
    // The button has no accessor, so it is found by its text.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text().contains("Anladım")) ok = b;
    ASSERT_NE(ok, nullptr);
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace qv::scraper_small
