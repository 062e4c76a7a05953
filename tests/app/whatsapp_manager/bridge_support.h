#pragma once
// Running the bridge against the stand-in companion: a scenario file, short limits, and a log of the
// events (and of the bulk pauses, taken on a manual clock) as compact text lines.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/clock.h"
#include "app/common/paths.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "support/temp_dir.h"

namespace qv::test {

namespace wa = qv::whatsapp_manager;
using namespace std::chrono_literals;

// A manual clock that also puts ("wait", seconds) on a queue for each pause, so pauses show up in the
// event log between the events around them.
class PauseClock final : public qv::Clock {
public:
    std::chrono::system_clock::time_point now() const override { return inner_.now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return inner_.monotonic(); }
    void sleep_for(std::chrono::nanoseconds d) override {
        note(d);
        inner_.sleep_for(d);
    }
    bool wait_for(std::chrono::nanoseconds d, std::stop_token stop) override {
        note(d);
        return inner_.wait_for(d, stop);
    }
    void report_to(wa::EventQueue* queue) { queue_ = queue; }

private:
    void note(std::chrono::nanoseconds d) {
        if (queue_) queue_->put("wait", std::chrono::duration<double>(d).count());
    }
    qv::ManualClock inner_;
    wa::EventQueue* queue_ = nullptr;
};

// Events as text: "result 0 +905321234567 Gonderildi", "wait 8", "status ...", "done 3 0 3".
inline std::string describe(const wa::Event& e) {
    const Json& d = e.data;
    if (e.name == "result")
        return "result " + std::to_string(d["index"].get<long long>()) + " " + d["phone"].get<std::string>() + " " +
               d["reason"].get<std::string>();
    if (e.name == "done")
        return "done " + std::to_string(d["sent"].get<long long>()) + " " + std::to_string(d["failed"].get<long long>()) +
               " " + std::to_string(d["total"].get<long long>());
    if (e.name == "wait") {
        const double s = d.get<double>();
        return "wait " + (s == static_cast<double>(static_cast<long long>(s)) ? std::to_string(static_cast<long long>(s))
                                                                              : std::to_string(s));
    }
    if (d.is_string()) return e.name + " " + d.get<std::string>();
    if (d.is_null()) return e.name;
    return e.name + " " + d.dump();
}

// Collects every event of a manager's queue.
class EventLog {
public:
    explicit EventLog(wa::EventQueue& queue) : queue_(queue) {}
    // Waits (bounded, for a slow machine) until `count` events named `name` have come.
    bool wait_for(const std::string& name, std::size_t count = 1, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (this->count(name) < count) {
            auto e = queue_.take(50ms);
            if (e) events_.push_back(std::move(*e));
            if (std::chrono::steady_clock::now() > end) return false;
        }
        return true;
    }
    // Takes what arrives within `span` (to show that nothing more comes).
    void settle(std::chrono::milliseconds span = 300ms) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            if (auto e = queue_.take(20ms)) events_.push_back(std::move(*e));
    }
    std::size_t count(const std::string& name) {
        drain();
        std::size_t n = 0;
        for (const auto& e : events_) n += e.name == name;
        return n;
    }
    std::vector<wa::Event> named(const std::string& name) {
        drain();
        std::vector<wa::Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> lines() {
        drain();
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(describe(e));
        return out;
    }
    void clear() {
        drain();
        events_.clear();
    }

private:
    void drain() {
        for (auto& e : queue_.take_all()) events_.push_back(std::move(e));
    }
    wa::EventQueue& queue_;
    std::vector<wa::Event> events_;
};

// Options that run the stand-in companion of the build with `scenario` and short limits for its end.
inline wa::WhatsAppManagerOptions standin_options(const std::filesystem::path& scenario, qv::Clock* clock = nullptr) {
    wa::WhatsAppManagerOptions o;
    o.clock = clock;
    o.seed = 7;
    // A limit for a stuck companion, never reached by one that answers, however loaded the machine; a case
    // that shows a time-out sets a short one of its own.
    o.timing.answer_limit = 60s;
    o.timing.kill_after = 300ms;
    o.timing.cleanup_wait = 5s;
    o.extra_env = {{"QV_WA_SCENARIO", scenario.string()}};
    return o;
}

// The lines of the stand-in's transcript, waiting (bounded) until one holds `text` when it is given.
inline std::vector<std::string> transcript_lines(const std::filesystem::path& path, const std::string& wait_text = {}) {
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        std::string text = std::filesystem::exists(path, ec) ? read_file(path) : std::string();
        if (wait_text.empty() || text.find(wait_text) != std::string::npos) {
            std::vector<std::string> out;
            std::size_t pos = 0;
            while (pos < text.size()) {
                auto end = text.find('\n', pos);
                if (end == std::string::npos) end = text.size();
                out.push_back(text.substr(pos, end - pos));
                pos = end + 1;
            }
            return out;
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Waits (bounded) until `pred` holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace qv::test
