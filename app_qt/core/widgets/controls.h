#pragma once
// The kit's own base controls, written once and styled through the theme: the delayed tool tip, the
// rounded pop-up menu, the thin progress bar with its track colours and the read-only table.
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <optional>
#include <utility>

#include "app_qt/core/named_icon.h"

namespace qv::ui_kit {

enum class TipPosition { Top, Bottom, Left, Right };

// Shows the watched widget's tool tip, as plain text in the kit's look, after a delay at a position
// beside the widget, instead of the platform tool tip. A child of the widget it watches.
class TipFilter : public QObject {
    Q_OBJECT
public:
    TipFilter(QWidget* widget, int delay_ms = 300, TipPosition position = TipPosition::Bottom);
    ~TipFilter() override;
    void set_delay(int ms) { timer_.setInterval(ms); }
    void set_position(TipPosition position) { position_ = position; }
    int delay() const { return timer_.interval(); }
    TipPosition position() const { return position_; }
    // The tip window while it exists (for tests and the gallery).
    QLabel* tip_window() const { return window_; }
    // Shows the tip now (when the widget has a tool tip text).
    void show_tip();
    void hide_tip();

    // The filter of a widget, or none.
    static TipFilter* of(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* widget_;
    TipPosition position_;
    QTimer timer_;
    QPointer<QLabel> window_;
};

// A pop-up menu with rounded corners. An item click is reported through `itemClicked`, whose own
// handler closes the menu and triggers the action; `popup_menu` re-routes it to run a loop turn later.
class KitMenu : public QMenu {
    Q_OBJECT
public:
    explicit KitMenu(QWidget* parent = nullptr);
    // An action with the text shown as written (an "&" is no mnemonic) and, when given, the named icon in the
    // menu's icon colour.
    QAction* add_action(NamedIcon icon, const QString& text);

signals:
    void itemClicked(QAction* action);

public slots:
    // The menu's own handling of a click: closes the menu (and the menus it hangs from), then triggers.
    void handle_item_click(QAction* action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static bool clickable(const QAction* action);
    bool pressed_inside_ = false;
};

// A thin rounded progress bar in the brand fill; its track takes custom colours per mode when set.
class KitProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit KitProgressBar(QWidget* parent = nullptr);
    void set_track_colors(QColor light, QColor dark);
    // The custom light and dark track colours, when set.
    std::optional<std::pair<QColor, QColor>> track_colors() const { return track_; }
    // The track colour in the active mode.
    QColor track_color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::pair<QColor, QColor>> track_;
};

// A thin bar with a segment that slides from left to right again and again while started; a stopped bar
// shows its track only. The 4 px busy strip under a determinate bar.
class KitIndeterminateBar : public KitProgressBar {
    Q_OBJECT
public:
    explicit KitIndeterminateBar(QWidget* parent = nullptr);
    void start();
    void stop();
    bool is_started() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    qint64 started_ms_ = 0;
};

// A small turning ring (16 x 16 px, stroke 2 by default) for a busy notice; still and empty when stopped.
class KitProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit KitProgressRing(QWidget* parent = nullptr, int size = 16, qreal stroke = 2.0);
    void start();
    void stop();
    bool is_started() const { return timer_.isActive(); }
    qreal stroke_width() const { return stroke_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    qreal stroke_;
    int angle_ = 0;
};

// A read-only table on a card background with an optional border and rounded corners.
class KitTable : public QTableWidget {
    Q_OBJECT
public:
    explicit KitTable(QWidget* parent = nullptr);
    void setBorderVisible(bool visible);
    void setBorderRadius(int radius);
    bool borderVisible() const { return border_; }
    int borderRadius() const { return radius_; }

private:
    QString style() const;
    QString header_style() const;
    bool border_ = false;
    int radius_ = 0;
};

}  // namespace qv::ui_kit
