#pragma once
// The program's entry: the command-center process or the windowed start-up, and the start-up failure.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_qt/shell/main_window.h"

namespace qv::shell {

// What the program plugs into the start-up.
struct StartupHooks {
    // The command-center process; none: it ends with code 1 (web-view component missing).
    std::function<int(int argc, char** argv)> globe;
    // The splash with its checks: none to go on, or the exit code that stops the start (0 after an
    // accepted update, non-zero when the engine file is missing or damaged). Unset: start-up goes on.
    std::function<std::optional<int>()> run_splash;
    // Components the main window calls (command center, version check, weekly repair).
    FrameHooks frame;
};

// Set in the environment, the program runs as the start-up tests need it: message boxes are written to the
// error stream and answered "no" without showing, nothing is asked of the network, the program quits
// through the File menu's path as soon as the main window is shown, and the start-up failure box closes
// itself.
inline constexpr const char* QUIT_AFTER_SHOW_ENV = "QV_QUIT_AFTER_SHOW";
bool quit_after_show();

inline constexpr int EXIT_WEBVIEW_MISSING = 1;

// Runs the program and ends the process with its exit code; returns only for the command-center process.
int main(int argc, char** argv, const StartupHooks& hooks);

// The windowed start-up and the event loop; the exit code.
int _run(int& argc, char** argv, const StartupHooks& hooks);

// Creates the main window, shows it and hands it over; the caller keeps it until the event loop ends.
std::unique_ptr<MainWindow> start_main(ShellDeps deps);

// Logs a start-up failure and tells the user. Never throws.
void _fatal(const std::string& text) noexcept;

}  // namespace qv::shell
