/*
 * Draws each flag on a canvas four times the target size with the kit's painters, shrinks it with
 * Qt's smooth filter, and keeps the result in a process-wide map keyed by normalised code and
 * height. get_flag looks in the map first, so a (code, height) pair is drawn at most once. Failed
 * draws are never stored, so they are tried again on the next call.
 */
#include "app_qt/legacy/flag_icons.h"

#include <QPainter>

#include <map>
#include <utility>

#include "app_qt/core/flags.h"

namespace qv::legacy {

namespace {

using Key = std::pair<QString, int>;

std::map<Key, QImage>& cache() {
    // Allocated with new and never deleted, so no destructor runs for the map at exit.
    static auto* flags = new std::map<Key, QImage>;  // lives for the process, never cleared
    return *flags;
}

// "EN" and "en" share one entry, and "" and "TR" both become ("tr", h).
QString cache_code(const QString& code) { return code.isEmpty() ? QStringLiteral("tr") : code.toLower(); }

}  // namespace

namespace detail {

QImage draw_flag_canvas(const QString& code, int w, int h) {
    QImage canvas(w, h, QImage::Format_RGBA8888);
    if (canvas.isNull()) return canvas;
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    const ui_kit::detail::FlagStyle style{.whole_pixel_widths = true, .star_point_up = true};
    // Only the exact string "en" gives the British flag. get_flag passes a lower-cased code, but a
    // direct call with "EN" draws the Turkish one.
    if (code == QLatin1String("en"))
        ui_kit::detail::paint_british(p, w, h, style);
    else
        ui_kit::detail::paint_turkish(p, w, h, style);
    return canvas;
}

bool flag_cached(const QString& code, int h) { return cache().count({cache_code(code), h}) > 0; }

}  // namespace detail

std::optional<QImage> get_flag(const QString& code, int h) {
    const Key key{cache_code(code), h};
    if (auto it = cache().find(key); it != cache().end()) return it->second;
    // This check comes after the lookup; nothing with such a height is ever stored, so the lookup
    // can only miss.
    if (h <= 0) return std::nullopt;
    const int w = ui_kit::flag_width(h);
    // With h = 14 and w = 21, the canvas is 84 x 56 and is shrunk to 21 x 14.
    const QImage canvas = detail::draw_flag_canvas(key.first, 4 * w, 4 * h);
    if (canvas.isNull()) return std::nullopt;
    // Qt has no Lanczos filter; its smooth (bilinear, box-averaged on shrinking) filter is the closest.
    QImage flag = canvas.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (flag.isNull()) return std::nullopt;
    // Only a successfully drawn and scaled image reaches the cache.
    cache().emplace(key, flag);
    return flag;
}

}  // namespace qv::legacy
