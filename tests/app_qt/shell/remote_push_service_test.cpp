/*
 * Checks how RemotePushService takes its host and credentials from settings, and how quitting the
 * main window waits for a push that is still running. service_for builds a service that looks up
 * settings in a fixed map, and session_with_records creates a session holding a given number of
 * business rows. The fake vendor server records each request it gets, and it can hold back its
 * answer until the test releases it. The quit test wires the service into a MainWindow and watches
 * the wait dialog while the quit blocks.
 */
#include "app_qt/shell/remote_push_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/dialogs/push_wait.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_vendor_push.h"
#include "support/text.h"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;
using fakes::FakeVendorPush;

std::shared_ptr<RemotePushService> service_for(std::map<std::string, std::string> settings) {
    RemotePushService::Options options;
    // The map is captured by value, so the service can still read it after the caller's temporary
    // map is gone. A key missing from the map reads as nullopt, which is how each test leaves out
    // one setting.
    options.read_setting = [settings](std::string_view key) -> std::optional<std::string> {
        const auto it = settings.find(std::string(key));
        if (it == settings.end()) return std::nullopt;
        return it->second;
    };
    return std::make_shared<RemotePushService>(std::move(options));
}

std::int64_t session_with_records(int n) {
    const std::int64_t id = db_manager::create_session("Oturum", 0, Json::array({"kafe"}), Json::array(),
                                                       Json::array({"Ankara"}));
    // All n rows go in one write, and each row gets its own numbered place id.
    // session_with_records(2) therefore yields exactly two businesses to push.
    db_manager::run_write([&](SQLite::Database& db) {
        for (int i = 0; i < n; ++i)
            db_manager::execute(db, "INSERT INTO businesses (session_id, title, place_id) VALUES (?, 't', ?)",
                                {id, qv::test::numbered("p", i)});
    });
    return id;
}

TEST(RemotePushService, HostAndCredentialsComeFromTheSettings) {
    db_manager::init_db(true);
    FakeVendorPush fake;
    const std::int64_t id = session_with_records(2);
    remote_sync::PushArgs args;
    args.session_id = id;
    args.session_name = "Oturum";

    // Each of these two services lacks one setting, and push_session refuses at once. The later
    // request_count of 1 shows that neither refused call reached the fake.
    EXPECT_FALSE(service_for({{"vendor_host", fake.host()}, {"vendor_account_key", "acct"}})->push_session(args))
        << "no machine id";
    EXPECT_FALSE(service_for({{"vendor_account_key", "acct"}, {"machine_id", "m-1"}})->push_session(args))
        << "no host";

    auto service = service_for({{"vendor_host", fake.host()}, {"vendor_account_key", "acct"}, {"machine_id", "m-1"}});
    ASSERT_TRUE(service->push_session(args));
    // The push runs in the background; wait_all blocks until it finishes or 20 seconds pass.
    EXPECT_TRUE(service->wait_all(20.0));
    ASSERT_EQ(fake.request_count(), 1u);
    const Json sent = fake.seen()[0].json;
    EXPECT_EQ(sent["license_key"], "acct");
    EXPECT_EQ(sent["machine_id"], "m-1");
    // Two rows, matching session_with_records(2) above.
    EXPECT_EQ(sent["businesses"].size(), 2u);
    EXPECT_TRUE(service->active_pushes().empty());
}

TEST(RemotePushService, QuitDuringAPushShowsTheWaitThenExits) {
    FakeVendorPush fake;
    // The answer waits until the wait dialog has been seen (below); the delay only bounds a broken run.
    fake.script({{.delay = 20s}});
    auto service = service_for({{"vendor_host", fake.host()}});

    ShellDeps deps;
    // Without pages, tray or account key, the window holds nothing beyond the push service under
    // test. Every scheduled push timer is set to 3600000 ms, so no push of the window's own starts
    // during the test.
    deps.pages.clear();
    deps.push = service;
    deps.tray = [](const TrayActions&) -> std::unique_ptr<Tray> { return nullptr; };
    int quits = 0;
    // Quitting only bumps a counter, so the test process survives to check what the quit did.
    deps.quit_app = [&quits] { ++quits; };
    deps.account_key = [] { return std::string(); };
    deps.timing.first_push_ms = deps.timing.weekly_repair_ms = deps.timing.push_retry_ms = 3600000;
    auto window = std::make_unique<MainWindow>(std::move(deps));

    const std::int64_t id = session_with_records(3);
    remote_sync::PushArgs args;
    args.session_id = id;
    args.session_name = "Oturum";
    args.account_key = "acct";
    args.machine_id = "m-1";
    // The loop below makes sure the request is already at the fake, which holds it, before the
    // quit begins.
    ASSERT_TRUE(service->push_session(args));
    while (fake.request_count() == 0) std::this_thread::sleep_for(5ms);

    QStringList labels_seen;
    QTimer watch;
    // Polling with a timer only works while _on_quit processes events as it waits. Each label
    // change is recorded once, and the (0/3) label releases the held answer so the push can
    // finish.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<push_wait::PushWaitModal*>(QApplication::activeModalWidget()))
            if (labels_seen.isEmpty() || labels_seen.back() != d->status_label()->text()) {
                labels_seen.push_back(d->status_label()->text());
                if (labels_seen.back() == "Veriler sunucuya gönderiliyor… (0/3)") fake.release_delays();
            }
    });
    watch.start(20);
    window->_on_quit();
    watch.stop();

    EXPECT_TRUE(labels_seen.contains("Veriler sunucuya gönderiliyor… (0/3)")) << labels_seen.join(" | ").toStdString();
    EXPECT_GE(quits, 1) << "and then quits";
    // An empty active list after _on_quit returns shows that the quit blocked until the push was
    // done.
    EXPECT_TRUE(service->active_pushes().empty()) << "the quit waited for the push";
    EXPECT_EQ(fake.inserted(), 3);
    // After a push that succeeds, no session is left waiting for one.
    EXPECT_EQ(db_manager::get_sessions_needing_push(), std::vector<std::int64_t>{});
    // The window is destroyed and its pending events drained before the test ends.
    window.reset();
    qv::test::drain_events();
}

}  // namespace
}  // namespace qv::shell
