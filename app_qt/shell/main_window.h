#pragma once
// The program's one main window: a frameless frame with our own title bar carrying the menus, a header
// with the logo, the command-center button, the tab pill and the appearance panel, the three tab pages
// and a status bar; and around it the tray, the exit paths, the restart, and the language and theme
// switches. Everything here runs on the GUI thread, except the workers of the push resume and of the
// search index build.
#include <QCloseEvent>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_qt/core/frameless.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/shell/page.h"
#include "app_qt/shell/push_service.h"
#include "app_qt/shell/restart.h"
#include "app_qt/shell/tray.h"

namespace qv::shell {

// Timing of the frame; the defaults are the program's values, tests shrink them.
struct ShellTiming {
    double exit_push_timeout = 120.0;       // s, the exit drain's default wait
    double os_exit_wait = 5.0;              // s, waits when the operating system ends the program
    int push_retry_ms = 600000;             // repeating push resume
    int first_push_ms = 20000;              // first push resume after construction
    int weekly_repair_ms = 15000;           // weekly browser repair after construction
    int search_index_ms = 3000;             // building the search index of an earlier store, after construction
    double push_reject_backoff = 21600.0;   // s, rejected-session back-off of every resume but the first
};

class MainWindow;

// Components that live outside the frame and are wired in by the program.
struct FrameHooks {
    std::function<void(MainWindow&)> open_komuta;
    std::function<void(MainWindow&)> kill_komuta;
    std::function<void(MainWindow&)> check_version;
    std::function<void(MainWindow&)> weekly_repair;
};

struct ShellDeps {
    std::vector<PageEntry> pages = page_table();
    std::shared_ptr<PushService> push = std::make_shared<NoPushService>();
    TrayFactory tray = system_tray;
    RestartLauncher restart = start_detached;
    std::function<void()> quit_app;             // default: the application quits
    std::function<std::string()> account_key;   // default: the vendor account key setting (GUI thread)
    std::function<std::string()> machine_id;    // default: the machine id setting (worker thread)
    FrameHooks hooks;
    ShellTiming timing;
};

// The replacement page of a tab that could not be built.
class Placeholder : public QWidget, public Page {
    Q_OBJECT
public:
    Placeholder(const QString& name, const QString& err, QWidget* parent = nullptr);
    void shutdown() override {}
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
};

// The title bar: the logo mark, the menu row and the system buttons.
class QVTitleBar : public ui_kit::TitleBarBase {
    Q_OBJECT
public:
    QVTitleBar(QWidget* parent, QWidget* menu_row);
    QLabel* mark = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ShellDeps deps = {});
    ~MainWindow() override;

    static constexpr int NARROW_BELOW = 1280;

    // ---- pages ----
    QWidget* scraper = nullptr;
    QWidget* whatsapp = nullptr;
    QWidget* email = nullptr;
    const std::vector<std::pair<std::string, QWidget*>>& pages() const { return pages_; }
    // The session push the pages hand finished runs to.
    const std::shared_ptr<PushService>& push_service() const { return deps_.push; }
    QWidget* page(const std::string& key) const;
    const std::string& active_tab() const { return active_tab_; }

    QWidget* _make_page(const PageEntry& entry);
    void _build_pages();
    void _switch_tab(const std::string& key);
    void _place_on_screen();

    // ---- header, panel ----
    QPushButton* tab_button(const std::string& key) const;
    ui_kit::VButton* komuta_button() const { return komuta_btn_; }
    ui_kit::VButton* theme_button() const { return theme_btn_; }
    ui_kit::VButton* lang_button(const std::string& code) const;
    QWidget* appearance_button() const { return appearance_btn_; }
    QFrame* appearance_panel() const { return panel_; }
    QWidget* header() const { return header_; }
    QLabel* logo() const { return logo_; }
    std::optional<bool> narrow() const { return narrow_; }
    QVTitleBar* title_bar() const { return title_bar_; }
    QWidget* menu_row() const { return menu_row_; }
    void _apply_responsive();
    void _toggle_panel();
    void _open_file_menu();
    void _open_help_menu();

    // ---- tray and exit ----
    Tray* tray() const { return tray_.get(); }
    bool quitting() const { return quitting_->load(); }
    bool drained() const { return drained_; }
    bool push_resume_busy() const { return push_busy_; }
    void _start_tray();
    void _do_restore();
    void _tray_quit();
    void _on_quit();
    void restart_app();
    void _shutdown_pages();
    BusyState _exit_busy();
    // "done", "timeout" or "forced"; the callers ignore it.
    std::string _drain_before_exit(bool modal = true, std::optional<double> timeout = std::nullopt);
    void _on_about_to_quit();
    void _on_commit_data();
    void _startup_push_remainder();

    // ---- switches ----
    void _set_language(const std::string& code);
    void _refresh_lang_buttons();
    void _refresh_theme_btn();
    void _toggle_theme();

    // ---- command center, version check, guide, weekly repair ----
    void _open_komuta_merkezi();
    void kill_komuta();
    void _check_version();
    void _weekly_browser_repair();
    // Indexes, on a worker, the records an earlier version stored before the search index existed.
    void _build_search_index();
    bool search_index_busy() const { return search_index_busy_; }
    bool _scan_running() const;
    void _open_guide();
    QWidget* guide_window() const { return guide_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_menu_row();
    QWidget* build_header();
    QWidget* build_status_bar();
    void build_appearance_panel();
    void _style_tabs();
    void _refresh_logo();
    void tint_header_icons();
    QString komuta_style() const;
    const ScanView* scan_view() const;

    ShellDeps deps_;
    std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
    bool drained_ = false;
    bool push_resume_ran_ = false;
    bool push_busy_ = false;
    bool search_index_busy_ = false;
    std::string active_tab_ = "scraper";
    std::optional<bool> narrow_;

    std::vector<std::pair<std::string, QWidget*>> pages_;
    std::map<std::string, QPushButton*> tab_buttons_;
    std::map<std::string, ui_kit::VButton*> lang_buttons_;
    QStackedWidget* stack_ = nullptr;
    QLabel* logo_ = nullptr;
    ui_kit::VButton* komuta_btn_ = nullptr;
    ui_kit::VButton* theme_btn_ = nullptr;
    QPushButton* file_btn_ = nullptr;
    QPushButton* help_btn_ = nullptr;
    QWidget* appearance_btn_ = nullptr;
    ui_kit::FIcon* chevron_ = nullptr;
    QFrame* panel_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* menu_row_ = nullptr;
    QVTitleBar* title_bar_ = nullptr;
    ui_kit::FramelessHelper* frameless_ = nullptr;
    std::unique_ptr<Tray> tray_;
    QPointer<QWidget> guide_;
};

// The main window among the application's top-level windows, or none.
MainWindow* find_main_window();

}  // namespace qv::shell
