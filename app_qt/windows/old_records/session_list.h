#pragma once
// The list area of the past-sessions window: a flat model of session records, one delegate painting every
// row (checkbox, title and meta line, status badge, record count, action buttons), the list view that
// remembers the pointer for the hot buttons, and the column-title header.
#include <QAbstractListModel>
#include <QListView>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/json_meta.h"
#include "app_qt/windows/old_records/session_rules.h"

namespace qv::old_records {

// What the list asks of the window that owns it.
class SessionListOwner {
public:
    virtual ~SessionListOwner() = default;
    virtual bool is_checked(std::int64_t session_id) const = 0;
    virtual RowTexts texts(const Json& session) = 0;
    virtual Badge badge(const Json& session) = 0;
    virtual std::int64_t count(std::int64_t session_id) = 0;
    virtual RowActions actions(const Json& session) = 0;
    virtual void toggle(std::int64_t session_id) = 0;
    virtual void do_resume(const Json& session) = 0;
    virtual void do_load_edit(const Json& session) = 0;
    // The overflow menu of a session, anchored at its more button (viewport coordinates).
    virtual void open_more_menu(const Json& session, const QRect& button) = 0;
};

class SessionModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SessionModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void set_rows(std::vector<Json> rows);
    // The session record of a row, or none.
    const Json* session_at(int row) const;

private:
    std::vector<Json> rows_;
};

class SessionListView;

class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RowDelegate(SessionListOwner& owner, SessionListView* view);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    enum class Hit { resume, edit, more, row };
    // What a point of the viewport hits on the row (buttons enlarged by 2 px); none without a session.
    std::optional<Hit> hit(const QModelIndex& index, const QPoint& point) const;
    std::vector<std::pair<ButtonKind, QRect>> row_buttons(const QRect& rect, const Json& session) const;

private:
    SessionListOwner& owner_;
    SessionListView* view_;
};

class SessionListView : public QListView {
    Q_OBJECT
public:
    explicit SessionListView(SessionListOwner& owner, QWidget* parent = nullptr);
    // The pointer over the viewport, or none while it is outside.
    std::optional<QPoint> mouse_pos() const { return mouse_; }
    RowDelegate* row_delegate() const { return delegate_; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString style() const;
    SessionListOwner& owner_;
    RowDelegate* delegate_;
    std::optional<QPoint> mouse_;
};

// The column titles above the list.
class SessionHeader : public QWidget {
    Q_OBJECT
public:
    SessionHeader();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_, status_, count_, action_;
};

}  // namespace qv::old_records

