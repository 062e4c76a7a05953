/*
 * Builds the interface's buttons. VButton is a push button whose palette-coloured icon follows its
 * enabled, hover and layout-direction state. The factories fix height, font and icon size and
 * attach a themed style sheet whose function reads c() and tint() each time it runs, so every
 * theme switch recomputes the colours. Icons follow the theme through on_theme callbacks; on plain
 * QPushButtons, EnabledWatch follows their enabled state. Selectors use qv--ui_kit--VButton, Qt's
 * style-sheet form of a namespaced class name, or .QPushButton, which matches that exact class and
 * no subclass.
 */
#include "app_qt/core/widgets/buttons.h"

#include <QEnterEvent>
#include <QFontMetrics>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

namespace {

const QString kWhite = QStringLiteral("#ffffff");

// Calls `fn` after the button's own handling of an enabled change.
class EnabledWatch : public QObject {
public:
    // Parented to the button, so it is deleted with it.
    EnabledWatch(QPushButton* button, std::function<void()> fn) : QObject(button), fn_(std::move(fn)) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) fn_();
        // Never consumes the event, so the button still handles its enabled change.
        return false;
    }

private:
    std::function<void()> fn_;
};

// Height, font and icon size, the three measures every factory fixes.
template <class B>
B* measured(B* button, int height, int px, int weight, int icon) {
    // The font is set here before any factory measures text with it.
    button->setFixedHeight(height);
    button->setFont(qfont(px, weight));
    button->setIconSize(QSize(icon, icon));
    return button;
}

void follow_enabled_cursor(QPushButton* button) {
    button->setCursor(button->isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// A plain button whose white icon turns `disabled_fg` while disabled, with the cursor following.
void white_icon_by_state(QPushButton* button, NamedIcon icon) {
    // Runs now, after every theme switch, and after every enabled change.
    auto repaint = [button, icon] {
        button->setIcon(icon.icon(button->isEnabled() ? kWhite : QStringLiteral("disabled_fg")));
        follow_enabled_cursor(button);
    };
    repaint();
    on_theme(repaint, button);
    new EnabledWatch(button, repaint);  // the state is already set when the change event arrives
}

}  // namespace

// ---- VButton ----------------------------------------------------------------------------------------------

VButton::VButton(const QString& text, NamedIcon icon, IconColor color, QWidget* parent)
    : QPushButton(parent), icon_(std::move(icon)), color_(std::move(color)) {
    // icon_ is already set by the initializer list, so setText can decide whether a gap is needed.
    setText(text);
    setCursor(Qt::PointingHandCursor);
    on_theme([this] { paint_icon(); }, this);
    paint_icon();
}

void VButton::setText(const QString& text) {
    // The unpadded text is kept so the gap can be worked out again when the icon or direction
    // changes.
    raw_text_ = text;
    if (text.isEmpty() || icon_.isNull()) {
        QPushButton::setText(text);
        return;
    }
    const QString gap = QStringLiteral("  ");
    // Two spaces on the icon's side: "Save" becomes "  Save" left to right and "Save  " right to
    // left.
    QPushButton::setText(layoutDirection() == Qt::RightToLeft ? text + gap : gap + text);
}

void VButton::set_fluent_icon(NamedIcon icon, std::optional<IconColor> color) {
    icon_ = std::move(icon);
    if (color) color_ = std::move(*color);
    // Reapplies the text, since a change between a null and a real icon adds or removes the gap.
    setText(raw_text_);
    paint_icon();
}

QString VButton::icon_color_now() const {
    // While enabled, the colour color_ gives at this moment; otherwise disabled_fg.
    return isEnabled() ? color_.get() : QStringLiteral("disabled_fg");
}

void VButton::paint_icon() {
    setIcon(icon_.isNull() ? QIcon() : icon_.icon(icon_color_now()));
}

void VButton::changeEvent(QEvent* event) {
    // The base handler runs first, then the cursor and the icon follow the new state.
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        paint_icon();
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        setText(raw_text_);
    }
}

void VButton::enterEvent(QEnterEvent* event) {
    // hovered_ is set before painting, so a hover-dependent colour such as make_soft's reads the
    // new value; only colours reporting is_operation are repainted.
    hovered_ = true;
    if (color_.is_operation()) paint_icon();
    QPushButton::enterEvent(event);
}

void VButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    if (color_.is_operation()) paint_icon();
    QPushButton::leaveEvent(event);
}

// ---- factories -------------------------------------------------------------------------------------------

QString hover_of(const QString& color) { return QColor(c(color)).darker(112).name(); }

void make_soft(VButton* button, int height, bool danger, int weight, int size) {
    // Replaces the icon colour with one chosen at paint time: red while danger is set and the
    // button is hovered and enabled, sub otherwise.
    button->set_fluent_icon(button->fluent_icon(), IconColor([button, danger] {
        return danger && button->hovered() && button->isEnabled() ? QStringLiteral("red") : QStringLiteral("sub");
    }));
    measured(button, height, size, weight, 14);
    // Empty text gives a square button, as wide as it is tall, without side padding.
    const bool square = button->text().isEmpty();
    if (square) button->setFixedWidth(height);
    const QString padding = square ? QStringLiteral("0px") : QStringLiteral("0px 12px");
    themed(button, [danger, padding] {
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                   "padding:%4;}"
                   "qv--ui_kit--VButton:hover{background:%5;color:%6;border-color:%7;}"
                   "qv--ui_kit--VButton:pressed{background:%3;}"
                   "qv--ui_kit--VButton:disabled{background:transparent;color:%8;border-color:%3;}"
                   "qv--ui_kit--VButton:checked{background:%9;color:%10;border-color:%11;}"
                   "qv--ui_kit--VButton::menu-indicator{image:none;width:0px;}")
            .arg(c("soft"), c("ink"), c("line"), padding, c("hover"), danger ? c("red") : c("ink"),
                 danger ? tint("red", 0.4) : c("mute"), c("disabled_fg"), tint("brand", 0.12))
            .arg(c("brand"), tint("brand", 0.35));
    });
}

VButton* soft_btn(const QString& text, NamedIcon icon, int height, bool danger, int weight, int size) {
    auto* button = new VButton(text, std::move(icon));
    make_soft(button, height, danger, weight, size);
    return button;
}

// The icon is white; hover darkens brand_fill and press darkens it further, both computed at each
// style run.
VButton* brand_btn(const QString& text, NamedIcon icon, int height, int size) {
    auto* button = new VButton(text, std::move(icon), kWhite);
    measured(button, height, size, 600, 14);
    themed(button, [] {
        const QString fill = c("brand_fill");
        const QString hover = hover_of("brand_fill");
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:%1;color:#ffffff;border:1px solid %1;border-radius:8px;"
                   "padding:0px 14px;}"
                   "qv--ui_kit--VButton:hover{background:%2;border-color:%2;}"
                   "qv--ui_kit--VButton:pressed{background:%3;}"
                   "qv--ui_kit--VButton:disabled{background:%4;color:%5;border-color:%4;}")
            .arg(fill, hover, QColor(fill).darker(125).name(), c("disabled_bg"), c("disabled_fg"));
    });
    return button;
}

VButton* text_btn(const QString& text, NamedIcon icon, int height, const QString& color, int size) {
    const bool has_icon = !icon.isNull();
    auto* button = new VButton(text, std::move(icon), color);
    measured(button, height, size, 500, 13);
    themed(button, [color] {
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:transparent;color:%1;border:none;border-radius:6px;"
                   "padding:0px 6px;}"
                   "qv--ui_kit--VButton:hover{background:%2;}"
                   "qv--ui_kit--VButton:disabled{color:%3;}")
            .arg(c(color), tint("brand", 0.1), c("disabled_fg"));
    });
    // Measured from the trimmed text with the font measured set. Example: a 40 px advance with an
    // icon gives a minimum width of 40+19+18 = 77.
    const int advance = QFontMetrics(button->font()).horizontalAdvance(text.trimmed());
    button->setMinimumWidth(advance + (has_icon ? 19 : 0) + 18);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* ctrl_btn(const QString& text, NamedIcon icon, const QString& color, const QString& hover,
                      int height) {
    // A plain QPushButton, so the two leading spaces are fixed and never move for right-to-left
    // text.
    auto* button = new QPushButton(QStringLiteral("  ") + text);
    measured(button, height, 13, 600, 15);
    const QString hover_color = hover.isEmpty() ? hover_of(color) : hover;  // fixed at construction
    // hover_color already holds colour text, which c returns unchanged.
    themed(button, [color, hover_color] {
        return QStringLiteral(
                   ".QPushButton{background:%1;color:white;border:none;border-radius:9px;padding:0px 16px;}"
                   ".QPushButton:hover{background:%2;}"
                   ".QPushButton:disabled{background:%3;color:%4;}")
            .arg(c(color), c(hover_color), c("disabled_bg"), c("disabled_fg"));
    });
    white_icon_by_state(button, std::move(icon));
    return button;
}

QPushButton* exp_btn(const QString& text, NamedIcon icon, const QString& color, int height) {
    auto* button = new QPushButton(QStringLiteral("  ") + text);
    measured(button, height, 12, 600, 15);
    button->setCursor(Qt::PointingHandCursor);
    themed(button, [color] {
        return QStringLiteral(
                   ".QPushButton{background:%1;color:%2;border:none;border-radius:8px;padding:0px 12px;}"
                   ".QPushButton:hover{background:%3;}"
                   ".QPushButton:disabled{background:%4;color:%5;}")
            .arg(tint(color, 0.12), c(color), tint(color, 0.22), c("disabled_bg"), c("disabled_fg"));
    });
    // The icon is coloured once, from color at construction, and not repainted after a switch.
    button->setIcon(icon.icon(color));
    return button;
}

QPushButton* nav_item(NamedIcon icon, const QString& text, bool active) {
    auto* button = new QPushButton(QStringLiteral("  ") + text);
    button->setIconSize(QSize(17, 17));
    button->setFixedHeight(38);
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(true);
    button->setChecked(active);
    themed(button, [] {
        return QStringLiteral(
                   ".QPushButton{background:transparent;color:%1;border:none;border-radius:9px;padding:0px 15px;"
                   "text-align:left;}"
                   ".QPushButton:hover{background:%2;}"
                   ".QPushButton:checked{background:%3;color:%4;}")
            .arg(c("sub"), c("soft"), tint("brand", 0.12), c("brand"));
    });
    // Runs now, on every toggle and after every switch: a checked item gets a brand icon and
    // weight 600, an unchecked one a sub icon and weight 500.
    auto refresh = [button, icon = std::move(icon)] {
        const bool on = button->isChecked();
        button->setIcon(icon.icon(on ? QStringLiteral("brand") : QStringLiteral("sub")));
        button->setFont(qfont(13, on ? 600 : 500));
    };
    refresh();
    QObject::connect(button, &QPushButton::toggled, button, refresh);
    on_theme(refresh, button);
    return button;
}

VButton* primary(const QString& text, NamedIcon icon, int height) {
    auto* button = new VButton(text, std::move(icon), kWhite);
    measured(button, height, 13, 600, 16);
    // Hover lightens the fill and press darkens it, both derived from brand_fill at each style
    // run.
    themed(button, [] {
        const QString fill = c("brand_fill");
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:%1;color:#ffffff;border:1px solid %1;border-radius:6px;"
                   "padding:0px 16px;}"
                   "qv--ui_kit--VButton:hover{background:%2;border-color:%2;}"
                   "qv--ui_kit--VButton:pressed{background:%3;border-color:%3;}"
                   "qv--ui_kit--VButton:disabled{background:%4;color:%5;border-color:%4;}")
            .arg(fill, QColor(fill).lighter(110).name(), QColor(fill).darker(115).name(), c("disabled_bg"),
                 c("disabled_fg"));
    });
    return button;
}

VButton* ghost(const QString& text, NamedIcon icon, int height) {
    auto* button = new VButton(text, std::move(icon), QStringLiteral("ink"));
    measured(button, height, 12, 500, 16);
    themed(button, [] {
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;"
                   "padding:0px 14px;}"
                   "qv--ui_kit--VButton:hover{background:%4;}"
                   "qv--ui_kit--VButton:pressed{background:%3;}"
                   "qv--ui_kit--VButton:disabled{background:%5;color:%6;border-color:%3;}")
            .arg(c("card"), c("ink"), c("line"), c("hover"), c("disabled_bg"), c("disabled_fg"));
    });
    return button;
}

VButton* icon_btn(NamedIcon icon, const QString& tooltip, int size) {
    // Empty text, so no gap is added beside the icon.
    auto* button = new VButton({}, std::move(icon), QStringLiteral("ink"));
    button->setFixedSize(size, size);
    // The glyph is four ninths of the button, at least 12: size 36 gives 16, size 20 gives 8,
    // raised to 12.
    const int glyph = std::max(12, size * 4 / 9);
    button->setIconSize(QSize(glyph, glyph));
    themed(button, [] {
        return QStringLiteral(
                   "qv--ui_kit--VButton{background:transparent;border:none;border-radius:6px;padding:0px;}"
                   "qv--ui_kit--VButton:hover{background:%1;}"
                   "qv--ui_kit--VButton:pressed{background:%2;}")
            .arg(c("hover"), c("soft"));
    });
    // No tooltip is set for an empty one.
    if (!tooltip.isEmpty()) tip(button, tooltip);
    return button;
}

}  // namespace qv::ui_kit
