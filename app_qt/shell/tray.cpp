/*
 * Builds the tray icon with its two-entry menu, and wires each entry and a click on the icon to
 * the window's callbacks.
 */
#include "app_qt/shell/tray.h"

#include "app/common/i18n.h"
#include "app_qt/core/qtext.h"
#include "app_qt/shell/shell.h"

namespace qv::shell {

namespace {

}  // namespace

std::unique_ptr<Tray> system_tray(const TrayActions& actions) {
    // Without a system tray no object is made, and the caller gets null.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    return std::make_unique<SystemTray>(actions);
}

SystemTray::SystemTray(const TrayActions& actions) {
    icon_.setIcon(app_icon());
    icon_.setToolTip(QString::fromUtf8(APP_DISPLAY_NAME.data(), static_cast<qsizetype>(APP_DISPLAY_NAME.size())));
    QAction* restore = menu_.addAction(Q(qv::tr("Programı Büyüt")));
    menu_.setDefaultAction(restore);
    menu_.addSeparator();
    QAction* quit = menu_.addAction(Q(qv::tr("Programı Kapat")));
    // The callbacks are copied into the slots, and an empty one does nothing. The menu is the
    // context object, so the connections end with it.
    QObject::connect(restore, &QAction::triggered, &menu_, [run = actions.restore] { if (run) run(); });
    QObject::connect(quit, &QAction::triggered, &menu_, [run = actions.quit] { if (run) run(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_,
                     [run = actions.restore](QSystemTrayIcon::ActivationReason reason) {
                         // A single click or a double click restores the window; a context click
                         // only opens the menu.
                         if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && run)
                             run();
                     });
    icon_.setContextMenu(&menu_);
    icon_.show();
}

SystemTray::~SystemTray() { icon_.hide(); }

}  // namespace qv::shell
