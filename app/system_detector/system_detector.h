#pragma once
// Worker sizing: turns this machine's logical CPUs and memory into map-engine worker counts.
// No state of its own; every call reads the machine anew through a probe that tests replace.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/pyjson.h"

namespace qv::system_detector {

inline constexpr int MIN_CONCURRENCY = 1;
inline constexpr int MAX_CONCURRENCY = 12;
inline constexpr int REVIEW_SAFE_CONCURRENCY = 8;
inline constexpr int FALLBACK_REVIEW_SAFE_CONCURRENCY = 4;
inline constexpr double WORKER_CPU_COUNT = 0.5;
inline constexpr double WORKER_RAM_GB = 0.35;
inline constexpr double FALLBACK_WORKER_RAM_GB = 0.8;
inline constexpr double RAM_RESERVE_GB = 2.0;
inline constexpr double BYTES_PER_GIB = 1073741824.0;

inline constexpr std::string_view ENGINE_CURRENT = "current";
inline constexpr std::string_view ENGINE_FALLBACK = "fallback";

// What the machine reports; a figure it cannot give is none.
struct MachineFigures {
    std::optional<int> cpu_count;                  // logical CPUs
    std::optional<std::uint64_t> total_ram_bytes;  // physical memory
    std::optional<std::uint64_t> free_ram_bytes;   // available memory
};
using MachineProbe = std::function<MachineFigures()>;

// The real machine (sysconf and /proc/meminfo here).
MachineFigures read_machine();
const MachineProbe& real_probe();

// (browser pool size, pages per browser); none or 0 counts as 1 worker.
std::pair<int, int> engine_layout(std::optional<int> workers);

// (logical CPUs, total memory in GiB) for the formulas: 2 CPUs when unknown, 1 GiB per CPU when the
// memory is unknown.
std::pair<int, double> hw(const MachineProbe& probe = real_probe());

int detect_optimal_concurrency(bool extra_reviews = false, std::string_view engine = ENGINE_CURRENT,
                               const MachineProbe& probe = real_probe());
int review_cap(std::string_view engine = ENGINE_CURRENT);
int cap_for_engine(std::optional<int> workers, std::string_view engine, bool full_mode,
                   const MachineProbe& probe = real_probe());

// The engine recorded in engine_state.json ("fallback" or "current"; "current" on any failure).
std::string engine_in_use(const std::filesystem::path& state_file);
std::string engine_in_use();  // the per-user engine_state.json

// Peak memory of the engine in GiB for a worker count.
double estimate_ram_gb(std::optional<int> workers, std::string_view engine = ENGINE_CURRENT);
// Untranslated machine-class label; the caller passes it through tr.
std::string describe_machine_class(int concurrency);

// The map shown by the workspace: cpu_count, ram_gb, free_ram_gb, recommended_concurrency,
// recommended_fast, recommended_full, full_cap, max_concurrency, engine, layout_fast, layout_full,
// est_ram_gb_fast. Layouts are [pool, pages], null on the fallback engine.
Json get_system_info(const MachineProbe& probe, std::string_view engine);
Json get_system_info();

// round(x, 1) as Python rounds it: the exact binary value, ties to even.
double round1(double x);

}  // namespace qv::system_detector
