#pragma once
// Pop-up menus. Every kit menu opens through `popup_menu`, so that an action which opens a native dialog
// never runs inside the menu's own click handling: the menu is not deleted when it closes but when the
// next menu opens for the same holder, and an item's action runs one event-loop turn after the click,
// only while the menu still exists.
#include <QMenu>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app_qt/core/named_icon.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

// Opens `menu` at the global position for `holder` and returns when it has closed. A menu that no longer
// exists (null, as a QPointer to it reads) opens nothing.
void popup_menu(QMenu* menu, const QPoint& global_pos, QWidget* holder);

// The menu `holder` keeps from popup_menu, or none.
QMenu* held_menu(const QWidget* holder);

// An entry of a menu button: a named icon (or none), a text and an operation.
struct MenuItem {
    NamedIcon icon;
    QString text;
    std::function<void()> run;
};
// std::nullopt stands for a separator.
using MenuItems = std::vector<std::optional<MenuItem>>;

// A soft button that opens a menu of its items, built anew at every opening.
class MenuButton : public VButton {
    Q_OBJECT
public:
    MenuButton(const QString& text, NamedIcon icon, MenuItems items, int height = 32);
    // Opens the menu as a click does.
    void open_menu();
    // The menu opened last, while it exists.
    KitMenu* current_menu() const { return menu_; }
    FIcon* chevron() const { return chevron_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MenuItems items_;
    FIcon* chevron_;
    QPointer<KitMenu> menu_;
};

MenuButton* menu_btn(const QString& text, NamedIcon icon, MenuItems items, int height = 32);

}  // namespace qv::ui_kit
