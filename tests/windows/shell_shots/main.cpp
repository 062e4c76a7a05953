// shell_shots <out_dir>: on a display (Xvfb), shows the main window and writes main_light.png,
// main_dark.png, main_narrow.png, panel_open.png and screen_tray.png (the whole screen, with the tray
// host's icons when one runs). LOCALAPPDATA should point at a scratch folder.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cstdio>

#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/shell/shell.h"
#include "tests/windows/walk_support/events.h"

namespace {

void settle(int ms = 400) { qv::walk::settle(ms, 20); }

bool save(const QPixmap& pm, const QString& dir, const char* name) {
    const QString file = QDir(dir).filePath(name);
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

QPixmap grab_rect(const QRect& r) { return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    qv::ui_kit::init_theme();
    QApplication::setFont(qv::ui_kit::app_font());
    qv::ui_kit::init_bridge();
    QApplication::setWindowIcon(qv::shell::app_icon());
    // The tray host may need a moment to take the selection.
    for (int i = 0; i < 50 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i) settle(100);
    std::printf("system tray: %s\n", QSystemTrayIcon::isSystemTrayAvailable() ? "yes" : "no");

    qv::shell::ShellDeps deps;
    deps.quit_app = [] {};
    qv::shell::MainWindow window(std::move(deps));
    window.move(20, 20);
    window.show();
    settle(800);
    int rc = 0;
    qv::ui_kit::set_dark(false, false);
    settle();
    rc |= !save(window.grab(), out, "main_light.png");
    qv::ui_kit::set_dark(true, false);
    settle();
    rc |= !save(window.grab(), out, "main_dark.png");
    window._toggle_panel();
    settle();
    QRect area = window.frameGeometry().united(window.appearance_panel()->frameGeometry());
    rc |= !save(grab_rect(QRect(area.right() - 520, area.top(), 520, 360)), out, "panel_open.png");
    window._toggle_panel();
    qv::ui_kit::set_dark(false, false);
    window.resize(1180, 760);
    settle();
    rc |= !save(window.grab(), out, "main_narrow.png");
    rc |= !save(QGuiApplication::primaryScreen()->grabWindow(0), out, "screen_tray.png");
    return rc;
}
