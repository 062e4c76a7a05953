/*
 * Shows a status text on one line. setText splits off a leading symbol through lead_icon and shows
 * it as the icon, in its own tone or "sub", keeping the rest as text_. lay_out then cuts text_ to
 * fit the label's current width. Because the label ignores its horizontal size hint, the layout
 * sets its width, and each resize of the label (caught by the event filter) or of the whole line
 * runs lay_out again.
 */
#include "app_qt/core/widgets/status_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>

#include <algorithm>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"

namespace qv::ui_kit {

StatusLine::StatusLine(const QString& text, int size, const QString& color, QWidget* parent)
    : QWidget(parent), color_(color) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    icon_ = new FIcon({}, 14, QStringLiteral("sub"), this);
    icon_->hide();
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    label_ = lab({}, size, 400, color);
    // Ignoring the horizontal hint lets the label shrink below the width of its text; otherwise a
    // long text would widen the line instead of being cut.
    label_->setSizePolicy(QSizePolicy::Ignored, label_->sizePolicy().verticalPolicy());
    row->addWidget(label_, 1);
    // The full text shows as the kit's plain-text tip, never as rich text.
    new TipFilter(label_);
    label_->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void StatusLine::setText(const QString& text) {
    const LeadIcon lead = lead_icon(text);
    text_ = lead.text;
    if (lead.icon.isNull()) {
        icon_->hide();
    } else {
        icon_->set_icon(lead.icon, lead.tone.isEmpty() ? QStringLiteral("sub") : lead.tone);
        icon_->show();
    }
    lay_out();
}

void StatusLine::setFont(const QFont& font) {
    label_->setFont(font);
    lay_out();
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::Resize) lay_out();
    return QWidget::eventFilter(watched, event);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    lay_out();
}

void StatusLine::lay_out() {
    // The 10 px floor keeps elidedText from getting a zero or negative width while the label has
    // no size yet.
    const int width = std::max(10, label_->width());
    const QString shown = label_->fontMetrics().elidedText(text_, Qt::ElideRight, width);
    label_->setText(shown);
    // The tip is cleared whenever the whole text fits, so only a cut text carries one.
    label_->setToolTip(shown != text_ ? text_ : QString());
}

}  // namespace qv::ui_kit
