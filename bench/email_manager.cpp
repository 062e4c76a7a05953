// The SMTP sender against its budgets: building one message with 20 MiB of attachments (under 100 ms),
// and a run of 200 such mails to the loopback fake over STARTTLS, with the process's peak memory
// growth (about two encoded copies of one mail). A run of small mails with and without the checkpoint
// written on the sending thread after each answer shows what that write adds to a mail.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app/email_manager/email_manager.h"
#include "app/email_manager/mime.h"
#include "fakes/fake_smtp.h"

namespace {

using namespace std::chrono_literals;

struct TempFiles {
    std::filesystem::path dir;
    std::vector<std::string> paths;
    // Attachments totalling `total` bytes in three files of pseudo-random content.
    explicit TempFiles(std::size_t total) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv_bench_mail_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        const std::size_t sizes[3] = {total / 2, total / 3, total - total / 2 - total / 3};
        std::uint32_t x = 12345;
        for (int i = 0; i < 3; ++i) {
            std::string bytes(sizes[i], '\0');
            for (char& c : bytes) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            const auto path = dir / ("ek " + std::to_string(i) + (i == 0 ? ".pdf" : i == 1 ? ".xlsx" : ".zip"));
            std::ofstream(path, std::ios::binary) << bytes;
            paths.push_back(path.string());
        }
    }
    ~TempFiles() { std::filesystem::remove_all(dir); }
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BuildMessage(benchmark::State& state) {
    TempFiles files(static_cast<std::size_t>(state.range(0)));
    qv::email::MailContent mail{"satis@ornek.com.tr", "Örnek Satış", "ali@firma.com",
                                "Kuzu Et için özel teklif", std::string(2000, 'a'), files.paths};
    const qv::email::MimeSources sources = qv::email::default_mime_sources();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string message = qv::email::build_mime_message(mail, sources);
        bytes = message.size();
        benchmark::DoNotOptimize(message.data());
    }
    state.counters["message_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BuildMessage)->Name("mime_build/smoke")->Arg(200 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMessage)->Name("mime_build/20MiB")->Arg(20 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// A ManualClock makes the paced delays instant; the time measured is building and sending.
void BM_BulkRun(benchmark::State& state) {
    const int mails = static_cast<int>(state.range(0));
    TempFiles files(static_cast<std::size_t>(state.range(1)));
    qv::fakes::TestAuthority authority;
    qv::fakes::SmtpScenario scenario;
    scenario.keep_raw = false;
    qv::fakes::FakeSmtpServer server(scenario, &authority);
    qv::ManualClock clock;
    qv::Json list = qv::Json::array();
    for (int i = 0; i < mails; ++i) {
        std::string address = "r";
        address.append(std::to_string(i)).append("@firma.com");
        list.push_back({{"title", "Firma " + std::to_string(i)}, {"email", address}});
    }

    double rss_growth = 0;
    for (auto _ : state) {
        qv::EmailManagerOptions options;
        options.clock = &clock;
        options.extra_root_pems = {authority.ca_pem()};
        qv::EmailManager manager(std::move(options));
        manager.connect("127.0.0.1", server.plain_port(), scenario.user, scenario.password, true, false, "Örnek");
        while (auto event = manager.wait_event(30s))
            if (event->name == "connected" || event->name == "error") break;
        if (manager.state() != qv::EmailState::connected) {
            state.SkipWithError("no connection");
            return;
        }
        const double before = peak_rss_mib();
        qv::EmailManager::ResultHook hook;
        if (state.range(2) != 0) {
            const std::int64_t cp = qv::db_manager::create_email_checkpoint(
                "scraper", 1, 1, "Teklif {firma}", "Merhaba", mails, 3, 0, nullptr, qv::Json::array(),
                qv::Json::array());
            hook = [cp](const qv::Json& r) {
                qv::db_manager::update_email_checkpoint(
                    cp, {{"last_sent_index", r["index"]}, {"sent_count", r["sent"]}, {"failed_count", r["failed"]}});
            };
        }
        manager.send_bulk(list, "Teklif {firma}", "Merhaba {isim},\nfiyatlarımız ektedir.", 3, 0, 0, files.paths,
                          hook);
        int sent = 0;
        while (auto event = manager.wait_event(120s)) {
            if (event->name == "result" && event->data["success"] == true) ++sent;
            if (event->name == "done" || event->name == "error") break;
        }
        rss_growth = peak_rss_mib() - before;
        if (sent != mails) state.SkipWithError("not every mail was sent");
    }
    state.counters["mails"] = mails;
    state.counters["peak_rss_growth_MiB"] = rss_growth;
    state.counters["sec_per_mail"] =
        benchmark::Counter(mails, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BulkRun)->Name("bulk_starttls/smoke")->Args({3, 100 * 1024, 0})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRun)->Name("bulk_starttls/200x20MiB")->Args({200, 20 * 1024 * 1024, 0})->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);
// The anchor and the same run with the checkpoint written after every answer.
BENCHMARK(BM_BulkRun)->Name("bulk_starttls/100x1KiB")->Args({100, 1024, 0})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRun)->Name("bulk_starttls/100x1KiB_checkpoint")->Args({100, 1024, 1})->Iterations(3)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // never run, as in the program
    // The checkpoint runs write a store of their own in a per-user folder made for this run.
    std::string appdata = (std::filesystem::temp_directory_path() / "qv_bench_appdata_XXXXXX").string();
    if (::mkdtemp(appdata.data()) == nullptr) return 1;
    ::setenv("LOCALAPPDATA", appdata.c_str(), 1);
    qv::db_manager::init_db();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(appdata, ec);
    return 0;
}
