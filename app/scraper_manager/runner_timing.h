#pragma once
// Every timing and count of the engine runner in one place, applied through an injectable clock so tests
// can run a long silence in scaled time.
#include <algorithm>
#include <chrono>
#include <cstddef>

#include "app/common/clock.h"

namespace qv::scraper_manager {

using namespace std::chrono_literals;

struct RunnerTiming {
    std::size_t chunk_size = 20;                       // queries per engine run
    std::chrono::milliseconds stall_timeout = 300s;    // upper bound of the slow-answer warning
    std::chrono::milliseconds hard_kill = 180s;        // silence after which the engine is restarted
    std::chrono::milliseconds done_silence = 45s;      // silence that ends a chunk whose inputs are all done
    std::chrono::milliseconds warn_repeat = 60s;       // at most one slow-answer warning per this
    std::chrono::milliseconds watch_interval = 500ms;  // results file polling
    std::chrono::milliseconds after_exit = 500ms;      // grace after the engine ended, before the last read
    std::chrono::milliseconds resume_wait = 8s;        // wait for the previous run thread on resume
    int stall_retries_per_chunk = 1;
    int empty_err_breaker = 3;
    int empty_err_retries_per_chunk = 1;
    std::size_t console_ring = 600;                // console lines kept per chunk
    std::size_t console_line_bytes = 8192;         // each cut to this many bytes
    std::size_t max_partial_bytes = 8'000'000;     // an unterminated line beyond this is dropped
    qv::Clock* clock = &qv::system_clock();

    std::chrono::milliseconds watchdog_poll() const {
        return std::clamp(hard_kill / 10, std::chrono::milliseconds(200), std::chrono::milliseconds(3000));
    }
    std::chrono::milliseconds warn_after() const { return std::min(stall_timeout, hard_kill / 2); }
};

}  // namespace qv::scraper_manager
