#pragma once
// The search form's own widgets: the dropdown with tags and a searchable check list, the keyword chips,
// the busy notice and a few small labels. Private to the scraping tab; the kit's MultiSelect and
// ChipInput follow other rules.
//
// Changes are reported through a plain callback given at construction; a failure inside it stays there.
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "app_qt/dialogs/keyword_manager.h"

class QHBoxLayout;

namespace qv::ui_kit {
class FIcon;
class FlowLayout;
class KitCheckBox;
class KitLineEdit;
class KitProgressRing;
}  // namespace qv::ui_kit

namespace qv::scraper_widgets {

// The dropdown search's fold: full case folding, every U+0307 removed, "ı" to "i". So "izmir", "IZMIR"
// and "İzmir" meet, "ığdır" finds "Iğdır" and "igdir" does not (ğ keeps its mark).
QString dropdown_fold(const QString& text);

// A one-line label that shortens its text with "…" to its width and never asks for the text's width;
// text() is the full text, and a text over 40 code points is its own tool tip.
class ElideLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElideLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A "×" that runs its callback on a left click.
class XLabel : public QLabel {
    Q_OBJECT
public:
    explicit XLabel(std::function<void()> on_click, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> on_click_;
};

// A label with a pointing hand that runs its callback on a left click.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    ClickLabel(const QString& text, std::function<void()> on_click, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> on_click_;
};

// Paints a popup row: hover fill, a check box and the elided text. The check state is the row's
// Qt::UserRole data.
class CheckDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int ROW_H = 28;
    static constexpr int CHECK_ROLE = Qt::UserRole;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class MultiSelectDropdown;

// The dropdown's field: a left press toggles the owner's popup; every press is taken here.
class DDHeader : public QFrame {
    Q_OBJECT
public:
    explicit DDHeader(MultiSelectDropdown* owner);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<MultiSelectDropdown> owner_;
};

// The dropdown's popup window: search box, optional select-all box and the check list.
class DropdownPopup : public QFrame {
    Q_OBJECT
public:
    explicit DropdownPopup(MultiSelectDropdown* owner);
    ui_kit::KitLineEdit* search() const { return search_; }
    ui_kit::KitCheckBox* select_all_box() const { return all_box_; }
    QListWidget* list() const { return list_; }
    // Hides the rows whose folded text does not contain the folded query; blanks show every row.
    void apply_filter(const QString& query);

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<MultiSelectDropdown> owner_;
    ui_kit::KitLineEdit* search_ = nullptr;
    ui_kit::KitCheckBox* all_box_ = nullptr;
    QListWidget* list_ = nullptr;
    QStringList folded_;
    friend class MultiSelectDropdown;
};

class MultiSelectDropdown : public QWidget {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QStringList&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit MultiSelectDropdown(const QStringList& items = {}, const QString& placeholder = {},
                                 ChangeFn on_change = {}, bool multi = true, int max_tag_show = 2,
                                 int popup_height = 280, bool show_select_all = true, QWidget* parent = nullptr);
    ~MultiSelectDropdown() override;

    // Replaces the entries and empties the selection; an open popup closes (and that reports).
    void set_items(const QStringList& items);
    // The chosen entries in item order.
    QStringList get_selected() const;
    // Keeps only the given values that are entries; reports nothing.
    void set_selected(const QStringList& values);
    void select_all();
    void clear();
    bool is_open() const { return open_; }
    const QStringList& items() const { return items_; }

    // Opens or closes the popup as a click on the field does.
    void toggle_popup();
    // A click on the popup's row `row` (an index into items).
    void click_row(int row);
    // The select-all box set by the user.
    void set_all_checked(bool on);

    DropdownPopup* popup() const { return popup_; }
    DDHeader* header() const { return header_; }
    // The tag texts shown in the field now (the placeholder when nothing is chosen).
    QStringList tag_texts() const;
    int popup_height() const { return popup_height_; }

    // The popup's height for n entries; its place beside a field, above it when there is no room below.
    static int popup_height_for(int n, bool select_all_box, int popup_height);
    static QRect place_popup(const QRect& field_global, const QSize& size, std::optional<QRect> available);

    // Tests replace the monotonic clock of the 0.3-s guard.
    void set_clock(Clock clock) { clock_ = std::move(clock); }

private:
    friend class DropdownPopup;
    void open_popup();
    void popup_hidden();
    void redraw_tags();
    void restyle();
    void sync_all_box();
    void notify();
    void fill_popup();

    QStringList items_;
    QSet<QString> item_set_;
    QSet<QString> selection_;
    QString placeholder_;
    ChangeFn on_change_;
    bool multi_;
    int max_tag_show_;
    int popup_height_;
    bool show_select_all_;
    bool open_ = false;
    std::optional<std::chrono::steady_clock::time_point> closed_at_;
    Clock clock_;
    DDHeader* header_ = nullptr;
    QWidget* tag_box_ = nullptr;
    QHBoxLayout* tag_layout_ = nullptr;
    ui_kit::FIcon* chevron_ = nullptr;
    DropdownPopup* popup_ = nullptr;
};

// The search keywords as removable chips above an entry line, with a button for the keyword manager.
class KeywordChipsWidget : public QWidget, public keyword_manager::KeywordList {
    Q_OBJECT
public:
    using ChangeFn = std::function<void(const QStringList&)>;
    explicit KeywordChipsWidget(int height = 64, ChangeFn on_change = {}, QWidget* parent = nullptr);

    QStringList get_keywords() const override { return chips_; }
    void add(const QString& text) override;
    void remove(const QString& keyword) override;
    void clear() override;
    QWidget* list_widget() override { return this; }

    // The chips become the de-duplicated list (first non-empty spelling wins).
    void set_keywords(const QStringList& keywords);
    void focus_entry();
    // Opens the keyword manager for this widget; a failure is printed.
    void open_modal();

    ui_kit::KitLineEdit* entry() const { return entry_; }
    QScrollArea* chip_area() const { return area_; }
    // The chip labels shown now, in order (none while the list is empty).
    QList<ClickLabel*> chip_labels() const;
    QList<XLabel*> chip_marks() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void changed();
    void commit_entry();

    QStringList chips_;
    ChangeFn on_change_;
    QScrollArea* area_ = nullptr;
    QWidget* inner_ = nullptr;
    ui_kit::FlowLayout* flow_ = nullptr;
    ui_kit::KitLineEdit* entry_ = nullptr;
    QLabel* empty_ = nullptr;
    QHash<QString, QFrame*> chip_widgets_;  // keyword -> its chip, for the chips shown now
};

// The chip label's text: the keyword up to 15 code points, else its first 14 and "…".
QString chip_text(const QString& keyword);

// A small busy notice inside the tab, centred 14 px below its top; clicks pass through it.
class BusyToast : public QFrame {
    Q_OBJECT
public:
    explicit BusyToast(QWidget* page);
    void show_msg(const QString& text, int timeout_ms = 20000);
    void done();
    QLabel* label() const { return label_; }
    ui_kit::KitProgressRing* ring() const { return ring_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QPointer<QWidget> page_;
    ui_kit::KitProgressRing* ring_ = nullptr;
    QLabel* label_ = nullptr;
    QTimer guard_;
};

}  // namespace qv::scraper_widgets
