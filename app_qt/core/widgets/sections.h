#pragma once
// Collapsible sections with a per-user memory of which are open, and the themed number and time editors.
#include <QFrame>
#include <QSpinBox>
#include <QTimeEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app_qt/core/named_icon.h"

class QLabel;
class QPropertyAnimation;
class QVBoxLayout;

namespace qv::ui_kit {

class FIcon;
class VButton;

// The clickable header of a section. Focus comes by Tab only; a left press, or Return, Enter or Space
// that is not an automatic repeat, reports a click.
class SecHeader : public QFrame {
    Q_OBJECT
public:
    explicit SecHeader(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The optional button at the right of a section's header.
struct SectionAction {
    NamedIcon icon;
    QString tip;
    std::function<void()> run;
};

// A titled block whose body opens and closes with a short animation. While closed, the header shows a
// one-line summary, re-read every 600 ms. With a key, the open state is remembered per user.
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    // Returns the summary text; a null QString counts as none.
    using SummaryFn = std::function<QString()>;

    CollapsibleSection(const QString& title, NamedIcon icon = {}, SummaryFn summary_fn = {},
                       std::optional<QString> key = std::nullopt, bool expanded = true,
                       std::optional<SectionAction> action = std::nullopt, QWidget* parent = nullptr);

    // While off, no section writes the state file.
    static bool persist;

    bool is_expanded() const { return expanded_; }
    void toggle();
    void set_expanded(bool on, bool animate = true);
    void refresh_summary();

    QVBoxLayout* body_layout = nullptr;

    SecHeader* header() const { return header_; }
    QWidget* body() const { return body_; }
    FIcon* chevron() const { return chevron_; }
    QLabel* summary_label() const { return summary_; }
    VButton* action_button() const { return action_button_; }
    QPropertyAnimation* animation() const { return anim_; }
    const QTimer& summary_timer() const { return timer_; }

signals:
    void toggled(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply_state(bool animate);

    std::optional<QString> key_;
    SummaryFn summary_fn_;
    bool expanded_;
    SecHeader* header_;
    FIcon* chevron_;
    QLabel* title_;
    QLabel* summary_;
    VButton* action_button_ = nullptr;
    QWidget* body_;
    QPropertyAnimation* anim_;
    QTimer timer_;
};

// The state file: section key -> open.
std::filesystem::path ui_state_path();
// The file's object as key -> value; every fault (missing, unreadable, not JSON, not an object) gives
// an empty map.
std::map<std::string, bool> load_ui_state();
// Sets one key in the file, keeping the other members; every fault is ignored.
void save_ui_state(const QString& key, bool open);

// The style sheet of an editor class ("QSpinBox", "QTimeEdit", ...).
QString spin_qss(const QString& class_name);
// A plain integer spin box; width 0 keeps the natural width.
QSpinBox* num_spin(int lo, int hi, int val, int step = 1, int width = 96);
// A plain "HH:mm" time editor.
QTimeEdit* time_edit(int h, int m, int width = 90);
// A row of a label (fixed width when label_w is not 0) and the widget taking the rest.
QWidget* form_row(const QString& label, QWidget* widget, int label_w = 0);

}  // namespace qv::ui_kit
