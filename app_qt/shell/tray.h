#pragma once
// The tray icon of the main window: "Programı Büyüt" brings the window back, "Programı Kapat" quits.
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace qv::shell {

class Tray {
public:
    virtual ~Tray() = default;
    virtual void hide() = 0;
    virtual bool visible() const = 0;
};

struct TrayActions {
    std::function<void()> restore;  // the default entry, a click and a double click
    std::function<void()> quit;
};

// Makes the tray for the window, or none when the platform has no system tray.
using TrayFactory = std::function<std::unique_ptr<Tray>(const TrayActions& actions)>;

// The platform's tray icon (none without a system tray).
std::unique_ptr<Tray> system_tray(const TrayActions& actions);

class SystemTray final : public Tray {
public:
    explicit SystemTray(const TrayActions& actions);
    ~SystemTray() override;
    void hide() override { icon_.hide(); }
    bool visible() const override { return icon_.isVisible(); }
    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

private:
    QMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace qv::shell
