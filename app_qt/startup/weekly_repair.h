#pragma once
// The weekly check and repair of the map engine's browser components, stamped in repair_check.json.
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/browser_setup/browser_setup.h"

namespace qv::startup {

class WeeklyRepair : public QObject {
    Q_OBJECT
public:
    using Predicate = std::function<bool()>;

    // Seams for tests; the defaults are the program's own.
    struct Options {
        // The installer's repair of one set; unset: the installer is unavailable.
        std::function<browser_setup::RepairResult(std::string_view set_name)> repair;
        std::function<void(std::string_view code, std::string_view msg)> log;  // browser_setup.log
        std::filesystem::path stamp_file;  // empty: repair_check_path() at the time of the run
        std::function<double()> now;       // seconds since the epoch
        int retry_ms = 600'000;            // while a scan runs
    };
    static Options default_options();

    // `scan_running` and `fallback_in_use` are also asked on the repair's worker, so they must be safe
    // from any thread; `quitting` is asked on the GUI thread.
    WeeklyRepair(QObject* parent, Predicate scan_running, Predicate quitting, Predicate fallback_in_use,
                 Options options = default_options());

    // The check: nothing while the stamp is younger than seven days or the program quits; a retry in
    // ten minutes while a scan runs; otherwise the repair on `qv-weekly-repair`.
    void run();
    bool retry_pending() const { return retry_.isActive(); }

signals:
    // The worker's result has been handled (stamp written, or the failure logged).
    void finished();

private:
    Predicate scan_running_;
    Predicate quitting_;
    Predicate fallback_in_use_;
    Options options_;
    QTimer retry_;
};

}  // namespace qv::startup
