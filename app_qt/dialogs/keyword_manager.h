#pragma once
// The keyword manager: a larger, non-modal window that lists every keyword of the search form in full and
// edits the form's keyword list live. It keeps no list of its own: additions, deletions and clearing go
// straight to the bound list, and the list tells the open manager to rebuild after each of its changes.
// Only one manager window exists at a time.
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app_qt/core/modal.h"

class QLabel;

namespace qv::keyword_manager {

// What the manager edits: the search form's keyword list (the keyword chips widget implements it).
class KeywordList {
public:
    virtual ~KeywordList() = default;
    // The keywords in order.
    virtual QStringList get_keywords() const = 0;
    // Splits at commas and line breaks, trims, skips empty parts and parts already held (full case
    // folding), appends the rest in order.
    virtual void add(const QString& text) = 0;
    // Removes the entries equal to the keyword.
    virtual void remove(const QString& keyword) = 0;
    // Removes every keyword.
    virtual void clear() = 0;
    // The widget that shows the list: its top-level window parents the manager, and its life bounds
    // the binding.
    virtual QWidget* list_widget() = 0;
};

// Paints a keyword row: soft rounded background, its number, the keyword wrapped in full and a "Sil"
// button; the row under the mouse carries a selectable label over its text instead.
class KeywordRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit KeywordRowDelegate(QListWidget* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The parts of a row inside its item rectangle.
    static QRect row_rect(const QRect& item);
    static QRect button_rect(const QRect& item);
    static QRect text_rect(const QRect& item);

private:
    QListWidget* view_;
};

class KeywordManagerModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // Brings the open manager forward when one is visible (it stays bound to its own list); otherwise
    // creates, shows and activates a new manager bound to `list`, with the focus in its input.
    static KeywordManagerModal* open_for(KeywordList* list);
    // The open manager, or none.
    static KeywordManagerModal* open_manager();
    // For a keyword list after each change of its keywords: rebuilds the open manager when it is bound
    // to that list.
    static void list_changed(const KeywordList* list);

    // The bound list, or none once its widget is gone.
    KeywordList* bound() const;
    // Rebuilds the rows from the bound list; nothing once the window's controls are gone.
    void refresh();

    QLineEdit* input() const { return input_; }
    QLabel* count_label() const { return count_; }
    // The rows: one item per keyword, painted with its number and a "Sil" button.
    QListWidget* list() const { return list_; }
    // The text shown while the list is empty.
    QLabel* empty_label() const { return empty_; }
    // The keywords of the rows, in order.
    QStringList shown_keywords() const;
    // The selectable label over row `index`'s keyword (the one the mouse rests on holds one).
    QLabel* text_label(int index);
    // Row `index`'s "Sil" button in the list's viewport coordinates.
    QRect delete_button_rect(int index) const;
    // Presses "Sil" of row `index`.
    void remove_row(int index);
    // The add button's action: trims the input and strips commas at both ends; adds what is left.
    void add_from_input();
    // "Tümünü Temizle": clears the bound list at once, without a question.
    void clear_all();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeywordManagerModal(KeywordList* list);
    static QPointer<KeywordManagerModal>& open_ref();
    void forget();

    QPointer<QWidget> widget_;
    KeywordList* list_binding_ = nullptr;
    QLineEdit* input_ = nullptr;
    QLabel* count_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QPersistentModelIndex hovered_;
    int pressed_row_ = -1;
};

// The font of the keywords: the interface's families at 15 px with emoji and any script through
// font fallback.
QFont keyword_font();

}  // namespace qv::keyword_manager
