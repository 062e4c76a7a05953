/*
 * Runs the globe window as its own process. main parses the session and database arguments, starts
 * a local file server, opens a web view on it and gives the page a GlobeBridge for logging and
 * closing. Two threads share a Pusher and a stop flag: one pushes the session's businesses once
 * after a delay, and the other pushes again whenever the session's business count changes. After
 * the threads start, every exit path goes through finish, which stops and joins them before the
 * server stops. Each failing stage returns its own exit code.
 */
#include "app/komuta_merkezi/komuta_merkezi.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/db_manager/connection.h"

namespace qv::komuta_merkezi {

namespace fs = std::filesystem;

namespace {

constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);

// int(text) for the session id: blanks around, an optional sign, decimal digits; none when it overflows.
std::optional<std::int64_t> parse_integer(const std::string& value) {
    std::string text = pytext::strip(value);
    // from_chars rejects a leading plus, so it is removed here. +42 gives 42 and -7 gives -7,
    // while 12a or a number too large for int64 gives none.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return number;
}

// favicon.ico is preferred over icon.ico. With neither present, the window keeps its default icon.
std::optional<fs::path> window_icon(const fs::path& assets) {
    std::error_code ec;
    for (const char* name : {"favicon.ico", "icon.ico"})
        if (fs::is_regular_file(assets / name, ec)) return assets / name;
    return std::nullopt;
}

}  // namespace

Args parse_args(const std::vector<std::string>& args, Log& log) {
    Args parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --embedded is checked before the bound check, so it works as the last argument. A
        // --session-id or --db with no value after it is ignored. A bad session id is logged and
        // left empty, which main then refuses.
        if (arg == "--embedded") parsed.embedded = true;
        if (i + 1 >= args.size()) continue;
        if (arg == "--session-id") {
            const std::string& value = args[++i];
            parsed.session_id = parse_integer(value);
            if (!parsed.session_id) log("Geçersiz session-id: " + value, "ERROR");
        } else if (arg == "--db") {
            parsed.db = fs::path(args[++i]);
        }
    }
    return parsed;
}

std::vector<std::string> GlobeBridge::methods() { return {"log_error", "log_info", "close_window"}; }

// log_error also ends the loading overlay, so a page error does not leave it shown. log_info ends
// it only for the PAGE_READY message. Unknown method names are ignored.
void GlobeBridge::call(const std::string& method, const std::string& argument) {
    if (method == "log_error") {
        log_error(argument);
        end_loading();
    } else if (method == "log_info") {
        log_info(argument);
        if (argument == PAGE_READY) end_loading();
    } else if (method == "close_window") {
        close_window();
    }
}

// Any exception from the window is logged as a warning, so a page call never fails because of it.
void GlobeBridge::end_loading() {
    try {
        if (WebViewHost* window = window_.load()) window->end_loading();
    } catch (...) {
        log_("end_loading error: " + current_error(), "WARN");
    }
}

std::string loading_text() { return qv::tr("Komuta Merkezi") + "\n" + qv::tr("Küre hazırlanıyor…"); }

void GlobeBridge::log_error(const std::string& message) { log_("JS ERROR: " + message, "ERROR"); }

void GlobeBridge::log_info(const std::string& message) { log_("JS: " + message, "JS"); }

void GlobeBridge::close_window() {
    try {
        WebViewHost* window = window_.load();
        if (window == nullptr) throw std::runtime_error("no window");
        window->close();
        log_("Globe penceresi JS isteğiyle kapatıldı (Normal Moda Dön)");
    } catch (...) {
        log_("close_window error: " + current_error(), "ERROR");
    }
}

// The script evaluates to true only when the page has defined its globe object with setBusinesses.
// Before that it returns false and nothing is delivered.
std::string push_script(const std::vector<Json>& records) {
    Json list = Json::array();
    for (const Json& record : records) list.push_back(record);
    return "(function () { var g = window.QuorvaneGlobe; "
           "if (g && typeof g.setBusinesses === 'function') { g.setBusinesses(" +
           pyjson::dumps(list) + "); return true; } return false; })()";
}

Pusher::Pusher(GlobeBridge& bridge, SessionReader& reader, std::optional<std::int64_t> session_id, Log& log,
               Clock& clock, Timings timings)
    : bridge_(bridge), reader_(reader), session_id_(session_id), log_(log), clock_(clock), timings_(timings) {}

// Returns true only when the stripped script result is exactly true, and the loop uses that to
// decide whether the current count was delivered. The fetch is outside the try, so a reader
// exception reaches the caller.
bool Pusher::_push_businesses() {
    WebViewHost* window = bridge_.window();
    if (window == nullptr || !session_id_) return false;
    const std::vector<Json> records = reader_.fetch_session_businesses(*session_id_, PUSH_LIMIT);
    try {
        const std::string result = window->run_script(push_script(records), timings_.script_timeout);
        if (pytext::strip(result) != "true") return false;
        log_("Push OK: " + std::to_string(records.size()) + " işletme");
        return true;
    } catch (...) {
        log_("Push error: " + current_error(), "WARN");
        return false;
    }
}

// Sleeps in slices of at most 100 ms, so a stop is seen quickly. Example: 350 ms sleeps 100, 100,
// 100 and 50. Returns true when the full duration has passed, and false as soon as stop is set.
bool Pusher::wait(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    const auto until = clock_.monotonic() + duration;
    while (!stop.load()) {
        const auto now = clock_.monotonic();
        if (now >= until) return true;
        clock_.sleep_for(std::min<std::chrono::nanoseconds>(until - now, WAIT_SLICE));
    }
    return false;
}

// Makes one push after the initial delay without checking its result. A stop during the delay
// skips the push.
void Pusher::initial_push(const std::atomic<bool>& stop) {
    if (!wait(timings_.initial_push_delay, stop)) return;
    try {
        _push_businesses();
    } catch (...) {
    }
}

void Pusher::push_data_loop(const std::atomic<bool>& stop) {
    // Starting at -1 makes the first valid count trigger a push. A failed push leaves last_count
    // unchanged, so the same count is tried again next interval. A count of -1 from the counter is
    // skipped.
    std::int64_t last_count = -1;
    std::optional<SessionCounter> counter;
    while (wait(timings_.push_interval, stop)) {
        try {
            if (bridge_.window() == nullptr || !session_id_) continue;
            // The counter is made once, on the first interval that has both a window and a session
            // id.
            if (!counter) counter.emplace(reader_, *session_id_);
            const std::int64_t count = counter->count();
            if (count == -1) continue;
            if (count != last_count && _push_businesses()) last_count = count;
        } catch (...) {
        }
    }
}

int main(const std::vector<std::string>& args, Deps deps) {
    Log log(deps.log_file, deps.console);
    log.reset();
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "─";
    log(rule);
    log("Quorvane Komuta Merkezi başlatıldı");

    std::unique_ptr<WebViewHost> host;
    try {
        host = deps.load_host();
        if (!host) throw std::runtime_error("no web view");
    } catch (...) {
        log("Web görünüm bileşeni kurulu değil: " + current_error(), "ERROR");
        return EXIT_WEBVIEW_MISSING;
    }

    const Args parsed = parse_args(args, log);
    if (!parsed.session_id) {
        log("session-id verilmedi — Komuta Merkezi yalnızca bir tarama oturumuyla açılabilir.", "ERROR");
        return EXIT_NO_SESSION;
    }
    // Precedence is the --db argument, then the injected default, then db_manager::DB_PATH().
    const fs::path db = parsed.db ? *parsed.db : deps.default_db.empty() ? db_manager::DB_PATH() : deps.default_db;
    log("Session modu: session_id=" + std::to_string(*parsed.session_id) + ", db=" + db.string());

    LocalServer server(deps.files(), log);
    std::string url;
    try {
        url = server.start();
    } catch (...) {
        log("Local server başlatılamadı: " + current_error(), "ERROR");
        return EXIT_SERVER_FAILED;
    }
    Clock& clock = *deps.clock;
    clock.sleep_for(deps.timings.server_settle);

    WindowOptions window;
    window.title = std::string(WINDOW_TITLE);
    window.url = url;
    window.allowed_origin = server.origin();
    // Embedded mode opens maximized and without developer tools, while standalone mode keeps
    // devtools on.
    window.maximized = parsed.embedded;
    window.devtools = !parsed.embedded;
    window.loading_text = loading_text();
    GlobeBridge bridge(log);
    // The window is set on the bridge before the threads start, so the pusher can see it from its
    // first interval.
    bridge.set_window(host.get());

    SessionReader reader(db, log);
    Pusher pusher(bridge, reader, parsed.session_id, log, clock, deps.timings);
    std::atomic<bool> stop{false};
    // From here on every return must go through finish, because destroying a joinable std::thread
    // calls std::terminate.
    std::thread initial = spawn_thread("initial-push", [&] { pusher.initial_push(stop); });
    std::thread loop = spawn_thread("data-pusher", [&] { pusher.push_data_loop(stop); });
    // The threads end before anything they use goes away.
    auto finish = [&](int code) {
        stop = true;
        initial.join();
        loop.join();
        server.stop();
        return code;
    };

    const fs::path assets = deps.assets_dir.empty() ? paths::assets_dir() : deps.assets_dir;
    if (const auto icon = window_icon(assets)) window.icon = *icon;

    try {
        // A failure of the check itself is only a warning and startup goes on. Only a confirmed
        // missing runtime exits.
        if (deps.webview2 && !deps.webview2->is_installed()) {
            log("Microsoft WebView2 Runtime kurulu değil — Komuta Merkezi açılamaz.", "ERROR");
            deps.webview2->log_diag("komuta: WebView2 yok (pv boş) → çıkış 4");
            return finish(EXIT_RUNTIME_MISSING);
        }
    } catch (...) {
        log("WebView2 denetimi yapılamadı: " + current_error(), "WARNING");
    }

    log(std::string("WebView başlatılıyor (embedded=") + (parsed.embedded ? "True" : "False") +
        ", gui=" + std::string(BACKEND) + ")");
    try {
        Bridge page_api;
        page_api.methods = GlobeBridge::methods();
        page_api.call = [&bridge](const std::string& method, const std::string& argument) {
            bridge.call(method, argument);
        };
        page_api.notice = [&log](const std::string& level, const std::string& text) { log(text, level); };
        // An exception from create or run exits with EXIT_RUNTIME_FAILED, still through finish.
        host->create(window, std::move(page_api));
        host->run();
    } catch (...) {
        const std::string error = current_error();
        log("WebView2 başlatılamadı (" + std::string(BACKEND) + "): " + error, "ERROR");
        if (deps.webview2)
            deps.webview2->log_diag("komuta: " + std::string(BACKEND) + " başlatılamadı → çıkış 5 :: " + error);
        return finish(EXIT_RUNTIME_FAILED);
    }
    log("WebView kapatıldı");
    return finish(EXIT_CLOSED);
}

void run_process(int argc, char** argv) {
    std::vector<std::string> args;
    // argv[0] is skipped and null entries become empty strings. If main throws, the exit code
    // stays EXIT_WEBVIEW_MISSING.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    int code = EXIT_WEBVIEW_MISSING;
    try {
        code = main(args);
    } catch (...) {
    }
    // The web engine and its threads are not torn down: the process ends here, without static destructors.
    std::fflush(nullptr);
    std::quick_exit(code);
}

}  // namespace qv::komuta_merkezi
