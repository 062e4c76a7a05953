/*
 * Builds the kit's base widgets: plain-text labels, named-icon labels, pills, cards, separator
 * lines, dots, tool tips and page backgrounds. Most factories create a parentless widget and pass
 * `themed` a lambda that rebuilds its style sheet from colour arguments. PillLabel and SoftCard
 * keep the tone or radius that lambda reads, and reapply the style at once when a setter changes
 * it. FIcon bakes its colour into a pixmap, so it repaints through `on_theme` instead of a style
 * rule.
 */
#include "app_qt/core/widgets/labels.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPointer>

#include "app_qt/core/theme.h"

namespace qv::ui_kit {

namespace {

// The leading dot makes the selector match plain QLabel instances only, not subclasses.
QString label_style(const QString& color) {
    return QStringLiteral(".QLabel{color:%1;background:transparent;}").arg(c(color));
}

// Lines and dots are leaf frames: their own class is a safe selector.
QString frame_style(const QString& background, int radius = -1) {
    // With the default radius of -1 no border-radius rule is written. `dot` passes d / 2, so d = 8
    // gives 4px and a full circle.
    QString rule = QStringLiteral(".QFrame{background:%1;border:none;").arg(c(background));
    if (radius >= 0) rule += QStringLiteral("border-radius:%1px;").arg(radius);
    return rule + u'}';
}

// Only SoftCard's constructor increments it, so the first card is named SoftCard1.
int g_card_sequence = 0;  // SoftCard object names, counted over the process

}  // namespace

QLabel* lab(const QString& text, int size, int weight, const QString& color, bool wrap,
            std::optional<Qt::Alignment> align) {
    // The label has no parent here; adding it to a layout reparents it.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(qfont(size, weight));
    label->setWordWrap(wrap);
    if (align) label->setAlignment(*align);
    // `color` is captured by value, so the lambda resolves the same colour argument again for each
    // theme.
    themed(label, [color] { return label_style(color); });
    return label;
}

QLabel* sec(const QString& text) { return lab(text, 11, 600, QStringLiteral("mute")); }

FIcon::FIcon(NamedIcon icon, int size, QString color, QWidget* parent)
    : QLabel(parent), icon_(std::move(icon)), size_(size), color_(std::move(color)) {
    setFixedSize(size_, size_);
    // Clicks pass through to the widget underneath, such as a button the icon sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("qv--ui_kit--FIcon{background:transparent;}"));
    // The colour is baked into the pixmap, so a theme switch needs a new pixmap rather than a
    // style rule.
    on_theme([this] { repaint_icon(); }, this);
    repaint_icon();
}

void FIcon::set_icon(NamedIcon icon, std::optional<QString> color) {
    icon_ = std::move(icon);
    if (color) color_ = std::move(*color);
    repaint_icon();
}

void FIcon::repaint_icon() {
    // A null icon clears the pixmap instead of painting anything.
    if (icon_.isNull()) {
        clear();
        return;
    }
    // For example, a 14-px icon is rendered at 28 device pixels even on a 1x screen.
    const qreal dpr = std::max<qreal>(devicePixelRatioF(), 2.0);  // crisp on any screen it moves to
    setPixmap(icon_.pixmap(size_, color_, dpr));
}

IconLabel* icon_label(NamedIcon icon, const QString& text, int size, int weight, const QString& color,
                      std::optional<QString> icon_color, int icon_size, int spacing, bool wrap) {
    auto* row = new IconLabel;
    row->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // Without an icon colour, the icon takes the text colour.
    row->icon = new FIcon(std::move(icon), icon_size, icon_color.value_or(color), row);
    row->label = lab(text, size, weight, color, wrap);
    // With wrapping on, the icon sits beside the first line of a multi-line text rather than its
    // middle.
    layout->addWidget(row->icon, 0, wrap ? Qt::AlignTop : Qt::AlignVCenter);
    layout->addWidget(row->label, 1);
    return row;
}

QWidget* section_label(const QString& text, NamedIcon icon) {
    if (icon.isNull()) return lab(text, 11, 600, QStringLiteral("mute"));
    return icon_label(std::move(icon), text, 11, 600, QStringLiteral("mute"), std::nullopt, 12);
}

PillLabel::PillLabel(const QString& text, QString tone, int size, QWidget* parent)
    : QLabel(parent), tone_(std::move(tone)) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setAlignment(Qt::AlignCenter);
    setFont(qfont(size, 600));
    themed(this, [this] { return style(); });
}

void PillLabel::set_tone(QString tone) {
    tone_ = std::move(tone);
    setStyleSheet(style());
}

QString PillLabel::style() const {
    // Both branches give the same outer size: 2px 9px of padding here, and 1px 8px of padding plus
    // a 1-px border below.
    if (!tone_.isEmpty())
        return QStringLiteral("qv--ui_kit--PillLabel{background:%1;color:%2;border:none;border-radius:9px;"
                              "padding:2px 9px;}")
            .arg(tint(tone_, 0.12), c(tone_));
    return QStringLiteral("qv--ui_kit--PillLabel{background:%1;color:%2;border:1px solid %3;border-radius:9px;"
                          "padding:1px 8px;}")
        .arg(c("soft"), c("sub"), c("line"));
}

PillLabel* pill_label(const QString& text, const QString& tone, int size) { return new PillLabel(text, tone, size); }

SoftCard::SoftCard(QWidget* parent, int radius) : QFrame(parent), radius_(radius) {
    // The name is set before `themed` runs, because the ID selector in `style` uses it.
    setObjectName(QStringLiteral("SoftCard%1").arg(++g_card_sequence));
    themed(this, [this] { return style(); });
}

void SoftCard::setBorderRadius(int radius) {
    radius_ = radius;
    setStyleSheet(style());
}

QString SoftCard::style() const {
    // The radius is an int, so it goes through its own `arg` call after the three strings.
    return QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:%4px;}")
        .arg(objectName(), c("card"), c("line"))
        .arg(radius_);
}

SoftCard* card(int radius, bool shadow) {
    auto* frame = new SoftCard(nullptr, radius);
    // This shadow is lighter than the `soft_shadow` defaults (blur 18, offset 4, alpha 10 against
    // 26, 8 and 18).
    if (shadow) soft_shadow(frame, 18, 4, 10);
    return frame;
}

QWidget* soft_shadow(QWidget* widget, int blur, int dy, int alpha) {
    // `setGraphicsEffect` takes ownership and deletes any effect the widget had before.
    auto* effect = new QGraphicsDropShadowEffect(widget);
    effect->setBlurRadius(blur);
    effect->setOffset(0, dy);
    effect->setColor(QColor(16, 24, 40, alpha));
    widget->setGraphicsEffect(effect);
    return widget;
}

QFrame* hline() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    themed(line, [] { return frame_style(QStringLiteral("line")); });
    return line;
}

QFrame* vline(int h) {
    auto* line = new QFrame;
    line->setFixedSize(1, h);
    themed(line, [] { return frame_style(QStringLiteral("line")); });
    return line;
}

QFrame* dot(const QString& color, int d) {
    auto* frame = new QFrame;
    frame->setFixedSize(d, d);
    themed(frame, [color, d] { return frame_style(color, d / 2); });
    return frame;
}

QWidget* tip(QWidget* widget, const QString& text, TipPosition position) {
    if (!widget) return widget;
    widget->setToolTip(text);
    // An existing filter is reused, so repeated `tip` calls update the delay and position instead
    // of stacking filters.
    if (TipFilter* filter = TipFilter::of(widget)) {
        filter->set_delay(300);
        filter->set_position(position);
    } else {
        new TipFilter(widget, 300, position);
    }
    return widget;
}

QWidget* page_bg(QWidget* widget, const QString& name) {
    widget->setObjectName(name);
    // Without this attribute, a plain QWidget would not paint its style-sheet background.
    widget->setAttribute(Qt::WA_StyledBackground);
    themed(widget, [name] { return QStringLiteral("#%1{background:%2;}").arg(name, c("page")); });
    return widget;
}

void discard_widget(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    // Deletion waits for the event loop, so a widget whose own signal led here is not destroyed
    // while that signal is being handled.
    widget->deleteLater();
}

}  // namespace qv::ui_kit
