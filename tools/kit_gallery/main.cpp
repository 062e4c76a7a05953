// kit_gallery [out_dir [pages]]: writes kit_light.png and kit_dark.png with every named icon and both flags,
// widgets_light.png and widgets_dark.png with the widget library, selectors_light.png and selectors_dark.png
// with the chips, selectors, sections and editors, and dialogs_light.png and dialogs_dark.png with the message
// and input boxes, the export reports, toasts, a modal with its title bar and the job panel during a job (each
// of those also on its own under dialogs/). `pages` picks some of kit,widgets,selectors,dialogs (default all).
// `legacy` (only when named) adds legacy_<mode>.png with the earlier-generation e-mail dialogs (each also
// under legacy/), in the one mode theme.txt gives the process.
// The run ends by itself: boxes are answered by timers, and a watchdog ends a run that still hangs.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app_qt/core/bridge.h"
#include "app_qt/core/flags.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/wheel_guard.h"
#include "app_qt/legacy/theme.h"
#include "dialogs_page.h"
#include "legacy_page.h"
#include "selectors_page.h"
#include "widgets_page.h"

namespace {

using namespace qv::ui_kit;

QImage render_sheet(bool dark) {
    apply_palette(dark);
    const QStringList names = named_icon_names();
    constexpr int kColumns = 6, kCellW = 190, kCellH = 40, kTop = 64, kIcon = 20;
    const int rows = (static_cast<int>(names.size()) + kColumns - 1) / kColumns;
    const qreal dpr = 2.0;
    QImage sheet(QSize(kColumns * kCellW + 24, kTop + rows * kCellH + 16) * dpr, QImage::Format_ARGB32);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(QColor(c("page")));

    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(c("ink")));
    p.setFont(qfont(15, 600));
    p.drawText(QPointF(12, 26), QStringLiteral("UI kit, %1 mode").arg(dark ? "dark" : "light"));
    int x = 12;
    for (const char* code : {"tr", "en"}) {
        const QPixmap flag = get_flag(code, 12);
        p.drawPixmap(QPointF(x, 38), flag);
        const QPixmap big = get_flag(code, 24);
        p.drawPixmap(QPointF(x + 26, 32), big);
        x += 100;
    }
    const char* tones[] = {"ink", "brand", "green", "amber", "red", "sub"};
    for (int i = 0; i < names.size(); ++i) {
        const int col = i % kColumns, row = i / kColumns;
        const QRectF cell(12 + col * kCellW, kTop + row * kCellH, kCellW - 8, kCellH - 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(c("card")));
        p.drawRoundedRect(cell, 6, 6);
        NamedIcon(names[i]).paint(p, QRectF(cell.left() + 8, cell.center().y() - kIcon / 2.0, kIcon, kIcon),
                                  tones[row % 6]);
        p.setPen(QColor(c("sub")));
        p.setFont(qfont(11, 500));
        p.drawText(QRectF(cell.left() + 36, cell.top(), cell.width() - 40, cell.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, names[i]);
    }
    return sheet;
}

// Ends the process when a page keeps it waiting: screenshot runs are unattended, so a dialog that waits for
// an answer nobody gives must not hold the run forever.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound)
        : thread_([this, bound](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, stop, bound, [] { return false; })) {
                  if (stop.stop_requested()) return;
                  std::fprintf(stderr, "kit_gallery: still running after %llds, giving up\n",
                               static_cast<long long>(bound.count()));
                  std::fflush(nullptr);
                  std::_Exit(3);
              }
          }) {}

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QStringList pages = argc > 2 ? QString::fromLocal8Bit(argv[2]).split(',')
                                       : QStringList{"kit", "widgets", "selectors", "dialogs"};
    QDir().mkpath(out);
    const Watchdog watchdog(std::chrono::seconds(180));
    load_fonts();
    install_wheel_guard();
    init_bridge();
    int rc = 0;
    const auto save = [&](const QImage& picture, const QString& name) {
        const QString file = QDir(out).filePath(name);
        QDir().mkpath(QFileInfo(file).path());
        if (picture.isNull() || !picture.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            rc = 1;
        } else {
            std::printf("%s\n", qPrintable(file));
            std::fflush(stdout);
        }
    };
    for (bool dark : {false, true}) {
        if (pages == QStringList{"legacy"}) break;
        const QString mode = dark ? "dark" : "light";
        if (pages.contains("kit")) save(render_sheet(dark), "kit_" + mode + ".png");
        set_dark(dark, false);
        if (pages.contains("widgets")) save(qv::kit_gallery::render_widgets_page(), "widgets_" + mode + ".png");
        if (pages.contains("selectors")) save(qv::kit_gallery::render_selectors_page(), "selectors_" + mode + ".png");
        if (pages.contains("dialogs")) {
            std::vector<qv::kit_gallery::Shot> shots;
            save(qv::kit_gallery::render_dialogs_page(&shots), "dialogs_" + mode + ".png");
            for (const auto& shot : shots) save(shot.image, "dialogs/" + shot.name + "_" + mode + ".png");
        }
    }
    if (pages.contains("legacy")) {
        const QString mode = QString::fromStdString(qv::legacy::MODE());
        std::vector<qv::kit_gallery::Shot> shots;
        save(qv::kit_gallery::render_legacy_page(&shots), "legacy_" + mode + ".png");
        for (const auto& shot : shots) save(shot.image, "legacy/" + shot.name + "_" + mode + ".png");
    }
    return rc;
}
