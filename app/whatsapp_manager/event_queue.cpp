/*
 * Guards one deque of events with one mutex. put appends at the back and wakes one waiter;
 * try_take, take and take_all remove from the front under the same lock, so events leave in the
 * order they were put.
 */
#include "app/whatsapp_manager/event_queue.h"

namespace qv::whatsapp_manager {

void EventQueue::put(std::string name, Json data) {
    {
        std::lock_guard lock(mu_);
        events_.push_back(Event{std::move(name), std::move(data)});
    }
    // Notified after the lock is released, so the woken taker does not block on it.
    cv_.notify_one();
}

std::optional<Event> EventQueue::try_take() {
    std::lock_guard lock(mu_);
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::optional<Event> EventQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wakeups and an event already queued; a timeout with nothing
    // queued gives nullopt.
    if (!cv_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::vector<Event> EventQueue::take_all() {
    std::lock_guard lock(mu_);
    std::vector<Event> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
    events_.clear();
    return out;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(mu_);
    return events_.size();
}

}  // namespace qv::whatsapp_manager
