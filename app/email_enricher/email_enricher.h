#pragma once
// The website e-mail finder: visits business websites under hard time and size limits and reports the
// addresses they publish, at most three per business. It writes nothing: callers store what it reports.
// No error leaves it; an unreachable, slow or odd site only means nothing was found there.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/email_enricher/address.h"
#include "app/email_enricher/tables.h"

namespace qv::email_enricher {

// How sites are reached. Production code keeps the defaults.
struct Options {
    // Lets the finder reach 127.0.0.1 and ::1: for test servers only, never set in the program.
    bool allow_loopback = false;
    // Measures the site budgets; null means the real clock.
    const Clock* clock = nullptr;
};

// The addresses of one site in the order found (no limit on their number).
std::vector<std::string> emails_from_site(std::string_view url, Seconds timeout = kRequestTimeout,
                                          int max_pages = kMaxPages, Seconds budget = SITE_BUDGET_SEC,
                                          const Options& options = {});

struct WorkItem {
    std::int64_t id = 0;
    std::string website;
};
// Yields the next item, or none when the items are exhausted; asked only as the window frees up.
using ItemSource = std::function<std::optional<WorkItem>()>;
using Found = std::map<std::int64_t, std::string>;

struct EnrichOptions {
    // Each business with at least one address, at once: (id, up to three addresses joined by "; ").
    std::function<void(std::int64_t, const std::string&)> on_one;
    // True stops the run; asked on the workers before each site and here after each finished one.
    std::function<bool()> should_stop;
    int max_workers = 10;
    Seconds timeout = kRequestTimeout;
    // Each business whose site was really visited, with or without a result.
    std::function<void(std::int64_t)> on_tried;
    int window = 200;  // items in flight, at least max_workers
    Options options;
};

// Visits the items' sites on a pool of max_workers threads. The callbacks run on the calling thread and
// their exceptions are ignored. A stop drops every unfinished item unreported, so a later pass visits it.
Found enrich(ItemSource items, const EnrichOptions& options = {});
Found enrich(const std::vector<WorkItem>& items, const EnrichOptions& options = {});

// Cleans and validates candidates, applies the platform rules when a website is given, and drops
// repeats whatever their letter case (the first spelling stays).
std::vector<std::string> filter_emails(const std::vector<std::string>& emails, std::string_view website = "");

}  // namespace qv::email_enricher
