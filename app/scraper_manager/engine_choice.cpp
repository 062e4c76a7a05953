/*
 * Chooses the engine a runner uses, "current" or the fallback, and keeps that choice in a JSON
 * state file under the app data folder. choose keeps a runner's earlier engine when its browser
 * set can be made ready. Otherwise, under the shared process lock, choose_locked reads the state
 * and retries the current engine after a version or fingerprint change. It drops to the fallback
 * for one run when files or browser sets are missing, and while the process's self-test is still
 * due it lets selftest_decide test the current engine. run_selftest runs an engine on one query in
 * a temporary folder and passes as soon as a result line appears. A failure of kind "engine" saves
 * the fallback when the fallback passes; other failures keep the current engine and schedule a
 * retry.
 */
#include "app/scraper_manager/engine_choice.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>

#include "app/browser_setup/browser_setup.h"
#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/pytext.h"
#include "app/query_builder/queries_file.h"
#include "app/scraper_manager/file_digest.h"
#include "app/scraper_manager/results_tail.h"
#include "app/system_detector/system_detector.h"

namespace fs = std::filesystem;

namespace qv::scraper_manager {
namespace {

// Number of leading characters of the engine file's SHA-256 that go into a fingerprint.
constexpr std::size_t DIGEST_CHARS = 20;
// Limits: the saved fallback reason, the logged reason, the self-test detail, and the number of
// console samples in that detail.
constexpr std::size_t REASON_CHARS = 300;
constexpr std::size_t LOG_REASON_CHARS = 200;
constexpr std::size_t DETAIL_CHARS = 400;
constexpr std::size_t DETAIL_SAMPLES = 3;

const char* const TEXT_FILES_MISSING = "❌  Gerekli program dosyaları bulunamadı. Lütfen programı yeniden kurun.";
const char* const TEXT_SWITCHING = "↻  Bu bilgisayarla uyumlu tarama bileşenine geçiliyor…";
const char* const TEXT_INCONCLUSIVE =
    "⚠️  İlk deneme sonuç vermedi — internet/Google erişimini kontrol edin; tarama yine de başlatılıyor.";

// The status callback is optional; each text goes through qv::tr before it is sent.
void send(const EngineRunView& run, std::string_view text) {
    if (run.status) run.status(qv::tr(text));
}

// A run without a running callback counts as running, so its cancellation checks never fire.
bool running(const EngineRunView& run) { return !run.running || run.running(); }

bool file_exists(const fs::path& path) {
    std::error_code ec;
    // An empty path or a failed check counts as a missing file.
    return !path.empty() && fs::exists(path, ec);
}

std::string seconds_text(std::chrono::nanoseconds elapsed) {
    char buf[32];
    // One decimal place: 12.345 s gives "12.3".
    std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double>(elapsed).count());
    return buf;
}

std::string text_of(const Json& state, const char* key) {
    auto it = state.find(key);
    // A missing key gives an empty string. Otherwise the value's text form is used, so stored
    // values compare as text.
    return it == state.end() ? std::string() : pyjson::text_form(*it);
}

std::string now_text(const ChoiceTiming& timing) { return qv::local_timestamp(timing.clock->now()); }

// A fresh folder in the system temporary folder, removed with its content on scope exit.
class SelftestFolder {
public:
    SelftestFolder() {
        // mkdtemp replaces the XXXXXX in place and creates the folder, so a path that is taken
        // already is never reused.
        std::string pattern = (fs::temp_directory_path() / "qv_selftest_XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "temporary folder " + pattern);
        path_ = pattern;
    }
    ~SelftestFolder() {
        std::error_code ec;
        // Removal errors are swallowed so the destructor never throws.
        fs::remove_all(path_, ec);
    }
    SelftestFolder(const SelftestFolder&) = delete;
    SelftestFolder& operator=(const SelftestFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The last console lines of a self-test, filled by the process's reader thread.
struct ConsoleRing {
    explicit ConsoleRing(std::size_t limit) : limit(limit) {}
    // Called from the process reader thread while run_selftest may snapshot, hence the mutex; once
    // there are more than limit lines, the oldest are dropped.
    void add(std::string line) {
        std::lock_guard lock(mu);
        lines.push_back(std::move(line));
        while (lines.size() > limit) lines.pop_front();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mu);
        return {lines.begin(), lines.end()};
    }
    std::size_t limit;
    std::mutex mu;
    std::deque<std::string> lines;
};

}  // namespace

// ---- process state ------------------------------------------------------------------------------

bool EngineProcessState::selftest_done() const {
    std::lock_guard lock(flags_mu_);
    return selftest_done_;
}

void EngineProcessState::set_selftest_done() {
    std::lock_guard lock(flags_mu_);
    selftest_done_ = true;
}

bool EngineProcessState::retry_due(std::chrono::steady_clock::time_point now) const {
    std::lock_guard lock(flags_mu_);
    // With no retry time set, a retry is due at once; otherwise it is due at or after that time.
    return !retry_after_ || now >= *retry_after_;
}

void EngineProcessState::retry_after(std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(flags_mu_);
    retry_after_ = when;
}

EngineProcessState& shared_engine_process_state() {
    // One state per process, used by every EngineChoice whose Setup names no state of its own.
    static EngineProcessState state;
    return state;
}

// ---- engine_state.json --------------------------------------------------------------------------

fs::path engine_state_file() { return paths::qv_appdata() / std::string(ENGINE_STATE_FILE_NAME); }

Json load_engine_state() { return load_engine_state(engine_state_file()); }

Json load_engine_state(const fs::path& file) {
    const auto bytes = fileio::read_file(file);
    // A missing, unreadable or non-object file gives an empty object, so callers can look up and
    // set keys directly.
    if (!bytes) return Json::object();
    auto state = pyjson::try_loads(*bytes);
    if (!state || !state->is_object()) return Json::object();
    return std::move(*state);
}

bool save_engine_state(const Json& state) { return save_engine_state(state, engine_state_file()); }

bool save_engine_state(const Json& state, const fs::path& file) {
    fs::path tmp = file;
    // The temporary file sits beside the target with its extension replaced; for example
    // "state.json" becomes "state.tmp".
    tmp.replace_extension(".tmp");
    try {
        std::error_code ec;
        // The error is ignored here; a missing folder then shows as an fopen failure.
        fs::create_directories(file.parent_path(), ec);
        const std::string text = pyjson::dumps_indented(state);
        {
            std::FILE* out = std::fopen(tmp.c_str(), "wb");
            if (!out) throw std::system_error(errno, std::generic_category(), "cannot create " + tmp.string());
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            // fclose is checked as well, since buffered data may fail to reach the file only when
            // it is closed.
            const int close_rc = std::fclose(out);
            if (!written || close_rc != 0)
                throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
        }
        // The finished temporary file replaces the target by rename, so the target is never left
        // half written by this function.
        fs::rename(tmp, file);
        return true;
    } catch (const std::exception& e) {
        std::error_code ec;
        // On any failure the temporary file is removed and the error logged; callers go on with
        // false.
        fs::remove(tmp, ec);
        diag("ENGINE_STATE_WRITE_ERR", e.what());
        return false;
    }
}

fs::path default_engine_file(std::string_view engine) {
    const fs::path current = paths::binary_path();
    // The fallback engine file lives beside the running binary; the current engine is the running
    // binary itself.
    return engine == ENGINE_FALLBACK ? current.parent_path() / std::string(FALLBACK_ENGINE_FILE_NAME) : current;
}

BrowserSets installer_browser_sets() {
    BrowserSets sets;
    sets.is_ready = [](std::string_view set) { return browser_setup::is_ready(set); };
    sets.install = [](std::string_view set, const StatusFn& status) { browser_setup::ensure_ready(status, false, set); };
    sets.signature = [](std::string_view set) { return browser_setup::set_signature(set); };
    return sets;
}

// ---- the choice ---------------------------------------------------------------------------------

EngineChoice::EngineChoice() : EngineChoice(Setup{}) {}

EngineChoice::EngineChoice(Setup setup) : setup_(std::move(setup)) {
    // Without an injected cap, system_detector sets the worker cap; without an injected state, the
    // shared process state is used.
    if (!setup_.cap)
        setup_.cap = [](int workers, std::string_view engine, bool full_mode) {
            return system_detector::cap_for_engine(workers, engine, full_mode);
        };
    if (!setup_.process) setup_.process = &shared_engine_process_state();
}

std::string EngineChoice::engine_fingerprint(std::string_view name, const EngineFileFn& engine_file) const {
    const fs::path file = engine_file(name);
    if (!file_exists(file)) return {};
    // Format "<name>|<digest prefix>|<browser set signature>", so it changes when either the
    // engine file or its browser set changes. It is empty when the engine file is missing.
    return std::string(name) + "|" + file_sha256(file).substr(0, DIGEST_CHARS) + "|" + setup_.browser.signature(name);
}

bool EngineChoice::browser_set_ready(std::string_view name) const {
    try {
        // An exception from the readiness check counts as not ready.
        return setup_.browser.is_ready(name);
    } catch (...) {
        return false;
    }
}

bool EngineChoice::browser_set_ensure(std::string_view name, const StatusFn& status) const {
    if (browser_set_ready(name)) return true;
    try {
        // An install that throws is logged; the user-facing warning is sent only when a status
        // callback exists.
        setup_.browser.install(name, status);
    } catch (const std::exception& e) {
        diag("ERR_ENSURE_EXC", std::string(name) + ": " + e.what());
        if (status) {
            diag("ERR_BROWSER_ENSURE_EXC", pytext::left(e.what(), REASON_CHARS));
            status(qv::tr("⚠️  Tarayıcı bileşenleri hazırlanamadı; lütfen programı yeniden açın."));
        }
    }
    // The answer is always a fresh readiness check, so an install that reported nothing but left
    // the set unready still gives false.
    return browser_set_ready(name);
}

int EngineChoice::caps(std::string_view engine, int requested, bool full_mode) const {
    try {
        // If the cap cannot be computed, the requested worker count is used unchanged.
        return setup_.cap(requested, engine, full_mode);
    } catch (...) {
        return requested;
    }
}

std::optional<std::string> EngineChoice::abort_browser_missing(const EngineRunView& run) const {
    diag("ERR_BROWSER_MISSING", "tarama iptal — tarayıcı hazır değil");
    send(run, "❌  Tarayıcı bileşenleri hazır değil (ERR_BROWSER_MISSING). Tarama başlatılamadı — uygulamayı yeniden "
              "açın; sorun sürerse destekten offline kurulum paketi isteyin.");
    // Always returns no engine, so callers can return its result directly.
    return std::nullopt;
}

std::optional<std::string> EngineChoice::choose(const std::optional<std::string>& chosen, const EngineRunView& run) {
    // A given engine skips the state file, the lock and the self-test; only its browser set is
    // checked.
    if (chosen) {
        // A resume of the same runner keeps its engine.
        if (browser_set_ensure(*chosen, run.status)) return chosen;
        return abort_browser_missing(run);
    }
    // Holds the shared lock across reading, changing and saving the state and any self-test, so
    // runners in this process choose one at a time.
    std::lock_guard lock(setup_.process->lock());
    return choose_locked(run);
}

std::optional<std::string> EngineChoice::choose_locked(const EngineRunView& run) {
    Json state = load_engine_state();
    std::string name = state.contains("engine") ? text_of(state, "engine") : std::string(ENGINE_CURRENT);
    // Any stored value other than the fallback name, including a missing or odd one, means the
    // current engine.
    if (name != ENGINE_FALLBACK) name = std::string(ENGINE_CURRENT);

    if (name == ENGINE_FALLBACK) {
        const std::string stored_version = text_of(state, "app_version");
        const std::string fingerprint = engine_fingerprint(ENGINE_CURRENT, run.engine_file);
        // A saved fallback is dropped when the stored app version differs, or when a known current
        // fingerprint differs from the failed one. An empty fingerprint, meaning no current engine
        // file, never triggers this.
        if (stored_version != setup_.app_version || (!fingerprint.empty() && fingerprint != text_of(state, "failed_fp"))) {
            // A new program or a new current engine: give the current engine another chance.
            diag("ENGINE_RETRY_NEW", "app " + stored_version + "→" + setup_.app_version);
            name = std::string(ENGINE_CURRENT);
            state["engine"] = name;
            state.erase("failed_fp");
            save_engine_state(state);
        } else if (!file_exists(run.engine_file(ENGINE_FALLBACK))) {
            name = std::string(ENGINE_CURRENT);
        }
    }

    // With no current engine file the fallback serves this run only and nothing is saved; with
    // neither file the scan cannot start.
    if (name == ENGINE_CURRENT && !file_exists(run.engine_file(ENGINE_CURRENT))) {
        if (!file_exists(run.engine_file(ENGINE_FALLBACK))) {
            send(run, TEXT_FILES_MISSING);
            return std::nullopt;
        }
        diag("ENGINE_CURRENT_MISSING", run.engine_file(ENGINE_CURRENT).string());
        name = std::string(ENGINE_FALLBACK);  // for this runner only
    }

    if (!browser_set_ensure(name, run.status)) {
        // If the current browser set cannot be made ready, this scan tries the fallback's set
        // before giving up; the state is not changed.
        if (name == ENGINE_CURRENT && file_exists(run.engine_file(ENGINE_FALLBACK))) {
            diag("ERR_BROWSER_MISSING", "current set hazır değil → yedek motor (bu tarama)");
            if (browser_set_ensure(ENGINE_FALLBACK, run.status)) return std::string(ENGINE_FALLBACK);
        }
        return abort_browser_missing(run);
    }

    EngineProcessState& process = *setup_.process;
    // The self-test runs only for the current engine, only while this process has not settled it,
    // and not before the retry time set by an inconclusive result.
    if (name == ENGINE_CURRENT && !process.selftest_done() && process.retry_due(setup_.timing.clock->monotonic())) {
        const std::string fingerprint = engine_fingerprint(ENGINE_CURRENT, run.engine_file);
        const Json& last_ok = state.contains("last_ok") && state["last_ok"].is_object() ? state["last_ok"] : Json::object();
        // A fingerprint already recorded as passed under last_ok marks the test done without
        // running it.
        if (!fingerprint.empty() && fingerprint != text_of(last_ok, "current")) {
            auto decided = selftest_decide(state, fingerprint, run);
            if (!decided) return std::nullopt;
            name = *decided;
        } else {
            process.set_selftest_done();  // this build has passed before
        }
    }
    // A run cancelled during the choice gets no engine.
    if (!running(run)) return std::nullopt;
    return name;
}

void EngineChoice::note_inconclusive(const EngineRunView& run) {
    // Leaves selftest_done unset, so a later choice tests again once selftest_retry has passed.
    setup_.process->retry_after(setup_.timing.clock->monotonic() + setup_.timing.selftest_retry);
    send(run, TEXT_INCONCLUSIVE);
}

std::optional<std::string> EngineChoice::selftest_decide(Json& state, const std::string& fingerprint,
                                                          const EngineRunView& run) {
    EngineProcessState& process = *setup_.process;
    send(run, "⏳  Tarama hazırlanıyor (ilk kullanımda bir kez, en fazla 1 dakika)…");
    const SelftestResult current = run_selftest(ENGINE_CURRENT, run);
    // The current engine is tested first; cancellation during the test ends the choice without
    // changes.
    if (!running(run)) return std::nullopt;

    if (current.passed) {
        process.set_selftest_done();
        // last_ok is reset to an object when it is missing or not an object, before the passed
        // fingerprint is stored in it.
        if (!state.contains("last_ok") || !state["last_ok"].is_object()) state["last_ok"] = Json::object();
        state["last_ok"][std::string(ENGINE_CURRENT)] = fingerprint;
        state["last_ok_ts"] = now_text(setup_.timing);
        state["engine"] = std::string(ENGINE_CURRENT);
        state["app_version"] = setup_.app_version;
        save_engine_state(state);
        diag("ENGINE_SELFTEST_OK", current.detail);
        send(run, "✅  Tarama hazır.");
        return std::string(ENGINE_CURRENT);
    }
    diag("ENGINE_SELFTEST_FAIL", current.kind + ": " + current.detail);

    // Any failure kind other than "engine", such as "network", "timeout", "empty" or "missing",
    // keeps the current engine and schedules a retry.
    if (current.kind != "engine") {
        // No answer is no proof against the engine: scan on it and test again later.
        note_inconclusive(run);
        return std::string(ENGINE_CURRENT);
    }
    if (!file_exists(run.engine_file(ENGINE_FALLBACK))) {
        // Marked done so no further self-test runs in this process; this scan is aborted.
        process.set_selftest_done();
        diag("ERR_ENGINE_FAIL", "yedek motor yok");
        send(run, "❌  Tarama bileşenleri bu bilgisayarda çalışmadı (ERR_ENGINE_FAIL). Programı yeniden yükleyin veya "
                  "destekle iletişime geçin.");
        return std::nullopt;
    }
    send(run, TEXT_SWITCHING);
    // If the fallback's browser set cannot be prepared, the current engine is kept and the test is
    // not repeated in this process.
    if (!browser_set_ensure(ENGINE_FALLBACK, run.status)) {
        diag("ERR_FALLBACK_BROWSER", "yedek tarayıcı seti kurulamadı");
        process.set_selftest_done();
        send(run, "↻  Tarama mevcut bileşenlerle sürdürülüyor.");
        return std::string(ENGINE_CURRENT);
    }

    const SelftestResult fallback = run_selftest(ENGINE_FALLBACK, run);
    if (!running(run)) return std::nullopt;
    if (fallback.passed) {
        process.set_selftest_done();
        state["engine"] = std::string(ENGINE_FALLBACK);
        state["app_version"] = setup_.app_version;
        // failed_fp records the failing fingerprint, so choose_locked brings back the current
        // engine only after the app version or the current fingerprint changes.
        state["failed_fp"] = fingerprint;
        state["fallback_reason"] = pytext::left(current.kind + ": " + current.detail, REASON_CHARS);
        state["fallback_ts"] = now_text(setup_.timing);
        save_engine_state(state);
        diag("ENGINE_FALLBACK", "kalıcı: " + current.kind);
        send(run, "✅  Uyumlu tarama bileşeni hazır.");
        return std::string(ENGINE_FALLBACK);
    }
    // Both engines failed: the current engine is kept, nothing is saved, and the test is retried
    // later.
    diag("ENGINE_SELFTEST_BOTH_FAIL", fallback.kind + ": " + fallback.detail);
    note_inconclusive(run);
    return std::string(ENGINE_CURRENT);
}

SelftestResult EngineChoice::run_selftest(std::string_view name, const EngineRunView& run) const {
    const fs::path engine = run.engine_file(name);
    // A missing engine file gives kind "missing" without starting anything.
    if (!file_exists(engine)) return {false, "missing", engine.string()};

    const ChoiceTiming& timing = setup_.timing;
    qv::Clock& clock = *timing.clock;
    const auto started = clock.monotonic();
    const auto elapsed = [&] { return clock.monotonic() - started; };
    // Shared with the reader callback, so the ring stays alive for as long as the process may
    // still deliver lines.
    auto ring = std::make_shared<ConsoleRing>(timing.console_ring);

    std::optional<SelftestResult> cancelled;
    std::size_t places = 0;
    std::chrono::nanoseconds waited{0};
    std::optional<int> rc;
    std::string launch_error;
    try {
        SelftestFolder folder;
        const fs::path queries = folder.path() / "q.txt";
        const fs::path results = folder.path() / "out.jsonl";
        query_builder::write_queries_file({std::string(SELFTEST_QUERY)}, queries);

        platform::ProcessOptions options;
        // A fixed small run with JSON output and Turkish language; proxies are added only when the
        // run has them.
        options.argv = {engine.string(), "-input", queries.string(), "-results", results.string(), "-json",
                        "-c",            "2",      "-depth",         "1",          "-lang",          "tr"};
        if (!run.proxies.empty()) {
            options.argv.push_back("-proxies");
            options.argv.push_back(run.proxies);
        }
        options.working_dir = folder.path();
        options.environment = engine_env(name, run.installer_env);
        options.max_line_bytes = CONSOLE_LINE_BYTES;
        // Every console line goes into the ring, which later supplies the failure classification
        // and samples.
        auto process = platform::Process::start(options, [ring](std::string line) { ring->add(std::move(line)); });

        // Whatever happens below, the process ends and is let go before it is destroyed.
        struct Release {
            const EngineRunView& run;
            platform::Process* process;
            // Runs on every exit from the try block, including exceptions: it kills the process
            // tree and clears the runner's hold on it.
            ~Release() {
                kill_tree(process);
                if (run.hold_process) run.hold_process(nullptr);
            }
        } release{run, process.get()};
        // Lets the runner see, and stop, the self-test process while it runs.
        if (run.hold_process) run.hold_process(process.get());

        auto next_note = timing.selftest_wait_note;
        // Ends on cancellation, on the first result line, on process exit, or once elapsed time
        // exceeds selftest_timeout.
        for (;;) {
            if (!running(run)) {
                cancelled = SelftestResult{false, "cancelled", ""};
                break;
            }
            places = count_result_lines(results);
            if (places > 0) break;
            if (!process->running()) {
                // After the engine exits, waits selftest_after_exit and counts again, so lines
                // written just before the exit still count.
                clock.sleep_for(timing.selftest_after_exit);
                places = count_result_lines(results);
                break;
            }
            if (elapsed() > timing.selftest_timeout) break;
            if (elapsed() >= next_note) {
                diag("SELFTEST_WAIT",
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count()) + "/" +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timing.selftest_timeout).count()) +
                         " sn");
                // With a 10 s note interval, progress is logged at about 10 s, 20 s, 30 s and so
                // on.
                next_note += timing.selftest_wait_note;
            }
            clock.sleep_for(timing.selftest_poll);
        }
        waited = elapsed();
        // Ends the process before its exit code is read.
        kill_tree(process.get());
        rc = process->exit_code();
    } catch (const std::exception& e) {
        launch_error = e.what();
    }
    // Cancellation wins over a launch error.
    if (cancelled) return *cancelled;
    // A launch failure counts as an "engine" failure, so it can lead to the fallback.
    if (!launch_error.empty()) return {false, "engine", "başlatılamadı: " + launch_error};

    const std::string seconds = seconds_text(waited);
    // For example: "current: 3 kayıt / 4.2 sn".
    if (places > 0) return {true, "ok", std::string(name) + ": " + std::to_string(places) + " kayıt / " + seconds + " sn"};

    const ErrorClasses classes = classify_engine_lines(ring->snapshot());
    // Precedence: any engine-class line, then any network-class line, then a wait beyond the
    // timeout, and otherwise "empty".
    std::string kind = classes.engine > 0    ? "engine"
                       : classes.network > 0 ? "network"
                       : waited > timing.selftest_timeout ? "timeout"
                                             : "empty";
    std::vector<std::string> samples(classes.samples.begin(),
                                     classes.samples.begin() +
                                         static_cast<std::ptrdiff_t>(std::min(DETAIL_SAMPLES, classes.samples.size())));
    const std::string detail = std::string(name) + ": 0 kayıt / " + seconds + " sn rc=" +
                               (rc ? std::to_string(*rc) : "None") + " " + pytext::join(samples, " | ");
    return {false, std::move(kind), pytext::left(detail, DETAIL_CHARS)};
}

bool EngineChoice::switch_to_fallback(const std::string& reason, const EngineRunView& run) {
    // Returns false when the fallback file is missing or its browser set cannot be readied;
    // nothing is saved here.
    if (!file_exists(run.engine_file(ENGINE_FALLBACK))) return false;
    send(run, TEXT_SWITCHING);
    if (!browser_set_ensure(ENGINE_FALLBACK, run.status)) {
        diag("ERR_FALLBACK_BROWSER", reason);
        return false;
    }
    diag("ENGINE_FALLBACK_CHUNK", reason);
    return true;
}

void EngineChoice::persist_fallback(const std::string& reason, const EngineRunView& run) {
    {
        std::lock_guard lock(setup_.process->lock());
        // Reloads the state under the lock, so the fallback is saved on top of the latest file;
        // failed_fp takes the current engine's fingerprint as it is now.
        Json state = load_engine_state();
        state["engine"] = std::string(ENGINE_FALLBACK);
        state["app_version"] = setup_.app_version;
        state["failed_fp"] = engine_fingerprint(ENGINE_CURRENT, run.engine_file);
        state["fallback_reason"] = pytext::left(reason, REASON_CHARS);
        state["fallback_ts"] = now_text(setup_.timing);
        save_engine_state(state);
    }
    diag("ENGINE_FALLBACK", "kalıcı (parça): " + pytext::left(reason, LOG_REASON_CHARS));
}

}  // namespace qv::scraper_manager
