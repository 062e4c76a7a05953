/*
 * Checks the wheel guard set up by install_wheel_guard. A wheel turn over a value control without
 * focus must leave its value alone and scroll the surrounding panel instead. A focused control
 * still takes the wheel. Panel places each of six control kinds in a scroll area, a table cell or
 * a plain window. A line edit above holds the focus, so the control starts unfocused. The suite is
 * instantiated once per holder.
 */
#include "app_qt/core/wheel_guard.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <functional>
#include <vector>

#include "app_qt/core/widgets/sections.h"
#include "app_qt/support/events.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

// A kind of value control: how to make one and what it holds now, as text.
struct Kind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<QString(QWidget*)> value;
};

// The table is built once on the first call and kept for the rest of the run, so Panel can keep a
// reference to a Kind after the call returns.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"slider",
         [] {
             auto* slider = new QSlider(Qt::Horizontal);
             slider->setRange(0, 30);
             slider->setValue(5);
             return slider;
         },
         [](QWidget* w) { return QString::number(static_cast<QSlider*>(w)->value()); }},
        {"number editor", [] { return num_spin(0, 100, 50); },
         [](QWidget* w) { return QString::number(static_cast<QSpinBox*>(w)->value()); }},
        {"decimal editor",
         [] {
             auto* spin = new QDoubleSpinBox;
             spin->setRange(0, 10);
             spin->setValue(5);
             return spin;
         },
         [](QWidget* w) { return QString::number(static_cast<QDoubleSpinBox*>(w)->value()); }},
        {"time editor", [] { return time_edit(9, 30); },
         [](QWidget* w) { return static_cast<QTimeEdit*>(w)->time().toString(); }},
        {"combo box",
         [] {
             auto* combo = new QComboBox;
             combo->addItems({"bir", "iki", "üç"});
             combo->setCurrentIndex(1);
             return combo;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        // The pointer is over the combo box's own text field here, a child that passes the wheel up.
        {"editable combo box",
         [] {
             auto* combo = new QComboBox;
             combo->setEditable(true);
             combo->addItems({"bir", "iki", "üç"});
             combo->setCurrentIndex(1);
             return combo;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
    };
    return all;
}

enum class Holder { scroll_area, table, plain };

const char* holder_name(Holder holder) {
    switch (holder) {
        case Holder::scroll_area:
            return "scroll area";
        case Holder::table:
            return "table";
        case Holder::plain:
            return "plain dialog";
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return "";
}

// A shown, active window with the control at the top of a panel much taller than its view (a scroll area
// or a table), or alone in a plain window; a text field above holds the focus.
class Panel {
public:
    // The control is made first by kind.make(). It is then handed to a layout or a table cell,
    // which puts it inside window_, so the window deletes it.
    Panel(const Kind& kind, Holder holder) : control(kind.make()), kind_(kind) {
        window_.resize(320, 240);
        auto* layout = new QVBoxLayout(&window_);
        auto* field = new QLineEdit;
        layout->addWidget(field);
        if (holder == Holder::scroll_area) {
            auto* area = new QScrollArea;
            area->setWidgetResizable(true);
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->addWidget(control);
            // 2000 pixels of spacing below the control make the content far taller than the
            // 240-pixel window, so the scroll bar has room to move.
            column->addSpacing(2000);
            area->setWidget(content);
            layout->addWidget(area);
            bar_ = area->verticalScrollBar();
        } else if (holder == Holder::table) {
            // Sixty rows of 36 pixels likewise overflow the view, and the control sits in the
            // first cell.
            auto* table = new QTableWidget(60, 1);
            table->horizontalHeader()->setStretchLastSection(true);
            table->verticalHeader()->setDefaultSectionSize(36);
            table->setCellWidget(0, 0, control);
            layout->addWidget(table);
            bar_ = table->verticalScrollBar();
        } else {
            layout->addWidget(control);
            layout->addStretch(1);
        }
        window_.show();
        window_.activateWindow();
        field->setFocus();
        // The constructor asserts nothing itself. It records whether the window became active with
        // the control shown and the line edit focused, and each test checks ready() first.
        ready_ = test::wait_until([&] { return window_.isActiveWindow() && control->isVisible() && field->hasFocus(); });
    }

    bool ready() const { return ready_; }
    QString value() const { return kind_.value(control); }
    // The plain holder has no scroll bar, so it reports 0 and the scroll checks are skipped for
    // it.
    int scrolled() const { return bar_ ? bar_->value() : 0; }
    bool wheel_over_control(int notches = -1) {
        // Sends the wheel at the centre of the control, mapped to global coordinates, with the
        // given notch count.
        return test::wheel_at(&window_, control->mapToGlobal(control->rect().center()), notches);
    }

    QWidget* control;

private:
    const Kind& kind_;
    QWidget window_;
    QScrollBar* bar_ = nullptr;
    bool ready_ = false;
};

class WheelGuardTest : public ::testing::TestWithParam<Holder> {
protected:
    // Called before every test, so each case runs with the guard in place whatever order the tests
    // run in.
    void SetUp() override { install_wheel_guard(); }
};

TEST_P(WheelGuardTest, AnUnfocusedControlKeepsItsValueAndThePanelScrolls) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        Panel panel(kind, GetParam());
        ASSERT_TRUE(panel.ready());
        const QString before = panel.value();
        panel.wheel_over_control();
        EXPECT_EQ(panel.value(), before);
        EXPECT_FALSE(panel.control->hasFocus()) << "the wheel gave the control the focus";
        if (GetParam() != Holder::plain) {
            EXPECT_GT(panel.scrolled(), 0) << "the panel did not scroll";
        }
        // A click and Tab still reach it.
        EXPECT_EQ(panel.control->focusPolicy() & Qt::StrongFocus, Qt::StrongFocus);
    }
}

TEST_P(WheelGuardTest, AFocusedControlTakesTheWheel) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        Panel panel(kind, GetParam());
        ASSERT_TRUE(panel.ready());
        // TabFocusReason gives the control focus the same way keyboard navigation would.
        panel.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::wait_until([&] { return panel.control->hasFocus(); }));
        const QString before = panel.value();
        EXPECT_TRUE(panel.wheel_over_control());
        // With focus, the wheel must change the value and leave the panel's scroll bar at 0.
        EXPECT_NE(panel.value(), before);
        EXPECT_EQ(panel.scrolled(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, WheelGuardTest,
                         ::testing::Values(Holder::scroll_area, Holder::table, Holder::plain),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                             // GoogleTest parameter names may hold only letters, digits and
                             // underscores, so blanks in the holder names become underscores.
                             std::string name = holder_name(info.param);
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace qv::ui_kit
