#pragma once
// Buttons. `VButton` is a push button whose named icon is painted in a colour argument and repainted at
// every theme switch, enabled change and, for colour operations, hover change. The factories build the
// system's soft, brand and text buttons on it, and a few plain coloured buttons beside them.
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

#include "app_qt/core/named_icon.h"

namespace qv::ui_kit {

// A colour argument, or an operation asked for one at every repaint.
class IconColor {
public:
    IconColor(QString color = QStringLiteral("sub")) : fixed_(std::move(color)) {}  // NOLINT
    IconColor(const char* color) : fixed_(QString::fromUtf8(color)) {}              // NOLINT
    IconColor(std::function<QString()> fn) : fn_(std::move(fn)) {}                  // NOLINT
    QString get() const { return fn_ ? fn_() : fixed_; }
    bool is_operation() const { return static_cast<bool>(fn_); }

private:
    QString fixed_;
    std::function<QString()> fn_;
};

class VButton : public QPushButton {
    Q_OBJECT
public:
    explicit VButton(const QString& text = {}, NamedIcon icon = {}, IconColor color = {}, QWidget* parent = nullptr);

    // Stores the raw text; shows it with two blanks towards the icon when both are present.
    void setText(const QString& text);
    // The raw text, without the blanks.
    QString text() const { return raw_text_; }
    void set_fluent_icon(NamedIcon icon, std::optional<IconColor> color = std::nullopt);

    const NamedIcon& fluent_icon() const { return icon_; }
    bool hovered() const { return hovered_; }
    // The colour argument the icon is painted in now.
    QString icon_color_now() const;

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paint_icon();

    NamedIcon icon_;
    IconColor color_;
    bool hovered_ = false;
    QString raw_text_;
};

// The neutral secondary button; `danger` turns it red on hover; without text it is square.
VButton* soft_btn(const QString& text = {}, NamedIcon icon = {}, int height = 32, bool danger = false,
                  int weight = 500, int size = 12);
// The filled primary button in the brand colour.
VButton* brand_btn(const QString& text, NamedIcon icon = {}, int height = 32, int size = 12);
// The link-like button without background.
VButton* text_btn(const QString& text, NamedIcon icon = {}, int height = 26, const QString& color = "brand",
                  int size = 12);

// Plain coloured buttons: filled, pastel and a checkable navigation entry.
QPushButton* ctrl_btn(const QString& text, NamedIcon icon, const QString& color, const QString& hover = {},
                      int height = 42);
QPushButton* exp_btn(const QString& text, NamedIcon icon, const QString& color, int height = 34);
QPushButton* nav_item(NamedIcon icon, const QString& text, bool active = false);

// The kit's primary and standard buttons and its transparent icon-only button.
VButton* primary(const QString& text, NamedIcon icon = {}, int height = 38);
VButton* ghost(const QString& text, NamedIcon icon = {}, int height = 36);
VButton* icon_btn(NamedIcon icon, const QString& tooltip = {}, int size = 36);

// c(color) darkened by Qt's factor 112, as "#rrggbb".
QString hover_of(const QString& color);

// Makes `button` the soft button `soft_btn` builds (for subclasses of VButton).
void make_soft(VButton* button, int height, bool danger, int weight, int size);

}  // namespace qv::ui_kit
