/*
 * Paints the two language flags into pixmaps, choosing the British design for code "en" and the
 * Turkish design for any other code. get_flag caches each pixmap by code, logical height and
 * device pixel ratio for the life of the process. A new flag is drawn at four times its device
 * size on a transparent canvas clipped to rounded corners, then smoothly scaled down, which
 * softens its edges. The painters in detail take a painter and the canvas size in pixels.
 */
#include "app_qt/core/flags.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <tuple>

namespace qv::ui_kit {

namespace {

const QColor kTurkishRed(227, 10, 23);
const QColor kBritishBlue(1, 33, 105);
const QColor kBritishRed(200, 16, 46);

}  // namespace

namespace detail {

// Each width is a share of the height with a lower bound; with whole_pixel_widths the share is
// floored first, so at h = 40 the four shares give 8, 4, 13 and 8 px.
BritishWidths british_widths(double h, const FlagStyle& style) {
    auto width = [&](double least, double share) {
        return std::max(least, style.whole_pixel_widths ? std::floor(share * h) : share * h);
    };
    return {width(2, 0.22), width(1, 0.1), width(3, 0.34), width(2, 0.2)};
}

void paint_turkish(QPainter& p, double w, double h, const FlagStyle& style) {
    p.fillRect(QRectF(0, 0, w, h), kTurkishRed);
    p.setPen(Qt::NoPen);
    // A white disc and then a smaller red disc shifted right leave the white crescent.
    const double r = 0.3 * h;
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0.36 * w, 0.5 * h), r, r);
    p.setBrush(kTurkishRed);
    p.drawEllipse(QPointF(0.36 * w + 0.32 * r, 0.5 * h), 0.8 * r, 0.8 * r);
    // Ten corners around the star's centre; corner 0 points left, towards the crescent, or straight up.
    const QPointF centre(0.56 * w, 0.5 * h);
    // Qt's y axis points down, so -90 degrees is straight up and 180 degrees is left.
    const double start = style.star_point_up ? -90.0 : 180.0;
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const double angle = (start + 36.0 * i) * M_PI / 180.0;
        // Even corners lie at the outer radius and odd ones at 0.42 of it, which gives the five
        // points.
        const double dist = (i % 2 == 0) ? 0.17 * h : 0.42 * 0.17 * h;
        star << QPointF(centre.x() + dist * std::cos(angle), centre.y() + dist * std::sin(angle));
    }
    p.setBrush(Qt::white);
    p.drawPolygon(star);
}

void paint_british(QPainter& p, double w, double h, const FlagStyle& style) {
    p.fillRect(QRectF(0, 0, w, h), kBritishBlue);
    p.setBrush(Qt::NoBrush);
    // Each pair of lines: white first, then red on top, centred on the white.
    auto stroke = [&p](const QLineF& a, const QLineF& b, double white_width, double red_width) {
        for (const auto& [colour, width] : {std::pair{QColor(Qt::white), white_width}, std::pair{kBritishRed, red_width}}) {
            QPen pen(colour, width);
            // Flat caps end each line exactly at its endpoint rather than past it.
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            p.drawLine(a);
            p.drawLine(b);
        }
    };
    const BritishWidths widths = british_widths(h, style);
    // The diagonals are drawn first so the cross lies over them.
    stroke(QLineF(0, 0, w, h), QLineF(0, h, w, 0), widths.white_diagonal, widths.red_diagonal);
    stroke(QLineF(w / 2, 0, w / 2, h), QLineF(0, h / 2, w, h / 2), widths.white_cross, widths.red_cross);
}

}  // namespace detail

namespace {

using FlagKey = std::tuple<QString, int, qreal>;

std::map<FlagKey, QPixmap>& flag_cache() {
    // Allocated on the heap and never deleted, so the map is never destroyed.
    static auto* cache = new std::map<FlagKey, QPixmap>;  // lives for the process, never cleared
    return *cache;
}

}  // namespace

// Rounds 1.5 × h to the nearest integer: h = 16 gives 24, and h = 15 gives 22 because 22.5 rounds
// to even.
int flag_width(int h) { return static_cast<int>(std::nearbyint(h * 1.5)); }

QPixmap get_flag(const QString& code, int h, qreal dpr) {
    auto& cache = flag_cache();
    const FlagKey key{code, h, dpr};
    // The ratio is part of the key as a floating-point value, so only an exactly equal ratio hits
    // the cache.
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    const int w = flag_width(h);
    // Four-times oversampling: h = 16 at ratio 2 gives w = 24 and a 192 × 128 canvas.
    const int big_w = static_cast<int>(w * dpr * 4);
    const int big_h = static_cast<int>(h * dpr * 4);
    // The size is clamped to 1 so a zero height still gives a valid image.
    QImage canvas(std::max(1, big_w), std::max(1, big_h), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        // A corner radius of 2 logical pixels, scaled up to canvas pixels.
        const double radius = 2 * dpr * 4;
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, big_w, big_h), radius, radius);
        p.setClipPath(clip);
        if (code == QLatin1String("en"))
            detail::paint_british(p, big_w, big_h);
        else
            detail::paint_turkish(p, big_w, big_h);
    }
    // The final device size truncates w × dpr and h × dpr, for example 48 × 32 in that case.
    const QSize device(std::max(1, static_cast<int>(w * dpr)), std::max(1, static_cast<int>(h * dpr)));
    QPixmap flag = QPixmap::fromImage(
        canvas.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // With the ratio set, the pixmap lays out at its logical size of w × h.
    flag.setDevicePixelRatio(dpr);
    cache.emplace(key, flag);
    return flag;
}

}  // namespace qv::ui_kit
