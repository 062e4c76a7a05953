#pragma once
// Frameless windows that still move, resize and offer the system buttons, with a title bar of our own.
//
// The window gets the frameless hint; a TitleBarBase child lies over its top edge and moves the window when
// its empty area is dragged (the window system's move, or a manual drag where that is refused, as without a
// window manager); a double click maximises a resizable window (filling the screen by hand where the window
// system leaves the geometry as it was). FramelessHelper resizes the window by its
// edges. The switch `frameless_ok()` decides at run time whether windows use all this or the system frame.
#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

namespace qv::ui_kit {

// True unless the system title bar was chosen (QV_SYSTEM_TITLEBAR=1 in the environment, or the setter).
bool frameless_ok();
void set_frameless_ok(bool ok);

// Which edges a point lies on: a combination of Qt::Edge, empty inside.
Qt::Edges edges_at(const QSize& size, const QPoint& pos, int border = 6);

// A system button: minimise, maximise (or restore) or close, painted per state.
class SysButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { Min, Max, Close };
    explicit SysButton(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }

    void setNormalColor(const QColor& c) { normal_ = c; update(); }
    void setHoverColor(const QColor& c) { hover_ = c; update(); }
    void setPressedColor(const QColor& c) { pressed_ = c; update(); }
    void setHoverBackgroundColor(const QColor& c) { hover_bg_ = c; update(); }
    void setPressedBackgroundColor(const QColor& c) { pressed_bg_ = c; update(); }
    // The glyph and background colours for the current state.
    QColor glyph_color() const;
    QColor background_color() const;
    bool hovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind kind_;
    bool hovered_ = false;
    QColor normal_{0, 0, 0}, hover_{0, 0, 0}, pressed_{0, 0, 0};
    QColor hover_bg_{0, 0, 0, 26}, pressed_bg_{0, 0, 0, 51};
};

// The title bar base: a horizontal layout ending in the three system buttons.
class TitleBarBase : public QWidget {
    Q_OBJECT
public:
    explicit TitleBarBase(QWidget* window);
    QHBoxLayout* hBoxLayout = nullptr;
    SysButton* minBtn = nullptr;
    SysButton* maxBtn = nullptr;
    SysButton* closeBtn = nullptr;
    // True while a manual drag (the window system refused to move the window) is under way.
    bool manual_drag() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMaximiseGraceMs = 150;
    void toggle_max();
    bool dragging_ = false;
    QRect manual_restore_;  // the geometry to go back to after a maximise done by hand
    QPoint grab_;  // cursor position relative to the window's top left at the press
};

// Makes `window` frameless, keeps its title bar over the top edge and resizes it by its edges.
class FramelessHelper : public QObject {
    Q_OBJECT
public:
    explicit FramelessHelper(QWidget* window);
    void set_title_bar(TitleBarBase* bar);
    TitleBarBase* title_bar() const { return bar_; }
    void set_resize_enabled(bool enabled) { resize_enabled_ = enabled; }
    bool resize_enabled() const { return resize_enabled_; }
    // The smallest size edge resizing leaves: the window's own minimum, and room for the title bar.
    QSize minimum_size() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_bar();
    QWidget* window_;
    QPointer<TitleBarBase> bar_;
    bool resize_enabled_ = true;
    Qt::Edges resizing_;
    QPoint press_global_;
    QRect press_geometry_;
};

// A dialog that is frameless with a replaceable title bar when frameless_ok() held at its construction,
// else a plain dialog with the system frame.
class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget* parent = nullptr);
    // The helper, or none with the system frame.
    FramelessHelper* frameless() const { return helper_; }
    void setTitleBar(TitleBarBase* bar);
    TitleBarBase* titleBar() const { return helper_ ? helper_->title_bar() : nullptr; }
    void setResizeEnabled(bool enabled);

private:
    FramelessHelper* helper_ = nullptr;
};

}  // namespace qv::ui_kit
