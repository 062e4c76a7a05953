#pragma once
// What an engine runner reports: its callbacks, with waits for the test thread, and its coded lines.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/paths.h"
#include "app/scraper_manager/scraper_manager.h"
#include "support/temp_dir.h"

namespace qv::test {

struct RunRecorder {
    using ScraperState = qv::scraper_manager::ScraperState;

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::int64_t> progress;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::int64_t, ScraperState>> finished;
    std::vector<ScraperState> states;
    // Sees every status first, on the runner's thread.
    std::function<void(const std::string&)> status_hook;
    // Sees every progress report first, on the runner's thread (a test may hold the runner there).
    std::function<void(std::int64_t)> progress_hook;

    qv::scraper_manager::Callbacks callbacks() {
        qv::scraper_manager::Callbacks cb;
        cb.on_progress = [this](std::int64_t n) {
            if (progress_hook) progress_hook(n);
            add([&] { progress.push_back(n); });
        };
        cb.on_status = [this](const std::string& t) {
            if (status_hook) status_hook(t);
            add([&] { statuses.push_back(t); });
        };
        cb.on_finished = [this](std::int64_t n, ScraperState s) { add([&] { finished.emplace_back(n, s); }); };
        cb.on_state_change = [this](ScraperState s) { add([&] { states.push_back(s); }); };
        return cb;
    }
    template <typename F>
    void add(F f) {
        std::lock_guard lock(mu);
        f();
        cv.notify_all();
    }
    template <typename P>
    bool wait(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, pred);
    }
    bool wait_finished(std::size_t n = 1) {
        return wait([&] { return finished.size() >= n; });
    }
    // The index of the first status containing `part`, or the number of statuses.
    std::size_t status_index(const std::string& part) {
        std::lock_guard lock(mu);
        for (std::size_t i = 0; i < statuses.size(); ++i)
            if (statuses[i].find(part) != std::string::npos) return i;
        return statuses.size();
    }
    bool saw_status(const std::string& part) {
        std::lock_guard lock(mu);
        for (const auto& s : statuses)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    std::size_t count_status(const std::string& part) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& s : statuses) n += s.find(part) != std::string::npos;
        return n;
    }
};

// The messages of one code in browser_setup.log, in order.
inline std::vector<std::string> setup_log_messages(const std::string& code) {
    std::vector<std::string> out;
    const std::filesystem::path p = qv::paths::qv_appdata() / "browser_setup.log";
    if (!std::filesystem::exists(p)) return out;
    std::istringstream in(read_file(p));
    std::string line;
    const std::string mark = "] " + code + "  ";
    while (std::getline(in, line))
        if (auto pos = line.find(mark); pos != std::string::npos) out.push_back(line.substr(pos + mark.size()));
    return out;
}

}  // namespace qv::test
