#pragma once
// Rendering widgets and icons offscreen and reading back their colours.
#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QWidget>

#include "app_qt/core/theme.h"

namespace qv::test {

// The widget as it paints itself (with its children), at device pixel ratio 1.
inline QImage render(QWidget* widget) {
    widget->ensurePolished();
    QImage img(widget->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    widget->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return img;
}

// The widget's own painting only: no window background, no children.
inline QImage render_own(QWidget* widget) {
    widget->ensurePolished();
    QImage img(widget->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    widget->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

// A push button drawn by its style in its current state plus `extra` (the pointer's hover cannot be
// produced offscreen through events).
inline QImage render_button(QPushButton* button, QStyle::State extra = {}) {
    button->ensurePolished();
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.state |= extra;
    if (button->isDown()) opt.state |= QStyle::State_Sunken;
    else opt.state |= QStyle::State_Raised;
    if (button->isChecked()) opt.state |= QStyle::State_On;
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    QImage img(button->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    button->style()->drawControl(QStyle::CE_PushButton, &opt, &painter, button);
    return img;
}

inline QColor at(const QImage& img, int x, int y) { return QColor::fromRgba(img.pixel(x, y)); }

// The colour of the fully opaque pixels of an icon or pixmap (the antialiased rim skipped); invalid when
// nothing is painted or the pixels disagree.
inline QColor ink(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    QColor found;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) < 255) continue;
            const QColor col(qRed(px), qGreen(px), qBlue(px));
            if (!found.isValid()) found = col;
            else if (col != found) return QColor();
        }
    return found;
}
inline QColor ink(const QIcon& icon, int size = 16) { return ink(icon.pixmap(size).toImage()); }

// The palette colour of `key` in the current theme.
inline QColor col(const char* key) { return QColor(ui_kit::c(QString::fromLatin1(key))); }

}  // namespace qv::test
