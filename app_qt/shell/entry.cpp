/*
 * Runs the program's start. main fixes the standard streams, hands "--globe" to its hook, secures
 * the user folders, arms the crash hooks and takes the first-copy lock before _run builds the
 * application, catalogue, theme, bridge and main window and runs the event loop. An exception out
 * of _run goes to _fatal, which logs it and shows a critical message box. The exit code leaves
 * through quick_exit, so static destructors never run. With the quit-after-show variable set,
 * message requests are printed to the error stream and the window quits as soon as the loop
 * starts.
 */
#include "app_qt/shell/entry.h"

#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/threads.h"
#include "app/platform/named_mutex.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/qt_catalogue.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/wheel_guard.h"
#include "app_qt/shell/crash_hooks.h"
#include "app_qt/shell/remote_push_service.h"
#include "app_qt/shell/shell.h"

namespace qv::shell {

namespace {

// A windowed program may start without standard streams; they become the null device.
void ensure_std_streams() {
    for (int fd : {0, 1, 2}) {
        // F_GETFD fails with EBADF only for a closed descriptor; open descriptors and other errors
        // are left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Standard input is opened read-only and the outputs write-only; open returns the lowest
        // free number, usually fd itself, and then no dup2 is needed.
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool has_globe(int argc, char** argv) {
    // Starts at 1 to skip the program name, and only an exact "--globe" counts.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::string_view(argv[i]) == "--globe") return true;
    return false;
}

// Worker threads are daemons: static destructors must never run under them. Buffers are flushed, then
// the process ends without the destructors.
[[noreturn]] void end_process(int code) {
    // quick_exit does not flush stdio, so every stream is flushed here first.
    std::fflush(nullptr);
    std::quick_exit(code);
}

}  // namespace

// Only the variable's presence counts, not its value.
bool quit_after_show() { return qEnvironmentVariableIsSet(QUIT_AFTER_SHOW_ENV); }

int main(int argc, char** argv, const StartupHooks& hooks) {
    ensure_std_streams();
    if (has_globe(argc, argv)) {
        if (hooks.globe) return hooks.globe(argc, argv);
        std::fprintf(stderr, "The command center is not part of this build.\n");
        return EXIT_WEBVIEW_MISSING;
    }
    // Before anything is written there: the per-user folder and data/ for this user only.
    paths::secure_user_folders();
    _install_crash_handlers();
    // Held until the process ends; a second copy starts like the first.
    (void)platform::first_copy();
    static int s_argc = argc;  // QApplication keeps a reference to it
    // Stays 1 when _run throws.
    int code = 1;
    try {
        code = _run(s_argc, argv, hooks);
    } catch (...) {
        _fatal(describe_exception(std::current_exception()));
        code = 1;
    }
    end_process(code);
}

int _run(int& argc, char** argv, const StartupHooks& hooks) {
    // Must be set before the application object is created for Qt to apply it.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Never destroyed: the process ends without static destructors, and _fatal may still need it.
    auto* app = new QvApplication(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_DISPLAY_NAME.data(), APP_DISPLAY_NAME.size()));
    // Closing the last window does not end the event loop; quitting is done explicitly.
    QApplication::setQuitOnLastWindowClosed(false);
    (void)ui_kit::load_qt_catalogue(QString::fromStdString(i18n::get_locale()));
    ui_kit::init_theme();
    ui_kit::install_wheel_guard();
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
    QApplication::setWindowIcon(app_icon());
    if (quit_after_show()) {
        // Each message request is printed to the error stream as "[kind] title: text".
        ui_kit::set_message_hook([](const ui_kit::MessageRequest& box) {
            std::fprintf(stderr, "[%s] %s: %s\n", box.kind.toUtf8().constData(), box.title.toUtf8().constData(),
                         box.text.toUtf8().constData());
            return false;
        });
    }

    if (hooks.run_splash)
        if (const std::optional<int> stop = hooks.run_splash()) return *stop;
    try {
        // A failing preload is ignored and the start continues.
        ui_kit::preload_all();
    } catch (...) {
    }

    ShellDeps deps;
    deps.hooks = hooks.frame;
    deps.push = std::make_shared<RemotePushService>();
    std::unique_ptr<MainWindow> window = start_main(std::move(deps));
    ui_kit::preload_after_show();
    // Queued with 0 ms, so the quit runs once the event loop has started and the window is shown.
    if (quit_after_show()) ui_kit::later(0, window.get(), [w = window.get()] { w->_on_quit(); });
    const int code = app->exec();
    // The window is destroyed while the application still exists, before the code goes back to
    // main.
    window.reset();
    return code;
}

std::unique_ptr<MainWindow> start_main(ShellDeps deps) {
    auto window = std::make_unique<MainWindow>(std::move(deps));
    window->show();
    return window;
}

void _fatal(const std::string& text) noexcept {
    // Logged first, so the details are on disk even when the message box below fails.
    logs::diag_append("\n" + text + "\n");
    try {
        const QString title = QString::fromStdString(qv::tr("Kritik Hata"));
        const QString message = QString::fromStdString(qv::tr("Uygulama başlatılırken hata oluştu.")) + "\n" +
                                QString::fromStdString(qv::tr("Ayrıntılar diag.log dosyasına kaydedildi."));
        std::fprintf(stderr, "%s: %s\n%s\n", title.toUtf8().constData(), message.toUtf8().constData(), text.c_str());
        std::fflush(stderr);
        static int argc = 1;
        static char name[] = "Quorvane";
        static char* argv[] = {name, nullptr};
        // When no application exists yet, a minimal one is made; argc and argv are static because
        // the application keeps referring to them.
        if (!QApplication::instance()) new QvApplication(argc, argv);
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
        // Under quit-after-show the box accepts itself as soon as its loop runs, so the start does
        // not wait for a click.
        if (quit_after_show()) QTimer::singleShot(0, &box, &QMessageBox::accept);
        box.exec();
    } catch (...) {
    }
}

}  // namespace qv::shell
