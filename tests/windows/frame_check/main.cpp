// frame_check: drives the frameless dialog frame with real X input (xdotool's XTEST events) and checks what
// the window really did, as X reports it. Run it on an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" frame_check
// There the window system refuses to move or resize windows for the program, so the title bar's manual
// drag and the edge resizing of the frame itself are what is checked. Prints one line per check and exits
// non-zero when one fails (77 when there is no X display or no xdotool).
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <functional>

#include "app_qt/core/bridge.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/theme.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv::ui_kit;

using qv::walk::move_args;
using qv::walk::report;

bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// Lets the X events of the last input arrive and run.
void settle(int ms = 40) { qv::walk::settle(ms); }

void xdotool(const QStringList& args) {
    qv::walk::xdotool(args);
    settle();
}

void move_pointer(QPoint to) { xdotool(move_args(to)); }

// Presses at `from`, moves to `from + by` in steps, as a hand does, and releases.
void drag(QPoint from, QPoint by) {
    QStringList args = move_args(from) + QStringList{"mousedown", "1", "sleep", "0.05"};
    constexpr int steps = 6;
    for (int i = 1; i <= steps; ++i) args += move_args(from + by * i / steps) + QStringList{"sleep", "0.02"};
    xdotool(args + QStringList{"mouseup", "1"});
}

// The window's geometry as the X server has it (no window manager: the position is on the root window).
QRect x_geometry(const QWidget* w) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), {"getwindowgeometry", QString::number(w->winId())});
    p.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const auto pos = QRegularExpression(R"(Position: (-?\d+),(-?\d+))").match(out);
    const auto size = QRegularExpression(R"(Geometry: (\d+)x(\d+))").match(out);
    if (!pos.hasMatch() || !size.hasMatch()) return {};
    return QRect(pos.captured(1).toInt(), pos.captured(2).toInt(), size.captured(1).toInt(),
                 size.captured(2).toInt());
}

QString text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The Qt and the X geometry agree with `want` (after the X events have arrived).
void expect_geometry(const QWidget* w, const QRect& want, const QString& what) {
    const bool arrived =
        wait_for([&] { return w->geometry() == want; }) && wait_for([&] { return x_geometry(w) == want; });
    report(arrived, what,
           QStringLiteral("want %1, Qt %2, X %3").arg(text(want), text(w->geometry()), text(x_geometry(w))));
}

void show_and_wait(QWidget* w) {
    w->show();
    wait_for([w] { return w->windowHandle() && w->windowHandle()->isExposed(); });
    settle(150);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("frame_check")) return skip;
    QApplication app(argc, argv);
    load_fonts();
    init_bridge();

    QWidget host;
    host.setGeometry(100, 100, 900, 700);
    show_and_wait(&host);

    BaseModal dialog(&host, QStringLiteral("Sürükle"), 500, 300, true, false);
    show_and_wait(&dialog);
    DialogTitleBar* bar = dialog.title_bar();
    if (!bar) {
        report(false, "custom title bar", "the dialog has the system frame");
        return 1;
    }
    const bool system_move = dialog.windowHandle()->startSystemMove();
    report(!system_move, "no window manager: the system move is refused", system_move ? "it was accepted" : "");

    // Move by the empty part of the bar and by the title text (a label, which passes the press on).
    QRect g = dialog.geometry();
    drag(dialog.mapToGlobal(QPoint(bar->width() / 2 + 40, TITLE_H / 2)), QPoint(150, 90));
    g.translate(150, 90);
    expect_geometry(&dialog, g, "drag by the title bar moves the window by (+150,+90)");
    // The release comes after the last move: the window can be in place before the release has run.
    report(wait_for([&] { return !bar->manual_drag(); }), "the drag ends with the release");

    const QPoint on_title = bar->titleLabel->mapToGlobal(bar->titleLabel->rect().center());
    drag(on_title, QPoint(-70, -40));
    g.translate(-70, -40);
    expect_geometry(&dialog, g, "drag by the title text moves the window by (-70,-40)");

    // A click without movement leaves the window where it is.
    move_pointer(dialog.mapToGlobal(QPoint(bar->width() / 2 + 40, TITLE_H / 2)));
    xdotool({"click", "1"});
    expect_geometry(&dialog, g, "a click on the title bar does not move the window");

    // Edges: the cursor shows the direction; pressing and dragging resizes.
    struct EdgeCase {
        const char* name;
        std::function<QPoint(const QRect&)> at;  // from the window's geometry
        QPoint by;
        Qt::CursorShape cursor;
        QMargins change;  // how each side moves: left, top, right, bottom
    };
    const EdgeCase edges[] = {
        {"bottom-right corner", [](const QRect& r) { return r.bottomRight() - QPoint(1, 1); }, {120, 80},
         Qt::SizeFDiagCursor, {0, 0, 120, 80}},
        {"left edge", [](const QRect& r) { return QPoint(r.left() + 1, r.center().y()); }, {-60, 0},
         Qt::SizeHorCursor, {-60, 0, 0, 0}},
        {"bottom edge", [](const QRect& r) { return QPoint(r.center().x(), r.bottom() - 1); }, {0, -50},
         Qt::SizeVerCursor, {0, 0, 0, -50}},
        {"top-left corner", [](const QRect& r) { return r.topLeft() + QPoint(1, 1); }, {30, 20},
         Qt::SizeFDiagCursor, {30, 20, 0, 0}},
    };
    for (const EdgeCase& e : edges) {
        const QRect before = dialog.geometry();
        const QPoint at = e.at(before);
        move_pointer(at);
        const bool cursor_ok = wait_for([&] { return dialog.cursor().shape() == e.cursor; });
        report(cursor_ok, QStringLiteral("%1: the resize cursor shows").arg(e.name),
               QStringLiteral("shape %1").arg(dialog.cursor().shape()));
        drag(at, e.by);
        const QRect want = before.adjusted(e.change.left(), e.change.top(), e.change.right(), e.change.bottom());
        expect_geometry(&dialog, want,
                        QStringLiteral("%1 dragged by (%2,%3)").arg(e.name).arg(e.by.x()).arg(e.by.y()));
    }

    // Shrinking past the minimum stops where the title bar still fits, and the right edge stays put.
    {
        const QRect before = dialog.geometry();
        const int min_width = dialog.frameless()->minimum_size().width();
        drag(before.topLeft() + QPoint(1, before.height() / 2), QPoint(before.width(), 0));
        // The last moves, the release and the title bar's layout land in turns: wait for all of them.
        const auto stopped = [&] {
            const QRect close = bar->closeBtn->geometry();
            return dialog.geometry().right() == before.right() && dialog.width() == min_width &&
                   close.right() < bar->width() && close.width() == 46;
        };
        const bool ok = wait_for(stopped);
        const QRect now = dialog.geometry();
        const QRect close = bar->closeBtn->geometry();
        report(ok,
               "dragging the left edge past the right one stops at the minimum width, close button in reach",
               QStringLiteral("before %1, now %2, minimum %3, close button %4")
                   .arg(text(before), text(now))
                   .arg(min_width)
                   .arg(text(close)));
    }

    // Double click on the title bar maximises, and again restores.
    dialog.setGeometry(QRect(300, 250, 560, 360));
    settle();
    const QRect normal = dialog.geometry();
    const QRect screen = dialog.screen()->availableGeometry();
    move_pointer(bar->titleLabel->mapToGlobal(bar->titleLabel->rect().center()));
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    wait_for([&] { return dialog.isMaximized(); });
    report(dialog.isMaximized(), "double click maximises");
    expect_geometry(&dialog, screen, "the maximised window fills the screen");
    drag(bar->titleLabel->mapToGlobal(bar->titleLabel->rect().center()), QPoint(100, 100));
    expect_geometry(&dialog, screen, "a maximised window does not move by a drag");
    move_pointer(bar->titleLabel->mapToGlobal(bar->titleLabel->rect().center()));
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    wait_for([&] { return !dialog.isMaximized(); });
    report(!dialog.isMaximized(), "a second double click restores");
    expect_geometry(&dialog, normal, "the restored window is back where it was");
    dialog.close();

    // A dialog that is not resizable: no resize cursor, its size stays, a double click does nothing.
    BaseModal fixed(&host, QStringLiteral("Sabit"), 420, 220, false, false);
    show_and_wait(&fixed);
    const QRect fixed_before = fixed.geometry();
    const QPoint corner = fixed_before.bottomRight() - QPoint(1, 1);
    move_pointer(corner);
    report(fixed.cursor().shape() == Qt::ArrowCursor, "not resizable: no resize cursor at the corner");
    drag(corner, QPoint(80, 60));
    expect_geometry(&fixed, fixed_before, "not resizable: dragging the corner changes nothing");
    move_pointer(fixed.mapToGlobal(QPoint(fixed.width() / 2, TITLE_H / 2)));
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    settle(200);
    report(!fixed.isMaximized(), "not resizable: a double click does not maximise");
    drag(fixed.mapToGlobal(QPoint(fixed.width() / 2, TITLE_H / 2)), QPoint(-40, 30));
    expect_geometry(&fixed, fixed_before.translated(-40, 30), "not resizable: the title bar still moves it");
    fixed.close();

    std::printf("%s\n", qv::walk::failures ? "frame_check: FAILED" : "frame_check: all checks passed");
    return qv::walk::failures ? 1 : 0;
}
