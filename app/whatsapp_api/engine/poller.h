#pragma once
// The status poller: pulls delivery statuses of the campaigns the tab tells it about, often while one sends,
// less often for a while after it ends, once for a campaign asked about.
//
// Everything the thread uses lives in a state shared with it, so dropping the poller (or a join that timed
// out) never destroys a running thread: the thread finishes its step and ends on its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/common/clock.h"
#include "app/whatsapp_api/engine/gateway.h"

namespace qv::whatsapp_api::engine {

struct PollerTiming {
    double fast = 30.0;    // seconds between synchronisations of a sending campaign
    double slow = 120.0;   // ... of one that is not sending
    double tail = 3600.0;  // how long a finished campaign stays watched
    double once = 30.0;    // how long a campaign asked about once stays watched
    double idle = 5.0;     // the thread's longest wait between looks
    double join = 3.0;     // how long dropping the poller waits for its thread
};

class StatusPoller {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    enum class Start { thread, manual };  // manual: no thread, the caller drives tick()

    // `clock` must outlive the poller's thread. Starts the thread "wa-status-poller" unless `start` is manual.
    StatusPoller(Gateway gw, EventCallback callback = {}, PollerTiming timing = {},
                 Clock& clock = system_clock(), Start start = Start::thread);
    ~StatusPoller();
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    // Watches a campaign: while running until finished(), else for `tail` seconds more.
    void watch(std::int64_t cid, bool running = true);
    void finished(std::int64_t cid);
    // One synchronisation soon; never shortens the watch of a listed campaign.
    void sync_once(std::int64_t cid);
    // Ends the thread at its next look; a paged read in progress ends at once.
    void stop();
    // Waits up to `timeout` for the thread to end; true when it has (or there is none).
    bool join(std::chrono::milliseconds timeout);

    // One look at `now`: drops ended watches, synchronises the due campaigns and sends their `sync` events.
    // Gives the ids synchronised, in order.
    std::vector<std::int64_t> tick(TimePoint now);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qv::whatsapp_api::engine
