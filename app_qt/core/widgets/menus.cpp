/*
 * Keeps each opened menu alive after `exec` returns, and delays item clicks by one event-loop
 * turn. `popup_menu` records the menu in a hidden MenuKeeper child of the holder, found again by
 * object name. The next menu for the same holder deletes the previous one. For a KitMenu, the
 * direct `itemClicked` to `handle_item_click` connection is swapped for a zero-delay timer, and a
 * property marks the menu so the swap happens once. MenuButton builds a fresh KitMenu from its
 * items on each click and opens it just below itself.
 */
#include "app_qt/core/widgets/menus.h"

#include <QTimer>

namespace qv::ui_kit {

namespace {

// Property marking a menu whose clicks are already deferred, so reopening it does not add a second
// deferred connection.
const char* const kDeferredMark = "qv_deferred_clicks";
const char* const kKeeperName = "qv_menu_keeper";

// The menu a holder keeps alive: deleted when the next one opens for the holder, or with the holder.
class MenuKeeper : public QObject {
public:
    explicit MenuKeeper(QWidget* holder) : QObject(holder) { setObjectName(QString::fromLatin1(kKeeperName)); }
    // The keeper is a child of the holder, so a holder's destruction also schedules its last menu
    // for deletion.
    ~MenuKeeper() override {
        if (menu) menu->deleteLater();
    }
    // It reads null once the menu is deleted elsewhere, so neither the destructor nor `popup_menu`
    // touches a dead menu.
    QPointer<QMenu> menu;
};

MenuKeeper* keeper_of(const QWidget* holder) {
    if (!holder) return nullptr;
    // Only direct children are searched, so a nested widget's keeper is never taken. The cast
    // rejects any other object with the same name.
    QObject* found = holder->findChild<QObject*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly);
    return dynamic_cast<MenuKeeper*>(found);
}

// Routes item clicks through the next loop turn; false when the menu keeps its own handling.
bool defer_clicks(QMenu* menu) {
    auto* kit = qobject_cast<KitMenu*>(menu);
    if (!kit) return false;
    // `disconnect` fails when that exact connection is absent; the menu is then left as it is.
    if (!QObject::disconnect(kit, &KitMenu::itemClicked, kit, &KitMenu::handle_item_click)) return false;
    QObject::connect(kit, &KitMenu::itemClicked, kit, [kit](QAction* action) {
        // If the action is deleted before the timer fires, `handle_item_click` receives null
        // instead of a dangling pointer.
        QPointer<QAction> clicked(action);
        // Bound to the menu: a menu destroyed meanwhile drops the click.
        QTimer::singleShot(0, kit, [kit, clicked] { kit->handle_item_click(clicked.data()); });
    });
    return true;
}

}  // namespace

QMenu* held_menu(const QWidget* holder) {
    const MenuKeeper* keeper = keeper_of(holder);
    return keeper ? keeper->menu.data() : nullptr;
}

void popup_menu(QMenu* menu_ptr, const QPoint& global_pos, QWidget* holder) {
    const QPointer<QMenu> menu(menu_ptr);
    if (!menu) return;
    // Closing must not delete the menu: its lifetime belongs to the keeper. Without a holder, the
    // menu is recorded nowhere.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    if (holder) {
        MenuKeeper* keeper = keeper_of(holder);
        if (!keeper) keeper = new MenuKeeper(holder);
        if (keeper->menu && keeper->menu != menu) keeper->menu->deleteLater();
        keeper->menu = menu;
    }
    if (!menu->property(kDeferredMark).toBool() && defer_clicks(menu))
        menu->setProperty(kDeferredMark, true);
    menu->exec(global_pos);
}

MenuButton::MenuButton(const QString& text, NamedIcon icon, MenuItems items, int height)
    : VButton(text + QStringLiteral("     "), std::move(icon)), items_(std::move(items)) {
    make_soft(this, height, false, 500, 12);
    chevron_ = new FIcon(NamedIcon("CHEVRON_DOWN_MED"), 9, QStringLiteral("sub"), this);
    connect(this, &QPushButton::clicked, this, &MenuButton::open_menu);
}

void MenuButton::resizeEvent(QResizeEvent* event) {
    VButton::resizeEvent(event);
    // For example, a 120 x 32 button puts the 9-px chevron at (99, 11), ending 12px from the right
    // edge.
    chevron_->move(width() - 21, (height() - 9) / 2);
}

void MenuButton::open_menu() {
    auto* menu = new KitMenu(this);
    for (const std::optional<MenuItem>& item : items_) {
        if (!item) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->add_action(item->icon, item->text);
        if (item->run) connect(action, &QAction::triggered, action, [run = item->run] { run(); });
    }
    // Recorded before `popup_menu`, which blocks until the menu closes, so `current_menu` already
    // sees the menu while it is open.
    menu_ = menu;
    popup_menu(menu, mapToGlobal(QPoint(0, height() + 4)), this);
}

MenuButton* menu_btn(const QString& text, NamedIcon icon, MenuItems items, int height) {
    return new MenuButton(text, std::move(icon), std::move(items), height);
}

}  // namespace qv::ui_kit
