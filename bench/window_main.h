#pragma once
// The main of a benchmark of windows: offscreen unless a display is asked for, a fresh per-user folder, the
// application with the program's look, and message boxes answered without being shown.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <optional>

#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/theme.h"
#include "bench/temp_appdata.h"

namespace qv::bench {

struct WindowBenchSetup {
    bool own_appdata = true;      // false: each benchmark makes its own per-user folder
    bool theme = true;            // the saved theme and the interface font
    bool preload_export = false;  // the export stack, prepared once as at start-up
};

inline int run_window_benchmarks(int argc, char** argv, WindowBenchSetup setup = {}) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::optional<TempAppData> appdata;
    if (setup.own_appdata) appdata.emplace();
    QApplication app(argc, argv);
    if (setup.theme) {
        ui_kit::init_theme();
        QApplication::setFont(ui_kit::app_font());
    }
    ui_kit::init_bridge();
    if (setup.preload_export) ui_kit::preload_export();
    ui_kit::set_message_hook([](const ui_kit::MessageRequest&) { return true; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qv::bench
