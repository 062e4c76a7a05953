// push_wait_shots <out_dir>: on an X display without a window manager (xvfb-run -a -s "-screen 0
// 1600x1000x24"), shows the exit wait dialog over a window while a push reports 1,250 of 3,000 records,
// writes push_wait_light.png and push_wait_dark.png, then walks the dialog's ways out with real X input
// (xdotool): the "Yine de çık" button, Escape, the close control, and a push that ends by itself. Prints
// one line per check; non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/dialogs/push_wait.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv::push_wait;

using qv::walk::move_and_click;
using qv::walk::report;
using qv::walk::settle;
using qv::walk::xdotool;

// Runs `step` on the open dialog once it is on screen.
void when_shown(const std::function<void(PushWaitModal&)>& step) {
    QTimer::singleShot(0, [step] {
        QElapsedTimer clock;
        clock.start();
        PushWaitModal* dialog = nullptr;
        while (clock.elapsed() < 5000) {
            dialog = qobject_cast<PushWaitModal*>(QApplication::activeModalWidget());
            if (dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed()) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (!dialog) {
            report(false, "the dialog opens");
            return;
        }
        settle(400);
        step(*dialog);
    });
}

bool save(const QPixmap& pm, const QString& dir, const QString& name) {
    const QString file = QDir(dir).filePath(name);
    const bool ok = pm.save(file);
    report(ok, QStringLiteral("wrote %1").arg(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("push_wait_shots")) return skip;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    qv::walk::init_look();

    QWidget host;
    host.setObjectName("Host");
    host.setAttribute(Qt::WA_StyledBackground, true);
    qv::ui_kit::themed(&host, [] { return QStringLiteral("#Host{background:%1;}").arg(qv::ui_kit::c("page")); });
    host.setGeometry(60, 60, 900, 560);
    host.show();
    settle(300);

    const auto mid_push = [] { return Busy{true, 1250, 3000}; };

    // Light and dark shots, then the button by a real click.
    when_shown([&out](PushWaitModal& d) {
        report(d.status_label()->text() == QString::fromUtf8("Veriler sunucuya gönderiliyor… (1,250/3,000)"),
               "label mid-push", d.status_label()->text());
        report(d.bar()->value() == 41, "bar at 41", QString::number(d.bar()->value()));
        qv::walk::in_light_and_dark(
            [&](bool dark) { save(d.grab(), out, "push_wait_" + qv::walk::mode_name(dark) + ".png"); }, 300, 100);
        QPushButton* leave = d.leave_button();
        move_and_click(leave->mapToGlobal(leave->rect().center()));
    });
    std::string kind = wait_for_background(&host, mid_push);
    report(kind == FORCED, "\"Yine de çık\" clicked: forced", QString::fromStdString(kind));

    when_shown([](PushWaitModal& d) {
        move_and_click(d.mapToGlobal(QPoint(d.width() / 2, d.height() / 2)));  // focus by a click on the body
        xdotool({"key", "Escape"});
    });
    kind = wait_for_background(&host, mid_push);
    report(kind == FORCED, "Escape: forced", QString::fromStdString(kind));

    when_shown([](PushWaitModal& d) {
        if (!d.title_bar()) {
            report(false, "the dialog has its own title bar");
            d.close();
            return;
        }
        QWidget* close = d.title_bar()->closeBtn;
        move_and_click(close->mapToGlobal(close->rect().center()));
    });
    kind = wait_for_background(&host, mid_push);
    report(kind == FORCED, "close control: forced", QString::fromStdString(kind));

    // A push that ends by itself: 600 more records a look until all 3,000 are sent.
    std::int64_t sent = 0;
    QStringList labels;
    const auto running = [&] {
        sent += 600;
        return Busy{sent <= 3000, std::min<std::int64_t>(sent, 3000), 3000};
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&labels] {
        if (auto* d = qobject_cast<PushWaitModal*>(QApplication::activeModalWidget()))
            if (labels.isEmpty() || labels.back() != d->status_label()->text()) labels << d->status_label()->text();
    });
    watch.start(20);
    kind = wait_for_background(&host, running);
    watch.stop();
    report(kind == DONE, "the push ends: done", QString::fromStdString(kind));
    report(labels.contains(QString::fromUtf8("Veriler sunucuya gönderiliyor… (2,400/3,000)")), "counts shown as it runs",
           labels.join(" | "));

    std::printf("%s\n", qv::walk::failures ? "FAILED" : "all checks passed");
    return qv::walk::failures ? 1 : 0;
}
