#pragma once
// An unbounded first-in-first-out queue of (name, data) events: any thread puts, any thread takes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::whatsapp_manager {

struct Event {
    std::string name;
    Json data;  // text, a record, null, or bytes (Json binary) for a login code
};

class EventQueue {
public:
    void put(std::string name, Json data = nullptr);
    // The oldest event, if any.
    std::optional<Event> try_take();
    // The oldest event, waiting up to `timeout` for one.
    std::optional<Event> take(std::chrono::milliseconds timeout);
    // Every event waiting now, oldest first.
    std::vector<Event> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Event> events_;
};

}  // namespace qv::whatsapp_manager
