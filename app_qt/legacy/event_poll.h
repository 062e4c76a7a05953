#pragma once
// One tick of a dialog's poll over a queue it shares with its opener. The events waiting when the tick
// begins are taken at once; each named `wanted` goes to `on_match` and is consumed; the others go back,
// unchanged and in their order, to the end of the queue for the opener, and are not seen again this tick.
// `Queue` offers take_events() and put_back_events(events); events have a `name`.
#include <string_view>
#include <utility>
#include <vector>

namespace qv::legacy {

template <class Queue, class OnMatch>
void poll_shared_queue(Queue& queue, std::string_view wanted, OnMatch&& on_match) {
    auto events = queue.take_events();
    if (events.empty()) return;
    decltype(events) others;
    others.reserve(events.size());
    for (auto& event : events) {
        if (event.name == wanted)
            on_match(event);
        else
            others.push_back(std::move(event));
    }
    queue.put_back_events(std::move(others));
}

}  // namespace qv::legacy
