#pragma once
// The command center ("Komuta Merkezi"): the program started again with --globe shows one scraping
// session's businesses on a 3-D globe and follows the session while it grows. It serves the globe page
// from 127.0.0.1, shows it in a web view and every 3 s hands the session's records to the page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/komuta_merkezi/local_server.h"
#include "app/komuta_merkezi/log.h"
#include "app/komuta_merkezi/session_reader.h"
#include "app/komuta_merkezi/webview_host.h"
#include "app/platform/webview2.h"

namespace qv::komuta_merkezi {

inline constexpr int EXIT_CLOSED = 0;
inline constexpr int EXIT_WEBVIEW_MISSING = 1;
inline constexpr int EXIT_NO_SESSION = 2;
inline constexpr int EXIT_SERVER_FAILED = 3;
inline constexpr int EXIT_RUNTIME_MISSING = 4;
inline constexpr int EXIT_RUNTIME_FAILED = 5;

// The web engine behind the window, as the log and diag.log name it.
inline constexpr std::string_view BACKEND = "qtwebengine";
inline constexpr std::string_view WINDOW_TITLE = "Quorvane · Komuta Merkezi";
// What the page logs once its globe is drawn.
inline constexpr std::string_view PAGE_READY = "ready";

// The window's cover while the web engine starts and the page loads: title, then the text below it.
std::string loading_text();

struct Timings {
    std::chrono::milliseconds push_interval{3000};       // between two rounds of the push loop
    std::chrono::milliseconds initial_push_delay{1800};  // before the one early push
    std::chrono::milliseconds server_settle{300};        // after the server started
    std::chrono::milliseconds script_timeout{10000};     // the wait for one push script in the page
};

struct Args {
    std::optional<std::int64_t> session_id;
    std::optional<std::filesystem::path> db;
    bool embedded = false;
};

// The arguments after the program name, left to right; a later switch replaces an earlier one, a value
// that is not an integer leaves the session unset (logged).
Args parse_args(const std::vector<std::string>& args, Log& log);

// The page's API object.
class GlobeBridge {
public:
    explicit GlobeBridge(Log& log) : log_(log) {}

    void log_error(const std::string& message);
    void log_info(const std::string& message);
    // Closes the window: the process then ends with code 0.
    void close_window();

    void set_window(WebViewHost* window) { window_.store(window); }
    WebViewHost* window() const { return window_.load(); }

    // The methods the page may call, and their dispatch. The page's "ready" line, and any error it
    // reports, end the window's loading cover: the page then speaks for itself.
    static std::vector<std::string> methods();
    void call(const std::string& method, const std::string& argument);

private:
    void end_loading();

    Log& log_;
    std::atomic<WebViewHost*> window_{nullptr};
};

// The script that hands the records to the page: true when the page took them.
std::string push_script(const std::vector<Json>& records);

// The pushes of one process: once early, then every round while the count changes.
class Pusher {
public:
    Pusher(GlobeBridge& bridge, SessionReader& reader, std::optional<std::int64_t> session_id, Log& log,
           Clock& clock, Timings timings);

    // One push of the current records; true only when the page confirmed it.
    bool _push_businesses();
    // Waits the early delay, then pushes once.
    void initial_push(const std::atomic<bool>& stop);
    // Every interval: count the displayable records and push when the count differs from the last
    // confirmed one. Ends when `stop` is set.
    void push_data_loop(const std::atomic<bool>& stop);

private:
    // Waits through the clock in short slices; false when `stop` was set meanwhile.
    bool wait(std::chrono::milliseconds duration, const std::atomic<bool>& stop);

    GlobeBridge& bridge_;
    SessionReader& reader_;
    std::optional<std::int64_t> session_id_;
    Log& log_;
    Clock& clock_;
    Timings timings_;
};

// What the process uses of the outside; tests replace parts.
struct Deps {
    std::function<std::unique_ptr<WebViewHost>()> load_host = [] { return load_webview_host(); };
    std::shared_ptr<platform::webview2::Service> webview2 = platform::webview2::system_service();
    Clock* clock = &system_clock();
    Timings timings;
    std::function<ServerFiles()> files = default_server_files;
    std::filesystem::path log_file = default_log_file();
    std::filesystem::path assets_dir;  // empty: the installation's assets folder (window icon)
    std::filesystem::path default_db;  // empty: bot.db in the per-user data folder
    bool console = true;
};

// The process: the arguments after the program name; returns the exit code once the threads have ended.
int main(const std::vector<std::string>& args, Deps deps = {});

// The program's --globe entry: runs main and ends the process with its code.
[[noreturn]] void run_process(int argc, char** argv);

}  // namespace qv::komuta_merkezi
