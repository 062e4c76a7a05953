// kit_gallery [out_dir]: writes kit_light.png and kit_dark.png with every named icon and both flags, and
// widgets_light.png and widgets_dark.png with the widget library, selectors_light.png and selectors_dark.png
// with the chips, selectors, sections and editors.
#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>

#include "app_qt/core/flags.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/theme.h"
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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    load_fonts();
    int rc = 0;
    for (bool dark : {false, true}) {
        const QString file = QDir(out).filePath(dark ? "kit_dark.png" : "kit_light.png");
        if (!render_sheet(dark).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            rc = 1;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
        set_dark(dark, false);
        const QString page = QDir(out).filePath(dark ? "widgets_dark.png" : "widgets_light.png");
        if (!qv::kit_gallery::render_widgets_page().save(page)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(page));
            rc = 1;
        } else {
            std::printf("%s\n", qPrintable(page));
        }
        const QString selectors = QDir(out).filePath(dark ? "selectors_dark.png" : "selectors_light.png");
        if (!qv::kit_gallery::render_selectors_page().save(selectors)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(selectors));
            rc = 1;
        } else {
            std::printf("%s\n", qPrintable(selectors));
        }
    }
    return rc;
}
