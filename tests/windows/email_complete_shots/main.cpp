// email_complete_shots <out_dir>: on an X display without a window manager (xvfb-run -a -s "-screen 0
// 1600x1000x24"), with LOCALAPPDATA pointed at an empty folder, completes the e-mail addresses of two stored
// sessions against websites on a loopback server (the finder's loopback switch) and walks the progress window
// with real X input (xdotool): shots of it running, cancelling by a click on "İptal" and done, in light and
// dark; "Kapat" while a job runs and a second start that reopens the window on that job. Prints one line per
// check; non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QDir>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/db_manager/businesses.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/email_complete/email_complete.h"
#include "fakes/loopback_server.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/shots.h"
#include "tests/windows/walk_support/x_input.h"

namespace {

using namespace qv::email_complete;

using qv::walk::report;
using qv::walk::settle;
using qv::walk::xdotool;

// The bound only ends a hung walk: a loaded machine can take tens of seconds over what an idle one does at once.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return qv::walk::wait_for(done, bound_ms); }

// Keeps a job from ending while the walk looks at a state that its end would replace: the finder's run is over,
// but the job reports done only once the walk lets it go.
class EndGate {
public:
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return !held_; });
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    bool held_ = false;
};

// Outlives the jobs, which end with the program.
EndGate& end_gate() {
    static EndGate gate;
    return gate;
}

void click(QWidget* widget) { qv::walk::move_and_click(widget->mapToGlobal(widget->rect().center())); }

EmailCompleteModal* visible_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* modal = qobject_cast<EmailCompleteModal*>(w); modal && modal->isVisible()) return modal;
    return nullptr;
}

EmailCompleteModal* shown_window() {
    EmailCompleteModal* window = nullptr;
    wait_for([&] {
        window = visible_window();
        return window && window->windowHandle() && window->windowHandle()->isExposed();
    });
    settle(200);
    return window;
}

void shots(QWidget* window, const QString& dir, const QString& name) {
    qv::walk::in_light_and_dark(
        [&](bool dark) {
            const QString file =
                QDir(dir).filePath(QStringLiteral("email_complete_%1_%2.png").arg(name, qv::walk::mode_name(dark)));
            report(window->grab().save(file), "wrote " + file);
        },
        0, 0);
}

// A stored session of `count` records whose websites are pages of the loopback server.
qv::Json stored_session(const std::string& name, int count, const qv::fakes::LoopbackServer& server,
                        const std::string& kind) {
    namespace db = qv::db_manager;
    const std::int64_t id = db::create_session(name, 1, qv::Json::array({"fırın"}), qv::Json::array({"Türkiye"}),
                                               qv::Json::array({"İzmir"}));
    for (int i = 0; i < count; ++i)
        db::insert_business(id, {{"title", "Fırın " + std::to_string(i)},
                                 {"place_id", name + std::to_string(i)},
                                 {"website", server.url("/" + kind + "/" + std::to_string(i))}});
    return {{"id", id}, {"name", name}, {"status", "completed"}};
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = qv::walk::use_x("email_complete_shots")) return skip;
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    qv::walk::init_look();
    qv::db_manager::init_db();

    // Every third site publishes an address on its home page; "slow" pages take 1.5 s, "quick" ones 50 ms.
    qv::fakes::LoopbackServer sites;
    sites.server().Get(R"(/(slow|quick)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(req.matches[1] == "slow" ? 1500 : 50));
        const int n = std::stoi(req.matches[2]);
        const std::string body = n % 3 == 0 ? "<a href=\"mailto:satis" + std::to_string(n) + "@kuzeyfirin.com.tr\">Yaz</a>"
                                            : "<p>Hoş geldiniz</p>";
        res.set_content("<html><body>" + body + "</body></html>", "text/html; charset=utf-8");
    });
    sites.start();

    QWidget page;
    page.setObjectName("Page");
    page.setAttribute(Qt::WA_StyledBackground, true);
    qv::ui_kit::themed(&page, [] { return QStringLiteral("#Page{background:%1;}").arg(qv::ui_kit::c("page")); });
    page.setGeometry(60, 60, 900, 560);
    page.show();
    settle(300);

    EndGate& gate = end_gate();
    // A job waits for the gate after its last visit; the walk's end lets every job go.
    struct Release {
        ~Release() { end_gate().release(); }
    } release_at_end;
    CompletionDeps deps;
    deps.online = [] { return true; };  // no probe beyond this machine
    deps.job.finder.allow_loopback = true;
    deps.job.enrich = [](const std::vector<qv::email_enricher::WorkItem>& items,
                         const qv::email_enricher::EnrichOptions& options) {
        auto found = qv::email_enricher::enrich(items, options);
        end_gate().pass();
        return found;
    };
    set_completion_deps(deps);

    // 1. A long run: shots while it runs, then "İptal" by a real click and shots while it cancels.
    const qv::Json slow = stored_session("Kuzey fırınları_20261214_101500", 1200, sites, "slow");
    gate.hold();  // "İptal ediliyor…" stays until the walk has seen it
    start_email_completion(&page, slow, nullptr);
    EmailCompleteModal* w = shown_window();
    report(w != nullptr, "the window opens after the check");
    if (!w) return 1;
    // A visit counts before its address is stored: wait for both.
    wait_for([&] { return w->job()->tried() >= 20 && w->job()->found() > 0; });
    shots(w, out, "running");
    w->refresh();
    report(w->status->text().startsWith(QString::fromUtf8("E-posta: ")), "running: counter line", w->status->text());
    report(w->job()->found() > 0, "running: addresses stored", QString::number(w->job()->found()));

    click(w->cancel_btn);
    wait_for([&] { return w->job()->cancelled(); });
    settle(50);
    report(!w->cancel_btn->isEnabled(), "İptal disables itself");
    report(w->status->text().startsWith(QString::fromUtf8("İptal ediliyor… (açık bağlantılar kapanıyor)")),
           "cancelling text", w->status->text());
    shots(w, out, "cancelling");
    gate.release();
    const bool cancelled = wait_for([&] { return w->status->text().startsWith(QString::fromUtf8("İptal edildi.")); });
    report(cancelled, "cancelled text once the visits in flight end", w->status->text());
    shots(w, out, "cancelled");
    const std::int64_t found = w->job()->found();
    const std::int64_t left = static_cast<std::int64_t>(
        qv::db_manager::get_businesses_needing_email(slow["id"].get<std::int64_t>()).size());
    report(left == 1200 - found, "the store holds exactly the addresses counted",
           QStringLiteral("%1 found, %2 left").arg(found).arg(left));
    click(w->close_btn);
    report(wait_for([] { return visible_window() == nullptr; }), "Kapat closes the window");

    // 2. A short run: "Kapat" while it runs leaves the job going; a second start reopens the window on it.
    const qv::Json quick = stored_session("Güney fırınları_20261214_111500", 90, sites, "quick");
    gate.hold();  // the job goes on until the walk has closed and reopened its window
    start_email_completion(&page, quick, nullptr);
    w = shown_window();
    report(w != nullptr, "second session: the window opens");
    if (!w) return 1;
    const std::shared_ptr<EmailCompleteJob> job = w->job();
    click(w->close_btn);
    report(wait_for([] { return visible_window() == nullptr; }), "Kapat while running closes the window");
    report(!job->done() && running_job(quick["id"].get<std::int64_t>()) == job, "the job goes on");
    EmailCompleteModal* again = start_email_completion(&page, quick, nullptr);
    report(again && again->job() == job, "a second start reopens the window on the running job at once");
    w = shown_window();
    gate.release();
    const bool done = wait_for([&] { return w->status->text().startsWith(QString::fromUtf8("Tamamlandı.")); });
    report(done, "done text", w->status->text());
    report(job->tried() == 90 && job->found() == 30, "every site tried, every third has an address",
           QStringLiteral("%1 tried, %2 found").arg(job->tried()).arg(job->found()));
    shots(w, out, "done");
    w->close();
    settle(100);

    std::printf("%s\n", qv::walk::failures ? "FAILED" : "all checks passed");
    std::fflush(stdout);
    detail::jobs().clear();
    return qv::walk::failures ? 1 : 0;
}
