#pragma once
// One palette with a light and a dark mode, and one interface font.
//
// Widgets take colours as palette keys ("ink", "brand", ...) or literal colours; a theme switch re-runs
// every style function registered with `themed` and every callback registered with `on_theme`, so open
// windows restyle in place. Everything here is used on the GUI thread only.
#include <QColor>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

namespace qv::ui_kit {

using ColorToken = std::pair<std::string_view, std::string_view>;

// Accent colours, the same in both modes.
inline constexpr std::array<ColorToken, 14> ACCENTS{{
    {"brand", "#3B6FF6"}, {"blue", "#3B6FF6"},   {"green", "#16A34A"},  {"purple", "#3B6FF6"},
    {"amber", "#F59E0B"}, {"teal", "#0EA5A5"},   {"orange", "#F97316"}, {"red", "#EF4444"},
    {"pink", "#EC4899"},  {"slate", "#94A3B8"},  {"start", "#059669"},  {"pause", "#D97706"},
    {"resume", "#0284C7"}, {"cancel", "#DC2626"},
}};

// The mode tokens; applied after ACCENTS, so their brand, blue and purple replace the accents.
inline constexpr std::array<ColorToken, 20> LIGHT_TOKENS{{
    {"ink", "#1E293B"},         {"sub", "#55647A"},         {"mute", "#5E6B80"},     {"line", "#E8ECF4"},
    {"page", "#F5F7FB"},        {"card", "#FFFFFF"},        {"soft", "#F1F4F9"},     {"chip", "#EEF2F8"},
    {"hover", "#EEF1F6"},       {"input", "#FFFFFF"},       {"disabled_bg", "#EEF1F6"},
    {"disabled_fg", "#AAB2C0"}, {"warn_txt", "#A14A06"},    {"hint", "#5E6B80"},     {"err_txt", "#B91C1C"},
    {"brand", "#2E57C2"},       {"blue", "#2E57C2"},        {"purple", "#2E57C2"},   {"brand_fill", "#2C5FE4"},
    {"green_txt", "#166534"},
}};
inline constexpr std::array<ColorToken, 20> DARK_TOKENS{{
    {"ink", "#E7ECF5"},         {"sub", "#9AA6BC"},         {"mute", "#8A96AC"},     {"line", "#262D3C"},
    {"page", "#0E121C"},        {"card", "#161B26"},        {"soft", "#1F2633"},     {"chip", "#1D2432"},
    {"hover", "#222A38"},       {"input", "#1B212D"},       {"disabled_bg", "#1F2633"},
    {"disabled_fg", "#596273"}, {"warn_txt", "#F59E0B"},    {"hint", "#8C98AE"},     {"err_txt", "#F87171"},
    {"brand", "#8CACFF"},       {"blue", "#8CACFF"},        {"purple", "#8CACFF"},   {"brand_fill", "#2C5FE4"},
    {"green_txt", "#4ADE80"},
}};

// The theme colour of the application palette in both modes.
inline constexpr std::string_view BRAND_FILL = "#2C5FE4";

// The active palette: key -> "#RRGGBB". Light until init_theme or set_dark says otherwise.
const QHash<QString, QString>& P();

bool is_dark();
// Sets the dark flag and rebuilds P; emits nothing.
void apply_palette(bool dark);

// A colour argument resolved to text: "" gives ink; "#..." and "rgb..." come back unchanged; a palette key
// gives its colour; anything else (Qt colour names such as "white") comes back unchanged.
QString c(const QString& key_or_hex = {});
// "rgba(r,g,b,a)" of a palette key or hex colour; any other colour text comes back as c() gives it.
QString tint(const QString& key_or_hex, double a = 0.14);

// The theme-change signal. Registrations run in the order they were made.
class ThemeSignals : public QObject {
    Q_OBJECT
signals:
    void changed();
};
ThemeSignals& theme_signals();

// Sets style_fn() as the widget's style sheet now and after every switch, while the widget lives.
template <class W>
W* themed(W* widget, std::function<QString()> style_fn);
// Calls fn after every switch (not now) while `owner` lives; without an owner, for the whole process.
std::function<void()> on_theme(std::function<void()> fn, QObject* owner = nullptr);
// A member function as callback: its object is the owner.
template <class T>
void on_theme(T* object, void (T::*method)()) {
    on_theme([object, method] { (object->*method)(); }, object);
}

// Interface assets beside the program, and its fonts folder.
std::filesystem::path ASSETS_DIR();
std::filesystem::path FONTS_DIR();

// The interface font family ("Montserrat" until load_fonts finds a font file).
QString FAMILY();
// Registers the interface font once; returns FAMILY().
QString load_fonts();
// The interface font at `px` pixels and a 100-900 weight, antialiased, without hinting.
QFont qfont(int px = 13, int weight = 400);
// The application's default font: FAMILY at 10 points.
QFont app_font();

// The saved mode: qt_theme.txt ("dark" exactly), else the legacy theme.txt (any case), else light.
bool saved_dark();
// Switches the running program's theme; with persist, writes qt_theme.txt.
void set_dark(bool dark, bool persist = true);
// Start-up: fonts, saved mode, palette, application palette. Emits nothing, writes nothing.
void init_theme();

// A QPalette from the active tokens, so native dialogs and plain widgets follow the theme.
QPalette make_palette();

template <class W>
W* themed(W* widget, std::function<QString()> style_fn) {
    widget->setStyleSheet(style_fn());
    QObject::connect(&theme_signals(), &ThemeSignals::changed, widget,
                     [widget, style_fn = std::move(style_fn)] { widget->setStyleSheet(style_fn()); });
    return widget;
}

}  // namespace qv::ui_kit
