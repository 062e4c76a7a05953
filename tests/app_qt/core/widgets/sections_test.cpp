/*
 * Tests CollapsibleSection's remembered open state, its animation, its keyboard and mouse handling
 * and its summary line, plus the number and time editors. The open state lives in a JSON object at
 * ui_state_path(), keyed by the section's key. When the file holds a value for the key, it wins
 * over the constructor argument, and reading it never writes. A change rewrites the file and keeps
 * the other members. Tests share that file, so each one removes or rewrites it before relying on
 * its contents.
 */
#include "app_qt/core/widgets/sections.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/common/paths.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/labels.h"
#include "support/temp_dir.h"
#include "app_qt/support/events.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

namespace fs = std::filesystem;

std::string file_text() { return fs::exists(ui_state_path()) ? test::read_file(ui_state_path()) : "<none>"; }

// A value under the key counts by its truth, so 1 opens and an empty string closes. A file that is
// not an object, cannot be parsed, is empty or is missing falls back to the argument. Construction
// never starts the animation.
TEST(SectionStateTest, FileWinsOverTheArgumentWithoutWriting) {
    struct Case {
        const char* content;  // nullptr: no file
        bool argument;
        bool expanded;
    };
    const Case cases[] = {
        {R"({"sec": false})", true, false},
        {R"({"sec": true})", false, true},
        {R"({"sec": 1, "x": 0})", false, true},  // the value's truth decides
        {R"({"sec": ""})", true, false},
        {R"({"other": false})", true, true},
        {"[]", true, true},
        {"{\"sec\": fal", false, false},
        {"", true, true},
        {nullptr, false, false},
    };
    for (const Case& k : cases) {
        fs::remove(ui_state_path());
        if (k.content) test::write_file(ui_state_path(), k.content);
        const std::string before = file_text();
        CollapsibleSection section(QStringLiteral("T"), {}, {}, QStringLiteral("sec"), k.argument);
        EXPECT_EQ(section.is_expanded(), k.expanded) << (k.content ? k.content : "none");
        EXPECT_EQ(section.body()->isHidden(), !k.expanded);
        EXPECT_EQ(file_text(), before);
        EXPECT_EQ(section.animation()->state(), QAbstractAnimation::Stopped);
    }
}

// Whatever the damage, the first toggle overwrites the whole file with just this key, and nothing
// of the old content is kept.
TEST(SectionStateTest, DamagedContentIsReplacedAtTheNextChange) {
    for (const char* damaged : {"[]", "{broken", "\xff\xfe", "null", "42"}) {
        test::write_file(ui_state_path(), damaged);
        CollapsibleSection section(QStringLiteral("T"), {}, {}, QStringLiteral("scraper.settings"), false);
        EXPECT_FALSE(section.is_expanded());
        auto toggled = test::spy(&section, &CollapsibleSection::toggled);
        section.toggle();
        EXPECT_EQ(toggled->count(), 1);
        EXPECT_EQ(file_text(), R"({"scraper.settings": true})") << damaged;
    }
}

// A section without a key, whether the key is omitted or passed as std::nullopt, neither creates
// nor rewrites the file.
TEST(SectionStateTest, SectionWithoutKeyNeverTouchesTheFile) {
    CollapsibleSection loose(QStringLiteral("T"));
    loose.toggle();
    loose.toggle();
    EXPECT_FALSE(fs::exists(ui_state_path()));

    test::write_file(ui_state_path(), R"({"a": false})");
    CollapsibleSection other(QStringLiteral("T"), {}, {}, std::nullopt, true);
    EXPECT_TRUE(other.is_expanded());
    other.set_expanded(false);
    EXPECT_EQ(file_text(), R"({"a": false})");
}

// Setting the current state again is silent. Several sections writing to the same file must leave
// exactly the golden file's text, so the member order, spacing and handling of non-ASCII keys must
// stay as they are. The spy watches only section a, hence one signal.
TEST(SectionStateTest, WritesTheExactTextKeepingOtherMembers) {
    test::write_file(ui_state_path(), R"({"other":"kept","scraper.keywords":true})");
    CollapsibleSection a(QStringLiteral("A"), {}, {}, QStringLiteral("scraper.keywords"));
    CollapsibleSection b(QStringLiteral("B"), {}, {}, QStringLiteral("email.delay"), false);
    CollapsibleSection c(QString::fromUtf8("Ö"), {}, {}, QString::fromUtf8("özel.bölüm"));
    auto toggled = test::spy(&a, &CollapsibleSection::toggled);
    a.set_expanded(true);  // no change: no write, no signal
    EXPECT_EQ(file_text(), R"({"other":"kept","scraper.keywords":true})");
    EXPECT_EQ(toggled->count(), 0);
    a.set_expanded(false);
    b.set_expanded(true);
    c.toggle();
    EXPECT_EQ(toggled->count(), 1);
    EXPECT_EQ(file_text(), test::read_file(test::source_dir() / "app_qt" / "golden" / "ui_sections.json"));

    fs::remove(ui_state_path());
    // persist is static and shared by every section, so it is turned back on before the check to
    // keep later tests writing.
    CollapsibleSection::persist = false;
    b.toggle();
    CollapsibleSection::persist = true;
    EXPECT_FALSE(fs::exists(ui_state_path()));
}

// A second toggle while the first animation runs must leave the state equal to the start, both in
// is_expanded and in the file. Once the animation stops, the body's visibility matches that state.
// An opened body has its height limit restored, and the summary timer runs only while the section
// is closed.
TEST(SectionTest, TwoTogglesInsideTheAnimationEndInTheSecondState) {
    for (bool start_open : {true, false}) {
        fs::remove(ui_state_path());
        CollapsibleSection section(QStringLiteral("T"), {}, {}, QStringLiteral("k"), start_open);
        section.body_layout->addWidget(lab(QStringLiteral("content")));
        section.show();
        // Only a visible section animates, so the test waits for it to show.
        ASSERT_TRUE(test::wait_until([&] { return section.isVisible(); }));
        section.toggle();
        EXPECT_EQ(section.animation()->state(), QAbstractAnimation::Running);
        section.toggle();
        EXPECT_EQ(section.is_expanded(), start_open);
        EXPECT_EQ(file_text(), start_open ? R"({"k": true})" : R"({"k": false})");
        ASSERT_TRUE(test::wait_until([&] { return section.animation()->state() == QAbstractAnimation::Stopped; }));
        EXPECT_EQ(section.body()->isHidden(), !start_open);
        if (start_open) {
            EXPECT_EQ(section.body()->maximumHeight(), 16777215);  // content may grow after opening
        }
        EXPECT_EQ(section.summary_timer().isActive(), !start_open);
    }
}

// Opening a hidden section skips the animation. The body shows with no height limit, the chevron
// points down, and the summary hides with its timer stopped.
TEST(SectionTest, HiddenSectionChangesAtOnce) {
    CollapsibleSection section(QStringLiteral("T"), {}, {}, std::nullopt, false);
    section.set_expanded(true);
    EXPECT_EQ(section.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_FALSE(section.body()->isHidden());
    EXPECT_EQ(section.body()->maximumHeight(), 16777215);
    EXPECT_EQ(section.chevron()->icon().name(), QStringLiteral("CHEVRON_DOWN_MED"));
    EXPECT_TRUE(section.summary_label()->isHidden());
    EXPECT_FALSE(section.summary_timer().isActive());
}

// Space, Return and Enter toggle once, while auto-repeated presses and other keys do nothing. The
// header takes focus only through Tab, and only a left mouse press toggles.
TEST(SectionTest, KeysToggleOnceAndOnlyTheRightOnes) {
    struct Case {
        Qt::Key key;
        bool repeat;
        int toggles;
    };
    const Case cases[] = {
        {Qt::Key_Space, false, 1}, {Qt::Key_Space, true, 0},  {Qt::Key_Return, false, 1},
        {Qt::Key_Enter, false, 1}, {Qt::Key_Return, true, 0}, {Qt::Key_A, false, 0},
    };
    for (const Case& k : cases) {
        CollapsibleSection section(QStringLiteral("T"));
        auto toggled = test::spy(&section, &CollapsibleSection::toggled);
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, QString(), k.repeat);
        QApplication::sendEvent(section.header(), &press);
        EXPECT_EQ(toggled->count(), k.toggles) << k.key << " repeat " << k.repeat;
    }
    CollapsibleSection section(QStringLiteral("T"));
    EXPECT_EQ(section.header()->focusPolicy(), Qt::TabFocus);
    auto toggled = test::spy(&section, &CollapsibleSection::toggled);
    test::press_mouse(section.header(), Qt::RightButton);
    EXPECT_EQ(toggled->count(), 0);
    test::press_mouse(section.header(), Qt::LeftButton);
    EXPECT_EQ(toggled->count(), 1);
}

// refresh_summary calls the summary function. An exception, an empty result or no function at all
// leaves the text and tooltip empty. The tooltip holds the full text, while the label elides text
// too long for its 260-pixel width. The 100-character threshold only separates the long case from
// the short ones.
TEST(SectionTest, SummaryIsElidedAndFailuresShowNothing) {
    const QString long_text(300, u'x');
    struct Case {
        CollapsibleSection::SummaryFn fn;
        QString tip;
    };
    const Case cases[] = {
        {[] { return QStringLiteral("3 kelime"); }, QStringLiteral("3 kelime")},
        {[]() -> QString { throw std::runtime_error("boom"); }, QString()},
        {[] { return QString(); }, QString()},
        {[&] { return long_text; }, long_text},
        {{}, QString()},
    };
    for (const Case& k : cases) {
        CollapsibleSection section(QStringLiteral("T"), "INFO", k.fn, std::nullopt, false);
        section.resize(260, 40);
        section.show();
        ASSERT_TRUE(test::wait_until([&] { return section.isVisible(); }));
        section.refresh_summary();
        const QString shown = section.summary_label()->text();
        EXPECT_EQ(section.summary_label()->toolTip(), k.tip);
        if (k.tip.size() > 100) {
            // The elided text ends with the ellipsis character and is shorter than the full text.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_LT(shown.size(), k.tip.size());
        } else {
            EXPECT_EQ(shown, k.tip);
        }
    }
}

// num_spin clamps the start value into range, so 50 becomes 10 and 0 becomes 10. Stepping stops at
// the maximum, so 4 plus 3 gives 5. The editor is fixed at 96 wide by default, and a fifth
// argument of 0 leaves its width free. time_edit shows hours and minutes padded to two digits at
// 90 wide.
TEST(EditorTest, NumberEditorsKeepTheirRanges) {
    struct Case {
        int lo, hi, val, step;
        int shown;
        int after_up;
    };
    const Case cases[] = {
        {0, 100, 5, 1, 5, 6}, {1, 10, 50, 1, 10, 10}, {10, 60, 0, 5, 10, 15}, {-5, 5, 4, 3, 4, 5},
    };
    for (const Case& k : cases) {
        std::unique_ptr<QSpinBox> spin(num_spin(k.lo, k.hi, k.val, k.step));
        EXPECT_EQ(spin->value(), k.shown);
        EXPECT_EQ(spin->minimum(), k.lo);
        EXPECT_EQ(spin->maximum(), k.hi);
        spin->stepUp();
        EXPECT_EQ(spin->value(), k.after_up);
        EXPECT_EQ(spin->width(), 96);
    }
    std::unique_ptr<QSpinBox> natural(num_spin(0, 10, 1, 1, 0));
    EXPECT_EQ(natural->minimumWidth(), 0);
    EXPECT_EQ(natural->maximumWidth(), QWIDGETSIZE_MAX);

    std::unique_ptr<QTimeEdit> time(time_edit(9, 5));
    EXPECT_EQ(time->text(), QStringLiteral("09:05"));
    EXPECT_EQ(time->width(), 90);
    EXPECT_TRUE(spin_qss(QStringLiteral("QTimeEdit")).startsWith(QStringLiteral("QTimeEdit{")));
}

// Relative luminance of a colour, with each channel linearised from sRGB first. contrast divides
// the lighter luminance plus 0.05 by the darker plus 0.05.
double luminance(const QColor& col) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(col.redF()) + 0.7152 * channel(col.greenF()) + 0.0722 * channel(col.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// In both palettes, the selected text colour against the blended selection colour must reach a
// contrast of at least 4.5.
TEST(EditorTest, SelectedNumberStaysReadableInBothModes) {
    for (bool dark : {false, true}) {
        apply_palette(dark);
        std::unique_ptr<QSpinBox> spin(num_spin(0, 100, 25));
        spin->ensurePolished();
        const QPalette pal = spin->palette();
        // The selection colour is translucent: what shows is it laid over the field.
        const QColor over = pal.color(QPalette::Highlight), field(c("input"));
        const double a = over.alphaF();
        const QColor shown = QColor::fromRgbF(over.redF() * a + field.redF() * (1 - a),
                                              over.greenF() * a + field.greenF() * (1 - a),
                                              over.blueF() * a + field.blueF() * (1 - a));
        EXPECT_GE(contrast(pal.color(QPalette::HighlightedText), shown), 4.5) << (dark ? "dark" : "light");
    }
    apply_palette(false);
}

}  // namespace
}  // namespace qv::ui_kit
