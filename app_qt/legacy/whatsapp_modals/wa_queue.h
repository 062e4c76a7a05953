#pragma once
// The bridge's event queue in the shape the shared poll reads: everything waiting is taken at once, and
// what a dialog does not want goes back to the end for the opener.
#include <utility>
#include <vector>

#include "app/whatsapp_manager/event_queue.h"

namespace qv::legacy {

class SharedWaQueue {
public:
    explicit SharedWaQueue(whatsapp_manager::EventQueue& queue) : queue_(queue) {}

    std::vector<whatsapp_manager::Event> take_events() { return queue_.take_all(); }
    void put_back_events(std::vector<whatsapp_manager::Event> events) {
        for (auto& e : events) queue_.put(std::move(e.name), std::move(e.data));
    }

private:
    whatsapp_manager::EventQueue& queue_;
};

}  // namespace qv::legacy
