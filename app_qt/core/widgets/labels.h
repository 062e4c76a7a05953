#pragma once
// The base layer of the widget library: themed labels, named-icon labels, pills, cards, lines, dots,
// tool tips, page backgrounds and the safe removal of widgets from rebuilt lists.
//
// Colours are colour arguments (palette keys or literals, as `c` takes them) and are resolved again at
// every theme switch. Style rules address the widget itself (its class or its own object name), never its
// children. Labels show plain text: texts from outside never render as rich text.
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>

#include "app_qt/core/named_icon.h"
#include "app_qt/core/widgets/controls.h"

namespace qv::ui_kit {

// A label in qfont(size, weight), text colour c(color) on a transparent background.
QLabel* lab(const QString& text = {}, int size = 13, int weight = 400, const QString& color = "ink",
            bool wrap = false, std::optional<Qt::Alignment> align = std::nullopt);
// lab in 11/600 and `mute`.
QLabel* sec(const QString& text);

// A label showing one named icon, size x size, in a colour argument; transparent for the mouse.
class FIcon : public QLabel {
    Q_OBJECT
public:
    explicit FIcon(NamedIcon icon = {}, int size = 14, QString color = "sub", QWidget* parent = nullptr);
    // Replaces the icon, and the colour when one is given, and repaints.
    void set_icon(NamedIcon icon, std::optional<QString> color = std::nullopt);
    const NamedIcon& icon() const { return icon_; }
    const QString& color() const { return color_; }

private:
    void repaint_icon();

    NamedIcon icon_;
    int size_;
    QString color_;
};

// A row of an FIcon and a text label.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QLabel* label = nullptr;
    FIcon* icon = nullptr;
};

IconLabel* icon_label(NamedIcon icon, const QString& text, int size = 12, int weight = 500,
                      const QString& color = "sub", std::optional<QString> icon_color = std::nullopt,
                      int icon_size = 14, int spacing = 6, bool wrap = false);

// lab in 11/600 `mute` without an icon; an icon_label with a 12-px icon with one. Text shown as given.
QWidget* section_label(const QString& text, NamedIcon icon = {});

// A small centred label: tinted in its tone, or neutral with a border when it has none ("").
class PillLabel : public QLabel {
    Q_OBJECT
public:
    PillLabel(const QString& text, QString tone, int size, QWidget* parent = nullptr);
    void set_tone(QString tone);
    const QString& tone() const { return tone_; }

private:
    QString style() const;
    QString tone_;
};

PillLabel* pill_label(const QString& text, const QString& tone = {}, int size = 11);

// A frame with background `card`, a 1-px `line` border and a radius. Each card's object name is
// "SoftCard<n>", n counting from 1 over the process, so its rule reaches this card only.
class SoftCard : public QFrame {
    Q_OBJECT
public:
    explicit SoftCard(QWidget* parent = nullptr, int radius = 12);
    void setBorderRadius(int radius);
    int getBorderRadius() const { return radius_; }

private:
    QString style() const;
    int radius_;
};

SoftCard* card(int radius = 12, bool shadow = false);

// A drop shadow (colour 16, 24, 40 with `alpha` of 255) below the widget; returns the widget.
QWidget* soft_shadow(QWidget* widget, int blur = 26, int dy = 8, int alpha = 18);

QFrame* hline();
QFrame* vline(int h = 24);
QFrame* dot(const QString& color = "green", int d = 8);

// Sets the tool tip and shows it after 300 ms at `position`, in the kit's look; returns the widget.
QWidget* tip(QWidget* widget, const QString& text, TipPosition position = TipPosition::Bottom);

// Names the widget and gives that name alone the `page` background; returns the widget.
QWidget* page_bg(QWidget* widget, const QString& name);

// Hides the widget and deletes it on the event loop, never detaching it from its parent first (a just
// added widget would otherwise show as a window of its own). No widget: nothing happens.
void discard_widget(QWidget* widget);

}  // namespace qv::ui_kit
