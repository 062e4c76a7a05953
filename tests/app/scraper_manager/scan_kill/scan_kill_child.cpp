// One copy of the program scanning a stored session on the stand-in engine until the run ends, as the
// workspace resumes a session after a restart. The scan kill test starts it again and again and kills it.
//
//   scan_kill_child <session id> <scenario file> <browser packages folder> <chunk size> <engine dies: 0|1>
//
// Exit code: 0 finished, 10 paused, 11 another end; 2 bad arguments or set-up.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/browser_setup/browser_setup.h"
#include "app/db_manager/db_manager.h"
#include "app/scraper_manager/scraper_manager.h"
#include "qv_test_paths.h"

namespace fs = std::filesystem;
namespace sm = qv::scraper_manager;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: scan_kill_child <session> <scenario> <packages> <chunk size> <dies 0|1>\n");
        return 2;
    }
    const std::int64_t session_id = std::atoll(argv[1]);
    const std::string scenario = argv[2];
    const fs::path packages = argv[3];
    const std::size_t chunk_size = static_cast<std::size_t>(std::atoll(argv[4]));
    const bool dies = std::string(argv[5]) == "1";

    qv::db_manager::init_db();  // a session left running by a kill becomes interrupted, as at start-up
    qv::browser_setup::configure_paths(std::nullopt, std::optional<fs::path>(packages));
    if (!qv::browser_setup::ensure_ready().ok) return 2;
    const auto session = qv::db_manager::get_session(session_id);
    if (!session) return 2;

    sm::EngineProcessState settled;
    settled.set_selftest_done();
    sm::EngineChoice::Setup setup;
    setup.process = &settled;
    sm::EngineHooks hooks = sm::engine_hooks(std::make_shared<sm::EngineChoice>(setup));
    hooks.engine_file = [](std::string_view engine) {
        return engine == sm::ENGINE_FALLBACK ? fs::path(QV_TEST_MAPSVC_V111) : fs::path(QV_TEST_MAPSVC);
    };
    hooks.installer_env = [scenario](std::string_view set, const qv::platform::Environment& base) {
        auto env = qv::browser_setup::engine_env(set, base);
        env["QV_MAPSVC_SCENARIO"] = scenario;
        return env;
    };

    sm::ScraperOptions options;
    options.session_id = session_id;
    options.queries = qv::pyjson::loads((*session)["queries_json"].get<std::string>()).get<std::vector<std::string>>();
    options.depth = 20;
    options.resume_completed = (*session)["completed_queries"].get<std::int64_t>();
    options.engine_dies_with_program = dies;
    sm::RunnerTiming timing;
    timing.chunk_size = chunk_size;

    std::mutex mu;
    std::condition_variable cv;
    std::optional<sm::ScraperState> end;
    sm::Callbacks cb;
    cb.on_finished = [&](std::int64_t, sm::ScraperState state) {
        std::lock_guard lock(mu);
        end = state;
        cv.notify_all();
    };
    cb.on_state_change = [&](sm::ScraperState state) {
        if (state != sm::ScraperState::IDLE) return;
        std::lock_guard lock(mu);
        end = state;
        cv.notify_all();
    };
    cb.on_status = [](const std::string& text) { std::printf("status: %s\n", text.c_str()); };
    int code;
    {
        sm::ScraperManager runner(options, cb, hooks, timing);
        runner.start();
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return end.has_value(); });
        code = *end == sm::ScraperState::FINISHED ? 0 : *end == sm::ScraperState::PAUSED ? 10 : 11;
        lock.unlock();
        while (runner.run_thread_alive()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fflush(stdout);
    return code;
}
