#pragma once
// Chips and selectors: removable tags, an editable chip list, a single-choice row of pills, a labelled
// switch and a searchable multi-choice selector that shows its choices as chips.
//
// The selector keeps data keys apart from shown texts: callers read and set keys, which are never
// translated; only the texts may be.
#include <QFrame>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::ui_kit {

class FlowLayout;
class KitCheckBox;
class KitLineEdit;
class PillButton;
class SearchField;
class SwitchButton;
class VButton;

// The key under which chip texts count as duplicates: full Unicode case folding, language-independent.
QString chip_fold(const QString& text);
// The key with which the selector's search compares texts: surrounding white space removed, then folded.
QString search_fold(const QString& text);

// A small rounded tag; removable chips carry a "×" mark that reports the chip's text.
class Chip : public QFrame {
    Q_OBJECT
public:
    explicit Chip(const QString& text, bool removable = true, const QString& color = QStringLiteral("ink"),
                  std::optional<QString> bg = std::nullopt, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The "×" mark, or none when the chip is not removable.
    QLabel* mark() const { return mark_; }

signals:
    void removed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString text_;
    QLabel* mark_ = nullptr;
};

// A chip-shaped button that reports any press.
class AddChip : public QFrame {
    Q_OBJECT
public:
    explicit AddChip(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// An editable list of texts shown as chips, with a text field after them. Enter commits the field; a
// comma or semicolon typed or pasted commits at once.
class ChipInput : public QWidget {
    Q_OBJECT
public:
    explicit ChipInput(const QString& placeholder = {}, QString chip_color = QStringLiteral("ink"),
                       std::optional<QString> chip_bg = std::nullopt, bool allow_dupes = false,
                       QWidget* parent = nullptr);

    QStringList items() const { return items_; }
    void set_items(const QStringList& items, bool emit_ = false);
    bool add(const QString& text);
    void remove(const QString& text);
    void clear();
    KitLineEdit* edit() const { return edit_; }
    // The chips shown now, in order.
    QList<Chip*> chips() const;

signals:
    void changed(const QStringList& items);

private:
    bool is_dupe(const QString& text, const QStringList& among) const;
    void commit();
    void rebuild();

    QStringList items_;
    QString chip_color_;
    std::optional<QString> chip_bg_;
    bool allow_dupes_;
    FlowLayout* flow_;
    KitLineEdit* edit_;
    std::vector<QPointer<Chip>> chips_;
};

// A choice among options shown as a row of checkable pills; exactly one is checked when options exist.
class Segmented : public QWidget {
    Q_OBJECT
public:
    using Options = QList<QPair<QString, QString>>;  // key, text
    explicit Segmented(const Options& options, std::optional<QString> current = std::nullopt,
                       QWidget* parent = nullptr);

    std::optional<QString> current() const { return current_; }
    void set_current(const QString& key, bool emit_ = false);
    PillButton* button(const QString& key) const;

signals:
    void changed(const QString& key);

private:
    std::vector<std::pair<QString, PillButton*>> buttons_;
    std::optional<QString> current_;
};

// A text label beside a switch.
class LabeledSwitch : public QWidget {
    Q_OBJECT
public:
    explicit LabeledSwitch(const QString& text, bool checked = false, QWidget* parent = nullptr);
    bool isChecked() const;
    void setChecked(bool value);
    SwitchButton* switch_button() const { return switch_; }

signals:
    void toggled(bool on);

private:
    SwitchButton* switch_;
};

class MultiPopup;

// A button that opens a searchable panel of check boxes; the choice shows on the button and, when
// several keys may be chosen, as removable chips under it.
class MultiSelect : public QWidget {
    Q_OBJECT
public:
    using Items = QList<QPair<QString, QString>>;  // key, text
    explicit MultiSelect(const QString& placeholder = {}, const QString& search_placeholder = {},
                         bool show_chips = true, QString chip_color = QStringLiteral("brand"), bool single = false,
                         QWidget* parent = nullptr);
    ~MultiSelect() override;

    void set_items(const Items& items, bool keep_selection = true);
    // Each text is its own key.
    void set_items(const QStringList& texts, bool keep_selection = true);
    Items items() const { return items_; }
    QStringList selected() const { return selection_; }
    void set_selected(const QStringList& keys, bool emit_ = false);
    void clear(bool emit_ = true);
    void open_popup();

    VButton* button() const { return button_; }
    // The panel, once it was first opened.
    MultiPopup* popup() const { return popup_.get(); }
    QList<Chip*> chips() const;
    QWidget* chip_area() const { return chip_area_; }
    bool single() const { return single_; }
    const QString& search_placeholder() const { return search_placeholder_; }

signals:
    void selection_changed(const QStringList& keys);

private:
    friend class MultiPopup;
    void toggle(const QString& key, bool on);
    void refresh();
    QString text_of(const QString& key) const;
    bool has_key(const QString& key) const;
    bool popup_visible() const;

    QString placeholder_;
    QString search_placeholder_;
    bool single_;
    Items items_;
    QStringList selection_;
    bool show_chips_;
    QString chip_color_;
    std::unique_ptr<MultiPopup> popup_;
    VButton* button_;
    QWidget* chip_area_;
    FlowLayout* chip_flow_;
    std::vector<QPointer<Chip>> chips_;
};

// The selector's pop-up panel: a search field, "select all" and "clear", a count and the check boxes.
class MultiPopup : public QFrame {
    Q_OBJECT
public:
    explicit MultiPopup(MultiSelect* owner);

    void rebuild();
    void apply_search(const QString& text);
    void select_all();
    void clear_all();
    void update_count();

    SearchField* search() const { return search_; }
    VButton* all_button() const { return all_; }
    VButton* none_button() const { return none_; }
    QLabel* count_label() const { return count_; }
    // The check boxes of the current build, by key.
    const std::vector<std::pair<QString, QPointer<KitCheckBox>>>& boxes() const { return boxes_; }

private:
    friend class MultiSelect;
    MultiSelect* owner_;
    SearchField* search_;
    VButton* all_;
    VButton* none_;
    QLabel* count_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* list_layout_;
    std::vector<std::pair<QString, QPointer<KitCheckBox>>> boxes_;
};

}  // namespace qv::ui_kit
