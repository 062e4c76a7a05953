/*
 * Provides a dark fixed-size modal base and the widget factories its subclasses build with. The
 * constructor sizes the dialog, centres it over the opener's window and shows it at once, then
 * schedules title-bar and icon work on timers. Every widget gets its background colour from the
 * fill property: set_fill and card store it, card_inner passes it on, and label() reads it through
 * fill_of so text backgrounds match their container. The three closing paths (Escape, the window's
 * close control and reject) all go through close_modal, which hides the dialog and schedules its
 * deletion only once.
 */
#include "app_qt/legacy/base_modal.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTimer>

#include <cmath>

#include "app/common/paths.h"
#include "app/icons/icons.h"
#include "app_qt/legacy/fonts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace {

constexpr const char* kFillProperty = "qv_legacy_fill";

// The parent's box layout is reused. A parent with another kind of layout yields null, and then
// card() leaves placing its widgets to the caller. A parent with no layout gets a margin-free
// vertical box.
QBoxLayout* box_of(QWidget* parent) {
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) return box;
    if (parent->layout()) return nullptr;
    auto* box = new QVBoxLayout(parent);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    return box;
}

// Halving by floor keeps negative differences rounding down: a window 500 wide and a dialog 601
// wide gives −101/2 = −50.5 → −51, where integer division would give −50.
int floor_half(int difference) { return static_cast<int>(std::floor(difference / 2.0)); }

}  // namespace

void set_fill(QWidget* widget, const QString& colour) {
    // The colour is stored as a property as well as painted, so factories given this widget as a
    // parent can read it back through fill_of.
    widget->setProperty(kFillProperty, colour);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(colour));
    widget->setPalette(palette);
}

QString DarkModal::fill_of(const QWidget* widget) {
    return widget ? widget->property(kFillProperty).toString() : QString();
}

DarkModal::DarkModal(QWidget* parent, const QString& title, int width, int height)
    : QDialog(parent), opener_(parent), width_(width), height_(height) {
    install_font_substitutes();
    setWindowTitle(title);
    set_fill(this, color("bg_dark"));
    setFixedSize(width, height);
    center_on_parent(width, height);
    setWindowModality(Qt::ApplicationModal);
    // The dialog shows itself from the constructor, so a subclass adds its widgets to a window
    // that is already visible.
    show();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(10, this, [this] { apply_dark_titlebar(); });
    // The icon is tried three times; each try does nothing when the file is missing or cannot be
    // loaded.
    for (int ms : {50, 350, 700}) QTimer::singleShot(ms, this, [this] { apply_icon(); });
}

void DarkModal::close_modal() {
    // Repeated calls, such as Escape followed by a close event, do nothing after the first, so
    // deleteLater is scheduled only once.
    if (closing_) return;
    closing_ = true;
    hide();
    // The dialog deletes itself later, so a caller must not keep using its pointer after closing.
    deleteLater();
}

void DarkModal::center_on_parent(int w, int h) {
    if (!opener_) {
        resize(w, h);
        return;
    }
    // Inner areas on both sides, as the window system reports the opener's position.
    const QWidget* top = opener_->window();
    // The frame geometry of the opener's top-level window gives its inner area's origin, so the
    // offsets are measured from that area on both windows.
    const QPoint origin = top->geometry().topLeft();
    setGeometry(origin.x() + floor_half(top->width() - w), origin.y() + floor_half(top->height() - h), w, h);
}

void DarkModal::apply_dark_titlebar() {
    // The window manager owns the title bar here; nothing to darken.
}

void DarkModal::apply_icon() {
    const QString path = QString::fromStdString((qv::paths::assets_dir() / "icon.ico").string());
    if (!QFile::exists(path)) return;
    const QIcon icon(path);
    if (!icon.isNull()) setWindowIcon(icon);
}

void DarkModal::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close_modal();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DarkModal::closeEvent(QCloseEvent* event) {
    // The event is ignored so the default close does not run; close_modal hides and deletes the
    // dialog instead.
    event->ignore();
    close_modal();
}

// Reject closes and deletes the dialog the same way as Escape or the close control.
void DarkModal::reject() { close_modal(); }

QFrame* DarkModal::card(QWidget* parent, const QString& title, std::string_view icon) {
    QBoxLayout* box = box_of(parent);
    auto* header = new QFrame(parent);
    set_fill(header, color("bg_dark"));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 14, 16, 0);
    // Leading spaces indent the title; with an icon, the glyph from the icon table goes between
    // the spaces and the title.
    QString text = QStringLiteral("  ") + title;
    if (!icon.empty()) {
        const std::string_view glyph = qv::icons::e(icon);
        text = QStringLiteral("  ") + QString::fromUtf8(glyph.data(), static_cast<qsizetype>(glyph.size())) +
               QStringLiteral("  ") + title;
    }
    auto* heading = new QLabel(text, header);
    heading->setFont(outfit(10, true));
    heading->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("accent"), color("bg_dark")));
    header_row->addWidget(heading);
    header_row->addStretch(1);

    auto* holder = new QWidget(parent);
    set_fill(holder, color("bg_dark"));
    auto* holder_row = new QVBoxLayout(holder);
    holder_row->setContentsMargins(16, 4, 16, 0);
    auto* frame = new QFrame(holder);
    frame->setObjectName(QStringLiteral("LegacyCard"));
    // The frame's fill is recorded only as a property, because its visible background comes from
    // the stylesheet; card_inner and label read the property.
    frame->setProperty(kFillProperty, color("bg_medium"));
    frame->setStyleSheet(QStringLiteral("QFrame#LegacyCard { background: %1; border: 1px solid %2; border-radius: 10px; }")
                             .arg(color("bg_medium"), color("border")));
    holder_row->addWidget(frame);
    // When box_of returned null, the header and the holder are created but not placed, and only
    // the frame is returned.
    if (box) {
        box->addWidget(header);
        box->addWidget(holder);
    }
    return frame;
}

QWidget* DarkModal::card_inner(QFrame* card, int vertical_margin) {
    QBoxLayout* box = box_of(card);
    auto* inner = new QWidget(card);
    // The inner widget inherits the card's colour through the property, so labels created inside
    // it get the medium background.
    inner->setProperty(kFillProperty, color("bg_medium"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(14, vertical_margin, 14, vertical_margin);
    column->setSpacing(6);
    if (box) box->addWidget(inner);
    return inner;
}

QPushButton* DarkModal::button(QWidget* parent, const QString& text, std::function<void()> command,
                               const WidgetOptions& options, int height, const QString& fill, const QString& hover,
                               const QString& ink, bool bold) {
    auto* btn = new QPushButton(text, parent);
    // Option values win over the style defaults: a height in options replaces the style's height,
    // and the radius defaults to 8. A width is fixed only when given.
    const int h = options.height.value_or(height);
    const int radius = options.corner_radius.value_or(8);
    btn->setFixedHeight(h);
    if (options.width) btn->setFixedWidth(*options.width);
    btn->setFont(outfit(11, bold));
    btn->setCursor(Qt::PointingHandCursor);
    btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: %3px;"
                                      " padding: 0 12px; }"
                                      "QPushButton:hover { background: %4; }")
                           .arg(fill, ink, QString::number(radius), hover));
    // An empty command leaves the button unconnected; otherwise the command is moved into the slot
    // and runs on each click.
    if (command) connect(btn, &QPushButton::clicked, this, [command = std::move(command)] { command(); });
    return btn;
}

QPushButton* DarkModal::accent_btn(QWidget* parent, const QString& text, std::function<void()> command,
                                   const WidgetOptions& options) {
    return button(parent, text, std::move(command), options, 36, color("accent"), color("accent_hover"),
                  adapt(QStringLiteral("#0b1120")), true);
}

QPushButton* DarkModal::danger_btn(QWidget* parent, const QString& text, std::function<void()> command,
                                   const WidgetOptions& options) {
    return button(parent, text, std::move(command), options, 34, adapt(QStringLiteral("#3b1010")),
                  adapt(QStringLiteral("#5a1818")), color("danger"), true);
}

QPushButton* DarkModal::ghost_btn(QWidget* parent, const QString& text, std::function<void()> command,
                                  const WidgetOptions& options) {
    return button(parent, text, std::move(command), options, 34, color("bg_light"), color("border"),
                  color("text_light"), false);
}

QLabel* DarkModal::label(QWidget* parent, const QString& text, bool bold, bool dim, int size) {
    auto* lbl = new QLabel(text, parent);
    lbl->setFont(outfit(size, bold));
    // A parent without a stored fill, including null, gives an empty string, so the label falls
    // back to the dark background.
    QString background = fill_of(parent);
    if (background.isEmpty()) background = color("bg_dark");
    // The label stores its own fill, so show_status can restyle it later without losing its
    // background.
    lbl->setProperty(kFillProperty, background);
    lbl->setStyleSheet(QStringLiteral("color: %1; background: %2;")
                           .arg(dim ? color("text_light") : color("text_white"), background));
    return lbl;
}

QLineEdit* DarkModal::entry(QWidget* parent, const QString& placeholder, const WidgetOptions& options) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFixedHeight(options.height.value_or(34));
    if (options.width) field->setFixedWidth(*options.width);
    field->setFont(outfit(11, false));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                        " border-radius: %4px; padding: 0 8px; }")
                             .arg(color("bg_light"), color("text_white"), color("border"),
                                  QString::number(options.corner_radius.value_or(7))));
    return field;
}

QComboBox* DarkModal::option_menu(QWidget* parent) {
    auto* menu = new QComboBox(parent);
    menu->setFixedHeight(34);
    menu->setFont(outfit(11, false));
    menu->setStyleSheet(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 7px;"
                                       " padding: 0 8px; }"
                                       "QComboBox QAbstractItemView { background: %4; color: %2; selection-background-color: %5; }")
                            .arg(color("bg_light"), color("text_white"), color("border"), color("bg_medium"),
                                 color("accent")));
    return menu;
}

QLabel* DarkModal::status_line(QWidget* parent) {
    QLabel* line = label(parent, QString());
    line->setWordWrap(true);
    return line;
}

void DarkModal::show_status(QLabel* line, const QString& text, std::string_view key) {
    line->setText(text);
    // The stylesheet is rebuilt with the new colour key and the label's stored fill. repaint()
    // draws it at once, without waiting for the event loop.
    line->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color(key), fill_of(line)));
    line->repaint();
}

QWidget* DarkModal::scrollable_body() {
    // The body is built once; later calls return the same widget without adding a second layout.
    if (body_) return body_;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: 0; }"
                                       "QScrollBar:vertical { background: %1; width: 12px; }"
                                       "QScrollBar::handle:vertical { background: %2; border-radius: 5px; }"
                                       "QScrollBar::handle:vertical:hover { background: %3; }")
                            .arg(color("bg_dark"), color("border"), color("bg_light")));
    // The body is created without a parent; setWidget then gives the scroll area ownership of it.
    body_ = new QWidget;
    set_fill(body_, color("bg_dark"));
    auto* column = new QVBoxLayout(body_);
    // The bottom margin of 16 leaves space under the last card.
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    area->setWidget(body_);
    outer->addWidget(area);
    return body_;
}

}  // namespace qv::legacy
