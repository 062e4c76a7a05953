#pragma once
// Which map engine a run uses: the current build beside the program or the older fallback build, each
// with its own browser component set. The current build is tested once per fingerprint (its file digest
// and its browser set) with a one-query run. An engine fault in that test, or repeated engine failures of
// a run's chunks once the fallback has produced a record, move the system to the fallback; the choice is
// kept in engine_state.json until the program version or the current engine's fingerprint changes.
//
// Threads: one decision at a time per process (the engine lock is held through installs and both
// self-tests); the self-test flags are shared by every runner of the process.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/common/paths.h"
#include "app/common/pyjson.h"
#include "app/platform/process.h"
#include "app/scraper_manager/engine_names.h"
#include "app/scraper_manager/engine_process.h"

namespace qv::scraper_manager {

using namespace std::chrono_literals;

inline constexpr std::string_view SELFTEST_QUERY = "eczane Selçuklu Konya";
inline constexpr std::string_view ENGINE_STATE_FILE_NAME = "engine_state.json";
inline constexpr std::string_view FALLBACK_ENGINE_FILE_NAME = "mapsvc_v111.dat";

using StatusFn = std::function<void(const std::string&)>;
using EngineFileFn = std::function<std::filesystem::path(std::string_view engine)>;

struct ChoiceTiming {
    std::chrono::milliseconds selftest_timeout = 60s;    // a self-test gives up after this
    std::chrono::milliseconds selftest_retry = 600s;     // no new self-test before this after an inconclusive one
    std::chrono::milliseconds selftest_poll = 500ms;     // results and state checks while it runs
    std::chrono::milliseconds selftest_after_exit = 500ms;  // grace after the engine ended, before the last count
    std::chrono::milliseconds selftest_wait_note = 5s;   // SELFTEST_WAIT at every further step of this
    std::size_t console_ring = 400;                      // console lines kept of a self-test
    qv::Clock* clock = &qv::system_clock();
};

// The self-test flags and the engine lock of one process, shared by all its runners.
class EngineProcessState {
public:
    // Held for a whole engine decision and for a lasting-fallback write.
    std::mutex& lock() { return lock_; }

    // True once the self-test question is settled for this process.
    bool selftest_done() const;
    void set_selftest_done();
    // No self-test starts before this (steady clock of the choice's timing).
    bool retry_due(std::chrono::steady_clock::time_point now) const;
    void retry_after(std::chrono::steady_clock::time_point when);

private:
    std::mutex lock_;
    mutable std::mutex flags_mu_;
    bool selftest_done_ = false;
    std::optional<std::chrono::steady_clock::time_point> retry_after_;
};

// The state of this process.
EngineProcessState& shared_engine_process_state();

// What engine preparation sees of the run that asks for it, and may do to it.
struct EngineRunView {
    EngineFileFn engine_file;        // the file of "current" or "fallback"
    InstallerEnv installer_env;      // the browser installer's environment of a set
    StatusFn status;                 // the run's status texts
    std::function<bool()> running;   // the run is still RUNNING
    // Holds a self-test process where pause and cancel end it; null releases it.
    std::function<void(platform::Process*)> hold_process;
    std::string proxies;             // the run's proxy list, blanks removed
};

// --- engine_state.json -----------------------------------------------------------------------------

// The per-user engine_state.json (follows LOCALAPPDATA at the call).
std::filesystem::path engine_state_file();
// The state object; an empty object when the file is missing, unreadable or not an object.
Json load_engine_state();
Json load_engine_state(const std::filesystem::path& file);
// Writes the state indented, through "<name>.tmp" moved over the file. A failure writes
// ENGINE_STATE_WRITE_ERR and is otherwise ignored; returns whether the file was written.
bool save_engine_state(const Json& state);
bool save_engine_state(const Json& state, const std::filesystem::path& file);

// The engine files beside the program: bin/mapsvc.dat, and bin/mapsvc_v111.dat for "fallback".
std::filesystem::path default_engine_file(std::string_view engine);

// --- the choice ------------------------------------------------------------------------------------

// The browser installer as the choice uses it.
struct BrowserSets {
    std::function<bool(std::string_view set)> is_ready;
    // Installs what is missing; its result is not used. May throw.
    std::function<void(std::string_view set, const StatusFn& status)> install;
    std::function<std::string(std::string_view set)> signature;
};
BrowserSets installer_browser_sets();

struct SelftestResult {
    bool passed = false;
    std::string kind;  // "ok", "missing", "cancelled", "engine", "network", "timeout" or "empty"
    std::string detail;
};

class EngineChoice {
public:
    struct Setup {
        std::string app_version = std::string(paths::APP_VERSION);
        BrowserSets browser = installer_browser_sets();
        // The worker cap of an engine (worker sizing); may throw.
        std::function<int(int workers, std::string_view engine, bool full_mode)> cap;
        EngineProcessState* process = &shared_engine_process_state();
        ChoiceTiming timing;
    };

    EngineChoice();
    explicit EngineChoice(Setup setup);

    // The engine of a run generation, or none when the run cannot go on (its status text is sent; the
    // run is no longer RUNNING or must end in IDLE). `chosen` is the engine of an earlier generation of
    // the same runner, whose browser set is only made sure of.
    std::optional<std::string> choose(const std::optional<std::string>& chosen, const EngineRunView& run);

    // After repeated engine failures of the current engine: true when the run goes on with the fallback.
    bool switch_to_fallback(const std::string& reason, const EngineRunView& run);
    // A fallback chunk chosen by switch_to_fallback produced places: the fallback becomes lasting.
    void persist_fallback(const std::string& reason, const EngineRunView& run);

    // The worker count a run may use on `engine`; the requested count when worker sizing fails.
    int caps(std::string_view engine, int requested, bool full_mode) const;

    // "{name}|{first 20 hex digits of the file's SHA-256}|{browser set signature}", empty without the file.
    std::string engine_fingerprint(std::string_view name, const EngineFileFn& engine_file) const;
    bool browser_set_ready(std::string_view name) const;
    // Whether the set is ready, installing it first when needed.
    bool browser_set_ensure(std::string_view name, const StatusFn& status) const;
    // One query on `name` in a temporary folder.
    SelftestResult run_selftest(std::string_view name, const EngineRunView& run) const;

private:
    std::optional<std::string> choose_locked(const EngineRunView& run);
    std::optional<std::string> selftest_decide(Json& state, const std::string& fingerprint, const EngineRunView& run);
    std::optional<std::string> abort_browser_missing(const EngineRunView& run) const;
    void note_inconclusive(const EngineRunView& run);

    Setup setup_;
};

// Writes one coded line to browser_setup.log; failures are ignored.
void diag(std::string_view code, std::string_view message = {}) noexcept;

}  // namespace qv::scraper_manager
