/*
 * Runs the email finder against FakeSite, a loopback HTTP server that answers Route values by
 * exact path, sends 404 for anything else, and records each requested path. Each SiteCase pairs a
 * site with the addresses emails_from_site must return and the exact list of paths it must
 * request. That list pins the visit order (home page, /iletisim, /contact), the stop on the first
 * page with addresses, redirect limits and refusals, charset handling and read caps. The Finder
 * tests cover loopback refusal, dead sites, time-outs, the site budget on a ManualClock and the
 * page limit. The Enrich tests check the parallel runner's callbacks, window and stop.
 */
#include "app/email_enricher/email_enricher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_server.h"
#include "support/text.h"

namespace {

using namespace std::chrono_literals;
using namespace qv::email_enricher;

// One canned answer, by default a 200 with UTF-8 HTML. An empty body sends no content at all, so a
// redirect carries only its status and Location.
struct Route {
    int status = 200;
    std::string body;
    std::string type = "text/html; charset=utf-8";
    std::string location;
    std::string encoding;          // Content-Encoding sent as is
    bool slow = false;             // answers only when the test ends
    std::function<void()> before;  // runs when the request arrives
};
using Site = std::map<std::string, Route>;

// Shorthands for the Route shapes the cases need; each starts from page() or a bare Route and sets
// one or two fields.
Route page(std::string body, std::string type = "text/html; charset=utf-8") {
    Route route;
    route.body = std::move(body);
    route.type = std::move(type);
    return route;
}
Route error_page(int status, std::string body) {
    Route route = page(std::move(body));
    route.status = status;
    return route;
}
Route redirect_to(int status, std::string location) {
    Route route;
    route.status = status;
    route.location = std::move(location);
    return route;
}
Route slow_page(std::string body) {
    Route route = page(std::move(body));
    route.slow = true;
    return route;
}
Route page_then(std::string body, std::function<void()> before) {
    Route route = page(std::move(body));
    route.before = std::move(before);
    return route;
}
Route gzipped(std::string body) {
    Route route = page(std::move(body));
    route.encoding = "gzip";
    return route;
}

// A web site on loopback: unknown paths answer 404; every request's path is recorded.
class FakeSite {
public:
    // The handler is registered for every path before the server starts, so no request can arrive
    // unrouted. It captures this, so the object must stay in place while the server runs.
    explicit FakeSite(Site routes) : routes_(std::move(routes)) {
        server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        server_.start();
    }
    // Releasing first wakes any handler parked on a slow route, so stopping server_ need not wait
    // out that handler's 20 s wait.
    ~FakeSite() { release(); }

    std::string url(std::string_view path = "/") const { return server_.url(path); }
    // Returns a copy under the lock, since handlers append from server threads.
    std::vector<std::string> hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        gate_.notify_all();
    }

private:
    // Records the path before the lookup, so 404s count as hits too. before() runs outside the
    // lock, and a slow route waits up to 20 s or until release(). released_ never goes back to
    // false, so after one release every slow route answers at once.
    void serve(const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            hits_.push_back(req.path);
        }
        const auto it = routes_.find(req.path);
        if (it == routes_.end()) {
            res.status = 404;
            return;
        }
        const Route& route = it->second;
        if (route.before) route.before();
        if (route.slow) {
            std::unique_lock lock(mutex_);
            gate_.wait_for(lock, 20s, [this] { return released_; });
        }
        res.status = route.status;
        if (!route.location.empty()) res.set_header("Location", route.location);
        if (!route.encoding.empty()) res.set_header("Content-Encoding", route.encoding);
        if (route.body.empty()) return;
        // A provider with a known length: the server sends the bytes untouched (never re-compressed).
        auto body = std::make_shared<std::string>(route.body);
        // The shared_ptr keeps the bytes alive for the provider after serve returns. The min()
        // trims the last chunk: a 10-byte body asked for 4096 bytes from offset 8 writes 2.
        res.set_content_provider(body->size(), route.type,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     sink.write(body->data() + offset, std::min(length, body->size() - offset));
                                     return true;
                                 });
    }

    Site routes_;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    std::vector<std::string> hits_;
    // hits_ and released_ are guarded by mutex_, which gate_ also waits on.
    bool released_ = false;
    qv::fakes::LoopbackServer server_;  // last: stops (and joins its handlers) before the rest goes
};

// emails_from_site refuses loopback unless it is allowed (see LoopbackIsRefusedUnlessAllowed), so
// every case on FakeSite passes these options.
Options loopback() {
    Options options;
    options.allow_loopback = true;
    return options;
}

// `head`, then `filler_size` blanks, then `tail`, gzip-compressed: a few hundred kilobytes on the wire.
std::string gzip_bomb(const std::string& head, std::size_t filler_size, const std::string& tail) {
    // Compresses without finishing between pieces and finishes on the tail. The filler goes in
    // whole 1 MiB blocks, rounding up: 256u << 20 is 268,435,456 blanks, exactly 256 blocks.
    httplib::detail::gzip_compressor compressor;
    std::string out;
    auto sink = [&](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    };
    compressor.compress(head.data(), head.size(), false, sink);
    const std::string block(1 << 20, ' ');
    for (std::size_t sent = 0; sent < filler_size; sent += block.size()) {
        compressor.compress(block.data(), block.size(), false, sink);
    }
    compressor.compress(tail.data(), tail.size(), true, sink);
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// hits is the exact ordered list of paths the visit must request, repeats included.
struct SiteCase {
    std::string name;
    std::function<Site()> site;  // built when the test runs, not when tests are listed
    std::vector<std::string> emails;
    std::vector<std::string> hits;
};

// Pages are built when a case runs: listing the tests stays cheap.
Site fixed(Site site) { return site; }

std::vector<SiteCase> site_cases() {
    static const std::string nothing = "<html><body>Hos geldiniz</body></html>";
    // A chain of count redirects from / through /r1 and on to /r<count>, which holds the address;
    // odd steps answer 301 and even ones 302. With 5 the page is reached. With 6 the path fails,
    // and the visit moves on to /iletisim and /contact, which answer 404.
    auto redirects = [](int count) {
        Site site;
        for (int i = 0; i < count; ++i) {
            const std::string from = i == 0 ? "/" : "/r" + std::to_string(i);
            site[from] = redirect_to(i % 2 ? 301 : 302, "/r" + std::to_string(i + 1));
        }
        site["/r" + std::to_string(count)] = page("son@kuafor.com");
        return site;
    };
    return {
        {"AddressOnTheHomePageEndsTheVisit",
         [] { return fixed({{"/", page("<p>Bize yazin: info@kuafor.com.tr</p>")}}); }, {"info@kuafor.com.tr"},
         {"/"}},
        {"ErrorHomePageThenContactPage",
         [] {
             // The address in a 404 body is not taken, so the visit goes on to /iletisim and stops
             // there.
             return fixed({{"/", error_page(404, "hata@kuafor.com")},
                           {"/iletisim", page("iletisim@kuafor.com")}});
         },
         {"iletisim@kuafor.com"}, {"/", "/iletisim"}},
        {"NothingFoundCostsThreePages", [] { return fixed({{"/", page(nothing)}}); }, {},
         {"/", "/iletisim", "/contact"}},
        {"BracketMarkers", [] { return fixed({{"/", page("info [at] kuafor [dot] com")}}); }, {"info@kuafor.com"},
         {"/"}},
        {"BareWordsAreNotMarkers", [] { return fixed({{"/", page("info at kuafor dot com")}}); }, {},
         {"/", "/iletisim", "/contact"}},
        {"MailtoLink",
         [] { return fixed({{"/", page(R"(<a href="mailto:Satis@Kuafor.com?subject=Teklif">Yaz</a>)")}}); },
         {"Satis@Kuafor.com"}, {"/"}},
        {"CloudflareProtectedOnly",
         [] {
             // Only the protected link carries the address, and it is decoded from the link's
             // fragment.
             return fixed({{"/", page(R"(<a href="/cdn-cgi/l/email-protection#422302206c212d">[email&#160;protected]</a>)")}});
         },
         {"a@b.co"}, {"/"}},
        {"AllAddressesInOrderRepeatsOnce",
         [] { return fixed({{"/", page("a@kuafor.com B@kuafor.com b@kuafor.com c@kuafor.com d@kuafor.com e@kuafor.com")}}); },
         {"a@kuafor.com", "B@kuafor.com", "c@kuafor.com", "d@kuafor.com", "e@kuafor.com"}, {"/"}},
        {"JunkOnly",
         [] { return fixed({{"/", page("noreply@kuafor.com logo@2x.png info@example.com user@kuafor.com")}}); }, {},
         {"/", "/iletisim", "/contact"}},
        {"RelativeRedirect",
         [] { return fixed({{"/", redirect_to(302, "tr/")}, {"/tr/", page("tr@kuafor.com")}}); },
         {"tr@kuafor.com"}, {"/", "/tr/"}},
        {"FiveRedirectsAreFollowed", [=] { return redirects(5); }, {"son@kuafor.com"},
         {"/", "/r1", "/r2", "/r3", "/r4", "/r5"}},
        {"SixthRedirectFailsThePath", [=] { return redirects(6); }, {},
         {"/", "/r1", "/r2", "/r3", "/r4", "/r5", "/iletisim", "/contact"}},
        {"RedirectToPrivateAddressEndsTheSite",
         [] {
             // A redirect to a refused address ends the whole site: /iletisim is never asked for.
             return fixed({{"/", redirect_to(302, "http://169.254.169.254/latest/meta-data")},
                           {"/iletisim", page("x@kuafor.com")}});
         },
         {}, {"/"}},
        {"RefusedRedirectAfterAResponseSkipsOnlyThatPath",
         [] {
             // Here the refusal comes after the home page answered, and only /iletisim is skipped;
             // /contact is still read.
             return fixed({{"/", page(nothing)},
                           {"/iletisim", redirect_to(307, "http://10.0.0.1/iletisim")},
                           {"/contact", page("c@kuafor.com")}});
         },
         {"c@kuafor.com"}, {"/", "/iletisim", "/contact"}},
        {"RedirectToAnotherSchemeFailsThePath",
         [] {
             // A redirect to a non-HTTP scheme fails only that path: /iletisim then answers 404
             // and /contact is read.
             return fixed({{"/", redirect_to(302, "ftp://127.0.0.1/x")}, {"/contact", page("c@kuafor.com")}});
         },
         {"c@kuafor.com"}, {"/", "/iletisim", "/contact"}},
        {"Utf16Page",
         [] { return fixed({{"/", page(qv::test::utf16le("<p>bilgi@kuafor.com</p>"), "text/html; charset=utf-16le")}}); },
         {"bilgi@kuafor.com"}, {"/"}},
        {"UnknownCharset",
         [] { return fixed({{"/", page("\xc3\xa7i\xc3\xa7" "ek bilgi@kuafor.com", "text/html; charset=x-yok")}}); },
         {"bilgi@kuafor.com"}, {"/"}},
        {"TextWithoutCharset",
         [] { return fixed({{"/", page("\xc3\x87" "a\xc4\x9fr\xc4\xb1: bilgi@kuafor.com", "text/html")}}); },
         {"bilgi@kuafor.com"}, {"/"}},
        {"OnlyTheFirstCharactersAndBytesAreRead",
         [] {
             // Each ç is two UTF-8 bytes, so the home page is about 1.4 MB yet loses its address
             // to the character limit. On /contact only the address before the 3,000,000 filler
             // bytes is found. The first two pages yield nothing, so all three are requested.
             return fixed({
                 {"/", page(repeat("\xc3\xa7", 700'000) + " gec@kuafor.com")},         // beyond 700,000 characters
                 {"/iletisim", page(std::string(2'900'000, 'x') + " cok@kuafor.com")},  // beyond the byte cap
                 {"/contact", page("ilk@kuafor.com " + std::string(3'000'000, 'y') + " son@kuafor.com")},
             });
         },
         {"ilk@kuafor.com"}, {"/", "/iletisim", "/contact"}},
        {"GzipBomb",
         [] {
             // The body inflates to about 256 MiB. Only the head's address is returned and the
             // tail's is not reached, and finding it ends the visit at /.
             return fixed({{"/", gzipped(gzip_bomb("<p>bomba@kuafor.com</p>", 256u << 20, "son@kuafor.com"))}});
         },
         {"bomba@kuafor.com"}, {"/"}},
    };
}

// Lets gtest print a case by its name instead of the struct's bytes.
void PrintTo(const SiteCase& c, std::ostream* out) { *out << c.name; }

class FinderSites : public testing::TestWithParam<SiteCase> {};

// The site is built here, per run, and FakeSite's destructor releases and stops the server at the
// end of the test.
TEST_P(FinderSites, FindsWhatTheSitePublishes) {
    const SiteCase& c = GetParam();
    FakeSite site(c.site());
    EXPECT_EQ(emails_from_site(site.url(), kRequestTimeout, kMaxPages, SITE_BUDGET_SEC, loopback()), c.emails);
    EXPECT_EQ(site.hits(), c.hits);
}

INSTANTIATE_TEST_SUITE_P(Loopback, FinderSites, testing::ValuesIn(site_cases()),
                         [](const testing::TestParamInfo<SiteCase>& info) { return info.param.name; });

// Without allow_loopback, both the numeric URL and the same port under localhost are refused
// before any request, so the server sees no hit.
TEST(Finder, LoopbackIsRefusedUnlessAllowed) {
    FakeSite site({{"/", page("info@kuafor.com")}});
    EXPECT_EQ(emails_from_site(site.url()), std::vector<std::string>{});
    EXPECT_EQ(emails_from_site("http://localhost:" + site.url().substr(site.url().rfind(':') + 1)),
              std::vector<std::string>{});
    EXPECT_EQ(site.hits(), std::vector<std::string>{});
}

// RefusedPort gives a URL nothing answers on. A blank website also gives an empty result.
TEST(Finder, DeadSiteAndEmptyWebsite) {
    const qv::fakes::RefusedPort dead;
    EXPECT_EQ(emails_from_site(dead.url(), kRequestTimeout, kMaxPages, SITE_BUDGET_SEC, loopback()),
              std::vector<std::string>{});
    EXPECT_EQ(emails_from_site("   ", kRequestTimeout, kMaxPages, SITE_BUDGET_SEC, loopback()),
              std::vector<std::string>{});
}

// A home page that never answers costs one request time-out; the next page is still read.
TEST(Finder, SlowPageIsSkipped) {
    // The 0.3 s time-out gives up on /, yet the visit goes on. release() lets the parked handler
    // finish, and / still shows as a hit.
    FakeSite site({{"/", slow_page("x@kuafor.com")}, {"/iletisim", page("yavas@kuafor.com")}});
    EXPECT_EQ(emails_from_site(site.url(), Seconds(0.3), kMaxPages, SITE_BUDGET_SEC, loopback()),
              std::vector<std::string>{"yavas@kuafor.com"});
    site.release();
    EXPECT_EQ(site.hits(), (std::vector<std::string>{"/", "/iletisim"}));
}

// The site budget runs on the finder's clock: once it is spent no further page is asked for.
TEST(Finder, SpentBudgetStopsTheVisit) {
    // The clock jumps 21 s while / is being served, which the test expects to spend
    // SITE_BUDGET_SEC, so /iletisim is never requested.
    qv::ManualClock clock;
    Options options = loopback();
    options.clock = &clock;
    FakeSite site({{"/", page_then("nothing here", [&] { clock.advance(21s); })},
                   {"/iletisim", page("x@kuafor.com")}});
    EXPECT_EQ(emails_from_site(site.url(), kRequestTimeout, kMaxPages, SITE_BUDGET_SEC, options),
              std::vector<std::string>{});
    EXPECT_EQ(site.hits(), std::vector<std::string>{"/"});

    // A budget below the floor still allows a visit.
    FakeSite second({{"/", page("y@kuafor.com")}});
    // The shared clock is already 21 s ahead, yet a budget of 0 still reads /.
    EXPECT_EQ(emails_from_site(second.url(), kRequestTimeout, kMaxPages, Seconds(0), options),
              std::vector<std::string>{"y@kuafor.com"});
}

// With a limit of 2, / and /iletisim both answer 404 and use up the pages, so /contact, which
// holds the address, is never requested.
TEST(Finder, PageLimitCountsFailedRequests) {
    FakeSite site({{"/contact", page("c@kuafor.com")}});
    EXPECT_EQ(emails_from_site(site.url(), kRequestTimeout, 2, SITE_BUDGET_SEC, loopback()),
              std::vector<std::string>{});
    EXPECT_EQ(site.hits(), (std::vector<std::string>{"/", "/iletisim"}));
}

// Many sites: every visited one is reported as tried, those with addresses with at most three of them,
// all on the calling thread, and the items are pulled only as the window frees up.
TEST(Enrich, ReportsEverySiteOnTheCallingThread) {
    Site routes;
    std::vector<WorkItem> items;
    std::map<std::int64_t, std::string> expected;
    // Every third site has no address. Site 5 has five addresses, of which only the first three
    // are kept, joined with "; ". The rest have one each.
    for (int i = 1; i <= 24; ++i) {
        const std::string path = "/s" + std::to_string(i);
        if (i % 3 == 0) {
            routes[path] = page("yok");
        } else if (i == 5) {
            routes[path] = page("a@f5.com b@f5.com c@f5.com d@f5.com e@f5.com");
            expected[i] = "a@f5.com; b@f5.com; c@f5.com";
        } else {
            routes[path] = page("info@f" + std::to_string(i) + ".com");
            expected[i] = "info@f" + std::to_string(i) + ".com";
        }
    }
    FakeSite site(routes);
    for (int i = 1; i <= 24; ++i) items.push_back({i, site.url("/s" + std::to_string(i))});
    // An item with an empty website still counts as tried but finds nothing, so tried ends with 25
    // entries while expected has 16.
    items.push_back({99, ""});

    const auto caller = std::this_thread::get_id();
    std::size_t pulled = 0;
    std::size_t most_ahead = 0;
    std::set<std::int64_t> tried;
    std::map<std::int64_t, std::string> reported;
    bool foreign_thread = false;

    EnrichOptions options;
    options.options = loopback();
    options.max_workers = 4;
    // The window of 1 is raised to the 4 workers. most_ahead measures pulled minus tried at each
    // pull, so at most 3 unfinished items exist when the next one is pulled.
    options.window = 1;  // raised to max_workers
    options.on_tried = [&](std::int64_t id) {
        foreign_thread |= std::this_thread::get_id() != caller;
        tried.insert(id);
    };
    options.on_one = [&](std::int64_t id, const std::string& value) {
        foreign_thread |= std::this_thread::get_id() != caller;
        reported[id] = value;
        // Site 1 still appears in found and reported, so the exception neither loses the result
        // nor stops the run.
        if (id == 1) throw std::runtime_error("a failing callback is ignored");
    };
    const Found found = enrich(
        [&]() -> std::optional<WorkItem> {
            if (pulled == items.size()) return std::nullopt;
            most_ahead = std::max(most_ahead, pulled - tried.size());
            return items[pulled++];
        },
        options);

    EXPECT_EQ(found, expected);
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(tried.size(), items.size());
    EXPECT_FALSE(foreign_thread);
    EXPECT_LE(most_ahead, 3u);  // never more than the window in flight
}

TEST(Enrich, NoItemsReturnAtOnce) {
    bool asked = false;
    EnrichOptions options;
    // The lambda sets asked and returns true. An empty item list must return before should_stop is
    // ever consulted.
    options.should_stop = [&] { return asked = true; };
    EXPECT_TRUE(enrich(std::vector<WorkItem>{}, options).empty());
    EXPECT_FALSE(asked);
}

// A stop leaves the running and queued sites unreported, so a later pass visits them again.
TEST(Enrich, StopDropsUnfinishedSites) {
    // With two workers, /one and /two start together. /two is parked, so /one finishes first, and
    // its on_tried sets stop and releases /two.
    FakeSite site({{"/one", page("one@kuafor.com")},
                   {"/two", slow_page("two@kuafor.com")},
                   {"/three", page("three@kuafor.com")},
                   {"/four", page("four@kuafor.com")}});
    std::atomic<bool> stop{false};
    std::vector<std::int64_t> tried;
    EnrichOptions options;
    options.options = loopback();
    options.max_workers = 2;
    options.window = 2;
    options.should_stop = [&] { return stop.load(); };
    options.on_tried = [&](std::int64_t id) {
        tried.push_back(id);
        stop = true;
        site.release();  // the slow site answers now, after the stop
    };
    const Found found = enrich(std::vector<WorkItem>{{1, site.url("/one")},
                                                     {2, site.url("/two")},
                                                     {3, site.url("/three")},
                                                     {4, site.url("/four")}},
                               options);
    // Site 2 finishes after the stop and is neither found nor reported as tried.
    EXPECT_EQ(found, (Found{{1, "one@kuafor.com"}}));
    EXPECT_EQ(tried, std::vector<std::int64_t>{1});
    const auto hits = site.hits();
    // Neither queued site is ever requested once the stop is set.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), "/three") + std::count(hits.begin(), hits.end(), "/four"), 0);
}

}  // namespace
