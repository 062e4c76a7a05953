/*
 * Builds the tab's small widgets on top of the kit's buttons, labels and chips, plus the Stat
 * counter tile and the Modal dialog base. The neutral button helpers pass their text through amp
 * so a "&" shows as written. Modal sizes itself with fit against the parent's window, and
 * Modal::card stacks an optional section header and a padded card into a caller's layout.
 */
#include "app_qt/pages/whatsapp_page/widgets.h"

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <algorithm>

#include "app_qt/core/theme.h"
#include "app_qt/pages/whatsapp_page/texts.h"

namespace qv::whatsapp_page {

using namespace ui_kit;

// Qt reads a single "&" in button text as a shortcut marker, so each one is doubled: "A & B"
// becomes "A && B".
QString amp(const QString& text) {
    QString out = text;
    out.replace('&', QStringLiteral("&&"));
    return out;
}

QLabel* icon_label(NamedIcon icon, const QString& color, int size) {
    auto* label = new QLabel;
    // The label is 2 px wider and taller than the icon, leaving a 1 px margin around the centred
    // pixmap.
    label->setFixedSize(size + 2, size + 2);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet("background:transparent;");
    auto paint = [label, icon, color, size] {
        // The pixmap is rendered at the label's device pixel ratio and tagged with the same ratio,
        // so it covers `size` logical pixels at the screen's full resolution.
        const qreal dpr = label->devicePixelRatioF();
        QPixmap pix = icon.pixmap(size, color, dpr);
        pix.setDevicePixelRatio(dpr);
        label->setPixmap(pix);
    };
    paint();
    // Paints once now for the current palette, then again through on_theme at each theme switch.
    on_theme(paint, label);
    return label;
}

QHBoxLayout* section(const QString& text, NamedIcon icon, const QString& color) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    if (!icon.isNull()) row->addWidget(new FIcon(icon, 14, color));
    row->addWidget(lab(text, 13, 600, "ink"));
    row->addStretch(1);
    return row;
}

// Example: a 1000 x 700 window and a request for 1100 x 600 give 960 x 600; a 150 x 800 window
// fails the 200 test and the request comes back unchanged.
QSize fit(const QWidget* parent, int w, int h) {
    const QWidget* top = parent ? parent->window() : nullptr;
    if (!top) return {w, h};
    const int ww = top->width();
    const int wh = top->height();
    if (ww > 200 && wh > 200) return {std::min(w, ww - 40), std::min(h, wh - 40)};
    return {w, h};
}

// The colour argument is ignored; the fixed height and expanding width make the button fill its
// row at one height.
VButton* tinted(const QString& text, NamedIcon icon, const QString& /*color*/, int height) {
    VButton* button = soft_btn(amp(text), std::move(icon), height);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(height);
    return button;
}

VButton* small_ghost(const QString& text, NamedIcon icon, int height) {
    return soft_btn(amp(text), std::move(icon), height);
}

// Unlike tinted and small_ghost, the text does not pass through amp.
VButton* primary(const QString& text, NamedIcon icon, int height) { return brand_btn(text, std::move(icon), height); }

Chip* chip_widget(const QString& text, const QString& color) {
    return new Chip(text, false, color, tint(color, 0.13));
}

Stat::Stat(const QString& label, const QString& color, QWidget* parent) : QFrame(parent) {
    setObjectName("WaStat");
    themed(this, [] { return QString("QFrame#WaStat{background:%1;border-radius:10px;}").arg(c("soft")); });
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 6, 10, 6);
    col->setSpacing(0);
    // Only the colour "red" changes the value's text (err_txt); any other colour gives ink, and
    // the label is always sub.
    value_ = lab("0", 16, 600, color == "red" ? "err_txt" : "ink");
    label_ = lab(label, 12, 500, "sub");
    col->addWidget(value_);
    col->addWidget(label_);
}

// Numbers go through money, strings are shown verbatim, and null, booleans, arrays and objects use
// pyjson::text_form.
void Stat::set(const Json& value) {
    if (value.is_number()) {
        value_->setText(QString::fromStdString(money(value)));
    } else if (value.is_string()) {
        value_->setText(QString::fromStdString(value.get<std::string>()));
    } else {
        value_->setText(QString::fromStdString(pyjson::text_form(value)));
    }
}

Modal::Modal(QWidget* parent, const QString& title, int w, int h) : BaseModal(parent, title, w, h, true, true) {
    const QSize size = fit(parent, w, h);
    // The minimum is 520 x 400 but never above the fitted size: a fitted 480 x 600 gives a minimum
    // of 480 x 400.
    setMinimumSize(std::min(520, size.width()), std::min(400, size.height()));
    resize(size);
    body_layout->setContentsMargins(16, 14, 16, 10);
    body_layout->setSpacing(8);
}

std::tuple<QHBoxLayout*, SoftCard*, QVBoxLayout*> Modal::card(QVBoxLayout* layout, const QString& title,
                                                              NamedIcon icon) {
    // Stays null when the title is empty, and then no header row is added before the card.
    QHBoxLayout* header = nullptr;
    if (!title.isEmpty()) {
        header = section(title, std::move(icon));
        layout->addLayout(header);
    }
    SoftCard* frame = ui_kit::card(12, false);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(7);
    layout->addWidget(frame);
    return {header, frame, inner};
}

}  // namespace qv::whatsapp_page
