/*
 * Turns what a probe reports about this machine (logical CPUs, total and available memory) into
 * recommended worker counts for the map engine. read_machine reads sysconf and /proc/meminfo, and
 * real_probe wraps it in one static std::function that serves as the default argument everywhere.
 * hw fills unknown figures with guesses. detect_optimal_concurrency and cap_for_engine then bound
 * the workers by CPU, by the memory left after a reserve, and by the fixed limits. get_system_info
 * gathers these figures, together with the engine named in engine_state.json, into the JSON map
 * the workspace shows.
 */
#include "app/system_detector/system_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/common/fileio.h"
#include "app/common/paths.h"

namespace qv::system_detector {

namespace {

// Only the exact text "fallback" counts; any other engine name, unknown ones included, is sized as
// the current engine.
bool is_fallback(std::string_view engine) { return engine == ENGINE_FALLBACK; }

// A missing, zero or negative count becomes 1: none → 1, -3 → 1, 5 → 5.
int at_least_one(std::optional<int> workers) { return std::max(1, workers.value_or(1)); }

// Divides by 2^30, so 17179869184 bytes gives 16.0.
double gib(std::uint64_t bytes) { return static_cast<double>(bytes) / BYTES_PER_GIB; }

// Workers that the memory left after the reserve carries, at least 1.
int by_memory(double total_gib, double per_worker) {
    // Example: 8 GiB total with 0.35 GiB per worker leaves 6 GiB spare, and floor(6 / 0.35) = 17
    // workers. Machines with 2 GiB or less get spare 0 and so still get 1 worker.
    double spare = std::max(0.0, total_gib - RAM_RESERVE_GB);
    return std::max(1, static_cast<int>(std::floor(spare / per_worker)));
}

// Returns the number on the first line whose text before ':' is exactly `key`, so "MemTotal" never
// matches another key that only starts with it. strtoull skips the blanks and stops at " kB". None
// when the key is absent or no digits follow it.
std::optional<std::uint64_t> meminfo_kib(const std::string& text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
            std::string rest(line.substr(key.size() + 1));
            char* stop = nullptr;
            unsigned long long v = std::strtoull(rest.c_str(), &stop, 10);
            if (stop != rest.c_str()) return static_cast<std::uint64_t>(v);
            return std::nullopt;
        }
        // When the last line has no newline, `end` is the text size, so `pos` passes the end and
        // the loop stops.
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

MachineFigures read_machine() {
    MachineFigures m;
    // sysconf gives -1 on failure; a count of 0 or less leaves cpu_count as none.
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus > 0) m.cpu_count = static_cast<int>(cpus);
    if (auto text = qv::fileio::read_file("/proc/meminfo")) {
        // /proc/meminfo gives kB, so multiplying by 1024 gives bytes. If the file is unreadable,
        // both memory figures stay none.
        if (auto v = meminfo_kib(*text, "MemTotal")) m.total_ram_bytes = *v * 1024;
        if (auto v = meminfo_kib(*text, "MemAvailable")) m.free_ram_bytes = *v * 1024;
    }
    return m;
}

const MachineProbe& real_probe() {
    // A function-local static is built once, even across threads, so the returned reference stays
    // valid for the whole program and can serve as a default argument.
    static const MachineProbe probe = read_machine;
    return probe;
}

std::pair<int, int> engine_layout(std::optional<int> workers) {
    int w = at_least_one(workers);
    // With 1–2 workers there is 1 page per browser, with 3–7 there are 2, and with 8 or more there
    // are 4. The pool is ceil(w / pages): 5 workers → (3, 2), 12 → (3, 4).
    int pages = w <= 2 ? 1 : (w <= 7 ? 2 : 4);
    return {(w + pages - 1) / pages, pages};
}

std::pair<int, double> hw(const MachineProbe& probe) {
    MachineFigures m = probe();
    int cpus = m.cpu_count && *m.cpu_count > 0 ? *m.cpu_count : 2;
    // With unknown memory and 2 CPUs this assumes 2 GiB, which by_memory turns into a single
    // worker.
    double mem = m.total_ram_bytes ? gib(*m.total_ram_bytes) : cpus * 1.0;
    return {cpus, mem};
}

int detect_optimal_concurrency(bool extra_reviews, std::string_view engine, const MachineProbe& probe) {
    auto [cpus, mem] = hw(probe);
    double per_worker = is_fallback(engine) ? FALLBACK_WORKER_RAM_GB : WORKER_RAM_GB;
    // Example: 8 CPUs and 16 GiB on the current engine give by_cpu 4 and by_memory floor(14 /
    // 0.35) = 40, so min(4, 40, 12) = 4. With 24 CPUs the result would be 12.
    int by_cpu = std::max(1, static_cast<int>(std::floor(cpus * WORKER_CPU_COUNT)));
    int n = std::max(MIN_CONCURRENCY, std::min({by_cpu, by_memory(mem, per_worker), MAX_CONCURRENCY}));
    // The review cap (8, or 4 on fallback) only matters when n is above it, e.g. 12 drops to 8.
    if (extra_reviews) n = std::min(n, review_cap(engine));
    return n;
}

int review_cap(std::string_view engine) {
    return is_fallback(engine) ? FALLBACK_REVIEW_SAFE_CONCURRENCY : REVIEW_SAFE_CONCURRENCY;
}

int cap_for_engine(std::optional<int> workers, std::string_view engine, bool full_mode, const MachineProbe& probe) {
    int w = at_least_one(workers);
    if (is_fallback(engine)) {
        // Only the fallback engine is limited by memory here. Example: 4 GiB gives floor(2 / 0.8)
        // = 2, so asking for 6 workers yields 2. The current engine's request is only clamped.
        w = std::min(w, by_memory(hw(probe).second, FALLBACK_WORKER_RAM_GB));
        if (full_mode) w = std::min(w, FALLBACK_REVIEW_SAFE_CONCURRENCY);
    }
    return std::clamp(w, MIN_CONCURRENCY, MAX_CONCURRENCY);
}

std::string engine_in_use(const std::filesystem::path& state_file) {
    auto text = qv::fileio::read_file(state_file);
    // A missing file, unparsable JSON, or an engine other than exactly "fallback" all give
    // "current".
    if (!text) return std::string(ENGINE_CURRENT);
    auto state = qv::pyjson::try_loads(*text);
    if (state && state->is_object()) {
        auto it = state->find("engine");
        if (it != state->end() && it->is_string() && it->get<std::string>() == ENGINE_FALLBACK)
            return std::string(ENGINE_FALLBACK);
    }
    return std::string(ENGINE_CURRENT);
}

std::string engine_in_use() { return engine_in_use(qv::paths::qv_appdata() / "engine_state.json"); }

double estimate_ram_gb(std::optional<int> workers, std::string_view engine) {
    int w = at_least_one(workers);
    // Example: 4 workers give 2.92 GiB on fallback and 0.75 + 0.56 = 1.31 GiB on the current
    // engine. 2 workers on the current engine give 1.1 GiB.
    if (is_fallback(engine)) return 0.73 * w;
    return w <= 2 ? 0.55 * w : 0.75 + 0.14 * w;
}

std::string describe_machine_class(int concurrency) {
    // The thresholds are ≥5 high, 3–4 middle, 2 low-middle, and everything below 2 (0 and
    // negatives too) low.
    if (concurrency >= 5) return "Yüksek (8+ çekirdek, 16+ GB)";
    if (concurrency >= 3) return "Orta (4 çekirdek, 8 GB)";
    if (concurrency == 2) return "Düşük-Orta (2-4 çekirdek, 4-8 GB)";
    return "Düşük (2 çekirdek, 4 GB altı)";
}

double round1(double x) {
    char buf[64];
    // The one-decimal text is parsed back, so the result is the double nearest that text, e.g.
    // 15.56 prints "15.6" and returns 15.6.
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return std::strtod(buf, nullptr);
}

Json get_system_info(const MachineProbe& probe, std::string_view engine) {
    MachineFigures m = probe();
    // The recommendations below read the machine again through the same probe.
    int fast = detect_optimal_concurrency(false, engine, probe);
    int full = detect_optimal_concurrency(true, engine, probe);
    auto layout = [&](int w) -> Json {
        // The fallback engine has no pool/page split, so both layouts are JSON null.
        if (is_fallback(engine)) return nullptr;
        auto [pool, pages] = engine_layout(w);
        return Json::array({pool, pages});
    };
    Json info = Json::object();
    // An unknown CPU count or memory figure is reported as 0, not as the guesses hw uses.
    info["cpu_count"] = m.cpu_count && *m.cpu_count > 0 ? *m.cpu_count : 0;
    info["ram_gb"] = m.total_ram_bytes ? round1(gib(*m.total_ram_bytes)) : 0.0;
    info["free_ram_gb"] = m.free_ram_bytes ? round1(gib(*m.free_ram_bytes)) : 0.0;
    info["recommended_concurrency"] = fast;
    info["recommended_fast"] = fast;
    info["recommended_full"] = full;
    info["full_cap"] = review_cap(engine);
    info["max_concurrency"] = MAX_CONCURRENCY;
    info["engine"] = std::string(is_fallback(engine) ? ENGINE_FALLBACK : ENGINE_CURRENT);
    info["layout_fast"] = layout(fast);
    info["layout_full"] = layout(full);
    info["est_ram_gb_fast"] = round1(estimate_ram_gb(fast, engine));
    return info;
}

// Uses the real machine and the engine recorded in the per-user state file.
Json get_system_info() { return get_system_info(real_probe(), engine_in_use()); }

}  // namespace qv::system_detector
