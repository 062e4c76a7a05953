/*
 * Runs background pushes of a session's stored records, one worker thread per session, tracked in
 * active_ under lock_. push_session registers an entry and starts run_worker, or stores a later
 * request in that entry's queued slot; the worker repeats run_pass until nothing is queued, then
 * hands its thread to finished_ for join_finished. run_pass pages unpushed records, skips known
 * keys, sends batches through post_with_retry and records what was accepted. Pauses go through
 * wait_stop, which the stop flag and closing_ cut short.
 */
#include "app/remote_sync/remote_sync.h"

#include <algorithm>
#include <unordered_set>

#include "app/common/http.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/db_manager/sessions.h"
#include "app/remote_sync/wire.h"

namespace qv::remote_sync {

namespace {

using std::chrono::milliseconds;

bool blank(const std::string& text) { return pytext::strip(text).empty(); }

// A session's stored list column: its JSON list, or an empty list when it cannot be read.
Json stored_list(const Json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return Json::array();
    if (it->is_array()) return *it;
    if (!it->is_string()) return Json::array();
    // Text that fails to parse, or parses to something other than a list, gives an empty list.
    std::optional<Json> parsed = pyjson::try_loads(it->get_ref<const std::string&>());
    return parsed && parsed->is_array() ? std::move(*parsed) : Json::array();
}

std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
}

}  // namespace

// ---- PushHandle ------------------------------------------------------------------------------------

bool PushHandle::done() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool PushHandle::wait_for(milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    // A negative timeout waits zero; the predicate returns true at once for a worker that already
    // ended and absorbs spurious wake-ups.
    return state_->changed.wait_for(lock, std::max(timeout, milliseconds(0)), [this] { return state_->done; });
}

// ---- registry --------------------------------------------------------------------------------------

PushRegistry::PushRegistry(Options options)
    : options_(std::move(options)), clock_(options_.timing.clock ? *options_.timing.clock : system_clock()) {
    // clock_ binds to options_.timing.clock, which works only because options_ is declared, and so
    // initialised, before clock_.
    if (options_.client_version.empty()) options_.client_version = std::string(paths::APP_VERSION);
}

PushRegistry::~PushRegistry() {
    // closing_ comes first so push_session starts nothing and no worker takes a queued pass;
    // abort_retries then wakes every pause and retry wait, and post's cancel callback ends
    // transfers in flight. Threads can be joined only after every worker has erased its entry.
    closing_ = true;
    abort_retries(true);
    {
        std::unique_lock lock(lock_);
        ended_.wait(lock, [this] { return active_.empty(); });
    }
    join_finished();
}

void PushRegistry::join_finished() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(lock_);
        // Threads are taken out under the lock and joined outside it; each has already left
        // active_ and only has its final notifications to run.
        done.swap(finished_);
    }
    for (std::thread& thread : done)
        if (thread.joinable()) thread.join();
}

PushHandle PushRegistry::push_session(PushArgs args, Completion on_done) {
    join_finished();
    if (blank(args.account_key) || blank(args.machine_id)) return {};
    std::string host;
    try {
        // A host callback that throws counts as an empty host.
        if (options_.vendor_host) host = options_.vendor_host();
    } catch (...) {
        host.clear();
    }
    std::string url = push_url(host);
    if (url.empty()) return {};
    if (args.client_version.empty()) args.client_version = options_.client_version;

    const std::int64_t session_id = args.session_id;
    std::lock_guard lock(lock_);
    // Checked under lock_, so the destructor's wait for an empty active_ also covers any worker
    // started here.
    if (closing_) return {};
    if (auto it = active_.find(session_id); it != active_.end()) {
        // The URL is fixed now, at request time; an earlier queued request is replaced and its
        // callback never runs.
        it->second.queued = Queued{std::move(args), std::move(on_done), std::move(url)};
        return PushHandle(it->second.state);
    }
    Entry& entry = active_[session_id];
    entry.state = std::make_shared<PushHandle::State>();
    // lock_ stays held while the thread starts, so the worker's first lock, in run_pass, waits
    // until entry.thread holds it; if the thread cannot start, the entry goes and the exception
    // passes on.
    try {
        entry.thread = spawn_thread("qv-push-" + std::to_string(session_id),
                                    [this, session_id, first = Queued{std::move(args), std::move(on_done), std::move(url)}]() mutable {
                                        run_worker(session_id, std::move(first));
                                    });
    } catch (...) {
        active_.erase(session_id);
        throw;
    }
    return PushHandle(entry.state);
}

PushHandle PushRegistry::push_session_from_db(std::int64_t session_id, const std::string& account_key,
                                              const std::string& machine_id, Completion on_done) {
    if (db_manager::get_max_business_id(session_id) <= 0) return {};
    const std::optional<Json> row = db_manager::get_session(session_id);
    if (!row) return {};
    PushArgs args;
    args.session_id = session_id;
    args.session_name = text_of(row->value("name", Json()));
    args.account_key = account_key;
    args.machine_id = machine_id;
    args.client_version = options_.client_version;
    args.keywords = stored_list(*row, "keywords");
    args.cities = stored_list(*row, "cities");
    return push_session(std::move(args), std::move(on_done));
}

std::vector<std::int64_t> PushRegistry::resume_unpushed(const ResumeArgs& args) {
    std::vector<std::int64_t> handled;
    if (blank(args.account_key)) return handled;
    std::vector<std::int64_t> ids;
    try {
        ids = db_manager::get_sessions_needing_push(args.rejected_backoff);
    } catch (...) {
        return handled;
    }
    std::sort(ids.begin(), ids.end());
    for (const std::int64_t id : ids) {
        if (closing_) break;
        if (args.exclude.contains(id)) continue;
        bool stop = false;
        try {
            // A throwing should_stop counts as false; a true answer skips only this session, and
            // the question is asked again at every later one.
            stop = args.should_stop && args.should_stop();
        } catch (...) {
            stop = false;
        }
        if (stop) continue;
        PushHandle handle;
        try {
            handle = push_session_from_db(id, args.account_key, args.machine_id);
        } catch (...) {
            handle = {};
        }
        if (!handle.valid()) continue;
        // Waits for the whole worker, queued passes included; the id counts as handled even when
        // per_session_wait runs out first.
        handle.wait_for(args.per_session_wait);
        handled.push_back(id);
    }
    return handled;
}

std::map<std::int64_t, Progress> PushRegistry::active_pushes() const {
    std::map<std::int64_t, Progress> out;
    std::lock_guard lock(lock_);
    for (const auto& [id, entry] : active_) out[id] = entry.progress;
    return out;
}

bool PushRegistry::wait_all(milliseconds timeout, const std::function<void(std::int64_t, std::int64_t)>& progress) {
    using steady = std::chrono::steady_clock;
    const steady::time_point deadline = steady::now() + std::max(timeout, milliseconds(0));
    for (;;) {
        PushHandle first;
        std::int64_t sent = 0;
        std::int64_t total = 0;
        {
            std::lock_guard lock(lock_);
            if (!active_.empty()) {
                // Waits on the first registered worker only; the loop looks again after at most
                // wait_poll, so sums stay fresh and other workers ending are noticed.
                first = PushHandle(active_.begin()->second.state);
                for (const auto& [id, entry] : active_) {
                    sent += entry.progress.sent;
                    total += entry.progress.total;
                }
            }
        }
        if (!first.valid()) {
            join_finished();
            return true;
        }
        if (progress) {
            try {
                progress(sent, total);
            } catch (...) {
            }
        }
        const steady::time_point now = steady::now();
        if (now >= deadline) return false;
        // The time left is rounded up to whole milliseconds, so 0.3 ms left waits 1 ms instead of
        // spinning at zero.
        first.wait_for(std::min(options_.timing.wait_poll,
                                std::chrono::ceil<milliseconds>(deadline - now)));
    }
}

void PushRegistry::abort_retries(bool flag) {
    {
        std::lock_guard lock(stop_mutex_);
        stop_ = flag;
    }
    stop_changed_.notify_all();
}

bool PushRegistry::wait_stop(milliseconds duration) {
    // Only the real clock can be interrupted: its wait ends once stop_ or closing_ is seen. Any
    // other clock sleeps the whole duration and the flags are read afterwards.
    if (&clock_ == &system_clock()) {
        std::unique_lock lock(stop_mutex_);
        return stop_changed_.wait_for(lock, duration, [this] { return stop_ || closing_; });
    }
    clock_.sleep_for(duration);
    std::lock_guard lock(stop_mutex_);
    return stop_ || closing_;
}

// ---- the worker ------------------------------------------------------------------------------------

void PushRegistry::run_worker(std::int64_t session_id, Queued current) {
    // After each pass, under lock_, a queued request becomes the next pass with progress reset,
    // unless the registry is closing; otherwise the worker moves its own thread to finished_,
    // since a thread cannot join itself, and erases its entry. The entry is always found, because
    // only this worker erases it once started.
    for (;;) {
        try {
            run_pass(current);
        } catch (...) {
            // A pass reports through its callback; nothing else may end the worker early.
        }
        std::shared_ptr<PushHandle::State> state;
        {
            std::lock_guard lock(lock_);
            const auto it = active_.find(session_id);
            if (it->second.queued && !closing_) {
                current = std::move(*it->second.queued);
                it->second.queued.reset();
                it->second.progress = {};
                continue;
            }
            state = it->second.state;
            finished_.push_back(std::move(it->second.thread));
            active_.erase(it);
        }
        {
            // done is set under the handle's mutex before notifying, so wait_for cannot miss it;
            // ended_ wakes the destructor waiting for active_ to empty.
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->changed.notify_all();
        ended_.notify_all();
        return;
    }
}

void PushRegistry::run_pass(const Queued& request) {
    const PushArgs& args = request.args;
    const std::int64_t id = args.session_id;

    std::unordered_set<std::string> pushed;
    try {
        // A failed read leaves the set empty, so the pass may resend records already accepted.
        pushed = db_manager::get_pushed_keys(id);
    } catch (...) {
        pushed.clear();
    }
    std::int64_t bound = 0;
    std::int64_t total = 0;
    try {
        // bound is the highest business id when the pass starts; only records up to it are
        // counted, paged and marked, so records stored meanwhile wait for a later pass.
        bound = db_manager::get_max_business_id(id);
        if (bound > 0) total = db_manager::count_unpushed(id, bound);
    } catch (...) {
        total = 0;
    }
    {
        std::lock_guard lock(lock_);
        active_[id].progress = Progress{0, total};
    }

    std::int64_t count = 0;
    std::optional<std::string> error;
    std::optional<std::string> refusal;
    try {
        if (bound > 0) {
            std::unordered_set<std::string> taken;
            std::vector<Json> batch;
            std::vector<std::string> keys;
            bool first_batch = true;
            // Sends the batch; false when the pass has to end.
            auto send = [&]() -> bool {
                // A stop cuts this pause short, and post_with_retry then makes no retries.
                if (!first_batch) wait_stop(options_.timing.batch_pause);
                first_batch = false;
                const Sent sent = post_with_retry(args, request.url, batch);
                if (sent.outcome == Outcome::refused) {
                    refusal = sent.text;
                    return false;
                }
                if (sent.outcome == Outcome::temporary) {
                    error = std::string(CONNECTION_ERROR_PREFIX) + sent.text;
                    return false;
                }
                count += sent.count;
                try {
                    db_manager::add_pushed_keys(id, keys);
                } catch (...) {
                    // The server's duplicate count keeps a second sending harmless.
                }
                {
                    std::lock_guard lock(lock_);
                    active_[id].progress.sent += static_cast<std::int64_t>(batch.size());
                }
                batch.clear();
                keys.clear();
                return true;
            };
            db_manager::PushPages pages = db_manager::iter_businesses_for_push(id, BATCH_SIZE, bound);
            bool going = true;
            for (std::vector<Json> page = pages.next(); going && !page.empty(); page = pages.next()) {
                for (Json& record : page) {
                    std::string key = db_manager::push_key(record);
                    // Skips records without a key, keys pushed in an earlier pass and keys already
                    // taken in this pass.
                    if (key.empty() || pushed.contains(key) || !taken.insert(key).second) continue;
                    keys.push_back(std::move(key));
                    batch.push_back(std::move(record));
                    // A failed send ends the inner loop, and going being false ends the outer one;
                    // the last partial batch goes out only when no send failed.
                    if (batch.size() == BATCH_SIZE && !(going = send())) break;
                }
            }
            if (going && !batch.empty()) send();
        }
    } catch (...) {
        error = describe_exception(std::current_exception());
    }
    if (refusal) error = std::string(REJECTED_PREFIX) + *refusal;

    // The push mark moves to bound only after a pass without error; otherwise it stays, and the
    // stored keys of batches already sent keep a later pass from sending them again.
    if (bound > 0 && !error) {
        try {
            db_manager::set_push_upto(id, bound);
        } catch (...) {
            error = describe_exception(std::current_exception());
        }
    }
    if (refusal) {
        try {
            db_manager::mark_push_rejected(id, *refusal);
        } catch (...) {
            // The next resume only asks the server again.
        }
    }
    // Runs last, on the worker thread; anything it throws is dropped.
    if (request.on_done) {
        try {
            request.on_done(count, error);
        } catch (...) {
        }
    }
}

PushRegistry::Sent PushRegistry::post(const PushArgs& args, const std::string& url,
                                      const std::vector<Json>& records) const {
    BodyHeader header{args.account_key, args.machine_id, args.session_name, args.client_version, args.keywords,
                      args.cities};
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = request_body(header, records);
    request.connect_timeout = options_.timing.connect_timeout;
    request.idle_timeout = options_.timing.read_timeout;
    request.max_body_bytes = 1u << 20;
    request.ca_file = options_.ca_file;
    // Reads closing_, so destroying the registry cancels a transfer in flight.
    request.cancelled = [this] { return closing_.load(); };
    const http::Result reply = http::perform(request);

    Sent sent;
    if (!reply.ok) {
        sent.text = std::string(http::kind_name(reply.error)) + ": " + reply.message;
        return sent;
    }
    const std::string code = "HTTP " + std::to_string(reply.status);
    // Status 429 and every 5xx are temporary; the server's Retry-After, capped at retry_after_max,
    // can lengthen the next wait.
    if (reply.status == 429 || reply.status >= 500) {
        sent.text = code;
        sent.wait = retry_after(reply.header("retry-after"), options_.timing.retry_after_max);
        return sent;
    }
    const std::optional<Json> body = pyjson::try_loads(reply.body);
    // Any other status whose body is not a JSON object is temporary too; a JSON object decides
    // through its success field whatever the status.
    if (!body || !body->is_object()) {
        sent.text = code + ": geçersiz yanıt";
        return sent;
    }
    if (pyjson::truthy(body->value("success", Json()))) {
        sent.outcome = Outcome::accepted;
        sent.inserted = reply_count(*body, "inserted");
        // Known duplicates count as taken: 150 inserted and 50 skipped give 200.
        sent.count = sent.inserted + reply_count(*body, "skipped_duplicates");
        return sent;
    }
    sent.outcome = Outcome::refused;
    const Json message = body->value("message", Json());
    sent.text = pyjson::truthy(message) ? text_of(message) : "Sunucu hatası";
    return sent;
}

PushRegistry::Sent PushRegistry::post_with_retry(const PushArgs& args, const std::string& url,
                                                 const std::vector<Json>& records) {
    const std::vector<milliseconds>& delays = options_.timing.retry_delays;
    // With the five default delays a batch is posted at most six times; a temporary outcome after
    // the last delay, or with stop_ or closing_ set, is returned as it is.
    for (std::size_t attempt = 0;; ++attempt) {
        Sent sent = post(args, url, records);
        if (sent.outcome != Outcome::temporary) return sent;
        {
            std::lock_guard lock(stop_mutex_);
            if (attempt >= delays.size() || stop_ || closing_) return sent;
        }
        milliseconds wait = delays[attempt];
        // After the second failed post, 5 s scheduled against a Retry-After of 20 s waits 20 s.
        if (sent.wait && *sent.wait > wait) wait = *sent.wait;
        if (wait_stop(wait)) return sent;
    }
}

}  // namespace qv::remote_sync
