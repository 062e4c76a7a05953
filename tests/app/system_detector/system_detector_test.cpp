/*
 * Checks the worker-count sizing functions against a synthetic machine rather than the real one.
 * Each test builds a MachineProbe that returns fixed CPU and memory figures, then compares the
 * results with hand-worked tables: recommended worker counts, engine layouts, memory estimates,
 * machine-class labels, engine caps and the system-information map. The engine name ("current" or
 * "fallback") is passed in explicitly, except in the last test, which reads it from a state file
 * in the application data folder. Each probe is a lambda that captures its figures by value, so
 * every case is independent of the others.
 */
#include "app/system_detector/system_detector.h"

#include <gtest/gtest.h>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::system_detector {
namespace {

// Bytes in one gibibyte (2^30). Cases give memory in whole GiB and multiply by this.
constexpr std::uint64_t GiB = 1ull << 30;

// Builds a probe that reports exactly the given figures. A nullopt field is a figure the machine
// did not report, which the conservative-sizing test relies on.
MachineProbe machine(std::optional<int> cpus, std::optional<std::uint64_t> total,
                     std::optional<std::uint64_t> free = std::nullopt) {
    return [=] { return MachineFigures{cpus, total, free}; };
}

// Each row gives the expected count for fast and full runs on both engines. For example, 16 CPUs
// with 8 GiB give 8 in both modes on the current engine, but 7 fast and 4 full on the fallback, so
// memory and engine both limit the result.
TEST(WorkerSizing, WorkedFigures) {
    struct Case {
        int cpus;
        std::uint64_t gib;
        int fast, full, fast_fallback, full_fallback;
    };
    const Case cases[] = {
        {24, 32, 12, 8, 12, 4},
        {8, 16, 4, 4, 4, 4},
        {16, 8, 8, 8, 7, 4},
        {4, 4, 2, 2, 2, 2},
        {2, 2, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // All four expectations of a row share one probe, so the trace names the machine that
        // failed.
        SCOPED_TRACE(std::to_string(c.cpus) + " CPUs, " + std::to_string(c.gib) + " GiB");
        auto probe = machine(c.cpus, c.gib * GiB);
        EXPECT_EQ(detect_optimal_concurrency(false, "current", probe), c.fast);
        EXPECT_EQ(detect_optimal_concurrency(true, "current", probe), c.full);
        EXPECT_EQ(detect_optimal_concurrency(false, "fallback", probe), c.fast_fallback);
        EXPECT_EQ(detect_optimal_concurrency(true, "fallback", probe), c.full_fallback);
    }
}

// engine_layout turns a worker count into a pair, checked for 1 through 12. For example, 7 workers
// give (4, 2) but 8 give (2, 4). Zero, negative and absent counts all become (1, 1).
TEST(WorkerSizing, LayoutTable) {
    const std::pair<int, int> expected[] = {{1, 1}, {2, 1}, {2, 2}, {2, 2}, {3, 2}, {3, 2},
                                            {4, 2}, {2, 4}, {3, 4}, {3, 4}, {3, 4}, {3, 4}};
    for (int w = 1; w <= 12; ++w) EXPECT_EQ(engine_layout(w), expected[w - 1]) << w;
    EXPECT_EQ(engine_layout(0), std::make_pair(1, 1));
    EXPECT_EQ(engine_layout(std::nullopt), std::make_pair(1, 1));
    EXPECT_EQ(engine_layout(-3), std::make_pair(1, 1));
}

TEST(WorkerSizing, MemoryEstimatesAndMachineClasses) {
    // Expected memory on the current engine, from 0.55 GiB for one worker up to 2.43 for twelve. A
    // count of 0 is estimated like 1, and the fallback engine is checked once, with 5 workers
    // needing 3.65.
    const std::pair<int, double> current[] = {{1, 0.55}, {2, 1.1}, {4, 1.31}, {8, 1.87}, {12, 2.43}};
    for (auto [w, gib] : current) EXPECT_NEAR(estimate_ram_gb(w), gib, 1e-9) << w;
    EXPECT_NEAR(estimate_ram_gb(5, "fallback"), 3.65, 1e-9);
    EXPECT_NEAR(estimate_ram_gb(0), 0.55, 1e-9);

    // describe_machine_class is keyed by the worker count, not by CPUs. Five or more share the top
    // label, 3 and 4 share the next one, 2 has its own, and 1 and 0 get the lowest.
    const std::pair<int, const char*> classes[] = {
        {12, "Yüksek (8+ çekirdek, 16+ GB)"},  {5, "Yüksek (8+ çekirdek, 16+ GB)"},
        {4, "Orta (4 çekirdek, 8 GB)"},        {3, "Orta (4 çekirdek, 8 GB)"},
        {2, "Düşük-Orta (2-4 çekirdek, 4-8 GB)"}, {1, "Düşük (2 çekirdek, 4 GB altı)"},
        {0, "Düşük (2 çekirdek, 4 GB altı)"},
    };
    for (auto [n, label] : classes) EXPECT_EQ(describe_machine_class(n), label) << n;
}

// On a 16 CPU, 8 GiB machine, cap_for_engine limits a request of 20 to 12 on the current engine.
// The fallback allows 7 fast and 4 full, a smaller request such as 3 passes through, and 0 or no
// request becomes 1. review_cap gives 8 for any engine name except "fallback", which gets 4.
TEST(WorkerSizing, CapsOnceTheEngineIsKnown) {
    auto eight = machine(16, 8 * GiB);
    struct Case {
        std::optional<int> workers;
        const char* engine;
        bool full;
        int cap;
    };
    const Case cases[] = {
        {20, "current", true, 12},  // the full-data cap of 8 is the workspace's choice, not applied here
        {12, "fallback", false, 7}, {12, "fallback", true, 4}, {3, "fallback", false, 3},
        {0, "current", false, 1},   {std::nullopt, "anything", false, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap_for_engine(c.workers, c.engine, c.full, eight), c.cap)
            << c.workers.value_or(-1) << " " << c.engine << " " << c.full;
    EXPECT_EQ(review_cap("current"), 8);
    EXPECT_EQ(review_cap("other"), 8);
    EXPECT_EQ(review_cap("fallback"), 4);
}

TEST(WorkerSizing, UnknownFiguresAreSizedConservativelyButReportedAsZero) {
    // No memory figure: 1 GiB per CPU (16 CPUs -> 16 GiB -> 8 workers by CPU, 40 by memory).
    auto no_memory = machine(16, std::nullopt);
    // The assumed figures feed the sizing, but get_system_info still reports a missing figure as 0
    // rather than as the assumption.
    EXPECT_EQ(hw(no_memory), std::make_pair(16, 16.0));
    EXPECT_EQ(detect_optimal_concurrency(false, "current", no_memory), 8);
    Json info = get_system_info(no_memory, "current");
    EXPECT_EQ(info["ram_gb"], 0.0);
    EXPECT_EQ(info["free_ram_gb"], 0.0);

    // No CPU figure: sized as 2 CPUs.
    auto no_cpu = machine(std::nullopt, 64 * GiB, 10 * GiB);
    EXPECT_EQ(hw(no_cpu).first, 2);
    // Two assumed CPUs leave room for only one worker.
    EXPECT_EQ(detect_optimal_concurrency(false, "current", no_cpu), 1);
    EXPECT_EQ(get_system_info(no_cpu, "current")["cpu_count"], 0);
}

TEST(WorkerSizing, SystemInformationMap) {
    auto probe = machine(16, 8 * GiB + GiB / 4, 3 * GiB + GiB / 20);  // 8.25 and 3.05 GiB
    // The map is compared as serialized text, so key order and rounding are checked as well: 8.25
    // GiB shows as 8.2 and 3.05 as 3.0. The fallback engine reports null layouts, a full cap of 4
    // and 5.1 GiB for its 7 fast workers.
    EXPECT_EQ(pyjson::dumps(get_system_info(probe, "current")),
              R"({"cpu_count": 16, "ram_gb": 8.2, "free_ram_gb": 3.0, "recommended_concurrency": 8, )"
              R"("recommended_fast": 8, "recommended_full": 8, "full_cap": 8, "max_concurrency": 12, )"
              R"("engine": "current", "layout_fast": [2, 4], "layout_full": [2, 4], "est_ram_gb_fast": 1.9})");
    EXPECT_EQ(pyjson::dumps(get_system_info(probe, "fallback")),
              R"({"cpu_count": 16, "ram_gb": 8.2, "free_ram_gb": 3.0, "recommended_concurrency": 7, )"
              R"("recommended_fast": 7, "recommended_full": 4, "full_cap": 4, "max_concurrency": 12, )"
              R"("engine": "fallback", "layout_fast": null, "layout_full": null, "est_ram_gb_fast": 5.1})");
}

// engine_in_use reads engine_state.json from the application data folder. It gives "fallback" only
// when the file is a JSON object whose "engine" is exactly "fallback", and extra keys are ignored.
// A missing file, another letter case, a non-object or unparseable text all give "current".
TEST(WorkerSizing, EngineInUseComesFromTheStateFile) {
    auto state = qv::paths::qv_appdata() / "engine_state.json";
    EXPECT_EQ(engine_in_use(), "current");  // missing
    const std::pair<const char*, const char*> cases[] = {
        {R"({"engine": "fallback", "failed_fp": "x"})", "fallback"},
        {R"({"engine": "current"})", "current"},
        {R"({"engine": "FALLBACK"})", "current"},
        {R"(["fallback"])", "current"},
        {"{broken", "current"},
    };
    for (auto [text, engine] : cases) {
        qv::test::write_file(state, text);
        EXPECT_EQ(engine_in_use(), engine) << text;
    }
}

}  // namespace
}  // namespace qv::system_detector
