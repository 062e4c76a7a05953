// The website e-mail finder against its budgets: 200 loopback sites of every kind (plain, contact page,
// redirecting, huge, dead, silent, trickling) through enrich with the sweep's 10 workers; and the page
// scanners on adversarial pages, whose time must grow linearly with the page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/email_enricher/email_enricher.h"
#include "app/email_enricher/scan.h"
#include "fakes/loopback_server.h"

namespace {

using namespace std::chrono_literals;
namespace ee = qv::email_enricher;
using Clock = std::chrono::steady_clock;

// Held until the run ends; silent and trickling handlers watch it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    bool wait(std::chrono::milliseconds period) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, period, [this] { return open; });
    }
};

void serve_text(httplib::Response& res, std::string text) {
    res.set_content(std::move(text), "text/html; charset=utf-8");
}

// One server per kind of site: every site of a kind behaves the same, so they share paths.
struct Sites {
    Gate gate;
    qv::fakes::LoopbackServer plain, contact, redirecting, huge, silent, trickling;
    qv::fakes::RefusedPort dead;

    Sites() {
        plain.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            serve_text(res, "<p>Iletisim: info@kuafor.com.tr</p>");
        });
        contact.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            serve_text(res, std::string(20'000, ' ') + "Hos geldiniz");
        });
        contact.server().Get("/iletisim", [](const httplib::Request&, httplib::Response& res) {
            serve_text(res, "<a href=\"mailto:satis@kuafor.com.tr\">satis [at] kuafor [dot] com [dot] tr</a>");
        });
        redirecting.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/a"); });
        redirecting.server().Get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
        redirecting.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
            serve_text(res, "bilgi@kuafor.com.tr");
        });
        huge.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
            // Sent as is (a provider with a length is never compressed by the server): the cost is ours.
            static const std::string page = std::string(5'000'000, 'x') + " late@kuafor.com.tr";
            res.set_content_provider(page.size(), "text/html", [](std::size_t offset, std::size_t length,
                                                                 httplib::DataSink& sink) {
                return sink.write(page.data() + offset, std::min(length, page.size() - offset));
            });
        });
        silent.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            gate.wait(60s);
            serve_text(res, "too late");
        });
        trickling.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            // A type the server does not compress, so every byte leaves at once.
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                if (gate.wait(500ms)) return false;
                return sink.write(" ", 1);  // never idle long enough for the request time-out
            });
        });
        for (auto* server : {&plain, &contact, &redirecting, &huge, &silent, &trickling}) {
            server->server().new_task_queue = [] { return new httplib::ThreadPool(24); };
            server->start();
        }
    }
    ~Sites() { gate.release(); }
};

void BM_TwoHundredSites(benchmark::State& state) {
    Sites sites;
    // kind, count: 200 in all
    const std::vector<std::pair<std::string, int>> mix = {
        {"plain", 110}, {"contact", 30}, {"redirecting", 20}, {"huge", 15},
        {"dead", 15},   {"silent", 5},   {"trickling", 5},
    };
    std::vector<ee::WorkItem> items;
    std::map<std::int64_t, std::string> kind_of;
    for (const auto& [kind, count] : mix) {
        for (int i = 0; i < count; ++i) {
            const std::int64_t id = static_cast<std::int64_t>(items.size()) + 1;
            const std::string query = "/?site=" + std::to_string(id);
            std::string url = kind == "plain"         ? sites.plain.url(query)
                              : kind == "contact"     ? sites.contact.url(query)
                              : kind == "redirecting" ? sites.redirecting.url(query)
                              : kind == "huge"        ? sites.huge.url(query)
                              : kind == "dead"        ? sites.dead.url(query)
                              : kind == "silent"      ? sites.silent.url(query)
                                                      : sites.trickling.url(query);
            items.push_back({id, std::move(url)});
            kind_of[id] = kind;
        }
    }
    // Interleave the kinds the way a real list mixes them.
    std::vector<ee::WorkItem> mixed;
    for (std::size_t step = 0; step < 7; ++step) {
        for (std::size_t i = step; i < items.size(); i += 7) mixed.push_back(items[i]);
    }

    std::size_t found = 0;
    std::size_t tried = 0;
    double slowest = 0;
    for (auto _ : state) {
        ee::EnrichOptions options;
        options.options.allow_loopback = true;
        options.max_workers = 10;
        options.on_tried = [&](std::int64_t) { ++tried; };
        const auto start = Clock::now();
        const ee::Found result = ee::enrich(mixed, options);
        found = result.size();
        state.counters["wall_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The costliest kinds one at a time, against the 20 s site budget.
    for (const std::string kind : {"silent", "trickling", "huge", "dead"}) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return kind_of[item.id] == kind; });
        ee::Options options;
        options.allow_loopback = true;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(ee::emails_from_site(it->website, ee::kRequestTimeout, ee::kMaxPages,
                                                      ee::SITE_BUDGET_SEC, options));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters[kind + "_site_s"] = seconds;
        slowest = std::max(slowest, seconds);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["tried"] = static_cast<double>(tried);
    state.counters["slowest_site_s"] = slowest;
}
BENCHMARK(BM_TwoHundredSites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Adversarial pages of n characters for each scanner.
std::string adversarial(int kind, std::size_t n) {
    std::string page;
    page.reserve(n + 64);
    switch (kind) {
    case 0:  // a long run of blanks before a marker: the case a backtracking pattern takes hours on
        page.assign(n, ' ');
        page += "(at)";
        break;
    case 1:  // openings that almost make a marker
        while (page.size() < n) page += "[ a  ( at  { dot ";
        break;
    case 2:  // at signs between long runs of address characters that never end in a domain
        while (page.size() < n) page += std::string(80, 'a') + "@" + std::string(300, 'b') + ".";
        break;
    case 3:  // spaced at signs with nothing to join
        while (page.size() < n) page += "a \u00a0 @ \u3000 ";
        break;
    case 4:  // mailto: followed by long targets, entities with long zero runs, hints everywhere
        while (page.size() < n) page += "mailto:" + std::string(200, 'x') + " &#" + std::string(100, '0') + "6 [at] ";
        break;
    default:  // blanks between many real-looking addresses
        while (page.size() < n) page += "info@kuafor.com.tr" + std::string(50, ' ');
        break;
    }
    return page;
}

void BM_AdversarialPage(benchmark::State& state) {
    const std::string page = adversarial(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ee::page_candidates(page));
        benchmark::DoNotOptimize(ee::deobfuscate(page));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
    state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_AdversarialPage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {87'500, 175'000, 350'000, 700'000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
