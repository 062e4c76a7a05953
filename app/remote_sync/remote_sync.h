#pragma once
// The session push: sends a scraping session's records to the vendor server in the background, in
// batches of 200 with retries, remembering in the store what the server accepted so that every later pass
// sends only the rest. One worker per session; a request that arrives while it runs becomes one further
// pass. Nothing here reaches the user: outcomes go to the completion callback only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::remote_sync {

inline constexpr std::size_t BATCH_SIZE = 200;
inline constexpr std::string_view REJECTED_PREFIX = "rejected: ";
inline constexpr std::string_view CONNECTION_ERROR_PREFIX = "bağlantı hatası: ";

// Every wait of the push. Pauses and retry waits go through `clock`: the real clock waits on the stop
// flag and wakes at once when it is set; any other clock's sleep_for stands for the wait (tests record
// it) and the flag is read afterwards. Waits for workers to end are real-time waits.
struct Timing {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{30'000};  // longest silence once connected
    std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(2), std::chrono::seconds(5),
                                                        std::chrono::seconds(15), std::chrono::seconds(30),
                                                        std::chrono::seconds(60)};
    std::chrono::milliseconds retry_after_max{120'000};
    std::chrono::milliseconds batch_pause{500};  // before every batch of a pass but the first
    std::chrono::milliseconds wait_poll{200};    // wait_all's look at the registry
    Clock* clock = nullptr;                      // none: the real clock
};

// A pass's outcome: the records the server took (inserted plus known duplicates) and, when the pass did
// not complete, why ("rejected: …", "bağlantı hatası: …" or an unexpected failure's text).
using Completion = std::function<void(std::int64_t count, const std::optional<std::string>& error)>;

// What one pass needs to know about its session and sender.
struct PushArgs {
    std::int64_t session_id = 0;
    std::string session_name;
    std::string account_key;
    std::string machine_id;
    std::string client_version;
    Json keywords = Json::array();
    Json cities = Json::array();
};

// Records sent in the current pass and records it has to send.
struct Progress {
    std::int64_t sent = 0;
    std::int64_t total = 0;
};

// A worker to wait for. Empty (valid() false) when nothing was started.
class PushHandle {
public:
    PushHandle() = default;
    bool valid() const { return state_ != nullptr; }
    // True once the worker has ended (queued passes included); an empty handle counts as ended.
    bool done() const;
    // Waits at most `timeout` for the worker to end; true when it has.
    bool wait_for(std::chrono::milliseconds timeout) const;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    explicit PushHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

struct ResumeArgs {
    std::string account_key;
    std::string machine_id;
    std::set<std::int64_t> exclude;
    std::function<bool()> should_stop;  // asked at each session's turn
    std::chrono::milliseconds per_session_wait{600'000};
    double rejected_backoff = 0;  // s
};

// The registry of running pushes and the stop flag, shared by all their workers.
class PushRegistry {
public:
    struct Options {
        std::function<std::string()> vendor_host;  // asked at every request; empty: nothing is sent
        std::string ca_file;                       // trust anchors instead of the system store (tests)
        std::string client_version;                // for push_session_from_db; default: the program's version
        Timing timing;
    };

    explicit PushRegistry(Options options);
    // Stops retries, cancels transfers in flight and joins every worker.
    ~PushRegistry();
    PushRegistry(const PushRegistry&) = delete;
    PushRegistry& operator=(const PushRegistry&) = delete;

    // Starts the session's worker, or, while it runs, makes this request its one queued pass (replacing an
    // earlier queued one) and returns the running worker. Without a host, account key or machine id
    // nothing starts and the handle is empty. Throws when the thread cannot start.
    PushHandle push_session(PushArgs args, Completion on_done = {});
    // push_session with the session's stored name, keywords and cities; nothing for a session without
    // records.
    PushHandle push_session_from_db(std::int64_t session_id, const std::string& account_key,
                                    const std::string& machine_id, Completion on_done = {});
    // Pushes the sessions whose push is unfinished, strictly one after another, on the caller's thread;
    // returns the ids handled.
    std::vector<std::int64_t> resume_unpushed(const ResumeArgs& args);
    // Every registered session with its progress; (0, 0) before its pass has counted.
    std::map<std::int64_t, Progress> active_pushes() const;
    // True when every worker ended within `timeout`; `progress` gets the summed (sent, total) at every look.
    bool wait_all(std::chrono::milliseconds timeout,
                  const std::function<void(std::int64_t sent, std::int64_t total)>& progress = {});
    // Sets the stop flag (false clears it): no further retries, and every wait ends at once.
    void abort_retries(bool flag = true);

private:
    struct Queued {
        PushArgs args;
        Completion on_done;
        std::string url;  // the endpoint when the request came
    };
    struct Entry {
        std::thread thread;
        std::optional<Queued> queued;
        Progress progress;
        std::shared_ptr<PushHandle::State> state;
    };
    enum class Outcome { accepted, temporary, refused };
    struct Sent {
        Outcome outcome = Outcome::temporary;
        std::string text;  // the failure's text, or the refusal's reason
        std::int64_t inserted = 0;
        std::int64_t count = 0;
        std::optional<std::chrono::milliseconds> wait;  // server-requested
    };
    void run_worker(std::int64_t session_id, Queued first);
    // One pass: sends what the session has not pushed yet, then calls the request's callback.
    void run_pass(const Queued& request);
    Sent post(const PushArgs& args, const std::string& url, const std::vector<Json>& records) const;
    // Sends one batch with retries: the accepted or refused outcome, or a temporary one when it gave up.
    Sent post_with_retry(const PushArgs& args, const std::string& url, const std::vector<Json>& records);
    // Waits `duration` unless the stop flag is set first; true when it is set.
    bool wait_stop(std::chrono::milliseconds duration);
    void join_finished();

    Options options_;
    Clock& clock_;

    mutable std::mutex lock_;  // guards active_ and finished_
    std::condition_variable ended_;
    std::map<std::int64_t, Entry> active_;
    std::vector<std::thread> finished_;  // workers that ended, to be joined

    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
    std::atomic<bool> closing_{false};
};

}  // namespace qv::remote_sync
