#pragma once
// The base of every dialog: a themed window with our own title bar (or the system one when frameless
// windows are switched off), a body the subclass fills, an optional footer row of buttons, a `closed`
// signal sent once per showing, Esc to reject, and a first showing centred on the parent's window.
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <functional>
#include <tuple>
#include <variant>

#include "app_qt/core/frameless.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/titlebar.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

class BaseModal : public FramelessDialog {
    Q_OBJECT
public:
    BaseModal(QWidget* parent, const QString& title, int width = 600, int height = 560, bool resizable = false,
              bool modal = true);

    QWidget* body = nullptr;
    QVBoxLayout* body_layout = nullptr;
    QWidget* footer = nullptr;
    QHBoxLayout* footer_layout = nullptr;

    // The custom title bar, or none with the system frame.
    DialogTitleBar* title_bar() const { return bar_; }
    bool uses_custom_bar() const { return bar_ != nullptr; }

    // Makes the body scrollable; returns the layout to fill.
    QVBoxLayout* scroll_body();
    // A heading (15/600 ink) and, when given, a wrapped sub line (12/400 sub), both without emoji.
    void heading(QVBoxLayout* layout, const QString& text, const QString& sub = {});
    // A titled card: (header or none, card, its inner layout). A named icon gives an icon-and-label header;
    // no icon, or an emoji given as text, a plain label.
    std::tuple<QWidget*, SoftCard*, QVBoxLayout*> card(QVBoxLayout* layout, const QString& title = {},
                                                        std::variant<NamedIcon, QString> icon = NamedIcon());
    // Appends a footer button of `kind` "primary", "danger" or anything else (ghost), and shows the footer.
    QPushButton* add_footer_button(const QString& text, std::function<void()> slot, const QString& kind = "ghost",
                                   std::variant<NamedIcon, QIcon> icon = NamedIcon(), bool stretch_before = false);
    // Sets the window title and, with the custom bar, shows it without emoji in the bar.
    void setWindowTitle(const QString& text);

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    void done(int result) override;

private:
    void emit_closed_once();

    DialogTitleBar* bar_ = nullptr;
    bool centred_ = false;
    bool closed_sent_ = false;
};

}  // namespace qv::ui_kit
