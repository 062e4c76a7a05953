/*
 * Drives a scraping session by running an external engine over chunks of queries. A run thread per
 * generation picks an engine, then loops: it takes the first chunk_size pending queries, writes
 * them to a file and starts the engine. While that engine runs, a watcher thread tails its
 * JSON-lines results into the store and a watchdog ends it on long silence; the outcome then
 * decides whether the chunk advances, retries, is skipped for a final round, switches to the
 * fallback engine or pauses the run. start, pause, resume and cancel change state_ under
 * state_mu_, and each run thread keeps the generation it was opened with and stops acting once
 * gen_ has moved on. With e-mail on, a live loop looks up addresses of newly stored places, and a
 * sweep after the last chunk visits the rest.
 */
#include "app/scraper_manager/scraper_manager.h"

#include <stdlib.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include "app/browser_setup/browser_setup.h"
#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/engine_record.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app/email_enricher/email_enricher.h"
#include "app/query_builder/queries_file.h"
#include "app/scraper_manager/console_filter.h"
#include "app/scraper_manager/results_tail.h"

namespace fs = std::filesystem;

namespace qv::scraper_manager {
namespace {

// Writes the magnitude with a comma before each group of three digits from the right: 1234567 has
// seven digits, so commas go before index 1 and index 4, giving "1,234,567"; a negative value gets
// its sign back in front.
std::string with_commas(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return n < 0 ? "-" + out : out;
}

// Turns a captured exception into its what() text by rethrowing it; anything not derived from
// std::exception gives a fixed text.
std::string error_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A fresh empty file in the system temporary folder.
fs::path make_temp_file(const std::string& prefix, const std::string& suffix) {
    // mkstemps replaces the six X characters and keeps the suffix, whose length it is told, so the
    // name ends in ".txt" or ".jsonl" as asked.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX" + suffix)).string();
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    // A failure throws with errno; on success the descriptor is closed at once, since callers only
    // need the unique path and open it again by name.
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "temporary file " + pattern);
    ::close(fd);
    return pattern;
}

// Removal errors are ignored and an empty path is skipped, so this can run on chunk fields that
// were never set.
void remove_if_set(const fs::path& path) noexcept {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
}

// A JSON object counts as a place when any of these six keys holds a non-empty value; engine log
// objects and other records fail all of them and are ignored by the caller.
bool is_place_line(const Json& record) {
    for (const char* key : {"title", "name", "link", "place_id", "cid", "phone"}) {
        auto it = record.find(key);
        if (it != record.end() && !db_manager::is_empty(*it)) return true;
    }
    return false;
}

// Maps the raw engine record to store fields and asks dedup_keys for the place id, title and
// phone, passing a null Json for each missing field; true when no key can be formed from them.
bool keyless(const Json& record) {
    const Json mapped = db_manager::map_engine_record(record);
    auto field = [&](const char* k) { return mapped.contains(k) ? mapped[k] : Json(); };
    return !db_manager::detail::dedup_keys(field("place_id"), field("title"), field("phone"));
}

// Up to the first two samples joined with " | ", so log lines about a failed chunk stay short.
std::string first_samples(const ErrorClasses& classes) {
    std::vector<std::string> two(classes.samples.begin(),
                                 classes.samples.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, classes.samples.size())));
    return pytext::join(two, " | ");
}

// Up to three queries joined with " | " and cut to 300 characters, so a skipped chunk can be named
// in the log without its whole list.
std::string queries_sample(const std::vector<std::string>& chunk) {
    std::vector<std::string> three(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, chunk.size())));
    return pytext::left(pytext::join(three, " | "), 300);
}

// Status texts used by more than one branch; each goes through qv::tr before it is shown.
const char* const TEXT_RECONNECT_CHUNK = "↻  Bağlantı yenileniyor; tarama kaldığı yerden devam ediyor.";
const char* const TEXT_RETRY_SECTION = "↻  Bağlantı yenileniyor; bölüm yeniden deneniyor…";
const char* const TEXT_SKIPPED_LATER =
    "ℹ  Bazı aramalar şu an yanıt vermiyor; taramanın sonunda yeniden denenecek, tarama devam ediyor.";
const char* const TEXT_ENGINE_FILES_MISSING = "❌  Gerekli program dosyaları bulunamadı. Lütfen programı yeniden kurun.";

// Only an exception from the SQLite wrapper counts as a store error; any other failure pauses with
// the generic text.
bool is_store_error(const std::exception& e) { return dynamic_cast<const SQLite::Exception*>(&e) != nullptr; }

// The pause text for a store that refused a write, naming the cause.
std::string storage_pause_text(const std::exception& e) {
    const auto* sql = dynamic_cast<const SQLite::Exception*>(&e);
    // The low byte of an extended SQLite result code is its primary code, so extended full, busy
    // or locked codes still select their case; a non-SQLite exception gives -1 and the default
    // text with its message cut to 200 characters.
    switch (sql ? sql->getErrorCode() & 0xff : -1) {
        case SQLITE_FULL:
            return qv::tr("⏸  Kayıtlar saklanamadı: disk dolu. Yer açtıktan sonra 'Devam Et' ile kaldığı yerden "
                          "sürdürün.");
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return qv::tr("⏸  Kayıtlar saklanamadı: veritabanı başka bir program tarafından kilitli. Kilit kalkınca "
                          "'Devam Et' ile kaldığı yerden sürdürün.");
        default:
            return qv::tr("⏸  Kayıtlar saklanamadı ({cause}). Sorun giderildikten sonra 'Devam Et' ile kaldığı "
                          "yerden sürdürün.",
                          {{"cause", pytext::left(e.what(), 200)}});
    }
}

}  // namespace

// The per-session lock name taken in start: two runners on the same session id build the same name
// and so contend for one lock.
std::string session_lock_name(std::int64_t session_id) { return "QuorvaneScan_s" + std::to_string(session_id); }

std::string_view state_name(ScraperState state) {
    switch (state) {
        case ScraperState::IDLE: return "IDLE";
        case ScraperState::RUNNING: return "RUNNING";
        case ScraperState::PAUSED: return "PAUSED";
        case ScraperState::CANCELLED: return "CANCELLED";
        case ScraperState::FINISHED: return "FINISHED";
    }
    return "?";
}

void diag(std::string_view code, std::string_view message) noexcept { logs::setup_log(code, message); }

// Builds the hook set over one shared EngineChoice: every lambda but installer_env holds a copy of
// the shared pointer, so choose, switch_to_fallback, caps and fallback_worked act on the same
// object, which lives as long as any copy of these hooks.
EngineHooks engine_hooks(std::shared_ptr<EngineChoice> choice) {
    EngineHooks h;
    // engine_file is called with the engine name once per chunk to find the program to start.
    h.engine_file = default_engine_file;
    h.choose = [choice](const std::optional<std::string>& chosen, const EngineRunView& run) {
        return choice->choose(chosen, run);
    };
    h.switch_to_fallback = [choice](const std::string& reason, const EngineRunView& run) {
        return choice->switch_to_fallback(reason, run);
    };
    h.caps = [choice](std::string_view engine, int requested, bool full_mode) {
        return choice->caps(engine, requested, full_mode);
    };
    h.installer_env = [](std::string_view set, const platform::Environment& base) {
        return browser_setup::engine_env(set, base);
    };
    h.fallback_worked = [choice](const std::string& reason, const EngineRunView& run) {
        choice->persist_fallback(reason, run);
    };
    return h;
}

// A fresh EngineChoice per call, so managers built from separate calls share no choice state.
EngineHooks default_engine_hooks() { return engine_hooks(std::make_shared<EngineChoice>()); }

// One chunk's engine run: its files, process, reading position and watchdog outcome. Owned by the run
// thread of its generation; pause and cancel reach it only to end its process.
struct ScraperManager::Chunk {
    // The generation that opened the chunk; the line and output callbacks compare it with gen_
    // before storing or reporting anything.
    std::uint64_t gen = 0;
    std::vector<std::string> queries;
    // chunk_key of the settings and queries: it names the persistent chunk file and indexes the
    // stall and empty-error retry counts.
    std::string key;
    fs::path query_file;
    fs::path results;
    // True when a prepared chunk file is used: it outlives the chunk for a later resume, while a
    // temporary results file is removed at the chunk's end.
    bool persistent = false;

    std::mutex read_mu;
    // Created just before the launch at the chunk's start offset; read and read_final run on it
    // under read_mu.
    std::unique_ptr<ResultsTail> tail;
    std::int64_t records = 0;  // place lines read, under read_mu
    // Why a place could not be stored, under read_mu: nothing after it is handled, and the run pauses
    // with this text while the chunk keeps its files and offset.
    std::optional<std::string> store_failure;

    // Nanoseconds of the injected clock's monotonic time at launch or at the last line handed on;
    // the watchdog measures silence from it.
    std::atomic<std::int64_t> last_result_ns{0};  // monotonic
    // Set by the watchdog after a hard-kill silence; run_chunk then retries or skips the chunk.
    std::atomic<bool> stall_killed{false};
    // Set by the watchdog when the side file shows every query done; the exit then counts as
    // success, not as a stall.
    std::atomic<bool> all_done{false};
    // Set once the engine process has been waited for; nap returns early on it and the watcher and
    // watchdog loops stop.
    std::atomic<bool> ended{false};
    // Only a prepared chunk file gets an offset target; the engine record is set right after
    // launch and cleared after exit.
    ChunkOffsetWriter offsets;
    ChunkLock lock;  // the chunk file's one-writer lock, handed to the engine

    std::mutex lines_mu;
    // The last console_ring stripped console lines, read for error classes when a chunk stored no
    // place line.
    std::deque<std::string> lines;

    std::mutex proc_mu;
    std::unique_ptr<platform::Process> process;  // last: its reader thread ends before the rest goes

    explicit Chunk(qv::Clock& clock) : offsets(clock) {}
    // Takes the process out under proc_mu and lets it be destroyed at the end of this body, after
    // the lock is released and before any other member goes.
    ~Chunk() {
        std::unique_ptr<platform::Process> p;
        {
            std::lock_guard lock(proc_mu);
            p = std::move(process);
        }
    }

    // Under proc_mu, so a kill from pause or cancel cannot overlap the assignment of the process
    // after launch; before launch there is no process and kill_tree does nothing.
    void kill() {
        std::lock_guard lock(proc_mu);
        kill_tree(process.get());
    }
    // False before the launch and after the engine has ended.
    bool running() {
        std::lock_guard lock(proc_mu);
        return process && process->running();
    }
    void touch(qv::Clock& clock) {
        last_result_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.monotonic().time_since_epoch()).count();
    }
    // Example: touched at monotonic 10 s and read at 190 s gives 180 s of silence.
    std::chrono::nanoseconds silence(qv::Clock& clock) const {
        return clock.monotonic().time_since_epoch() - std::chrono::nanoseconds(last_result_ns.load());
    }
};

// region_ is built once from the chosen provinces (an empty list when unset) and is what
// process_json_line filters places against.
ScraperManager::ScraperManager(ScraperOptions options, Callbacks callbacks, EngineHooks hooks, RunnerTiming timing)
    : opt_(std::move(options)),
      cb_(std::move(callbacks)),
      hooks_(std::move(hooks)),
      timing_(timing),
      clock_(*timing_.clock),
      region_(region_filter::build_target(opt_.region_provinces.value_or(std::vector<std::string>{}),
                                          opt_.region_mixed)),
      current_concurrency_(opt_.concurrency) {
    // A store that cannot be read starts the count at 0 and the skipped list empty instead of
    // failing construction.
    try {
        total_found_ = db_manager::get_session_count(opt_.session_id);
    } catch (...) {
        total_found_ = 0;
    }
    std::vector<std::string> skipped;
    try {
        skipped = db_manager::get_session_skipped(opt_.session_id);
    } catch (...) {
    }
    // initial_pending turns the query list, the completed count of a resumed session and its
    // skipped queries into the pending list and progress that the run loop starts from.
    PendingStart start = initial_pending(opt_.queries, opt_.resume_completed, skipped);
    pending_ = std::move(start.pending);
    progress_ = std::move(start.progress);
}

ScraperManager::~ScraperManager() {
    {
        std::lock_guard lock(state_mu_);
        ++gen_;  // every run thread is stale from here on
    }
    // Moving the live generation on makes a running live e-mail loop see itself stopped; the wake
    // cuts its idle wait short.
    ++live_enrich_gen_;
    wake_enricher();
    kill_current_process();
    // Threads are moved out under the lock and joined outside it, because they take state_mu_
    // themselves and a join under it could block for good.
    std::vector<RunThread> threads;
    {
        std::lock_guard lock(state_mu_);
        threads.swap(threads_);
    }
    for (RunThread& t : threads)
        if (t.thread.joinable()) t.thread.join();
    {
        // Live e-mail threads are joined after the run threads, which are the ones that start
        // them.
        std::lock_guard lock(state_mu_);
        threads.swap(live_threads_);
    }
    for (RunThread& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

// Empty until run_loop records the chosen engine.
std::optional<std::string> ScraperManager::engine() const {
    std::lock_guard lock(state_mu_);
    return engine_;
}

std::optional<std::string> ScraperManager::pause_reason() const {
    std::lock_guard lock(state_mu_);
    return pause_reason_;
}

// Only the newest run thread counts; join_finished_threads always keeps it in threads_, so its
// done flag stays readable.
bool ScraperManager::run_thread_alive() const {
    std::lock_guard lock(state_mu_);
    return !threads_.empty() && !threads_.back().done->load();
}

std::vector<std::string> ScraperManager::pending_queries() const {
    std::lock_guard lock(state_mu_);
    return pending_;
}

// ---- state and generations ----------------------------------------------------------------------

void ScraperManager::set_state_locked(ScraperState s) {
    // Callers hold state_mu_, so on_state_change runs while it is held and sees the states in the
    // order they were set.
    state_ = s;
    if (cb_.on_state_change) cb_.on_state_change(s);
}

bool ScraperManager::is_current(std::uint64_t gen) const {
    std::lock_guard lock(state_mu_);
    return gen == gen_;
}

// Returns true, logging both generations and the place, when gen is no longer current; callers
// then return without touching shared state.
bool ScraperManager::stale_exit(std::uint64_t gen, std::string_view place) {
    std::uint64_t current;
    {
        std::lock_guard lock(state_mu_);
        if (gen == gen_) return false;
        current = gen_;
    }
    diag("STALE_RUN_EXIT", "gen=" + std::to_string(gen) + " güncel=" + std::to_string(current) + " " +
                               std::string(place));
    return true;
}

// Pauses with a reason only for the current generation while it is still RUNNING; a user pause or
// cancel that came first wins, and false tells the caller to skip its pause steps.
bool ScraperManager::auto_pause(std::uint64_t gen, const std::string& reason) {
    std::lock_guard lock(state_mu_);
    if (gen != gen_ || state_ != ScraperState::RUNNING) return false;
    pause_reason_ = reason;
    set_state_locked(ScraperState::PAUSED);
    return true;
}

void ScraperManager::report_paused(std::uint64_t gen) {
    // report_mu_ is taken before state_mu_, in the same order as the finish path, so end reports
    // do not interleave; reported_ lets each generation report its pause once.
    std::lock_guard report(report_mu_);
    {
        std::lock_guard lock(state_mu_);
        if (gen != gen_ || state_ != ScraperState::PAUSED || reported_.count(gen)) return;
        reported_.insert(gen);
    }
    if (cb_.on_finished) cb_.on_finished(total_found_.load(), ScraperState::PAUSED);
}

// Writes the session status only when state_ equals expected at the check, under status_mu_ so two
// writes never overlap; with ignore_failure false a store error is rethrown to the caller.
bool ScraperManager::write_status_if(ScraperState expected, std::string_view status, bool ignore_failure) {
    std::lock_guard lock(status_mu_);
    if (state_.load() != expected) return false;
    try {
        db_manager::update_session_status(opt_.session_id, status);
    } catch (const std::exception& e) {
        if (!ignore_failure) throw;
        diag("ERR_SESSION_STATUS", std::string(status) + ": " + pytext::left(e.what(), 300));
        return false;
    }
    return true;
}

// Called with state_mu_ held. The thread runs one generation, then may release the session lock,
// and sets its done flag last, so a joiner that sees done waits only for the thread's return.
void ScraperManager::open_generation() {
    const std::uint64_t gen = ++gen_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = qv::spawn_thread("", [this, gen, done] {
        run(gen);
        release_session_if_over(gen);
        done->store(true);
    });
    threads_.push_back({gen, std::move(done), std::move(thread)});
}

// The session is free for another runner once this run has ended for good and its thread touches no file
// of the session any more.
void ScraperManager::release_session_if_over(std::optional<std::uint64_t> gen) {
    std::lock_guard lock(state_mu_);
    // nullopt, from cancel, skips the generation test. A PAUSED session keeps its lock, so no
    // other runner takes it while this one can still resume.
    if (gen && *gen != gen_) return;
    const ScraperState s = state_.load();
    if (s == ScraperState::FINISHED || s == ScraperState::CANCELLED || s == ScraperState::IDLE) session_lock_.reset();
}

void ScraperManager::join_finished_threads() {
    std::vector<RunThread> finished;
    {
        std::lock_guard lock(state_mu_);
        // Stops before the last entry, so the newest thread is never reaped here even when done;
        // resume and run_thread_alive read its flag.
        for (auto it = threads_.begin(); it != threads_.end() && std::next(it) != threads_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock; each had set done as its last step, so the joins return promptly.
    for (RunThread& t : finished) t.thread.join();
}

void ScraperManager::notify_status(const std::string& text) {
    if (cb_.on_status) cb_.on_status(text);
}

// The chunk pointer is copied under state_mu_ and killed outside it, since kill takes proc_mu; a
// self-test process held through run_view is ended too.
void ScraperManager::kill_current_process() {
    std::shared_ptr<Chunk> chunk;
    {
        std::lock_guard lock(state_mu_);
        chunk = current_chunk_;
    }
    if (chunk) chunk->kill();
    std::lock_guard lock(selftest_mu_);
    kill_tree(selftest_process_);
}

// The view handed to the engine choice hooks: its status and running callbacks act only while gen
// is current, and hold_process lets pause or cancel end a self-test process.
EngineRunView ScraperManager::run_view(std::uint64_t gen) {
    EngineRunView view;
    view.engine_file = hooks_.engine_file;
    view.installer_env = hooks_.installer_env;
    view.status = [this, gen](const std::string& text) {
        if (is_current(gen)) notify_status(text);
    };
    view.running = [this, gen] { return state_ == ScraperState::RUNNING && is_current(gen); };
    view.hold_process = [this](platform::Process* process) {
        std::lock_guard lock(selftest_mu_);
        selftest_process_ = process;
    };
    view.proxies = pytext::strip(opt_.proxies);
    return view;
}

// Under state_mu_: the worker count in force once `engine` is chosen.
void ScraperManager::apply_engine_caps(const std::string& engine) {
    // Without a caps hook the requested concurrency stays; the fallback engine logs its new cap
    // only when it differs from the one in force.
    const int cap = hooks_.caps ? hooks_.caps(engine, opt_.concurrency, opt_.extra_reviews) : opt_.concurrency;
    if (engine == ENGINE_FALLBACK && cap != current_concurrency_)
        diag("FALLBACK_CONC", std::to_string(cap) + (opt_.extra_reviews ? " işçi (önceki motor · yorum güvenli)"
                                                                         : " işçi (önceki motor · RAM sınırı)"));
    current_concurrency_ = cap;
}

// ---- control ------------------------------------------------------------------------------------

void ScraperManager::start() {
    // Reaps ended threads first, so threads_ does not grow across starts.
    join_finished_threads();
    {
        std::lock_guard lock(state_mu_);
        // The lock object is made once and kept while this runner holds the session, across pause
        // and resume.
        if (!session_lock_) session_lock_.emplace(session_lock_name(opt_.session_id));
        // A lock file that cannot be made does not stop the scan; only another holder does.
        if (session_lock_->owns() || !session_lock_->held_elsewhere()) {
            set_state_locked(ScraperState::RUNNING);
            open_generation();
            return;
        }
        // Another runner holds the session: the lock object is dropped and the state returns to
        // IDLE; the log and the status text follow outside the lock.
        session_lock_.reset();
        set_state_locked(ScraperState::IDLE);
    }
    diag("SCAN_SESSION_BUSY", "oturum=" + std::to_string(opt_.session_id));
    notify_status(qv::tr("⚠️  Bu oturum şu anda programın başka bir penceresinde taranıyor; aynı oturum iki kez "
                         "başlatılamaz."));
}

void ScraperManager::pause() {
    {
        std::lock_guard lock(state_mu_);
        // Only a running scan pauses; the reason is cleared, since a user pause shows its own
        // fixed text rather than an automatic one.
        if (state_ != ScraperState::RUNNING) return;
        pause_reason_.reset();
        set_state_locked(ScraperState::PAUSED);
    }
    // Killing the engine makes the run thread's wait loop end the chunk, and the thread then finds
    // PAUSED.
    kill_current_process();
    // Written only if nothing moved the state away from PAUSED meanwhile; a store error here
    // reaches the caller.
    write_status_if(ScraperState::PAUSED, "paused", false);
    notify_status(qv::tr("⏸  İşlem duraklatıldı. 'Devam Et' ile kaldığı yerden sürdürün."));
}

void ScraperManager::resume() {
    // resume_mu_ makes concurrent resumes take turns, so only one of them opens a new generation.
    std::lock_guard resume_lock(resume_mu_);
    if (state_ != ScraperState::PAUSED) return;
    std::shared_ptr<std::atomic<bool>> previous;
    {
        std::lock_guard lock(state_mu_);
        if (!threads_.empty()) previous = threads_.back().done;
    }
    // Waits up to timing_.resume_wait (8 s by default) in steps of at most 50 ms for the previous
    // run thread; if it still runs, the new generation makes it stale anyway.
    if (previous) {
        const auto deadline = clock_.monotonic() + timing_.resume_wait;
        while (!previous->load() && clock_.monotonic() < deadline)
            clock_.sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(50),
                                                                 deadline - clock_.monotonic()));
        if (!previous->load())
            diag("WARN_RESUME_OLD_THREAD", "eski çalışma thread'i 8 sn'de bitmedi — kuşak geçersiz kılınıyor");
    }
    join_finished_threads();
    try {
        std::lock_guard lock(state_mu_);
        if (state_ != ScraperState::PAUSED) return;  // a cancel came meanwhile
        set_state_locked(ScraperState::RUNNING);
        // open_generation throws when no thread can be spawned; the state goes back to PAUSED and
        // the user is asked to try again.
        try {
            open_generation();
        } catch (...) {
            set_state_locked(ScraperState::PAUSED);
            throw;
        }
    } catch (const std::exception& e) {
        diag("ERR_RESUME_START", pytext::left(e.what(), 300));
        notify_status(qv::tr("⚠️  Tarama sürdürülemedi; lütfen 'Devam Et' ile yeniden deneyin."));
    }
}

void ScraperManager::cancel() {
    std::shared_ptr<Chunk> chunk;
    ScraperState before;
    {
        std::lock_guard lock(state_mu_);
        before = state_.load();
        // Only a running or paused scan can be cancelled: one that has ended (a cancel confirmed after the
        // last query, a second cancel) keeps its end, its session status and its one report.
        if (before == ScraperState::RUNNING || before == ScraperState::PAUSED) {
            pause_reason_.reset();
            set_state_locked(ScraperState::CANCELLED);
            chunk = current_chunk_;
        }
    }
    if (before != ScraperState::RUNNING && before != ScraperState::PAUSED) {
        diag("SCAN_CANCEL_LATE",
             "oturum=" + std::to_string(opt_.session_id) + " durum=" + std::string(state_name(before)));
        return;
    }
    // Killing first stops new lines from reaching the store.
    if (chunk) {
        chunk->kill();
        chunk->offsets.set_target(std::nullopt);  // no offset file comes back after the delete below
    }
    // A place being stored just now is counted and reported before the end; later lines store nothing.
    { std::lock_guard settled(store_mu_); }
    write_status_if(ScraperState::CANCELLED, "cancelled", false);
    if (chunk) {
        // The run thread also removes these at the chunk's end; a second removal fails silently.
        remove_if_set(chunk->query_file);
        if (!chunk->persistent) remove_if_set(chunk->results);
    }
    drop_session_chunks(chunk_dir(), opt_.session_id);
    if (!run_thread_alive()) release_session_if_over(std::nullopt);  // else the run thread does at its end
    notify_status(qv::tr("🚫  İşlem iptal edildi."));
    // The CANCELLED report is sent under report_mu_, so it cannot interleave with a pause or
    // finish report.
    std::lock_guard report(report_mu_);
    if (cb_.on_finished) cb_.on_finished(total_found_.load(), ScraperState::CANCELLED);
}

// ---- run thread ---------------------------------------------------------------------------------

void ScraperManager::run(std::uint64_t gen) {
    try {
        run_loop(gen);
    } catch (...) {
        // Nothing may leave a run stuck in RUNNING: log, pause with a short text, keep chunk and skipped list.
        const std::string error = error_text(std::current_exception());
        logs::diag_block("SCRAPER_RUN", error, "gen=" + std::to_string(gen));
        diag("ERR_RUN_THREAD", pytext::left(error, 300));
        // A stale generation leaves the state to the newer run thread.
        if (!is_current(gen)) return;
        kill_current_process();
        std::optional<std::string> storage;
        // Rethrown only to tell a store error, whose pause text names the cause, from any other
        // exception.
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            if (is_store_error(e)) storage = storage_pause_text(e);
        } catch (...) {
        }
        const std::string text = storage.value_or(
            qv::tr("⚠️  Tarama beklenmedik bir hata nedeniyle duraklatıldı; 'Devam Et' ile sürdürebilirsiniz."));
        // auto_pause fails when the user paused or cancelled first; report_paused still reports a
        // pause of this generation once.
        if (auto_pause(gen, text)) {
            write_status_if(ScraperState::PAUSED, "paused", true);
            persist_resume_point();
            notify_status(text);
        }
        report_paused(gen);
    }
}

// After a start that never reached a scan: only when the state is IDLE and the stored status is
// unknown or still "running" is the session marked "interrupted", so a paused or completed session
// keeps its status; store errors are ignored.
void ScraperManager::mark_start_aborted() {
    if (state_ != ScraperState::IDLE) return;
    std::string status;
    try {
        const auto session = db_manager::get_session(opt_.session_id);
        if (session && session->contains("status") && (*session)["status"].is_string())
            status = (*session)["status"].get<std::string>();
    } catch (...) {
    }
    if (!status.empty() && status != "running") return;
    try {
        db_manager::update_session_status(opt_.session_id, "interrupted");
    } catch (...) {
    }
}

// Copies the list under state_mu_ and writes it outside the lock; a store error is only logged.
void ScraperManager::persist_skipped() {
    std::vector<std::string> skipped;
    {
        std::lock_guard lock(state_mu_);
        skipped = progress_.skipped;
    }
    try {
        db_manager::update_session_skipped(opt_.session_id, skipped);
    } catch (const std::exception& e) {
        diag("ERR_SESSION_SKIPPED", pytext::left(e.what(), 300));
    }
}

// Same pattern as persist_skipped, but the false result tells the caller that the resume point was
// not stored.
bool ScraperManager::persist_resume_point() {
    std::int64_t completed;
    std::vector<std::string> skipped;
    {
        std::lock_guard lock(state_mu_);
        completed = static_cast<std::int64_t>(progress_.completed);
        skipped = progress_.skipped;
    }
    try {
        db_manager::update_session_resume_point(opt_.session_id, completed, skipped);
        return true;
    } catch (const std::exception& e) {
        diag("ERR_SESSION_PROGRESS", pytext::left(e.what(), 300));
        return false;
    }
}

// The queries were taken from the front of pending_, so erasing their count drops exactly them;
// the min guards a shorter list. A stale generation changes nothing and returns false.
bool ScraperManager::advance(std::uint64_t gen, const std::vector<std::string>& chunk, bool skipped_now) {
    {
        std::lock_guard lock(state_mu_);
        if (gen != gen_) return false;
        advance_after_chunk(progress_, chunk, skipped_now);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.size(), pending_.size())));
    }
    return persist_resume_point();
}

// The streak counts distinct failing chunks in a row; clearing the last key makes the next failing
// chunk count again.
void ScraperManager::reset_empty_streak() {
    empty_err_streak_ = 0;
    empty_err_last_key_.reset();
}

// The settings that make up a chunk key, so a chunk run with another engine, depth, language, area
// or proxy list gets another key and another chunk file.
ChunkSettings ScraperManager::chunk_settings(std::string_view engine) const {
    return {opt_.session_id, std::string(engine), opt_.depth, opt_.lang, pytext::strip(opt_.geo),
            pytext::strip(opt_.grid_bbox), pytext::strip(opt_.grid_cell), pytext::strip(opt_.proxies)};
}

void ScraperManager::end_paused_from_loop(std::uint64_t gen) {
    write_status_if(ScraperState::PAUSED, "paused", true);
    persist_resume_point();
    report_paused(gen);
}

void ScraperManager::run_loop(std::uint64_t gen) {
    std::optional<std::string> chosen;
    try {
        // choose gets the previous choice and a view that stops reporting once this generation is
        // stale; nullopt means no engine can run.
        chosen = hooks_.choose(engine(), run_view(gen));
    } catch (const std::exception& e) {
        if (stale_exit(gen, "(hazırlık sonrası)")) return;
        diag("ERR_ENGINE_SELECT", e.what());
        diag("ERR_ENGINE_PREPARE", pytext::left(e.what(), 300));
        notify_status(qv::tr("⚠️  Tarama hazırlanamadı; lütfen programı yeniden açın."));
        {
            std::lock_guard lock(state_mu_);
            // A failed preparation returns the scan to IDLE, but only if no pause or cancel came
            // first.
            if (gen == gen_ && state_ == ScraperState::RUNNING) set_state_locked(ScraperState::IDLE);
        }
        mark_start_aborted();
        return;
    }
    if (stale_exit(gen, "(hazırlık sonrası)")) return;
    if (!chosen) {
        {
            std::lock_guard lock(state_mu_);
            if (gen == gen_ && state_ == ScraperState::RUNNING) set_state_locked(ScraperState::IDLE);
        }
        report_paused(gen);  // only when the user paused during the preparation
        mark_start_aborted();
        return;
    }
    {
        std::lock_guard lock(state_mu_);
        if (gen != gen_) return;
        // The engine, its worker cap and a clean streak are set together under the lock; a reason
        // left from an earlier automatic pause is cleared.
        engine_ = *chosen;
        apply_engine_caps(*chosen);
        reset_empty_streak();
        pause_reason_.reset();
    }
    // The live e-mail loop follows this generation only: it stops on any way out of the chunk loop.
    struct LiveStop {
        ScraperManager* self;
        std::uint64_t live_gen;
        // Stops the live loop without waiting; live_gen 0 means e-mail lookup is off and nothing
        // was started.
        ~LiveStop() {
            if (live_gen) self->stop_live_enricher(live_gen, std::chrono::milliseconds(0));
        }
    } live{this, opt_.email ? start_live_enricher() : 0};
    // The e-mail sweep runs at most once per run thread, when pending first becomes empty.
    bool swept = false;

    // Housekeeping before the first chunk: old chunk files are purged, the skipped list is stored,
    // and the dedup memory is seeded from places already stored, its failure ignored.
    purge_old_chunk_files(chunk_dir(), clock_.now());
    persist_skipped();
    try {
        if (const std::size_t seeded = db_manager::seed_dedup_cache(opt_.session_id))
            diag("DEDUP_SEED", std::to_string(seeded) + " mevcut kayıt dedup belleğine yüklendi (devam)");
    } catch (...) {
    }

    // Each pass reads pending and skipped under the lock, then takes one way: a final retry round,
    // a pause over skipped queries, dropping skipped queries at the limit, the e-mail sweep, the
    // finish, or one chunk.
    while (state_ == ScraperState::RUNNING) {
        if (stale_exit(gen, "(parça döngüsü)")) return;
        std::vector<std::string> pending;
        std::vector<std::string> skipped;
        {
            std::lock_guard lock(state_mu_);
            pending = pending_;
            skipped = progress_.skipped;
        }
        // A max_results of 0 means no limit.
        const bool limit_reached = opt_.max_results > 0 && total_found_ >= opt_.max_results;

        if (pending.empty() && !skipped.empty() && !limit_reached) {
            // First time out of pending with skipped queries: they become pending for one final
            // round. Each slice is keyed as run_chunk will key it, chunk_size from the front with
            // the current engine, e.g. 45 skipped at size 20 gives slices of 20, 20 and 5. Both
            // retry counts start at their maximum, so a slice that stalls or fails empty again is
            // skipped at once, and final_round_keys_ keeps these slices out of the empty-error
            // streak.
            if (!final_retry_done_) {
                {
                    std::lock_guard lock(state_mu_);
                    if (gen != gen_) return;
                    final_retry_done_ = true;
                    const ChunkSettings settings = chunk_settings(engine_.value_or(std::string(ENGINE_CURRENT)));
                    for (std::size_t i = 0; i < skipped.size(); i += timing_.chunk_size) {
                        std::vector<std::string> slice(skipped.begin() + static_cast<std::ptrdiff_t>(i),
                                                       skipped.begin() + static_cast<std::ptrdiff_t>(std::min(skipped.size(), i + timing_.chunk_size)));
                        const std::string key = chunk_key(settings, slice);
                        stall_retry_[key] = timing_.stall_retries_per_chunk;
                        empty_retry_[key] = timing_.empty_err_retries_per_chunk;
                        final_round_keys_.insert(key);
                    }
                    pending_ = skipped;
                }
                notify_status(qv::tr("↻  Yanıt vermeyen aramalar yeniden deneniyor…"));
                continue;
            }
            {
                // Still skipped after the final round: the round state is reset so a later resume
                // can run a new one, the run pauses with the count, and pending_ becomes the
                // skipped list so a resume tries only those.
                std::lock_guard lock(state_mu_);
                if (gen != gen_) return;
                stall_retry_.clear();
                empty_retry_.clear();
                final_round_keys_.clear();
                final_retry_done_ = false;
            }
            const std::string n = std::to_string(skipped.size());
            diag("SCAN_END_WITH_SKIPPED", n + " sorgu tamamlanamadı");
            const std::string text = qv::tr(
                "⏸  Tarama bitti — {n} arama tamamlanamadı (Google yanıt vermedi). 'Devam Et' ile yalnız bunlar "
                "yeniden denenebilir.",
                {{"n", n}});
            // A pause or cancel that came first wins; the loop test then ends the pass.
            if (!auto_pause(gen, text)) continue;
            {
                std::lock_guard lock(state_mu_);
                pending_ = skipped;
            }
            write_status_if(ScraperState::PAUSED, "paused", true);
            persist_resume_point();
            notify_status(text);
            report_paused(gen);
            return;
        }
        // At the result limit skipped queries are not retried: the list is cleared and stored.
        if (pending.empty() && !skipped.empty() && limit_reached) {
            diag("SKIPPED_IGNORED_LIMIT", std::to_string(skipped.size()) + " sorgu (limit doldu)");
            {
                std::lock_guard lock(state_mu_);
                if (gen != gen_) return;
                progress_.skipped.clear();
            }
            persist_skipped();
        }
        // The live loop is stopped, waiting up to 10 s, before the sweep visits every place still
        // without an address.
        if (pending.empty() && opt_.email && !swept && state_ == ScraperState::RUNNING) {
            swept = true;
            stop_live_enricher(live.live_gen, std::chrono::seconds(10));
            if (stale_exit(gen, "(e-posta taraması)")) return;
            enrich_emails_phase(gen);
        }
        if (pending.empty()) {
            // The session is complete. Only the thread that wins RUNNING -> FINISHED writes its end.
            {
                // report_mu_ then state_mu_, as in report_paused; reported_ marks this generation
                // so no pause report follows its finish.
                std::lock_guard report(report_mu_);
                {
                    std::lock_guard lock(state_mu_);
                    if (gen != gen_ || state_ != ScraperState::RUNNING) break;
                    progress_.completed = opt_.queries.size();
                    reported_.insert(gen);
                    set_state_locked(ScraperState::FINISHED);
                }
                // A failed progress write is ignored: the state is already FINISHED and the status
                // write follows.
                try {
                    db_manager::update_session_progress(opt_.session_id, static_cast<std::int64_t>(opt_.queries.size()));
                } catch (...) {
                }
                write_status_if(ScraperState::FINISHED, "completed", true);
                drop_session_chunks(chunk_dir(), opt_.session_id);
                notify_status(qv::tr("✅  Tamamlandı. Toplam {n} kayıt.", {{"n", with_commas(total_found_)}}));
                try {
                    db_manager::clear_dedup_cache(opt_.session_id);
                } catch (...) {
                }
                // on_finished is sent only if the state is still FINISHED at this point.
                if (state_ == ScraperState::FINISHED && cb_.on_finished)
                    cb_.on_finished(total_found_.load(), ScraperState::FINISHED);
            }
            return;
        }
        // The first chunk_size pending queries (20 by default) form the chunk; a pass that retries
        // without advancing takes the same queries again next time.
        const std::vector<std::string> chunk(
            pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min(pending.size(), timing_.chunk_size)));
        if (run_chunk(gen, chunk) == PassResult::End) return;
    }
    // The state changed at the loop test.
    if (!is_current(gen)) return;
    // Reports a pause of this generation once; a cancel has already sent its own report.
    report_paused(gen);
}

ScraperManager::PassResult ScraperManager::run_chunk(std::uint64_t gen, const std::vector<std::string>& queries) {
    // The engine is read afresh for each chunk, so a switch to the fallback applies from the next
    // chunk on.
    const std::string engine_name = engine().value_or(std::string(ENGINE_CURRENT));
    const fs::path engine_file = hooks_.engine_file(engine_name);
    // Without the engine program there is nothing to run: the scan returns to IDLE and a
    // never-started session is marked interrupted.
    if (!fs::exists(engine_file)) {
        notify_status(qv::tr(TEXT_ENGINE_FILES_MISSING));
        {
            std::lock_guard lock(state_mu_);
            if (gen == gen_ && state_ == ScraperState::RUNNING) set_state_locked(ScraperState::IDLE);
        }
        mark_start_aborted();
        return PassResult::End;
    }

    auto chunk = std::make_shared<Chunk>(clock_);
    chunk->gen = gen;
    chunk->queries = queries;
    chunk->key = chunk_key(chunk_settings(engine_name), queries);
    // The query file is removed at the chunk's end and on a stale exit before the launch.
    chunk->query_file = make_temp_file("pelx_queries_", ".txt");
    query_builder::write_queries_file(queries, chunk->query_file);

    platform::Environment env = engine_env(engine_name, hooks_.installer_env);
    std::set<std::string> flags;
    // Only the current engine is probed for optional flags; in this method the fallback runs with
    // an empty set.
    if (engine_name == ENGINE_CURRENT) {
        HelpProbe probe;
        flags = engine_flags(engine_file, probe);
    }
    // A resumable chunk needs the current engine and its "-resume" flag: its results then go to a
    // chunk file named by session and key, so running the same chunk again starts reading at the
    // offset prepare_chunk_file returns.
    bool use_resume = engine_name == ENGINE_CURRENT && flags.count(std::string(FLAG_RESUME)) > 0;
    std::uint64_t start_offset = 0;
    bool had_results = false;
    if (use_resume) {
        try {
            PreparedChunk prepared =
                prepare_chunk_file(chunk_results_path(chunk_dir(), opt_.session_id, chunk->key));
            chunk->results = prepared.results;
            start_offset = prepared.start_offset;
            had_results = prepared.had_results;
            chunk->persistent = true;
            chunk->lock = std::move(prepared.lock);
            chunk->offsets.set_target(chunk_side_paths(prepared.results).offset);
            if (prepared.restarted)
                diag("CHUNK_FILE_DAMAGED", "parça durumu bozuk → parça baştan: " + prepared.results.filename().string());
        } catch (const std::exception& e) {
            diag("CHUNK_FILE_ERR", e.what());
            use_resume = false;
        }
    }
    if (!use_resume) chunk->results = make_temp_file("pelx_out_", ".jsonl");

    EngineRun run;
    run.engine_file = engine_file;
    run.engine = engine_name;
    run.query_file = chunk->query_file;
    run.results_file = chunk->results;
    // current_concurrency_ is the cap applied when the engine was chosen or switched.
    run.concurrency = current_concurrency_;
    run.depth = opt_.depth;
    run.lang = opt_.lang;
    run.flags = flags;
    run.chunk_file_prepared = chunk->persistent;
    run.proxies = pytext::strip(opt_.proxies);
    run.geo = opt_.geo;
    run.grid_bbox = opt_.grid_bbox;
    run.grid_cell = opt_.grid_cell;
    const EngineCommand command = engine_command(run);

    std::size_t done_count;
    {
        std::lock_guard lock(state_mu_);
        done_count = progress_.completed;
    }
    // The resume wording is shown when the chunk file already had results or earlier chunks are
    // done.
    notify_status(qv::tr(had_results || done_count > 0 ? "▶  Tarama kaldığı yerden devam ediyor…" : "▶  Veri toplanıyor…"));
    diag("CHUNK_START", std::to_string(done_count) + "/" + std::to_string(opt_.queries.size()) + " tamam, parça=" +
                            std::to_string(queries.size()) + " sorgu" + (had_results ? " (yarım parça devam)" : ""));
    // A store error writing "running" throws out of run_loop to run, which pauses the scan.
    write_status_if(ScraperState::RUNNING, "running", false);

    // Reading starts at the chunk file's saved offset (0 for a temporary file), and the silence
    // clock starts at launch time, not at the first result.
    chunk->tail = std::make_unique<ResultsTail>(chunk->results, start_offset, timing_.max_partial_bytes);
    chunk->touch(clock_);
    {
        std::lock_guard lock(state_mu_);
        // Published only for the current generation, so pause, cancel and the destructor can end
        // this engine.
        if (gen == gen_) current_chunk_ = chunk;
    }
    std::string launch_error;
    bool started = false;
    if (stale_exit(gen, "(Popen öncesi)")) {
        remove_if_set(chunk->query_file);
        if (!chunk->persistent) remove_if_set(chunk->results);
        return PassResult::End;
    }
    // Launched only while RUNNING; a pause or cancel since the last check leaves started false and
    // no launch error.
    if (state_ == ScraperState::RUNNING) {
        try {
            platform::ProcessOptions po;
            po.argv = command.argv;
            po.working_dir = paths::base_dir();
            po.environment = env;
            po.die_with_parent = opt_.engine_dies_with_program;
            po.max_line_bytes = timing_.console_line_bytes;
            // The chunk file lock's descriptor is passed on, so the engine inherits the lock it
            // writes under.
            if (chunk->lock.held()) po.pass_fds = {chunk->lock.fd()};
            Chunk* raw = chunk.get();
            // Console lines arrive on the process's own reader thread, which is why
            // on_console_line guards the ring with lines_mu.
            auto process = platform::Process::start(po, [this, raw](std::string line) { on_console_line(*raw, std::move(line)); });
            // Recorded at once: a later run ends this engine should it outlive the program.
            chunk->offsets.set_engine(EngineRecord{process->pid(), process->start_time()});
            chunk->offsets.save(start_offset, true);
            {
                std::lock_guard lock(chunk->proc_mu);
                chunk->process = std::move(process);
            }
            started = true;
            // A pause or cancel between the RUNNING check and storing the process found nothing to
            // kill; this catches that window.
            if (state_ != ScraperState::RUNNING) chunk->kill();
        } catch (const std::exception& e) {
            launch_error = e.what();
        }
    }
    if (started) {
        // Watcher and watchdog each hold the shared chunk, so it lives until both have returned.
        std::thread watcher = qv::spawn_thread("", [this, chunk] {
            try {
                watch_output(*chunk);
            } catch (const std::exception& e) {
                diag("ERR_OUTPUT_WATCH", pytext::left(e.what(), 300));
            }
        });
        std::thread watchdog = qv::spawn_thread("", [this, chunk] {
            try {
                stall_watchdog(*chunk);
            } catch (const std::exception& e) {
                diag("ERR_STALL_WATCHDOG", pytext::left(e.what(), 300));
            }
        });
        platform::Process* process = chunk->process.get();
        // Waits in 50 ms steps for the engine's output to end, killing the engine at once when the
        // scan leaves RUNNING or this generation goes stale.
        while (!process->wait_output_for(std::chrono::milliseconds(50))) {
            if (state_ != ScraperState::RUNNING || !is_current(gen)) {
                chunk->kill();
                break;
            }
        }
        process->wait();
        // ended cuts the threads' naps short; the engine record is cleared because the process is
        // gone; after_exit gives the results file a grace before the last reads.
        chunk->ended = true;
        chunk->offsets.set_engine(std::nullopt);
        clock_.sleep_for(timing_.after_exit);
        watcher.join();
        watchdog.join();
    } else if (!launch_error.empty() || state_ == ScraperState::RUNNING) {
        if (state_ == ScraperState::RUNNING) {
            diag("ERR_ENGINE_LAUNCH", pytext::left(launch_error, 300));
            notify_status(qv::tr("⚠️  Bu bölüm başlatılamadı."));
        }
        std::lock_guard lock(chunk->lines_mu);
        chunk->lines.push_back("error: could not launch engine: " + launch_error);
    }

    // Chunk end.
    const bool current = is_current(gen);
    // Only the current generation reads the rest: read_final also takes a last unterminated
    // object, and the processed offset is saved under read_mu.
    if (current) {
        read_output(*chunk, true);
        std::lock_guard lock(chunk->read_mu);
        chunk->offsets.save(chunk->tail->processed_offset(), true);
    }
    std::int64_t records;
    {
        std::lock_guard lock(chunk->read_mu);
        records = chunk->records;
    }
    std::optional<int> rc;
    // Without a process the exit code stays empty, shown as "?" or "None" below.
    if (chunk->process) rc = chunk->process->exit_code();
    // The debug line compares the place-like lines in the file, the place lines read in this chunk
    // and the running stored total.
    if (current) {
        (void)fileio::append_file(paths::qv_appdata() / "scrape_debug.log",
                                  "PARÇA: motor=" + engine_name + " rc=" + (rc ? std::to_string(*rc) : "?") +
                                      " | dosya_JSON=" + std::to_string(count_result_lines(chunk->results)) +
                                      " | parça_kayıt=" + std::to_string(records) +
                                      " | insert_toplam=" + std::to_string(total_found_.load()) + "\r\n");
    }
    // Only a persistent chunk file is kept past this point; drop_chunk_files receives it later,
    // when the chunk is done or must start afresh.
    const std::optional<fs::path> results =
        chunk->persistent ? std::optional<fs::path>(chunk->results) : std::nullopt;
    remove_if_set(chunk->query_file);
    if (!chunk->persistent) remove_if_set(chunk->results);
    {
        std::lock_guard lock(state_mu_);
        // Cleared only while it still points at this chunk.
        if (current_chunk_ == chunk) current_chunk_.reset();
    }
    // A stale generation makes no decision about the chunk; the newer run thread owns the
    // session's state.
    if (!current) return PassResult::End;

    std::optional<std::string> store_failure;
    {
        std::lock_guard lock(chunk->read_mu);
        store_failure = chunk->store_failure;
    }
    if (store_failure) {
        // Nothing past the failed place counts as done: the chunk stays first with its files and offset.
        diag("ERR_STORE_PAUSE", pytext::left(*store_failure, 300));
        if (auto_pause(gen, *store_failure)) notify_status(*store_failure);
        if (state_ == ScraperState::PAUSED) end_paused_from_loop(gen);
        return PassResult::End;  // or cancelled: cancel has dropped the files
    }
    // The watchdog ended an engine whose side file showed all queries done: the kill's exit code
    // becomes 0 and the chunk is not treated as a stall.
    if (state_ == ScraperState::RUNNING && chunk->all_done) {
        diag("CHUNK_DONE_HUNG_EXIT", engine_name + " rc=" + (rc ? std::to_string(*rc) : "None") +
                                         " parça_kayıt=" + std::to_string(records));
        rc = 0;
        chunk->stall_killed = false;
    }
    const std::string rc_text = rc ? std::to_string(*rc) : "None";
    // Stall retries per key: with the default of one, the first stall returns Next without
    // advancing, so the same chunk runs again; the second stall skips it for the final round.
    if (state_ == ScraperState::RUNNING && chunk->stall_killed) {
        const int used = stall_retry_.count(chunk->key) ? stall_retry_[chunk->key] : 0;
        diag("WARN_STALL_KILL", engine_name + " rc=" + rc_text + " parça_kayıt=" + std::to_string(records) +
                                    " deneme=" + std::to_string(used + 1) + " sorgu=" + std::to_string(queries.size()));
        if (used < timing_.stall_retries_per_chunk) {
            {
                std::lock_guard lock(state_mu_);
                if (gen != gen_) return PassResult::End;
                stall_retry_[chunk->key] = used + 1;
            }
            notify_status(qv::tr(TEXT_RECONNECT_CHUNK));
            return PassResult::Next;
        }
        diag("CHUNK_SKIPPED", std::to_string(queries.size()) + " sorgu: " + queries_sample(queries));
        diag("CHUNK_SKIPPED", std::to_string(queries.size()) + " arama sonda yeniden denenecek");
        notify_status(qv::tr(TEXT_SKIPPED_LATER));
        advance(gen, queries, true);
        reset_empty_streak();
        return PassResult::Next;
    }
    // No place line at all: the console ring decides whether this was an engine failure, a network
    // or job failure, or just an empty chunk.
    if (state_ == ScraperState::RUNNING && records == 0) {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(chunk->lines_mu);
            lines.assign(chunk->lines.begin(), chunk->lines.end());
        }
        ErrorClasses classes = classify_engine_lines(lines);
        // A non-zero exit with no engine line still counts as one engine error; its exit code
        // becomes the first sample and the samples are cut back to five.
        if (classes.engine == 0 && rc && *rc != 0) {
            classes.engine += 1;
            classes.samples.insert(classes.samples.begin(), "exit code " + std::to_string(*rc));
            if (classes.samples.size() > MAX_ERROR_SAMPLES) classes.samples.resize(MAX_ERROR_SAMPLES);
        }
        if (classes.engine > 0) return handle_engine_failure(gen, classes, rc, results) ? PassResult::Next : PassResult::End;
        // Network or job errors go to the empty-error breaker; zero records without any error
        // class fall through and count as a normal, empty chunk.
        if (classes.network > 0 || classes.job > 0)
            return handle_empty_error_chunk(gen, classes, queries, chunk->key) ? PassResult::Next : PassResult::End;
    }
    if (state_ == ScraperState::RUNNING && rc && *rc != 0) {
        diag("ENGINE_RC", "kod " + std::to_string(*rc));
        notify_status(qv::tr("⚠️  Bu bölümde sonuçlar eksik olabilir."));
    }
    if (state_ == ScraperState::RUNNING) {
        // A chunk that ends normally resets both the engine failure count and the empty-error
        // streak.
        chunk_fail_ = 0;
        reset_empty_streak();
        // The fallback's reason reaches fallback_worked once, after the first fallback chunk with
        // place lines; the swap clears it.
        if (engine_name == ENGINE_FALLBACK && records > 0) {
            std::optional<std::string> reason;
            {
                std::lock_guard lock(state_mu_);
                reason.swap(persist_fallback_reason_);
            }
            if (reason && hooks_.fallback_worked) hooks_.fallback_worked(*reason, run_view(gen));
        }
        // The progress is stored first: a run stopped in between finds the chunk done, not its files gone.
        if (advance(gen, queries, false)) drop_chunk_files(results);
        // Reaching the limit clears pending, so the next pass takes the finish path.
        if (opt_.max_results > 0 && total_found_ >= opt_.max_results) {
            std::lock_guard lock(state_mu_);
            if (gen == gen_) pending_.clear();
        }
        return PassResult::Next;
    }
    if (state_ == ScraperState::PAUSED) {
        end_paused_from_loop(gen);
        return PassResult::End;
    }
    drop_chunk_files(results);  // cancelled
    return PassResult::End;
}

// chunk_fail_ counts engine failures in a row across chunks and is reset by a chunk that ends
// normally. The first failure retries the same chunk; the second switches the current engine to
// the fallback when the hook agrees, otherwise it pauses the scan. True tells the loop to go on.
bool ScraperManager::handle_engine_failure(std::uint64_t gen, const ErrorClasses& classes, std::optional<int> rc,
                                           const std::optional<fs::path>& results) {
    const std::string engine_name = engine().value_or(std::string(ENGINE_CURRENT));
    const std::string rc_text = rc ? std::to_string(*rc) : "None";
    const std::string sample = first_samples(classes);
    ++chunk_fail_;
    diag("ERR_ENGINE_CHUNK", engine_name + " rc=" + rc_text + " n=" + std::to_string(chunk_fail_) + " :: " + sample);
    drop_chunk_files(results);  // the next try starts afresh
    if (chunk_fail_ == 1) {
        notify_status(qv::tr(TEXT_RETRY_SECTION));
        return true;
    }
    if (engine_name == ENGINE_CURRENT && hooks_.switch_to_fallback) {
        const std::string reason = "chunk: rc=" + rc_text + " " + sample;
        if (hooks_.switch_to_fallback(reason, run_view(gen))) {
            std::lock_guard lock(state_mu_);
            if (gen != gen_) return false;
            engine_ = std::string(ENGINE_FALLBACK);
            apply_engine_caps(*engine_);
            // Kept until a fallback chunk succeeds, when fallback_worked receives it; chunk_fail_
            // restarts so the fallback gets its own retry.
            persist_fallback_reason_ = reason;
            chunk_fail_ = 0;
            return true;
        }
    }
    diag("ERR_ENGINE_FAIL", engine_name + ": " + sample);
    const std::string text = qv::tr(
        "❌  Tarama bileşenleri çalışmadı (ERR_ENGINE_FAIL) — tarama duraklatıldı. Bilgisayarı yeniden başlatıp "
        "'Devam Et' deneyin; sürerse destekle iletişime geçin.");
    // A pause or cancel that came first wins; true hands control back to the loop test.
    if (!auto_pause(gen, text)) return true;
    notify_status(text);
    end_paused_from_loop(gen);
    return false;
}

// Handles chunks that stored nothing but logged network or job errors. Example with
// empty_err_breaker 3: three different chunks failing in a row pause the scan, while a retry of
// the same key or a slice of the final round adds nothing to the streak.
bool ScraperManager::handle_empty_error_chunk(std::uint64_t gen, const ErrorClasses& classes,
                                              const std::vector<std::string>& chunk, const std::string& key) {
    const std::string engine_name = engine().value_or(std::string(ENGINE_CURRENT));
    {
        std::lock_guard lock(state_mu_);
        if (gen != gen_) return false;
        if (!final_round_keys_.count(key) && empty_err_last_key_ != key) {
            ++empty_err_streak_;
            empty_err_last_key_ = key;
        }
    }
    diag(classes.network > 0 ? "ERR_NETWORK_CHUNK" : "WARN_CHUNK_JOB_ERRORS",
         engine_name + " art_arda=" + std::to_string(empty_err_streak_) + " sorgu=" + std::to_string(chunk.size()) +
             " :: " + first_samples(classes));
    // The breaker pause also clears the round state and the streak, so a resume starts with fresh
    // retries.
    if (empty_err_streak_ >= timing_.empty_err_breaker) {
        const std::string text = qv::tr(
            "⏸  İnternet bağlantısı kesildi ya da Google geçici olarak kısıtladı. Tarama duraklatıldı; birkaç "
            "dakika sonra 'Devam Et'e basın.");
        if (!auto_pause(gen, text)) return true;
        diag("ERR_EMPTY_BREAKER", std::to_string(empty_err_streak_) + " parça art arda 0 kayıt + hata");
        {
            std::lock_guard lock(state_mu_);
            stall_retry_.clear();
            empty_retry_.clear();
            final_round_keys_.clear();
            final_retry_done_ = false;
            reset_empty_streak();
        }
        write_status_if(ScraperState::PAUSED, "paused", true);
        persist_resume_point();
        notify_status(text);
        report_paused(gen);
        return false;
    }
    // Below the breaker each key is retried up to empty_err_retries_per_chunk times (1 by
    // default), then skipped for the final round; final-round slices start at the maximum and are
    // skipped at once.
    const int used = empty_retry_.count(key) ? empty_retry_[key] : 0;
    if (used < timing_.empty_err_retries_per_chunk) {
        {
            std::lock_guard lock(state_mu_);
            if (gen != gen_) return false;
            empty_retry_[key] = used + 1;
        }
        notify_status(qv::tr(TEXT_RETRY_SECTION));
        return true;
    }
    diag("CHUNK_SKIPPED", std::to_string(chunk.size()) + " sorgu (0 kayıt + hata): " + queries_sample(chunk));
    notify_status(qv::tr(TEXT_SKIPPED_LATER));
    advance(gen, chunk, true);
    return true;
}

// ---- per chunk ----------------------------------------------------------------------------------

void ScraperManager::on_console_line(Chunk& chunk, std::string line) {
    // Runs on the process's reader thread. The ring keeps stripped, non-empty lines, the last
    // console_ring of them (600 by default), dropping the oldest first.
    std::string text = pytext::strip(line);
    if (text.empty()) return;
    {
        std::lock_guard lock(chunk.lines_mu);
        chunk.lines.push_back(text);
        while (chunk.lines.size() > timing_.console_ring) chunk.lines.pop_front();
    }
    if (text.front() == '{') return;
    // A note that marks the engine's end of a run is not shown, so the running count stays in
    // view; a stale generation shows nothing.
    if (auto note = console_note(text); note && !ends_engine_run(*note) && is_current(chunk.gen))
        notify_status(note->text);
}

// Sleeps through the clock in short steps, waking early when the chunk's engine has ended.
void ScraperManager::nap(const Chunk& chunk, std::chrono::nanoseconds duration) {
    constexpr std::chrono::nanoseconds step = std::chrono::milliseconds(100);
    // Example: 500 ms runs as five 100 ms sleeps, fewer if ended is set meanwhile.
    while (duration > std::chrono::nanoseconds::zero() && !chunk.ended) {
        const auto d = std::min(duration, step);
        clock_.sleep_for(d);
        duration -= d;
    }
}

void ScraperManager::watch_output(Chunk& chunk) {
    while (state_ == ScraperState::RUNNING && !chunk.ended && chunk.running()) {
        read_output(chunk, false);
        nap(chunk, timing_.watch_interval);
    }
    // One more read after the loop picks up lines written just before the engine ended or the
    // state changed.
    read_output(chunk, false);
}

void ScraperManager::read_output(Chunk& chunk, bool final) {
    // A stale generation reads nothing and leaves the offset as it is.
    if (!is_current(chunk.gen)) return;
    std::uint64_t processed;
    {
        std::lock_guard lock(chunk.read_mu);
        // Every line handed on, a log object or an unparsable one too, counts as engine activity
        // for the watchdog; only a false result holds the processed offset back.
        auto on_line = [&](const std::string& line, std::uint64_t line_end) {
            const bool ok = process_json_line(chunk, line, line_end);
            chunk.touch(clock_);
            return ok;
        };
        final ? chunk.tail->read_final(on_line) : chunk.tail->read(on_line);
        processed = chunk.tail->processed_offset();
    }
    // The running offset is saved outside read_mu; the final save is made by run_chunk under the
    // lock.
    if (!final) chunk.offsets.save(processed);
}

bool ScraperManager::process_json_line(Chunk& chunk, const std::string& line, std::uint64_t line_end) {
    if (!is_current(chunk.gen)) return false;  // an older run stores nothing; a resume reads it again
    if (state_ == ScraperState::CANCELLED) return false;  // the cancel has reported its count
    if (chunk.store_failure) return false;     // the resume reads it again, after the failed place
    const auto parsed = pyjson::try_loads(line);
    // A line that is not a JSON object is passed over as handled, so it never holds the offset
    // back.
    if (!parsed || !parsed->is_object()) return true;
    const Json& record = *parsed;
    if (record.contains("level") && record.contains("message")) {
        try {
            // The engine's own end of a run is the end of a chunk: the running count stays in view.
            if (auto note = log_line_note(pyjson::text_form(record["level"]), pyjson::text_form(record["message"]));
                note && !ends_engine_run(*note))
                notify_status(note->text);
        } catch (...) {
        }
        return true;
    }
    if (!is_place_line(record)) return true;
    // records counts place lines before the region and limit checks, so a chunk whose places were
    // all filtered out still skips the zero-record error handling.
    ++chunk.records;

    bool out_of_target = false;
    try {
        out_of_target = region_filter::is_out_of_target(record, region_);
    } catch (...) {
    }
    if (out_of_target) {
        const std::int64_t n = ++region_filtered_;
        // The filtered count is shown for the first two and then for every tenth.
        if (n <= 2 || n % 10 == 0) {
            try {
                notify_status("🚫  " + std::to_string(n) + " " + qv::tr("il-dışı kayıt elendi (hedef il korunuyor)"));
            } catch (...) {
            }
        }
        return true;
    }
    // At the result limit the engine is stopped; the line counts as handled but is not stored, and
    // run_chunk then clears pending.
    if (opt_.max_results > 0 && total_found_ >= opt_.max_results) {
        try {
            notify_status(qv::tr("🏁  {n} kayıt limitine ulaşıldı, tamamlanıyor…", {{"n", with_commas(opt_.max_results)}}));
        } catch (...) {
        }
        chunk.kill();
        return true;
    }
    // Holding store_mu_ lets cancel wait for a store in flight; the cancel check is repeated once
    // the lock is held.
    std::lock_guard store(store_mu_);
    if (state_ == ScraperState::CANCELLED) return false;
    bool stored = false;
    // Two attempts: the first error is logged and retried, the second sets store_failure, stops
    // the engine and refuses the line.
    for (int attempt = 1;; ++attempt) {
        try {
            stored = db_manager::insert_business(opt_.session_id, record, opt_.extra_reviews);
            break;
        } catch (const std::exception& e) {
            diag("ERR_INSERT", "deneme=" + std::to_string(attempt) + " :: " + pytext::left(e.what(), 300));
            if (attempt >= 2) {
                // The offset stays before this line. The engine is stopped: what it still finds would only
                // wait in the chunk file until the store takes writes again.
                chunk.store_failure = storage_pause_text(e);
                chunk.kill();
                return false;
            }
        }
    }
    // A false result stores nothing, and the line still counts as handled.
    if (!stored) return true;
    if (opt_.email) wake_enricher();
    const std::int64_t total = ++total_found_;
    try {
        if (cb_.on_progress) cb_.on_progress(total);
    } catch (...) {
    }
    // A record without a key cannot be recognised again: never let a resume read it twice.
    if (keyless(record) && !chunk.tail->first_failed()) chunk.offsets.save(line_end, true);
    return true;
}

// With default timings the poll is clamp(180 s / 10, 200 ms, 3 s) = 3 s; an all-done side file
// ends the engine after 45 s of silence, a hard kill follows after 180 s, and the slow-answer note
// appears after min(300 s, 90 s) = 90 s, at most once per 60 s.
void ScraperManager::stall_watchdog(Chunk& chunk) {
    std::optional<std::chrono::steady_clock::time_point> last_warn;
    while (state_ == ScraperState::RUNNING && !chunk.ended && chunk.running()) {
        nap(chunk, timing_.watchdog_poll());
        // The state is checked again after the nap, since pause, cancel or the engine's end may
        // have come meanwhile.
        if (state_ != ScraperState::RUNNING || chunk.ended || !chunk.running() || !is_current(chunk.gen)) return;
        const auto silence = chunk.silence(clock_);
        // Tested before the hard kill, so an engine that has done all its queries ends as a
        // success rather than as a stall.
        if (silence > timing_.done_silence && sidecar_all_done(chunk)) {
            diag("CHUNK_ALL_INPUTS_DONE",
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) +
                     " sn sessizlik, sidecar tamam → kapatılıyor");
            chunk.all_done = true;
            chunk.kill();
            return;
        }
        if (silence > timing_.hard_kill) {
            diag("STALL_HARD_KILL", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timing_.hard_kill).count()) +
                                        " sn yeni kayıt yok → yeniden başlatma");
            notify_status(qv::tr(TEXT_RECONNECT_CHUNK));
            chunk.stall_killed = true;
            chunk.kill();
            return;
        }
        const auto now = clock_.monotonic();
        if (silence > timing_.warn_after() && (!last_warn || now - *last_warn > timing_.warn_repeat)) {
            last_warn = now;
            notify_status(qv::tr("ℹ  Google yanıtları yavaşladı; sistem otomatik bekliyor, toplanan veriler korunuyor."));
        }
    }
}

// Reads the resume side file of a persistent chunk file; grid runs (a non-empty grid_bbox) and
// temporary results files never count as done, and any error counts as not done.
bool ScraperManager::sidecar_all_done(const Chunk& chunk) const {
    try {
        if (!chunk.persistent || chunk.results.empty() || !pytext::strip(opt_.grid_bbox).empty()) return false;
        const std::vector<std::string> done = completed_inputs(chunk_side_paths(chunk.results).resume);
        const std::set<std::string> distinct(done.begin(), done.end());
        // Only a side file that covers this chunk's own queries ends it.
        for (const std::string& q : chunk.queries)
            if (!distinct.count(q)) return false;
        // A chunk without queries is never done.
        return !chunk.queries.empty();
    } catch (...) {
        return false;
    }
}

// ---- e-mail lookup ------------------------------------------------------------------------------

namespace {
// The live loop takes batches of 12 with 6 workers and the final sweep uses 10; enrich gets a 6 s
// timeout, an idle live loop fetches again after 1.2 s unless woken, and progress goes out at most
// every 500 ms unless forced.
constexpr std::size_t kLiveBatch = 12;
constexpr int kLiveWorkers = 6;
constexpr int kSweepWorkers = 10;
constexpr email_enricher::Seconds kEnrichTimeout{6.0};
constexpr auto kLiveIdleWait = std::chrono::milliseconds(1200);
constexpr auto kProgressEvery = std::chrono::milliseconds(500);
}  // namespace

void ScraperManager::wake_enricher() {
    {
        std::lock_guard lock(enrich_mu_);
        // Set under enrich_mu_, so the live loop's wait predicate sees it.
        enrich_wake_ = true;
    }
    enrich_cv_.notify_all();
}

// Each start moves live_enrich_gen_ on, so any earlier live loop sees itself stopped; ended live
// threads are reaped first. A spawn failure is only logged, and the generation is still returned.
std::uint64_t ScraperManager::start_live_enricher() {
    std::vector<RunThread> finished;
    std::lock_guard lock(state_mu_);
    const std::uint64_t live_gen = ++live_enrich_gen_;
    for (auto it = live_threads_.begin(); it != live_threads_.end();) {
        if (it->done->load()) {
            finished.push_back(std::move(*it));
            it = live_threads_.erase(it);
        } else {
            ++it;
        }
    }
    for (RunThread& t : finished) t.thread.join();  // already ended: returns at once
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread = qv::spawn_thread("", [this, live_gen, done] {
            try {
                live_enrich_loop(live_gen);
            } catch (...) {
                diag("ERR_LIVE_EMAIL", pytext::left(error_text(std::current_exception()), 300));
            }
            done->store(true);
        });
        live_threads_.push_back({live_gen, std::move(done), std::move(thread)});
    } catch (const std::exception& e) {
        diag("ERR_LIVE_EMAIL", pytext::left(e.what(), 300));  // the final sweep still visits every site
    }
    return live_gen;
}

void ScraperManager::stop_live_enricher(std::uint64_t live_gen, std::chrono::milliseconds wait) {
    std::uint64_t expected = live_gen;
    live_enrich_gen_.compare_exchange_strong(expected, live_gen + 1);  // a newer loop is left alone
    wake_enricher();
    // With no wait only the signal is sent; otherwise the matching thread's done flag is polled in
    // 50 ms steps until wait has passed.
    if (wait <= std::chrono::milliseconds(0)) return;
    std::shared_ptr<std::atomic<bool>> done;
    {
        std::lock_guard lock(state_mu_);
        for (const RunThread& t : live_threads_)
            if (t.gen == live_gen) done = t.done;
    }
    if (!done) return;
    const auto deadline = clock_.monotonic() + wait;
    while (!done->load() && clock_.monotonic() < deadline)
        clock_.sleep_for(std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(50), deadline - clock_.monotonic()));
    if (!done->load()) diag("WARN_LIVE_EMAIL_SLOW", "canlı e-posta taraması zamanında bitmedi");
}

void ScraperManager::live_enrich_loop(std::uint64_t live_gen) {
    const auto stopped = [this, live_gen] {
        return state_ != ScraperState::RUNNING || live_enrich_gen_ != live_gen;
    };
    std::deque<email_enricher::WorkItem> queue;
    std::int64_t mark = 0;
    while (!stopped()) {
        std::vector<std::pair<std::int64_t, std::string>> fresh;
        try {
            // Fetches places after mark; a store error yields no rows this round and the loop
            // tries again later.
            fresh = db_manager::get_businesses_needing_email_after(opt_.session_id, mark);
        } catch (...) {
        }
        std::vector<email_enricher::WorkItem> batch;
        {
            std::lock_guard lock(enrich_mu_);
            // The id of the last row fetched becomes the mark for the next query.
            if (!fresh.empty()) mark = fresh.back().first;
            for (auto& [id, website] : fresh)
                if (!enrich_attempted_.count(id)) queue.push_back({id, std::move(website)});
            // Tried ids are dropped both when queued and when taken, since mark_tried may have
            // added them meanwhile.
            while (!queue.empty() && batch.size() < kLiveBatch) {
                if (!enrich_attempted_.count(queue.front().id)) batch.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            enrich_pending_ = static_cast<std::int64_t>(batch.size() + queue.size());
        }
        if (batch.empty()) {
            emit_enrich_progress();
            std::unique_lock lock(enrich_mu_);
            // The wake flag is cleared before waiting; wake_enricher after a new place, or a stop,
            // ends the wait, otherwise it times out after 1.2 s and the loop fetches again.
            enrich_wake_ = false;
            enrich_cv_.wait_for(lock, kLiveIdleWait, [&] { return enrich_wake_ || stopped(); });
            continue;
        }
        email_enricher::EnrichOptions eo;
        eo.on_one = [this](std::int64_t id, const std::string& email) { email_store(id, email); };
        eo.should_stop = stopped;
        eo.on_tried = [this](std::int64_t id) { mark_tried(id); };
        eo.max_workers = kLiveWorkers;
        eo.timeout = kEnrichTimeout;
        eo.options.allow_loopback = opt_.email_allow_loopback;
        try {
            email_enricher::enrich(batch, eo);
        } catch (...) {
        }
    }
}

// Runs once after the last chunk over every place still needing an address, skipping ids already
// tried; a store error skips the phase.
void ScraperManager::enrich_emails_phase(std::uint64_t gen) {
    std::vector<std::pair<std::int64_t, std::string>> all;
    try {
        all = db_manager::get_businesses_needing_email(opt_.session_id);
    } catch (...) {
        return;
    }
    std::vector<email_enricher::WorkItem> items;
    std::int64_t found = 0;
    {
        std::lock_guard lock(enrich_mu_);
        for (auto& [id, website] : all)
            if (!enrich_attempted_.count(id)) items.push_back({id, std::move(website)});
        enrich_pending_ = static_cast<std::int64_t>(items.size());
        found = email_found_total_;
    }
    emit_enrich_progress(true);
    const auto status = [this, gen](const std::string& text) {
        if (is_current(gen)) notify_status(text);
    };
    const auto found_now = [this] {
        std::lock_guard lock(enrich_mu_);
        return std::to_string(email_found_total_);
    };
    const std::string done_text = "📧  E-posta toplama bitti — {n} işletmede e-posta bulundu.";
    // Nothing left to visit: the done text is shown only when the live loop found addresses.
    if (items.empty()) {
        if (found > 0) status(qv::tr(done_text, {{"n", std::to_string(found)}}));
        return;
    }
    const std::string left = std::to_string(items.size());
    status(qv::tr("📧  Tarama bitti — kalan {left} sitenin e-postası toplanıyor… ({n} e-posta tarama sırasında bulundu)",
                  {{"left", left}, {"n", std::to_string(found)}}));
    email_enricher::EnrichOptions eo;
    // left stays the count at the start of the sweep; only the found count changes in these notes.
    eo.on_one = [&](std::int64_t id, const std::string& email) {
        if (email_store(id, email))
            status(qv::tr("📧  E-postalar toplanıyor… {n} e-posta bulundu (kalan {left} site taranıyor)",
                          {{"n", found_now()}, {"left", left}}));
    };
    // The sweep stops on pause, cancel or a stale generation.
    eo.should_stop = [this, gen] { return state_ != ScraperState::RUNNING || !is_current(gen); };
    eo.on_tried = [this](std::int64_t id) { mark_tried(id); };
    eo.max_workers = kSweepWorkers;
    eo.timeout = kEnrichTimeout;
    eo.options.allow_loopback = opt_.email_allow_loopback;
    try {
        email_enricher::enrich(items, eo);
    } catch (...) {
    }
    emit_enrich_progress(true);
    if (state_ != ScraperState::RUNNING) return;  // the chunk loop reports the pause
    status(qv::tr(done_text, {{"n", found_now()}}));
}

// Returns whether the address was written; only then are the found count, the callback (address
// cut to 200 characters) and the progress updated.
bool ScraperManager::email_store(std::int64_t id, const std::string& email) {
    bool written = false;
    try {
        written = db_manager::update_business_email(id, Json(email));
    } catch (const std::exception& e) {
        diag("ERR_EMAIL_STORE", pytext::left(e.what(), 300));
    }
    if (!written) {
        std::lock_guard lock(enrich_mu_);
        enrich_attempted_.erase(id);  // the final sweep visits it again
        return false;
    }
    {
        std::lock_guard lock(enrich_mu_);
        ++email_found_total_;
    }
    try {
        if (cb_.on_email_found) cb_.on_email_found(id, pytext::left(email, 200));
    } catch (...) {
    }
    emit_enrich_progress();
    return true;
}

void ScraperManager::mark_tried(std::int64_t id) {
    {
        std::lock_guard lock(enrich_mu_);
        // Pending drops by one only the first time an id is tried, and never below 0.
        if (enrich_attempted_.insert(id).second) enrich_pending_ = std::max<std::int64_t>(0, enrich_pending_ - 1);
    }
    emit_enrich_progress();
}

// Throttled to one call per 500 ms unless forced; the values are read under enrich_mu_, the
// callback runs outside it, and its exceptions are swallowed.
void ScraperManager::emit_enrich_progress(bool force) {
    if (!cb_.on_enrich_progress) return;
    std::int64_t found, tried, pending;
    {
        std::lock_guard lock(enrich_mu_);
        const auto now = std::chrono::steady_clock::now();
        if (!force && enrich_last_emit_ && now - *enrich_last_emit_ < kProgressEvery) return;
        enrich_last_emit_ = now;
        found = email_found_total_;
        tried = static_cast<std::int64_t>(enrich_attempted_.size());
        pending = std::max<std::int64_t>(0, enrich_pending_);
    }
    try {
        cb_.on_enrich_progress(found, tried, pending);
    } catch (...) {
    }
}

}  // namespace qv::scraper_manager
