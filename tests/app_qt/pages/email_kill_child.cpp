// One copy of the program's e-mail tab sending a campaign to a loopback SMTP server. With "start" it connects
// the stored account, picks the session and starts the run; with "resume" it takes the start-up offer to
// continue the newest unfinished campaign, as after a restart. The e-mail kill test kills it at random moments.
//
//   email_kill_child start|resume <account id> <session id> <root certificate PEM file>
//
// Exit code: 0 when the campaign completed; 4 another end (stopped, error, resume failure); 5 no end in time;
// 2 bad arguments or set-up. Its console says what it saw and when, a line each: "<ms> ms: box <title>",
// "<ms> ms: sender <state>", the GUI thread's stalls and "<ms> ms: exit <code>", in milliseconds since the
// process began.
#include <QApplication>
#include <QTimer>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/email_page.h"

namespace {

// Pacing waits a hundred times shorter, so a kill meets mails in every phase.
class FastClock final : public qv::Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / 100); }
};

// Milliseconds from the process's start (in /proc, clock ticks since boot) to now, so that the console
// shows the time a loaded machine spent before main too; -1 when /proc cannot be read.
std::int64_t ms_since_start() {
    std::ifstream stat("/proc/self/stat"), uptime("/proc/uptime");
    std::string text;
    std::getline(stat, text);
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(paren + 2));  // from the third field on: the start time is the 22nd
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    double up = 0;
    if (!(uptime >> up)) return -1;
    return static_cast<std::int64_t>(up * 1000) - std::atoll(field.c_str()) * 1000 / sysconf(_SC_CLK_TCK);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: email_kill_child start|resume <account id> <session id> <root PEM file>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::int64_t account_id = std::atoll(argv[2]);
    const std::int64_t session_id = std::atoll(argv[3]);
    std::ifstream pem_file(argv[4]);
    std::stringstream pem;
    pem << pem_file.rdbuf();
    if ((mode != "start" && mode != "resume") || pem.str().empty()) return 2;

    // What the copy saw and when, for the test's console: "<ms since the process began> ms: <what>".
    const auto main_at = std::chrono::steady_clock::now();
    const auto in_main = [main_at] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - main_at)
            .count();
    };
    const std::int64_t started = ms_since_start();
    const auto say = [&in_main, started](const std::string& what) {
        std::printf("%lld ms: %s\n", static_cast<long long>(started + in_main()), what.c_str());
        std::fflush(stdout);
    };
    say("main");

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    namespace db = qv::db_manager;
    db::init_db();
    qv::ui_kit::init_bridge();
    qv::ui_kit::CollapsibleSection::persist = false;
    const std::optional<qv::Json> account = db::get_smtp_account(account_id);
    if (!account) return 2;

    // Every question is answered yes; the end of the run ends the program.
    qv::ui_kit::set_message_hook([&app, &say](const qv::ui_kit::MessageRequest& r) {
        say("box " + r.title.toStdString());
        const int code = r.title == "Tamamlandı" ? 0 : (r.title == "Onay" || r.title == "Devam") ? -1 : 4;
        if (code >= 0) QTimer::singleShot(0, &app, [&app, code] { app.exit(code); });
        return true;
    });

    FastClock clock;
    qv::email_page::EmailPageDeps deps;
    deps.check_internet = [](double) { return true; };
    deps.make_sender = [&clock, root = pem.str()] {
        qv::EmailManagerOptions options;
        options.clock = &clock;
        options.extra_root_pems = {root};
        options.io_timeout = std::chrono::seconds(10);
        return std::make_unique<qv::EmailManager>(std::move(options));
    };
    deps.extra_root_pems = {pem.str()};
    deps.timer_scale = 0.5;
    qv::email_page::EmailPage page(nullptr, deps);

    // The sender's states as they change, and the GUI thread's stalls (the page's event pump and timers run
    // there), seen from a thread of their own.
    std::atomic<bool> watching{true};
    std::atomic<std::int64_t> gui_beat{in_main()};
    QTimer beat;
    beat.setInterval(50);
    QObject::connect(&beat, &QTimer::timeout, &app, [&] { gui_beat = in_main(); });
    beat.start();
    std::thread watcher([&] {
        qv::EmailState seen = page.manager().state();
        say("sender " + std::string(qv::to_text(seen)));
        std::int64_t still_since = -1;
        while (watching) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (const qv::EmailState now = page.manager().state(); now != seen) {
                seen = now;
                say("sender " + std::string(qv::to_text(now)));
            }
            const std::int64_t last_beat = gui_beat;
            const std::int64_t still = in_main() - last_beat;
            if (still > 1000 && still_since < 0) {
                still_since = last_beat;
                say("GUI thread still for over a second");
            } else if (still < 200 && still_since >= 0) {
                say("GUI thread runs again after " + std::to_string(last_beat - still_since) + " ms");
                still_since = -1;
            }
        }
    });

    QTimer starter;
    if (mode == "start") {
        page.on_connect_callback(*account);
        starter.setInterval(20);
        QObject::connect(&starter, &QTimer::timeout, &page, [&] {
            if (page.manager().state() != qv::EmailState::connected) return;
            starter.stop();
            page.on_dataset_saved("scraper", session_id);
            page.on_editor_saved("Merhaba {firma}", "Gövde {firma}", {});
            page.start_sending();
        });
        starter.start();
    }
    QTimer::singleShot(120000, &app, [&app] { app.exit(5); });
    const int code = app.exec();
    watching = false;
    watcher.join();
    page.shutdown();
    say("exit " + std::to_string(code));
    // Ended as the program ends: after the exit sequence, without destructors. A resume that gave up leaves
    // the sender's thread connecting (loading the trusted roots takes seconds of CPU on a loaded machine), past
    // the sender's join bound; returning from main took Qt's statics from under it (a crash in connectToHost,
    // whose sanitizer report then hung against the leak check at exit).
    std::fflush(nullptr);
    std::quick_exit(code);
}
