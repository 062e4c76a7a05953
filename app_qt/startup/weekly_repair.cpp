/*
 * Decides on each run whether the browser components are due for their weekly repair and, if so,
 * repairs them on a worker and records the outcome. run reads the stamp file and returns when the
 * repair is not due or the program is quitting. While a scan is active it reschedules itself
 * through the single-shot retry_ timer. Otherwise it copies the callbacks into a worker lambda
 * that repairs the current set and, when the fallback is in use, the fallback set. The result
 * object, keyed by set name, is written as the new stamp and logged, and finished is emitted on
 * both the success and the failure path.
 */
#include "app_qt/startup/weekly_repair.h"

#include <iostream>
#include <memory>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/startup/repair_stamp.h"
#include "app_qt/core/bridge.h"

namespace qv::startup {

namespace {
// An unset predicate, a false answer and a throwing one all count as no, so a faulty seam can only
// skip a step, never abort the run.
bool ask(const WeeklyRepair::Predicate& predicate) {
    try {
        return predicate && predicate();
    } catch (...) {
        return false;
    }
}
}  // namespace

WeeklyRepair::Options WeeklyRepair::default_options() {
    Options options;
    options.repair = [](std::string_view set_name) { return browser_setup::repair_check({}, set_name); };
    options.log = [](std::string_view code, std::string_view msg) { browser_setup::log(code, msg); };
    options.now = [] { return unix_time(); };
    return options;
}

WeeklyRepair::WeeklyRepair(QObject* parent, Predicate scan_running, Predicate quitting, Predicate fallback_in_use,
                           Options options)
    : QObject(parent),
      scan_running_(std::move(scan_running)),
      quitting_(std::move(quitting)),
      fallback_in_use_(std::move(fallback_in_use)),
      options_(std::move(options)) {
    // Single-shot, so each timeout gives exactly one run, and that run restarts the timer itself
    // if a scan is still going.
    retry_.setSingleShot(true);
    retry_.setInterval(options_.retry_ms);
    connect(&retry_, &QTimer::timeout, this, &WeeklyRepair::run);
}

void WeeklyRepair::run() {
    const std::filesystem::path stamp = options_.stamp_file.empty() ? repair_check_path() : options_.stamp_file;
    const double now = options_.now ? options_.now() : unix_time();
    if (!repair_due(read_repair_ts(stamp), now) || ask(quitting_)) return;
    if (ask(scan_running_)) {
        retry_.start();
        return;
    }
    if (!options_.repair) {
        std::cout << "weekly repair: the browser installer is unavailable\n";
        return;
    }

    // Copies of the callbacks go to the worker, so it never reads this object's members from its
    // own thread.
    auto repair = options_.repair;
    auto scan_running = scan_running_;
    auto fallback_in_use = fallback_in_use_;
    auto log = options_.log;
    ui_kit::run_bg(
        this,
        [repair, scan_running, fallback_in_use] {
            std::vector<std::string> sets{"current"};
            if (ask(fallback_in_use)) sets.emplace_back("fallback");
            Json result = Json::object();
            for (const std::string& set : sets) {
                // Asked again for each set, so a scan that starts between the two sets marks the
                // remaining one as skipped with a null result instead of repairing under it.
                if (ask(scan_running)) {
                    result[set] = repair_entry(nullptr, "atlandı (tarama başladı)", {});
                    continue;
                }
                const browser_setup::RepairResult r = repair(set);
                result[set] = repair_entry(r.ok, r.message, r.fixed);
            }
            return result;
        },
        [this, stamp, log](Json result) {
            try {
                write_repair_stamp(stamp, result);
            } catch (...) {
                // The next start checks again.
            }
            // The log line holds at most the first 400 characters of the JSON text, and the error
            // line at most 300 characters of the exception's description.
            if (log) log("REPAIR_WEEKLY", pytext::left(pyjson::dumps(result), 400));
            emit finished();
        },
        [this, log](std::exception_ptr error, std::string) {
            if (log) log("ERR_REPAIR_WEEKLY", pytext::left(qv::describe_exception(error), 300));
            emit finished();
        },
        "qv-weekly-repair");
}

}  // namespace qv::startup
