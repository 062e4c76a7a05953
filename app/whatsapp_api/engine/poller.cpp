/*
 * Runs the status poller: a map of watched campaign ids, each with a next due time, a running flag
 * and an optional end, guarded by one mutex in a state shared by the poller object and its thread.
 * watch, finished and sync_once edit entries and wake the thread. The thread loops tick, then an
 * idle wait, and tick synchronises due campaigns outside the lock and reports each as a sync
 * event. stop and join end the loop through a stop source and an ended flag.
 */
#include "app/whatsapp_api/engine/poller.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/common/threads.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_api::engine {

namespace {

std::chrono::system_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s));
}

// One watched campaign: next is when it is due again, running picks the fast or slow interval, and
// until, when set, is the time after which tick drops it.
struct Entry {
    StatusPoller::TimePoint next;
    bool running = false;
    std::optional<StatusPoller::TimePoint> until;
};

}  // namespace

struct StatusPoller::State {
    Gateway gw;
    EventCallback callback;
    PollerTiming timing;
    Clock& clock;

    std::mutex mutex;
    std::map<std::int64_t, Entry> watched;  // guarded by mutex
    bool woken = false;                     // guarded by mutex
    // A stop source stays stopped once requested, so run replaces it under the lock before each
    // wait.
    std::stop_source wake;                  // guarded by mutex; ends the current idle wait
    std::stop_source stopping;              // ends the loop and any paged read
    std::condition_variable ended_cv;
    bool ended = false;  // guarded by mutex
    std::thread thread;  // touched only by the owner

    State(Gateway g, EventCallback cb, PollerTiming t, Clock& c)
        : gw(std::move(g)), callback(std::move(cb)), timing(t), clock(c) {}

    // Callers hold mutex. The flag keeps a wake that arrives while the thread is ticking, which
    // would otherwise be lost when run replaces the stopped source.
    void raise_wake() {
        woken = true;
        wake.request_stop();
    }

    // Picks due ids under the lock, then synchronises them unlocked, so watch and sync_once never
    // block on a gateway read.
    std::vector<std::int64_t> tick(TimePoint now) {
        std::vector<std::int64_t> due;
        {
            std::lock_guard lock(mutex);
            for (auto it = watched.begin(); it != watched.end();) {
                if (it->second.until && *it->second.until < now) {
                    it = watched.erase(it);
                    continue;
                }
                if (now >= it->second.next) {
                    due.push_back(it->first);
                    // The next time counts from now, not from the old due time, so a late tick
                    // leaves no backlog; e.g. running is due again in 30 s by default, otherwise
                    // in 120 s.
                    it->second.next = now + seconds(it->second.running ? timing.fast : timing.slow);
                }
                ++it;
            }
        }
        std::vector<std::int64_t> done;
        for (std::int64_t cid : due) {
            // A stop ends the round between campaigns; the rest are already rescheduled but not
            // synchronised and not in the result.
            if (stopping.stop_requested()) break;
            try {
                const auto [updated, error] = sync_campaign_status(gw, cid, clock, stopping.get_token());
                done.push_back(cid);
                if (callback)
                    callback("sync", Json{{"cid", cid},
                                          {"updated", updated},
                                          {"error", error},
                                          {"counts", store::campaign_counts(cid)}});
            } catch (...) {
                // A throwing synchronisation is logged and left out of the result and the events;
                // the other due campaigns still run.
                detail::log("status sync " + std::to_string(cid) + ": " +
                            describe_exception(std::current_exception()));
            }
        }
        return done;
    }

    void run() {
        while (!stopping.stop_requested()) {
            tick(clock.now());
            std::stop_token wait_token;
            {
                std::lock_guard lock(mutex);
                // A wake raised during tick may mean a new or newly due entry, so the loop ticks
                // again at once without waiting.
                if (woken) {
                    woken = false;
                    continue;
                }
                wake = std::stop_source();
                wait_token = wake.get_token();
            }
            clock.wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(seconds(timing.idle)), wait_token);
            std::lock_guard lock(mutex);
            woken = false;
        }
    }
};

StatusPoller::StatusPoller(Gateway gw, EventCallback callback, PollerTiming timing, Clock& clock, Start start)
    : state_(std::make_shared<State>(std::move(gw), std::move(callback), timing, clock)) {
    // Without a thread the poller counts as ended, so join returns true at once and the destructor
    // does not wait.
    if (start == Start::manual) {
        state_->ended = true;
        return;
    }
    // The thread holds its own reference to the state, keeping the mutex, map and callback alive
    // after the poller is dropped.
    std::shared_ptr<State> state = state_;
    state_->thread = spawn_thread("wa-status-poller", [state] {
        struct Ended {
            State& s;
            ~Ended() {
                std::lock_guard lock(s.mutex);
                s.ended = true;
                s.ended_cv.notify_all();
            }
        } ended{*state};
        state->run();
    });
}

StatusPoller::~StatusPoller() {
    stop();
    // Waits timing.join seconds, e.g. 3.0 gives 3000 ms; a thread still busy then is detached
    // rather than joined.
    if (!join(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(state_->timing.join))) &&
        state_->thread.joinable())
        state_->thread.detach();  // it holds the state and ends after its request
}

void StatusPoller::watch(std::int64_t cid, bool running) {
    const TimePoint now = state_->clock.now();
    std::lock_guard lock(state_->mutex);
    // A new campaign is due at once; one already watched keeps its next time and only changes its
    // mode and end.
    auto [it, added] = state_->watched.try_emplace(cid, Entry{now, running, std::nullopt});
    it->second.running = running;
    if (running) it->second.until.reset();
    else it->second.until = now + seconds(state_->timing.tail);
    state_->raise_wake();
}

void StatusPoller::finished(std::int64_t cid) { watch(cid, false); }

void StatusPoller::sync_once(std::int64_t cid) {
    const TimePoint now = state_->clock.now();
    std::lock_guard lock(state_->mutex);
    // A watched campaign is only made due now, keeping its end; an unknown one is added, not
    // running, until now plus once seconds.
    if (auto it = state_->watched.find(cid); it != state_->watched.end()) it->second.next = now;
    else state_->watched.emplace(cid, Entry{now, false, now + seconds(state_->timing.once)});
    state_->raise_wake();
}

void StatusPoller::stop() {
    state_->stopping.request_stop();
    std::lock_guard lock(state_->mutex);
    state_->raise_wake();
}

bool StatusPoller::join(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(state_->mutex);
        // A timeout leaves the thread running and gives false; the predicate also covers an end
        // reached before the wait began.
        if (!state_->ended_cv.wait_for(lock, timeout, [&] { return state_->ended; })) return false;
    }
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

std::vector<std::int64_t> StatusPoller::tick(TimePoint now) { return state_->tick(now); }

}  // namespace qv::whatsapp_api::engine
