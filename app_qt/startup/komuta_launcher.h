#pragma once
// The command-center launch: a second process of this program with `--globe`, the main window hidden
// while it runs, and the reactions to its "runtime missing" (4) and "runtime failed" (5) exit codes.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/process.h"
#include "app/platform/webview2.h"

namespace qv::startup {

inline constexpr int KOMUTA_RUNTIME_MISSING = 4;
inline constexpr int KOMUTA_RUNTIME_FAILED = 5;

// The command line of the command-center process: `base` (the program as the restart command starts it)
// followed by --globe --embedded --session-id <id> --db <database>, in the bundle folder.
platform::ProcessOptions globe_command(std::vector<std::string> base, std::int64_t session_id);
// globe_command with this executable and DB_PATH.
platform::ProcessOptions default_globe_command(std::int64_t session_id);

class KomutaLauncher : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> hide_window;     // the main window hides (the tray stays)
        std::function<void()> restore_window;  // un-minimise, show, raise, activate
        std::function<std::optional<std::int64_t>()> session_id;  // the scraping page's session
        std::function<platform::ProcessOptions(std::int64_t)> command = default_globe_command;
        std::shared_ptr<platform::webview2::Service> webview2 = platform::webview2::system_service();  // null: unavailable
        std::function<bool()> webview_available;  // the web-view component; unset: present
        std::function<bool()> online;             // unset: the quick probe (a probe that cannot run is online)
        std::function<bool(const QString& url)> open_url;  // unset: the default browser
        int hide_delay_ms = 900;
    };

    // `dialogs` is the parent of every message box (the main window).
    KomutaLauncher(QWidget* dialogs, Options options, QObject* parent = nullptr);
    // Stops watching; a running command center keeps running.
    ~KomutaLauncher() override;

    // The header button: checks, then starts a new command center in place of a running one.
    void open();
    // True when the launch may go ahead now; otherwise the user has been told why, or an installation
    // runs in the background and opens the command center when it succeeds.
    bool ensure_webview2();
    void on_webview2_exit(int rc);
    void restore_after(int generation);
    // Ends a running command center (only that process); the launcher forgets it in every case.
    void kill();

    int generation() const { return generation_.load(); }
    // The running command center's pid, or none.
    std::optional<int> running_pid() const;

signals:
    // The monitor saw a launch's process end (GUI thread, before any restore).
    void child_ended(int generation, int exit_code);

private:
    void monitor(int generation, std::shared_ptr<platform::DetachedChild> child);
    // Joins the monitors whose process has ended.
    void join_finished_monitors();
    void open_url(const QString& url);

    QPointer<QWidget> dialogs_;
    Options options_;
    std::atomic<int> generation_{0};
    std::shared_ptr<platform::DetachedChild> child_;

    std::atomic<bool> stopping_{false};
    struct Monitor {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Monitor> monitors_;
};

}  // namespace qv::startup
