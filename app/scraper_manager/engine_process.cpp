/*
 * Starts and reads the map engine: it builds the engine's environment and command line, finds
 * which optional flags an engine file accepts by running it with -h, and sorts console lines into
 * network, engine and job error counts with a few masked samples. engine_command adds optional
 * flags only when they appear in run.flags, which is the kind of set the -h probe returns. The
 * probe cache is one per process, keyed by file digest and guarded by its mutex. kill_tree ends a
 * process tree and accepts a null pointer.
 */
#include "app/scraper_manager/engine_process.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/scraper_manager/file_digest.h"
#include "app/system_detector/system_detector.h"

namespace qv::scraper_manager {

namespace {

// Tested first: a line naming a network fault is a network error whatever else it says.
constexpr std::array<std::string_view, 11> NETWORK_PATTERNS = {
    "net::err_",         "no such host",     "dial tcp",          "connection refused",
    "connection reset",  "i/o timeout",      "context deadline exceeded", "tls handshake",
    "proxyconnect",      "network is unreachable", "timeout",
};

// Matched against lowercased text, so every entry is lowercase. These are tested only after
// NETWORK_PATTERNS, so a line such as "browser closed: i/o timeout" counts as network, not engine.
constexpr std::array<std::string_view, 22> ENGINE_PATTERNS = {
    "0xc0000409",
    "target page, context or browser has been closed",
    "target closed",
    "unexpected page type",
    "browser has been closed",
    "browser has disconnected",
    "browser closed",
    "panic:",
    "goroutine ",
    "could not start playwright",
    "could not launch",
    "failed to launch",
    "could not install",
    "install driver",
    "driver exists but version",
    "executable doesn't exist",
    "browsertype.launch",
    "playwright",
    "crash",
    "exit status 0xc",
    "exception 0xc",
    "flag provided but not defined",
};

// A plain console line counts only when it carries one of these.
constexpr std::array<std::string_view, 10> ERROR_WORDS = {
    "error", "panic", "fatal", "fail", "exception", "0xc", "goroutine", "crash", "closed", "flag provided",
};

// A plain substring test; any single hit is enough.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// A missing key gives an empty string, so callers can join members without checking for them.
std::string member_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? std::string() : qv::pyjson::text_form(*it);
}

// Python-style truthiness: null, false, 0, "", [] and {} are false, and everything else is true.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// The text of a JSON console line that reports an error, or nothing.
std::optional<std::string> json_error_text(std::string_view line) {
    // A line that starts with '{' but does not parse as an object yields nothing, and
    // classify_engine_line then drops it rather than testing it as plain text.
    auto obj = qv::pyjson::try_loads(line);
    if (!obj || !obj->is_object()) return std::nullopt;
    std::string level = qv::pytext::lower(member_text(*obj, "level"));
    bool error_level = level == "error" || level == "fatal" || level == "panic";
    bool failed = false;
    // A failed status counts only with a truthy error, so {"status":"failed","error":""} is not
    // reported.
    if (auto st = obj->find("status"); st != obj->end() && st->is_string() && st->get<std::string>() == "failed") {
        auto err = obj->find("error");
        failed = err != obj->end() && truthy(*err);
    }
    if (!error_level && !failed) return std::nullopt;
    // Either part may be empty; an object with only a message gives " message".
    return member_text(*obj, "error") + " " + member_text(*obj, "message");
}

// Formats an ordered set as "[-a, -b]"; an empty set gives "[]". The size test skips the separator
// before the first flag.
std::string join_flags(const std::set<std::string>& flags) {
    std::string out = "[";
    for (const auto& f : flags) {
        if (out.size() > 1) out += ", ";
        out += f;
    }
    return out + "]";
}

}  // namespace

const DiagSink& setup_log_sink() {
    // Built once on first use; the returned reference stays valid for the whole program.
    static const DiagSink sink = [](std::string_view code, std::string_view message) {
        qv::logs::setup_log(code, message);
    };
    return sink;
}

// --- environment ---

platform::Environment engine_env(std::string_view name, const InstallerEnv& installer) {
    return engine_env(name, installer, platform::current_environment());
}

platform::Environment engine_env(std::string_view name, const InstallerEnv& installer,
                                 const platform::Environment& base) {
    // Without an installer, or when the installer throws, the engine gets the base environment
    // unchanged.
    if (!installer) return base;
    try {
        return installer(name, base);
    } catch (...) {
        return base;
    }
}

// --- command line ---

EngineCommand engine_command(const EngineRun& run, const DiagSink& diag) {
    EngineCommand cmd;
    auto& a = cmd.argv;
    a = {run.engine_file.string(),
         "-input",   run.query_file.string(),
         "-results", run.results_file.string(),
         "-json",
         "-c",       std::to_string(run.concurrency),
         "-depth",   std::to_string(run.depth),
         "-lang",    run.lang};
    // The fallback build gets only the base arguments; other builds get optional flags only when
    // the probe found them.
    if (run.engine != "fallback") {
        // Both layout flags must be present; with only one, neither is passed and diag records the
        // flags that were found.
        bool layout = run.flags.count(std::string(FLAG_PAGES_PER_BROWSER)) &&
                      run.flags.count(std::string(FLAG_BROWSER_POOL_SIZE));
        if (layout) {
            // engine_layout returns the pool first, but the page count is written first on the
            // command line.
            auto [pool, pages] = qv::system_detector::engine_layout(run.concurrency);
            a.insert(a.end(), {std::string(FLAG_PAGES_PER_BROWSER), std::to_string(pages),
                               std::string(FLAG_BROWSER_POOL_SIZE), std::to_string(pool)});
            cmd.layout_flags = true;
        } else if (diag) {
            diag("ENGINE_NO_NEW_FLAGS", run.engine_file.filename().string() + ": " + join_flags(run.flags));
        }
        // Resume needs both a prepared chunk file and an engine that lists the flag.
        if (run.chunk_file_prepared && run.flags.count(std::string(FLAG_RESUME))) {
            a.emplace_back(FLAG_RESUME);
            cmd.resume = true;
        }
    }
    if (!run.proxies.empty()) a.insert(a.end(), {"-proxies", run.proxies});
    if (!run.geo.empty()) a.insert(a.end(), {"-geo", run.geo});
    if (!run.grid_bbox.empty()) {
        a.insert(a.end(), {"-grid-bbox", run.grid_bbox});
        // A grid cell is passed only together with a grid box.
        if (!run.grid_cell.empty()) a.insert(a.end(), {"-grid-cell", run.grid_cell});
    }
    return cmd;
}

// --- help probe ---

std::set<std::string> flags_in_help_text(std::string_view text) {
    std::set<std::string> found;
    // Each flag counts as present when its name appears anywhere in the help text.
    for (auto f : {FLAG_PAGES_PER_BROWSER, FLAG_BROWSER_POOL_SIZE, FLAG_RESUME, FLAG_VERSION})
        if (text.find(f) != std::string_view::npos) found.emplace(f);
    return found;
}

std::set<std::string> EngineFlagCache::flags(const std::filesystem::path& engine_file, const HelpProbe& probe) {
    // Keying by digest makes a replaced file at the same path get probed again. When the digest
    // comes back empty, the path is the key instead.
    std::string key = file_sha256(engine_file);
    if (key.empty()) key = engine_file.string();
    // The lock is held through the probe run, so other callers wait even when they ask about a
    // different file.
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;

    std::set<std::string> found;
    std::string error;
    try {
        platform::ProcessOptions opts;
        opts.argv = {engine_file.string(), "-h"};
        opts.working_dir = probe.working_dir.empty() ? qv::paths::base_dir() : probe.working_dir;
        opts.extra_env = probe.extra_env;
        auto run = platform::run_captured(opts, probe.limit);
        // A timeout leaves the flag set empty, so the engine is then started without optional
        // flags.
        if (run.timed_out)
            error = "no answer to -h within " + std::to_string(probe.limit.count()) + " ms";
        else
            found = flags_in_help_text(run.output);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty() && probe.diag) probe.diag("ENGINE_FLAGS_ERR", engine_file.filename().string() + ": " + error);
    // Failed probes are cached too, so a failure is not retried in this process.
    cache_.emplace(key, found);
    return found;
}

EngineFlagCache& shared_flag_cache() {
    static EngineFlagCache cache;
    return cache;
}

std::set<std::string> engine_flags(const std::filesystem::path& engine_file, const HelpProbe& probe) {
    return shared_flag_cache().flags(engine_file, probe);
}

// --- error classes ---

std::string mask_credentials(std::string_view text) {
    static const RE2 userinfo(R"(//[^\s/@]+@)");
    std::string out(text);
    RE2::GlobalReplace(&out, userinfo, "//***@");
    return out;
}

Json ErrorClasses::to_json() const {
    Json j = Json::object();
    j["engine"] = engine;
    j["network"] = network;
    j["job"] = job;
    j["samples"] = samples;
    return j;
}

void classify_engine_line(std::string_view raw, ErrorClasses& classes) {
    std::string line = qv::pytext::strip(raw);
    // Blank lines are not counted in any class.
    if (line.empty()) return;
    std::string text;
    if (line.front() == '{') {
        auto t = json_error_text(line);
        if (!t) return;
        text = std::move(*t);
    } else {
        // A plain line without an error word is ignored.
        if (!contains_any(qv::pytext::lower(line), ERROR_WORDS)) return;
        text = line;
    }
    std::string low = qv::pytext::lower(text);
    // Every counted line adds to exactly one class.
    if (contains_any(low, NETWORK_PATTERNS))
        ++classes.network;
    else if (contains_any(low, ENGINE_PATTERNS))
        ++classes.engine;
    else
        ++classes.job;
    // Once the sample cap is reached, lines are still counted but no longer kept. Each sample is
    // stripped, masked and cut to ERROR_SAMPLE_CHARS.
    if (classes.samples.size() < MAX_ERROR_SAMPLES)
        classes.samples.push_back(
            qv::pytext::left(mask_credentials(qv::pytext::strip(text)), ERROR_SAMPLE_CHARS));
}

ErrorClasses classify_engine_lines(const std::vector<std::string>& lines) {
    ErrorClasses classes;
    for (const auto& l : lines) classify_engine_line(l, classes);
    return classes;
}

// --- process tree ---

void kill_tree(platform::Process* process) noexcept {
    // A null process does nothing, so callers can pass a process that never started.
    if (process) process->kill_tree();
}

}  // namespace qv::scraper_manager
