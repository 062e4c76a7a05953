// The program Quorvane: the frame with the start-up window, the version check, the weekly browser repair,
// the command-center launcher and the command-center process plugged in.
#include <QPointer>

#include <optional>

#include "app/komuta_merkezi/komuta_merkezi.h"
#include "app/scraper_manager/engine_choice.h"
#include "app/scraper_manager/temp_sweep.h"
#include "app_qt/core/bridge.h"
#include "app_qt/shell/entry.h"
#include "app_qt/startup/komuta_launcher.h"
#include "app_qt/startup/splash.h"
#include "app_qt/startup/version_menu.h"
#include "app_qt/startup/weekly_repair.h"

namespace {

using qv::shell::MainWindow;

std::optional<int> splash() {
    // Query files and self-test folders that a killed run could not delete.
    qv::scraper_manager::sweep_temp_leftovers();
    qv::startup::SplashDeps deps = qv::startup::SplashDeps::defaults();
    if (qv::shell::quit_after_show()) deps.online = [] { return false; };  // start-up tests stay on this machine
    const qv::startup::SplashOutcome outcome = qv::startup::run_splash_checks(deps);
    if (outcome == qv::startup::SplashOutcome::go_on) return std::nullopt;
    return qv::startup::splash_exit_code(outcome);
}

// One launcher per main window, made on first use.
qv::startup::KomutaLauncher& komuta(MainWindow& window) {
    if (auto* launcher = window.findChild<qv::startup::KomutaLauncher*>()) return *launcher;
    qv::startup::KomutaLauncher::Options options;
    options.hide_window = [&window] { window.hide(); };
    options.restore_window = [&window] { window._do_restore(); };
    options.webview_available = qv::komuta_merkezi::webview_library_present;
    options.session_id = [&window]() -> std::optional<std::int64_t> {
        const auto* view = dynamic_cast<const qv::shell::ScanView*>(window.scraper);
        return view ? view->current_session_id() : std::nullopt;
    };
    return *new qv::startup::KomutaLauncher(&window, std::move(options), &window);
}

bool fallback_engine_in_use() {
    const qv::Json state = qv::scraper_manager::load_engine_state();
    const auto engine = state.find("engine");
    return engine != state.end() && engine->is_string() && *engine == "fallback";
}

void weekly_repair(MainWindow& window) {
    auto* repair = window.findChild<qv::startup::WeeklyRepair*>();
    if (!repair) {
        // The repair asks between its sets, on its worker: the runner belongs to the GUI thread.
        auto scan_running = [guard = QPointer<MainWindow>(&window)] {
            return qv::ui_kit::gui_call([guard] { return guard && guard->_scan_running(); });
        };
        repair = new qv::startup::WeeklyRepair(&window, scan_running, [&window] { return window.quitting(); },
                                               fallback_engine_in_use);
    }
    repair->run();
}

}  // namespace

int main(int argc, char** argv) {
    qv::shell::StartupHooks hooks;
    hooks.globe = [](int argc, char** argv) -> int { qv::komuta_merkezi::run_process(argc, argv); };
    hooks.run_splash = splash;
    hooks.frame.open_komuta = [](MainWindow& window) { komuta(window).open(); };
    hooks.frame.kill_komuta = [](MainWindow& window) { komuta(window).kill(); };
    hooks.frame.check_version = [](MainWindow& window) { qv::startup::check_version(&window); };
    hooks.frame.weekly_repair = weekly_repair;
    return qv::shell::main(argc, argv, hooks);
}
