// A copy of the program is killed at random moments while it scans a session on the stand-in engine (whose
// record lines arrive in two writes, as a buffered writer makes them), and started again until the session
// completes. Some kills take the engine down with the program; others leave it running. In the end every
// place with a key is stored exactly once.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/browser_setup/browser_setup.h"
#include "app/db_manager/db_manager.h"
#include "app/db_manager/engine_record.h"
#include "app/platform/process.h"
#include "app/scraper_manager/chunk_files.h"
#include "places.h"
#include "qv_test_paths.h"
#include "support/temp_dir.h"

namespace qv::scraper_manager {
namespace {

namespace fs = std::filesystem;
namespace db = qv::db_manager;
using namespace std::chrono_literals;

constexpr std::size_t kChunkSize = 6;
constexpr int kPlacesPerQuery = 4;
constexpr int kMaxKills = 30;

std::vector<std::string> scenario_queries() {
    std::vector<std::string> out;
    for (const char* keyword : {"kafe", "eczane", "berber", "fırın", "market", "otel"})
        for (const char* place : {"Konya", "Meram", "Selçuklu", "Karatay", "Ereğli", "Akşehir"})
            out.push_back(std::string(keyword) + " " + place);
    return out;
}

std::optional<std::string> key_of(const Json& place_id, const Json& title, const Json& phone) {
    return db::detail::dedup_keys(place_id, title, phone);
}

bool alive(const EngineRecord& engine) {
    const auto start = platform::process_start_time(engine.pid);
    if (!start || *start != engine.start_time) return false;
    // A killed engine stays a zombie until the process that started it is gone; it writes nothing then.
    std::ifstream stat("/proc/" + std::to_string(engine.pid) + "/stat");
    // A stat that can no longer be read belongs to a process that has just gone.
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// The engine that writes a chunk of the session now, as its offset file records it.
std::optional<EngineRecord> running_engine(std::int64_t session) {
    std::error_code ec;
    const std::string prefix = "s" + std::to_string(session) + "_";
    for (const auto& e : fs::directory_iterator(chunk_dir(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() < 8 || name.substr(name.size() - 8) != ".qv.json") continue;
        if (auto engine = recorded_engine(e.path()); engine && alive(*engine)) return engine;
    }
    return std::nullopt;
}

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(ScanKill, EveryKeyedPlaceIsStoredOnceWhateverMomentTheProgramDies) {
    db::init_db();
    const fs::path packages = fs::path(QV_TEST_MAPSVC).parent_path().parent_path() / "browser";
    browser_setup::configure_paths(std::nullopt, std::optional<fs::path>(packages));
    ASSERT_TRUE(browser_setup::ensure_ready().ok);
    qv::test::TempDir dir;
    const fs::path scenario = dir / "scenario.json";
    // An engine goes on without a console reader, as one that writes no console lines would.
    const Json base = {{"places_per_query", kPlacesPerQuery},
                       {"delay_ms", 20},
                       {"split_lines", true},
                       {"split_delay_ms", 4},
                       {"ignore_sigpipe", true}};
    qv::test::write_file(scenario, base.dump());
    const auto queries = scenario_queries();
    const std::int64_t session = db::create_session("kill", static_cast<std::int64_t>(queries.size()),
                                                    Json::array({"kafe"}), Json::array({"Türkiye"}),
                                                    Json::array({"Konya"}), Json(queries));

    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> kill_after_ms(100, 1200);
    std::bernoulli_distribution engine_dies(0.5);
    std::vector<EngineRecord> survivors;
    std::vector<std::string> console;
    int exit_code = -1;
    int kills = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; exit_code != 0; ++round) {
        ASSERT_LT(round, kMaxKills + 3) << "the session never completed";
        SCOPED_TRACE("round " + std::to_string(round));
        // Round 0 shows the engine dying with the program, round 1 one that survives it.
        const bool dies = round == 0 ? true : round == 1 ? false : engine_dies(rng);
        const bool kill = round < kMaxKills && std::chrono::steady_clock::now() - started < 45s;
        // The engine that survives round 1 is slow and never ends by itself: only the next run can end it.
        Json slow = base;
        slow["delay_ms"] = 150;
        slow["hang_after"] = true;
        qv::test::write_file(scenario, (round == 1 ? slow : base).dump());
        platform::ProcessOptions po;
        po.argv = {QV_SCAN_KILL_CHILD, std::to_string(session), scenario.string(), packages.string(),
                   std::to_string(kChunkSize), dies ? "1" : "0"};
        auto child = platform::Process::start(po, [&console](std::string line) { console.push_back(std::move(line)); });
        if (round <= 1) {
            ASSERT_TRUE(eventually([&] { return running_engine(session).has_value() || !child->running(); }, 30s));
        } else if (kill) {
            child->wait_for(std::chrono::milliseconds(kill_after_ms(rng)));
        }
        std::optional<EngineRecord> engine = running_engine(session);
        // Killed early, a run may not yet have ended the engine an earlier run left behind: that one is
        // not this program's child and need not die with it.
        if (engine && std::ranges::any_of(survivors, [&](const EngineRecord& s) {
                return s.pid == engine->pid && s.start_time == engine->start_time;
            }))
            engine.reset();
        if (kill && child->running()) {
            ::kill(child->pid(), SIGKILL);
            child->wait();
            ++kills;
            if (engine && dies) {
                EXPECT_TRUE(eventually([&] { return !alive(*engine); }, 60s)) << "the engine outlived the program";
            } else if (engine && alive(*engine)) {
                survivors.push_back(*engine);
            }
            if (round == 1) {
                EXPECT_FALSE(survivors.empty()) << "no engine survived its program";
            }
            continue;
        }
        exit_code = child->wait();
        ASSERT_EQ(exit_code, 0) << testing::PrintToString(console);
    }

    std::printf("[ScanKill] %d runs killed, %zu engines left running\n", kills, survivors.size());
    const Json stored = *db::get_session(session);
    EXPECT_EQ(stored["status"], "completed");
    EXPECT_EQ(stored["completed_queries"], static_cast<std::int64_t>(queries.size()));
    for (const EngineRecord& e : survivors) {
        EXPECT_FALSE(alive(e)) << "a surviving engine was never ended";
        platform::end_process_group(e.pid, e.start_time);
    }

    std::set<std::string> expected_keys;
    std::set<std::string> expected_keyless;
    for (const std::string& q : queries) {
        for (int i = 0; i < kPlacesPerQuery; ++i) {
            const Json row = db::map_engine_record(mapsvc::make_place(q, i, mapsvc::PlaceStyle{}));
            if (auto key = key_of(row["place_id"], row["title"], row["phone"])) expected_keys.insert(*key);
            else
                expected_keyless.insert(pyjson::text_form(row["title"]));
        }
    }
    std::map<std::string, int> keys;
    std::set<std::string> keyless;
    for (const Json& r : db::get_all_businesses(session)) {
        if (auto key = key_of(r["place_id"], r["title"], r["phone"])) ++keys[*key];
        else keyless.insert(pyjson::text_form(r["title"]));
    }
    ASSERT_FALSE(expected_keys.empty());
    for (const std::string& k : expected_keys) EXPECT_EQ(keys[k], 1) << k;
    EXPECT_EQ(keys.size(), expected_keys.size());
    EXPECT_EQ(keyless, expected_keyless);
}

}  // namespace
}  // namespace qv::scraper_manager
