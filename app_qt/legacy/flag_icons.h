#pragma once
// Flag images of the earlier-generation dialogs: plain w x h images (no device pixel ratio, no rounded
// corners), drawn once per (code, height) by the kit's painters with whole-pixel strokes.
#include <QImage>
#include <QString>

#include <optional>

namespace qv::legacy {

// The flag of a language code `h` pixels high and round(1.5 h) wide (halves to even): "en" (any case)
// the British flag, every other code the Turkish one; an empty code counts as "tr". None when it cannot
// be drawn.
std::optional<QImage> get_flag(const QString& code, int h = 14);

namespace detail {
// The canvas four times the finished size, before shrinking.
QImage draw_flag_canvas(const QString& code, int w, int h);
bool flag_cached(const QString& code, int h);
}  // namespace detail

}  // namespace qv::legacy
