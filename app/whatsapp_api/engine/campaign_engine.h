#pragma once
// The campaign engine: sends one campaign from its own thread, pacing the rows, keeping to the sending
// hours and the per-number daily cap, applying the duplicate, overlap and marketing guards and the opt-out
// list, acting on the gateway's verdict for every reply, and settling rows a crash left in flight.
//
// Everything the thread uses lives in a state shared with it, so dropping the engine (or a join that timed
// out) never destroys a running thread: it finishes on its own. A run holds the campaign's lock (a named
// mutex from its uuid, freed when the process dies), so two copies of the program never send one campaign.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "app/whatsapp_api/engine/statuses.h"

namespace qv::whatsapp_api::engine {

inline constexpr int MAX_RATE = 100;  // messages per minute a campaign never exceeds

// The run's constants and waits, in one place so tests and benchmarks can shrink them.
struct EngineTiming {
    int max_attempts = 6;           // a `retry` row is offered again below this many attempts
    int backoff_tries = 3;          // tries of one row for the network, ambiguous and retryable verdicts
    int network_pause_rows = 3;     // rows in a row left unresolved for network reasons before a pause
    int wait_retry_limit = 20;      // wait-and-retry answers one row may get
    double stale_hours = STALE_HOURS;  // a row last tried this long ago is never sent again
    double optout_every = 600;      // seconds between opt-out synchronisations
    double credit_every = 300;      // seconds between credit and quality checks
    double look_every = 60;         // longest single wait for a time, the sending hours or the daily cap
    double wait_retry_max = 65;     // longest wait a wait-and-retry answer may ask for
    int cap_reopen_seconds = 5;     // the daily cap opens again this long after midnight
    double recount_every = 10;      // seconds between exact counts of the campaign's rows for `progress`
};

struct EngineOptions {
    int max_rate = MAX_RATE;
    double backoff_base = 1.0;          // seconds; the n-th retry waits backoff_base * 2^(n-1)
    std::optional<std::uint64_t> seed;  // of the pacing jitter; nothing: a random seed
    EngineTiming timing{};
};

class CampaignEngine {
public:
    using Options = EngineOptions;

    // `clock` must outlive every run of the engine.
    CampaignEngine(Gateway gw, EventCallback callback = {}, Options options = {}, Clock& clock = system_clock());
    ~CampaignEngine();
    CampaignEngine(const CampaignEngine&) = delete;
    CampaignEngine& operator=(const CampaignEngine&) = delete;

    // Starts the thread "wa-campaign-<cid>": false, with nothing done, while this engine runs or another run
    // (of this process or another) holds the campaign's lock. Clears the stop flag first.
    bool start(std::int64_t cid);
    // Ends every wait at once; a request in flight completes and its outcome is stored.
    void stop();
    // Waits for the thread (no value: without limit); true when it has ended or there is none.
    bool join(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    bool running() const;
    // Calls the callback; an exception of it is logged and otherwise ignored.
    void emit_event(std::string_view event, const Json& data) const;

    // The whole run on the calling thread (tests, benchmarks); false when another run holds the lock.
    bool run_sync(std::int64_t cid);

private:
    struct State;
    class Run;
    std::shared_ptr<State> state_;
};

// True while some run (of any copy of the program) holds the campaign's lock; the tab leaves such a
// campaign alone when it offers to resume.
bool campaign_locked(std::string_view campaign_uuid);

}  // namespace qv::whatsapp_api::engine
