#pragma once
// The engine runner: runs one scraping session's queries through the map engine chunk by chunk, stores
// every place it reports, keeps the session row current and reports through six callbacks.
//
// Threads: each start/resume opens a run generation with its own run thread; per chunk an output watcher
// and a stall watchdog run beside it. Every thread is joined by the destructor at the latest. A thread of
// an older generation changes nothing shared and calls no callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/platform/named_mutex.h"
#include "app/region_filter/region_filter.h"
#include "app/scraper_manager/chunk_files.h"
#include "app/scraper_manager/engine_choice.h"
#include "app/scraper_manager/engine_process.h"
#include "app/scraper_manager/runner_timing.h"

namespace qv::scraper_manager {

enum class ScraperState { IDLE = 1, RUNNING = 2, PAUSED = 3, CANCELLED = 4, FINISHED = 5 };
std::string_view state_name(ScraperState state);
// The named mutex that one runner of a session holds (a lock file in the per-user folder).
std::string session_lock_name(std::int64_t session_id);

struct Callbacks {
    std::function<void(std::int64_t total)> on_progress;
    std::function<void(const std::string& text)> on_status;
    std::function<void(std::int64_t total, ScraperState state)> on_finished;
    std::function<void(ScraperState state)> on_state_change;
    std::function<void(std::int64_t id, const std::string& email)> on_email_found;
    std::function<void(std::int64_t found, std::int64_t tried, std::int64_t pending)> on_enrich_progress;
};

struct ScraperOptions {
    std::int64_t session_id = 0;
    std::vector<std::string> queries;
    int concurrency = 4;
    int depth = 10;
    std::string lang = "tr";
    bool email = false;
    std::string proxies;
    std::int64_t max_results = 0;
    bool extra_reviews = false;
    bool fast_mode = false;
    std::string geo;
    std::string grid_bbox;
    std::string grid_cell;
    std::optional<std::vector<std::string>> region_provinces;
    bool region_mixed = false;
    std::int64_t resume_completed = 0;
    // Lets the e-mail lookup reach loopback sites: for test servers only, never set in the program.
    bool email_allow_loopback = false;
    // The engine dies with the program. Tests turn it off to leave a surviving engine behind.
    bool engine_dies_with_program = true;
};

// How a run finds and prepares its engine. default_engine_hooks() is the engine choice with its
// self-test and fallback over the engines beside the program; tests replace single parts.
struct EngineHooks {
    // The engine file of "current" or "fallback".
    EngineFileFn engine_file;
    // Chooses the engine for a run generation: its name, or none when the run cannot go on (it has sent
    // its status text). `chosen` is the engine of an earlier generation of this runner, if any.
    std::function<std::optional<std::string>(const std::optional<std::string>& chosen, const EngineRunView& run)>
        choose;
    // Switches to the fallback engine after repeated failures; true when the run goes on with it.
    std::function<bool(const std::string& reason, const EngineRunView& run)> switch_to_fallback;
    // The worker count a run may use on an engine.
    std::function<int(std::string_view engine, int requested, bool full_mode)> caps;
    // The browser installer's environment for an engine.
    InstallerEnv installer_env;
    // A chunk of the fallback engine, switched to for `reason`, produced places: the switch may last.
    std::function<void(const std::string& reason, const EngineRunView& run)> fallback_worked;
};

// The hooks of one engine choice (its setup decides the self-test flags, clock and browser sets).
EngineHooks engine_hooks(std::shared_ptr<EngineChoice> choice);
// The engine choice of this process over the engines beside the program.
EngineHooks default_engine_hooks();

class ScraperManager {
public:
    ScraperManager(ScraperOptions options, Callbacks callbacks = {}, EngineHooks hooks = default_engine_hooks(),
                   RunnerTiming timing = {});
    // Ends any engine process, makes every run thread stale and joins all threads.
    ~ScraperManager();
    ScraperManager(const ScraperManager&) = delete;
    ScraperManager& operator=(const ScraperManager&) = delete;

    ScraperState state() const { return state_.load(); }
    std::optional<std::string> engine() const;
    std::optional<std::string> pause_reason() const;
    std::int64_t session_id() const { return opt_.session_id; }
    std::int64_t total_found() const { return total_found_.load(); }
    // The places of this runner's runs left out as outside the target provinces.
    std::int64_t region_filtered() const { return region_filtered_.load(); }
    // True while the thread of the latest run generation has not ended.
    bool run_thread_alive() const;
    // The queries still to run, in order (a copy).
    std::vector<std::string> pending_queries() const;

    // Refused, with a status text and the state left IDLE, while another runner (of this or another copy of
    // the program) holds the session.
    void start();
    void pause();
    void resume();
    // Ends a running or paused scan as CANCELLED; a scan that has ended (or never ran) is left as it is.
    void cancel();

private:
    struct Chunk;

    // -- state and generations
    void set_state_locked(ScraperState s);
    bool is_current(std::uint64_t gen) const;
    bool stale_exit(std::uint64_t gen, std::string_view place);
    bool auto_pause(std::uint64_t gen, const std::string& reason);
    void report_paused(std::uint64_t gen);
    bool write_status_if(ScraperState expected, std::string_view status, bool ignore_failure);
    void open_generation();
    void join_finished_threads();
    void release_session_if_over(std::optional<std::uint64_t> gen);

    // -- run thread
    void run(std::uint64_t gen);
    void run_loop(std::uint64_t gen);
    enum class PassResult { Next, End };
    PassResult run_chunk(std::uint64_t gen, const std::vector<std::string>& chunk);
    bool handle_engine_failure(std::uint64_t gen, const ErrorClasses& classes, std::optional<int> rc,
                               const std::optional<std::filesystem::path>& results);
    bool handle_empty_error_chunk(std::uint64_t gen, const ErrorClasses& classes,
                                  const std::vector<std::string>& chunk, const std::string& key);
    void end_paused_from_loop(std::uint64_t gen);
    void mark_start_aborted();
    // Moves the bookkeeping past a chunk and stores it; false when the store refused it.
    bool advance(std::uint64_t gen, const std::vector<std::string>& chunk, bool skipped_now);
    void persist_skipped();
    // The processed prefix and the skipped list, in one write; false when the store refused it.
    bool persist_resume_point();
    void reset_empty_streak();
    ChunkSettings chunk_settings(std::string_view engine) const;

    // -- per chunk
    void nap(const Chunk& chunk, std::chrono::nanoseconds duration);
    void watch_output(Chunk& chunk);
    void stall_watchdog(Chunk& chunk);
    void read_output(Chunk& chunk, bool final);
    bool process_json_line(Chunk& chunk, const std::string& line, std::uint64_t line_end);
    bool sidecar_all_done(const Chunk& chunk) const;
    void on_console_line(Chunk& chunk, std::string line);

    void notify_status(const std::string& text);
    void kill_current_process();
    EngineRunView run_view(std::uint64_t gen);
    void apply_engine_caps(const std::string& engine);

    // -- e-mail lookup (full mode): a live thread per run generation, a final sweep on the run thread
    std::uint64_t start_live_enricher();
    void stop_live_enricher(std::uint64_t live_gen, std::chrono::milliseconds wait);
    void live_enrich_loop(std::uint64_t live_gen);
    void enrich_emails_phase(std::uint64_t gen);
    bool email_store(std::int64_t id, const std::string& email);
    void mark_tried(std::int64_t id);
    void emit_enrich_progress(bool force = false);
    void wake_enricher();

    const ScraperOptions opt_;
    const Callbacks cb_;
    const EngineHooks hooks_;
    const RunnerTiming timing_;
    qv::Clock& clock_;
    const region_filter::ProvinceTarget region_;

    std::atomic<ScraperState> state_{ScraperState::IDLE};
    std::atomic<std::int64_t> total_found_{0};
    std::atomic<std::int64_t> region_filtered_{0};

    std::mutex selftest_mu_;                          // guards selftest_process_
    platform::Process* selftest_process_ = nullptr;  // the engine's self-test while it runs
    mutable std::mutex state_mu_;   // state changes, generation, pause reason, current chunk, bookkeeping
    std::mutex resume_mu_;          // serialises resume
    std::mutex status_mu_;          // final session status writes, re-checked against the state
    std::mutex report_mu_;          // on_finished claims and calls, so reports keep their order
    std::mutex store_mu_;           // a place's store and its progress report, against a cancel's count

    std::uint64_t gen_ = 0;
    // One runner per session across processes: held from start until the run is over for good.
    std::optional<platform::NamedMutex> session_lock_;
    std::optional<std::string> pause_reason_;
    std::optional<std::string> engine_;
    std::optional<std::string> persist_fallback_reason_;  // a chunk-level switch not yet lasting
    std::shared_ptr<Chunk> current_chunk_;
    std::set<std::uint64_t> reported_;  // generations whose run thread has reported on_finished

    // Run bookkeeping; changed only by the current generation's thread, under state_mu_.
    std::vector<std::string> pending_;
    ResumeProgress progress_;
    int current_concurrency_;
    int chunk_fail_ = 0;
    std::map<std::string, int> stall_retry_;
    std::map<std::string, int> empty_retry_;
    int empty_err_streak_ = 0;
    std::optional<std::string> empty_err_last_key_;
    std::set<std::string> final_round_keys_;
    bool final_retry_done_ = false;

    struct RunThread {
        std::uint64_t gen = 0;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<RunThread> threads_;  // guarded by state_mu_

    std::mutex enrich_mu_;  // guards the five values below and the wake flag
    std::condition_variable enrich_cv_;
    std::set<std::int64_t> enrich_attempted_;
    std::int64_t email_found_total_ = 0;
    std::int64_t enrich_pending_ = 0;
    std::optional<std::chrono::steady_clock::time_point> enrich_last_emit_;
    bool enrich_wake_ = false;
    std::atomic<std::uint64_t> live_enrich_gen_{0};
    std::vector<RunThread> live_threads_;  // guarded by state_mu_; joined by the destructor at the latest
};

}  // namespace qv::scraper_manager
