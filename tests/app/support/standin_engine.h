#pragma once
// Helpers for tests that run the stand-in map engine.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "support/temp_dir.h"
#include "qv_test_paths.h"

namespace qv::test {

inline std::filesystem::path standin_engine() { return QV_TEST_MAPSVC; }
inline std::filesystem::path standin_fallback_engine() { return QV_TEST_MAPSVC_V111; }

inline constexpr const char* SCENARIO_ENV = "QV_MAPSVC_SCENARIO";

// Writes a scenario file into `dir` and returns its path.
inline std::filesystem::path write_scenario(const TempDir& dir, const Json& scenario,
                                            const std::string& name = "scenario.json") {
    auto path = dir / name;
    write_file(path, scenario.dump());
    return path;
}

// Collects console lines from a process's reader thread.
class LineSink {
public:
    void add(std::string line) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
    }
    auto handler() {
        return [this](std::string line) { add(std::move(line)); };
    }
    // Waits (bounded, for a slow machine) until a line contains `text`.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// The JSON lines of a file.
inline std::vector<Json> read_json_lines(const std::filesystem::path& path) {
    std::vector<Json> out;
    std::string text = read_file(path);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(Json::parse(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return out;
}

}  // namespace qv::test
