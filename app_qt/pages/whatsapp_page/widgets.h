#pragma once
// The WhatsApp tab's small widgets and its dialog base. `icon_label` and `primary` here are the tab's own
// and differ from the kit's widgets of the same names.
#include <QFrame>
#include <QLabel>
#include <QSize>
#include <QString>

#include <tuple>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/labels.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qv::whatsapp_page {

// Between the parts of a one-line summary.
inline const QString SEP = QStringLiteral("  ·  ");

// A transparent (size + 2) square label with the icon drawn at `size` px in a palette colour; repainted at
// every theme switch.
QLabel* icon_label(ui_kit::NamedIcon icon, const QString& color = "brand", int size = 15);
// A row without margins: the icon at 14 px (when given), the text at 13/600 in ink, a stretch.
QHBoxLayout* section(const QString& text, ui_kit::NamedIcon icon = {}, const QString& color = "brand");
// The dialog size that fits the parent's window with 40 px to spare; (w, h) unchanged when that window is
// not larger than 200 x 200 or there is none.
QSize fit(const QWidget* parent, int w, int h);
// A full-width neutral button of fixed height; "&" shows as written. The colour has no effect.
ui_kit::VButton* tinted(const QString& text, ui_kit::NamedIcon icon, const QString& color = "sub", int height = 32);
// A small neutral button; "&" shows as written.
ui_kit::VButton* small_ghost(const QString& text, ui_kit::NamedIcon icon = {}, int height = 30);
// The brand button.
ui_kit::VButton* primary(const QString& text, ui_kit::NamedIcon icon = {}, int height = 32);
// A non-removable chip in `color` on that colour's tint.
ui_kit::Chip* chip_widget(const QString& text, const QString& color);

// A counter tile: the value over its label.
class Stat : public QFrame {
    Q_OBJECT
public:
    Stat(const QString& label, const QString& color, QWidget* parent = nullptr);
    // Numbers through `money`, anything else as text.
    void set(const Json& value);
    QString value_text() const { return value_->text(); }
    QString label_text() const { return label_->text(); }

private:
    QLabel* value_;
    QLabel* label_;
};

// The base of every dialog of the tab: a resizable modal dialog sized to fit the main window.
class Modal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    Modal(QWidget* parent, const QString& title, int w, int h);
    // A section header (when titled), then a card of radius 12; (header row or none, card, inner layout).
    std::tuple<QHBoxLayout*, ui_kit::SoftCard*, QVBoxLayout*> card(QVBoxLayout* layout, const QString& title = {},
                                                                  ui_kit::NamedIcon icon = {});
};

// "&" doubled, so a button shows it as written.
QString amp(const QString& text);

}  // namespace qv::whatsapp_page
