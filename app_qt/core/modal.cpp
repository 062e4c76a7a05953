/*
 * Builds the shared dialog shell: the constructor lays out an optional custom title bar above a
 * page-coloured body and a footer, and the helpers fill the layouts that a subclass gets from it.
 * The footer stays hidden until the first footer button is added. Show, close, done and Esc
 * handling together make `closed` fire once per showing, whichever way the dialog goes away. The
 * first programmatic showing is placed over the centre of the parent's window.
 */
#include "app_qt/core/modal.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScrollArea>
#include <QShowEvent>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"

namespace qv::ui_kit {

BaseModal::BaseModal(QWidget* parent, const QString& title, int width, int height, bool resizable, bool modal)
    : FramelessDialog(parent) {
    setObjectName("BaseModal");
    const QString clean_title = strip_emoji(title);
    // The requested height is for the content. With the custom bar the window is TITLE_H taller,
    // and the root layout's top margin leaves that strip free for the bar.
    const bool custom = frameless() != nullptr;
    const int extra = custom ? TITLE_H : 0;
    if (custom) {
        bar_ = new DialogTitleBar(this, clean_title, !modal, resizable);
        setTitleBar(bar_);
        if (!resizable) setResizeEnabled(false);
    }
    QDialog::setWindowTitle(clean_title);
    setWindowIcon(app_icon());
    setModal(modal);
    resize(width, height + extra);
    // A fixed size includes the bar strip. A resizable dialog instead keeps any minimum height it
    // already has, grown by the same strip.
    if (!resizable) setFixedSize(width, height + extra);
    else if (minimumHeight() > 0) setMinimumHeight(minimumHeight() + extra);
    // Removes the context-help button that Qt adds to dialog frames.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, extra, 0, 0);
    root->setSpacing(0);
    // The style is passed as a function, so c("page") is read each time themed applies it rather
    // than once here.
    themed(this, [] { return QString("#BaseModal{background:%1;}").arg(c("page")); });

    body = new QWidget(this);
    body->setObjectName("BaseModalBody");
    body->setAttribute(Qt::WA_StyledBackground, true);
    themed(body, [] { return QString("#BaseModalBody{background:%1;}").arg(c("page")); });
    body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(16, 14, 16, 12);
    body_layout->setSpacing(8);
    root->addWidget(body, 1);

    footer = new QWidget(this);
    footer->setObjectName("BaseModalFooter");
    footer->setAttribute(Qt::WA_StyledBackground, true);
    themed(footer, [] {
        return QString("#BaseModalFooter{background:%1;border:none;border-top:1px solid %2;}")
            .arg(c("page"), c("line"));
    });
    footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 10, 16, 10);
    footer_layout->setSpacing(8);
    root->addWidget(footer, 0);
    // Stays hidden until add_footer_button shows it, so a dialog without buttons has no empty
    // strip.
    footer->hide();
    // Body and footer were created after the bar and so stack above it; raising the bar keeps it
    // drawn on top of them.
    if (bar_) bar_->raise();
}

QVBoxLayout* BaseModal::scroll_body() {
    // Each call adds one more scroll area to the body layout, with stretch 1.
    auto* area = new QScrollArea(body);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet("QScrollArea{background:transparent;border:none;}");
    // Created without a parent; setWidget reparents it into the scroll area. The right margin of 6
    // keeps that gap between the content and the scroll bar.
    auto* inner = new QWidget;
    inner->setObjectName("BaseModalScroll");
    inner->setAttribute(Qt::WA_StyledBackground, true);
    themed(inner, [] { return QString("#BaseModalScroll{background:%1;}").arg(c("page")); });
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(8);
    area->setWidget(inner);
    body_layout->addWidget(area, 1);
    return layout;
}

void BaseModal::heading(QVBoxLayout* layout, const QString& text, const QString& sub) {
    layout->addWidget(lab(strip_emoji(text), 15, 600, "ink"));
    if (!sub.isEmpty()) layout->addWidget(lab(strip_emoji(sub), 12, 400, "sub", true));
}

std::tuple<QWidget*, SoftCard*, QVBoxLayout*> BaseModal::card(QVBoxLayout* layout, const QString& title,
                                                               std::variant<NamedIcon, QString> icon) {
    // Stays null when the title is empty. Then no header row is added, and the tuple's first
    // element is null.
    QWidget* header = nullptr;
    if (!title.isEmpty()) {
        const QString text = strip_emoji(title);
        const auto* named = std::get_if<NamedIcon>(&icon);
        // Only a non-null NamedIcon gets an icon header. A QString icon is not drawn, so the
        // header is plain text.
        if (named && !named->isNull()) header = icon_label(*named, text, 12, 600, "ink", QString("sub"), 14);
        else header = lab(text, 12, 600, "ink");
        layout->addWidget(header);
    }
    SoftCard* box = ui_kit::card(12, false);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->setSpacing(8);
    layout->addWidget(box);
    return {header, box, inner};
}

QPushButton* BaseModal::add_footer_button(const QString& text, std::function<void()> slot, const QString& kind,
                                          std::variant<NamedIcon, QIcon> icon, bool stretch_before) {
    footer->show();
    // The stretch goes before this button, pushing it and every later button to the right.
    if (stretch_before) footer_layout->addStretch(1);
    const QString clean = strip_emoji(text);
    const auto* named = std::get_if<NamedIcon>(&icon);
    const NamedIcon fluent = named ? *named : NamedIcon();
    VButton* button = kind == "primary"  ? brand_btn(clean, fluent, 32)
                      : kind == "danger" ? soft_btn(clean, fluent, 32, true)
                                         : soft_btn(clean, fluent, 32);
    // A QIcon is set after the button is built with a null NamedIcon, so it is the only icon the
    // button shows.
    if (const auto* plain = std::get_if<QIcon>(&icon)) button->setIcon(*plain);
    // An empty slot makes no connection. Using the dialog as context drops the connection when the
    // dialog is destroyed.
    if (slot) connect(button, &QPushButton::clicked, this, [slot = std::move(slot)] { slot(); });
    footer_layout->addWidget(button);
    return button;
}

// Hides QDialog::setWindowTitle rather than overriding it, so the bar follows only calls made
// through a BaseModal.
void BaseModal::setWindowTitle(const QString& text) {
    QDialog::setWindowTitle(text);
    if (bar_) bar_->set_title(strip_emoji(text));
}

void BaseModal::showEvent(QShowEvent* event) {
    // Reset at every showing, so closing after a re-show emits `closed` again.
    closed_sent_ = false;
    // Only the first non-spontaneous showing is centred; spontaneous ones come from the window
    // system, such as restoring a minimised window. Example: a parent frame at (100, 50), 1200 x
    // 800, gives centre (700, 450), so a 600 x 600 dialog moves to (400, 150). Without a parent
    // nothing moves, but centred_ is still set.
    if (!centred_ && !event->spontaneous()) {
        centred_ = true;
        if (QWidget* p = parentWidget()) {
            const QRect frame = p->window()->frameGeometry();
            const int cx = frame.x() + frame.width() / 2;
            const int cy = frame.y() + frame.height() / 2;
            move(cx - width() / 2, cy - height() / 2);
        }
    }
    FramelessDialog::showEvent(event);
}

void BaseModal::emit_closed_once() {
    if (closed_sent_) return;
    closed_sent_ = true;
    emit closed();
}

// For a visible dialog QDialog::closeEvent calls reject() and so done(), so one close passes
// through both paths. The flag keeps it to one `closed`.
void BaseModal::closeEvent(QCloseEvent* event) {
    emit_closed_once();
    FramelessDialog::closeEvent(event);
}

void BaseModal::done(int result) {
    emit_closed_once();
    FramelessDialog::done(result);
}

// Only a bare Esc rejects here; with any modifier the key goes on to the base handler.
void BaseModal::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
        return;
    }
    FramelessDialog::keyPressEvent(event);
}

}  // namespace qv::ui_kit
