/*
 * Finds the addresses a business site publishes, and runs that search for many businesses at once.
 * emails_from_site fetches the given address and then, for sites that are not on a platform, its
 * contact paths. It stops at the first page that yields a new valid address, at max_pages
 * requests, or at the site's deadline. enrich pulls items from a source into a bounded window and
 * hands them to a Pool of worker threads that run emails_from_site, then reports each finished
 * item on the calling thread. filter_emails applies the same cleaning, validation and case-blind
 * de-duplication to a caller's list.
 */
#include "app/email_enricher/email_enricher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/common/threads.h"
#include "app/email_enricher/ascii.h"
#include "app/email_enricher/fetch.h"
#include "app/email_enricher/scan.h"

namespace qv::email_enricher {

namespace {

// Takes the page's candidates that are new (by lower case) and valid for the site; true when any was.
bool take_candidates(std::string_view text, std::string_view platform, std::set<std::string>& seen,
                     std::vector<std::string>& found) {
    bool took = false;
    for (const std::string& candidate : page_candidates(text)) {
        std::string address = clean_email(candidate);
        if (address.empty()) continue;
        std::string key = ascii::lower(address);
        if (seen.contains(key) || !is_valid_for_site(address, platform)) continue;
        seen.insert(std::move(key));
        found.push_back(std::move(address));
        // Only a newly kept address sets this, so a contact page that repeats the start page's
        // addresses does not end the crawl.
        took = true;
    }
    return took;
}

std::string join_first(const std::vector<std::string>& addresses) {
    std::string value;
    // Keeps at most kMaxAddresses, in the order found, with kJoin between them and none after the
    // last.
    for (std::size_t i = 0; i < std::min(addresses.size(), kMaxAddresses); ++i) {
        if (i > 0) value += kJoin;
        value += addresses[i];
    }
    return value;
}

struct Done {
    std::int64_t id = 0;
    bool failed = false;  // the work raised: dropped
    // True only when the site was visited; false when should_stop asked to stop before the visit.
    bool tried = false;
    std::string value;
};

// A fixed-size pool: queued items are dropped at shutdown, running ones are awaited.
class Pool {
public:
    // max_workers below 1 is raised to 1, so submit always starts at least one thread.
    Pool(int max_workers, std::function<Done(const WorkItem&)> work)
        : max_workers_(static_cast<std::size_t>(std::max(1, max_workers))), work_(std::move(work)) {}
    ~Pool() { shutdown(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(WorkItem item) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(item));
        }
        // Threads are started lazily, one per submit until max_workers exist; all of them serve
        // the one shared queue.
        if (threads_.size() < max_workers_) {
            threads_.push_back(spawn_thread("email-enrich", [this] { run(); }));
        }
        work_ready_.notify_one();
    }

    // Blocks until at least one item has finished; returns every finished one.
    std::vector<Done> wait_some() {
        std::unique_lock lock(mutex_);
        done_ready_.wait(lock, [this] { return !done_.empty(); });
        // Hands over the whole batch and leaves done_ empty, so the next call blocks until new
        // results arrive.
        return std::exchange(done_, {});
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // With the queue empty, workers return after their current item, so the joins below
            // wait only for sites already being visited. A second call, as from the destructor
            // after enrich's own call, finds no threads and does nothing more.
            queue_.clear();
        }
        work_ready_.notify_all();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

private:
    void run() {
        for (;;) {
            WorkItem item;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                // The wait only ends when stopping or when work is queued, so an empty queue here
                // means shutdown has emptied it.
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            Done result;
            try {
                result = work_(item);
            } catch (...) {
                // Any exception from the work, including one thrown by should_stop on the worker,
                // becomes a failed result. The caller still sees the item finish, and its
                // in-flight count stays right.
                result = Done{item.id, true, false, {}};
            }
            {
                std::lock_guard lock(mutex_);
                done_.push_back(std::move(result));
            }
            done_ready_.notify_one();
        }
    }

    const std::size_t max_workers_;
    const std::function<Done(const WorkItem&)> work_;
    std::vector<std::thread> threads_;  // touched only by the owning thread
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable done_ready_;
    std::deque<WorkItem> queue_;
    std::vector<Done> done_;
    bool stopping_ = false;
};

template <typename Fn, typename... Args>
void call_quietly(const Fn& fn, Args&&... args) {
    // An unset callback is skipped.
    if (!fn) return;
    try {
        fn(std::forward<Args>(args)...);
    } catch (...) {  // a caller's callback never ends the run
    }
}

}  // namespace

std::vector<std::string> emails_from_site(std::string_view url, Seconds timeout, int max_pages, Seconds budget,
                                          const Options& options) {
    std::vector<std::string> found;
    const auto normalized = normalize_website(url);
    // An address that normalize_website rejects yields no addresses and makes no request.
    if (!normalized) return found;
    const std::string platform = platform_of(*normalized);
    const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();

    PageLimits limits;
    limits.timeout = timeout;
    // The site's budget is never shorter than kMinBudget, whatever the caller passed; every page
    // fetch and redirect hop shares this one deadline.
    limits.deadline = clock.monotonic() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::max(budget, kMinBudget));
    limits.clock = &clock;
    const bool allow_loopback = options.allow_loopback;
    // Each peer address a connection would use is checked here; the port is ignored.
    limits.allow_peer = [allow_loopback](const std::string& address, int) {
        return address_allowed(address, allow_loopback);
    };

    // A profile on a platform is only ever read at the given address.
    const std::size_t paths = platform.empty() ? kContactPaths.size() : 1;
    std::set<std::string> seen;
    bool reached = false;
    int requests = 0;
    for (std::size_t i = 0; i < paths; ++i) {
        if (requests >= max_pages || clock.monotonic() >= limits.deadline) break;
        ++requests;
        // Index 0 is the given address itself, so kContactPaths[0] is never appended; later paths
        // are put on the site's own host.
        const std::string page_url = i == 0 ? *normalized : with_path(*normalized, kContactPaths[i]);
        const Page page = fetch_page(page_url, limits);
        if (page.outcome == Page::Outcome::unreachable) {
            // If nothing on the site has answered yet, the remaining paths are not tried.
            if (!reached) break;
            continue;
        }
        if (page.outcome == Page::Outcome::failed) continue;
        // Any HTTP answer, even an error status, counts as reaching the site.
        reached = true;
        if (page.status >= 400 || page.text.empty()) continue;
        try {
            // The first page that yields a new address ends the crawl.
            if (take_candidates(page.text, platform, seen, found)) break;
        } catch (const std::exception&) {  // e.g. out of memory on a monstrous page: skip it
        }
    }
    return found;
}

Found enrich(ItemSource items, const EnrichOptions& options) {
    Found found;
    auto pull = [&]() -> std::optional<WorkItem> {
        try {
            // A null source behaves as an empty one.
            return items ? items() : std::nullopt;
        } catch (...) {
            return std::nullopt;  // a failing source counts as exhausted
        }
    };
    std::optional<WorkItem> next = pull();
    // With no first item, no pool and no threads are created.
    if (!next) return found;

    auto stop_requested = [&] {
        try {
            return options.should_stop && options.should_stop();
        } catch (...) {
            return false;
        }
    };
    const auto& should_stop = options.should_stop;
    const Seconds timeout = options.timeout;
    const Options site_options = options.options;
    // The work copies timeout and site_options but holds should_stop by reference, which stays
    // valid because the pool is shut down before enrich returns.
    Pool pool(options.max_workers, [&should_stop, timeout, site_options](const WorkItem& item) {
        // A stop seen before the visit reports neither tried nor a value.
        if (should_stop && should_stop()) return Done{item.id, false, false, {}};
        const auto addresses = emails_from_site(item.website, timeout, kMaxPages, SITE_BUDGET_SEC, site_options);
        return Done{item.id, false, true, join_first(addresses)};
    });

    // The window is the largest of 1, window and max_workers: window 200 with 10 workers gives
    // 200, window 5 with 10 workers gives 10, and both at 0 give 1.
    const int window = std::max(std::max(1, options.window), std::max(1, options.max_workers));
    int in_flight = 0;
    auto top_up = [&] {
        while (in_flight < window) {
            // The source is asked only when there is room. After it has once returned none, it is
            // still asked again on later top-ups.
            if (!next) next = pull();
            if (!next) return;
            pool.submit(std::move(*next));
            next.reset();
            ++in_flight;
        }
    };

    top_up();
    bool stopped = false;
    while (in_flight > 0 && !stopped) {
        for (Done& done : pool.wait_some()) {
            --in_flight;
            // The stop check comes before the result is used, so on a stop this result and the
            // rest of its batch go unreported.
            if (stop_requested()) {
                stopped = true;
                break;
            }
            if (done.failed) continue;
            if (done.tried) call_quietly(options.on_tried, done.id);
            if (!done.value.empty()) {
                // A repeated id overwrites the earlier value in found.
                found[done.id] = done.value;
                call_quietly(options.on_one, done.id, done.value);
            }
        }
        if (!stopped) top_up();
    }
    // Queued items are dropped and running ones awaited; their results are discarded with the
    // pool.
    pool.shutdown();
    return found;
}

Found enrich(const std::vector<WorkItem>& items, const EnrichOptions& options) {
    std::size_t next = 0;
    return enrich([&]() -> std::optional<WorkItem> {
        if (next >= items.size()) return std::nullopt;
        // Each item is copied out of the vector only when the window asks for it.
        return items[next++];
    }, options);
}

std::vector<std::string> filter_emails(const std::vector<std::string>& emails, std::string_view website) {
    std::string platform;
    // Without a website only the general rules apply; the website goes to platform_of as given,
    // without normalising.
    if (!website.empty()) platform = platform_of(website);
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& raw : emails) {
        std::string address = clean_email(raw);
        if (address.empty() || !is_valid_for_site(address, platform)) continue;
        // De-duplication comes after validation and ignores letter case, so the first valid
        // spelling stays.
        if (seen.insert(ascii::lower(address)).second) kept.push_back(std::move(address));
    }
    return kept;
}

}  // namespace qv::email_enricher
