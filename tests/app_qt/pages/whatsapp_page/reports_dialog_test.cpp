// The reports dialog against the loopback gateway fake over TLS (the client library loaded by its path, as
// the program loads it): the account figures with and without a client, the campaign list and recipient
// table, and the actions on a campaign — the retry's refusals, its clone taken back on every way out, the
// resume checks, the status sync and deletion.
#include "app_qt/pages/whatsapp_page/reports_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/db_manager/db_manager.h"
#include "app/platform/named_mutex.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/support/wait.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/store.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
namespace store = whatsapp_api::store;
using test::wait_until;
using namespace std::chrono;

// A local wall-clock moment of the test's zone.
system_clock::time_point local(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    // Builds a broken-down local time for mktime to resolve in the process's zone.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // -1 lets mktime decide whether daylight saving applies, so a summer date is not off by an
    // hour.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

// The fixed "now" for these tests. Campaigns default to this creation time, and the report periods
// count back from it.
const system_clock::time_point kReportsNow = local(2030, 6, 3, 12, 0, 0);

// What a driven pre-flight does: start it, or cancel it.
enum class Preflight { start, cancel };

// Fixture on the gateway page base. It drives pre-flights through a chosen answer and records what
// each one showed.
class WaReportsTest : public testing_support::GatewayPageTest {
protected:
    // Handed only to pages without a key (see make_page).
    ManualClock clock{kReportsNow};
    // Decides what the modal driver does with a pre-flight: cancel unless a test sets start.
    Preflight preflight = Preflight::cancel;
    std::vector<std::string> preflight_names;  // the name each pre-flight was opened with
    std::vector<std::pair<QString, QString>> preflight_summary;  // the last pre-flight's summary grid

    // A key is stored before the page is built so the page comes up connected. The fixture then
    // waits until conn_state is "ok", so actions never meet a half-connected page.
    std::unique_ptr<WhatsAppPage> make_page(const char* key = nullptr) {
        if (key) store::set_api_key(key);
        WhatsAppPageDeps deps = gateway_deps();
        // A client brings the page's poller, whose waits would run a manual clock away: real time then.
        if (!key) deps.clock = &clock;
        // Modals that are not pre-flights return 0 untouched. A pre-flight has its summary grid
        // and initial name recorded first, then it is either cancelled with 0 or accepted through
        // ok() with 1.
        deps.modal_driver = [this](Modal& dialog) {
            auto* pre = dynamic_cast<PreflightModal*>(&dialog);
            if (!pre) return 0;
            preflight_summary = pre->summary_rows;
            preflight_names.push_back(pre->name_edit->text().toStdString());
            if (preflight == Preflight::cancel) return 0;
            pre->ok();
            return 1;
        };
        auto page = std::make_unique<WhatsAppPage>(nullptr, deps);
        if (key) {
            EXPECT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
        }
        return page;
    }

    // Waits until loading ends so tests read filled tables and tiles. An assertion failure here
    // keeps the dialog but marks the test failed.
    static std::unique_ptr<ReportsModal> open(WhatsAppPage& page) {
        auto dialog = std::make_unique<ReportsModal>(page);
        EXPECT_TRUE(wait_until([&] { return !dialog->loading(); }));
        return dialog;
    }

    // A campaign whose rows take the given statuses, made at `when`.
    static std::int64_t campaign(const std::vector<std::string>& statuses, Json fields = Json::object(),
                                 system_clock::time_point when = kReportsNow) {
        // Each status becomes one recipient with a distinct number, 905323000000 plus i, and the
        // display name "Firma" with i+1.
        std::vector<Json> entries;
        for (std::size_t i = 0; i < statuses.size(); ++i)
            entries.push_back(Json{{"phone_e164", "90532" + std::to_string(3000000 + i)},
                                   {"display_name", "Firma " + std::to_string(i + 1)},
                                   {"status", statuses[i]}});
        // Unless given, a campaign is paused and named "Kış".
        if (!fields.contains("status")) fields["status"] = "paused";
        if (!fields.contains("name")) fields["name"] = "Kış";
        // A clock set at `when` gives the campaign that created_at, which the period tests rely
        // on.
        ManualClock at(when);
        return store::create_campaign(fields, entries, at);
    }
    static std::vector<Json> rows(std::int64_t cid) { return store::get_recipients(cid, 0, 100000); }
    static void set_rows(std::int64_t cid, const Json& fields) {
        // Applies the same fields to every recipient of the campaign.
        for (const Json& row : rows(cid)) store::update_recipient(row["id"].get<std::int64_t>(), fields);
    }
    // A campaign of `n` failed rows that a retry may send again (accepted, then reported failed).
    static std::int64_t retryable(int n, Json fields = Json::object()) {
        // Each failed row then gets its own wamid and meta_send_failed. The refusal tests show
        // that rows lacking either are not retried.
        const std::int64_t cid = campaign(std::vector<std::string>(static_cast<std::size_t>(n), "failed"), fields);
        int i = 0;
        for (const Json& row : rows(cid))
            store::update_recipient(row["id"].get<std::int64_t>(),
                                    {{"wamid", "wamid.R" + std::to_string(++i)}, {"error_code", "meta_send_failed"}});
        return cid;
    }
    static std::size_t campaign_count() { return store::list_campaigns(100000).size(); }
    // True while the campaign exists and its failed rows still contain one that has_retryable
    // accepts. Rows marked with cloned_to stop being offered, as the delete test shows.
    static bool offerable(std::int64_t cid) {
        return store::get_campaign(cid) && reports::has_retryable(store::get_recipients(cid, 0, 100000, "failed"));
    }
    // A missing item reads as empty text, and the padding around values is trimmed.
    static QString cell(const QTableWidget* table, int row, int col) {
        const QTableWidgetItem* item = table->item(row, col);
        return item ? item->text().trimmed() : QString();
    }
    static QString tile(const ReportsModal& d, const char* key) { return d.tile(key)->value_text(); }
    // boxes collects the message boxes shown during the test. texts() lists their texts for
    // comparison.
    QStringList texts() const {
        QStringList out;
        for (const auto& b : boxes) out << b.text;
        return out;
    }
    // Selects the row of campaign `cid` in the list.
    static void select(ReportsModal& dialog, std::int64_t cid) {
        // Selects every row whose id cell matches, then asserts that the current row holds cid, so
        // a missing campaign fails here rather than inside the action.
        for (int r = 0; r < dialog.camp_table->rowCount(); ++r)
            if (cell(dialog.camp_table, r, 0) == QString::number(cid)) dialog.camp_table->selectRow(r);
        ASSERT_EQ(cell(dialog.camp_table, dialog.camp_table->currentRow(), 0), QString::number(cid));
    }
};

// ---- figures ----

TEST_F(WaReportsTest, WithoutAClientTheFiguresAreLocalWithThePageBalanceOrADash) {
    // A whole balance shows bare, a fractional one with two decimals, and an unknown one as a
    // dash.
    struct Case {
        std::optional<double> balance;
        const char* shown;
    };
    for (const Case& c : {Case{std::nullopt, "—"}, Case{12.5, "12.50"}, Case{250.0, "250"}}) {
        auto page = make_page();
        page->balance = c.balance;
        auto dialog = open(*page);
        EXPECT_EQ(dialog->source_label->text(), "Kaynak: yerel geçmiş");
        EXPECT_EQ(tile(*dialog, "balance"), c.shown);
        EXPECT_EQ(tile(*dialog, "usage"), "0");
        // Nothing sent: no rate at all.
        EXPECT_EQ(tile(*dialog, "delivery_rate"), "—");
        EXPECT_EQ(tile(*dialog, "read_rate"), "—");
    }
    // No page here has a key, so not one request reaches the gateway.
    EXPECT_EQ(gateway->request_count(), 0u);
}

TEST_F(WaReportsTest, ThePeriodCountsTheCampaignMadeOnItsFirstDayAndNeverATestOne) {
    const std::vector<std::string> mix = {"sent", "delivered", "read", "read", "failed", "queued"};
    campaign(mix, Json::object(), local(2030, 5, 4, 0, 0, 5));               // exactly 30 days back
    campaign({"sent", "failed"}, Json::object(), local(2030, 5, 3, 23, 59, 59));  // a day earlier
    campaign({"read", "read", "read"}, {{"is_test", 1}}, kReportsNow);             // test: never counted
    campaign({"delivered"}, Json::object(), local(2030, 6, 1, 9, 0, 0));
    auto page = make_page();
    auto dialog = open(*page);
    // 30d holds the mix and the June 1 campaign. sent counts sent, delivered and read rows: 4 from
    // the mix plus 1 is 5. delivered counts delivered and read: 3 plus 1 is 4. read is 2 and
    // failed is 1, while queued is never counted. That gives 4/5 = %80 and 2/5 = %40. 7d holds
    // only the June 1 campaign: %100 and %0. 90d adds the earlier campaign: 6 sent, 2 failed, and
    // 4/6 and 2/6 round to %67 and %33. The test campaign lies inside every period yet never
    // counts.
    struct Want {
        const char* period;
        const char* sent;
        const char* delivered;
        const char* read;
        const char* failed;
        const char* delivery_rate;
        const char* read_rate;
    };
    for (const Want& w : {Want{"30d", "5", "4", "2", "1", "%80", "%40"}, Want{"7d", "1", "1", "0", "0", "%100", "%0"},
                          Want{"90d", "6", "4", "2", "2", "%67", "%33"}}) {
        SCOPED_TRACE(w.period);
        // Changing the period starts a reload, so the test waits for loading to end before reading
        // tiles.
        dialog->period->set_current(w.period, true);
        ASSERT_TRUE(wait_until([&] { return !dialog->loading(); }));
        EXPECT_EQ(tile(*dialog, "sent"), w.sent);
        EXPECT_EQ(tile(*dialog, "delivered"), w.delivered);
        EXPECT_EQ(tile(*dialog, "read"), w.read);
        EXPECT_EQ(tile(*dialog, "failed"), w.failed);
        EXPECT_EQ(tile(*dialog, "delivery_rate"), w.delivery_rate);
        EXPECT_EQ(tile(*dialog, "read_rate"), w.read_rate);
    }
}

TEST_F(WaReportsTest, AClientReplacesTheLocalFiguresWithTheGatewayReportUsageAndBalance) {
    // Four outbound messages on the fake: one sent, one delivered, two read, each costing one
    // credit.
    gateway->edit_state([](Json& s) {
        s["balance"] = 41.5;
        for (const char* status : {"sent", "delivered", "read", "read"})
            s["messages"].push_back({{"wamid", std::string("wamid.K") + status},
                                     {"phone_number_id", "1001"},
                                     {"direction", "outbound"},
                                     {"to", "905320000000"},
                                     {"status", status},
                                     {"credits", 1.0},
                                     {"created_at", "2030-06-02T10:00:00+03:00"}});
    });
    // Two local failures that the gateway report must override, which is why failed reads 0.
    campaign({"failed", "failed"});
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    auto dialog = open(*page);
    EXPECT_EQ(dialog->source_label->text(), "Kaynak: Quorvane raporu");
    EXPECT_EQ(tile(*dialog, "sent"), "4");
    // delivered counts the delivered and read messages (3), giving 3/4 = %75 and 2/4 = %50.
    EXPECT_EQ(tile(*dialog, "delivered"), "3");
    EXPECT_EQ(tile(*dialog, "read"), "2");
    EXPECT_EQ(tile(*dialog, "failed"), "0");
    EXPECT_EQ(tile(*dialog, "delivery_rate"), "%75");
    EXPECT_EQ(tile(*dialog, "read_rate"), "%50");
    EXPECT_EQ(tile(*dialog, "balance"), "41.50");
    EXPECT_EQ(tile(*dialog, "usage"), "4");  // the fake gives its days both ways: counted once
}

TEST_F(WaReportsTest, AFailedReportKeepsTheLocalFiguresAndTheBalanceComesFromItsOwnReply) {
    // Both report endpoints answer 503. The figures and usage stay local, yet the balance still
    // shows from its own request.
    gateway->script("GET", "/reports/summary", fakes::CannedReply{503, R"({"ok": false, "error": {"code": "busy"}})"});
    gateway->script("GET", "/credit/usage", fakes::CannedReply{503, R"({"ok": false, "error": {"code": "busy"}})"});
    campaign({"sent", "failed"});
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    auto dialog = open(*page);
    EXPECT_EQ(dialog->source_label->text(), "Kaynak: yerel geçmiş");
    EXPECT_EQ(tile(*dialog, "sent"), "1");
    EXPECT_EQ(tile(*dialog, "failed"), "1");
    EXPECT_EQ(tile(*dialog, "usage"), "0");
    EXPECT_EQ(tile(*dialog, "balance"), "250");
}

TEST_F(WaReportsTest, UsageTotalsTheDailyMapOrElseTheFirstNumericFieldOfEachListEntry) {
    struct Case {
        const char* body;
        double total;
    };
    // The daily map sums 2 and the string "1.5" to 3.5 and skips "abc". The other cases cover list
    // entries with mixed fields and a bare number, a data list, both forms naming the same day
    // counted once, and a top-level array that yields 0.
    const std::vector<Case> cases = {
        {R"({"daily_usage": {"2030-06-01": 2, "2030-06-02": "1.5", "x": "abc"}})", 3.5},
        {R"({"usage": [{"date": "a", "credits": 3}, {"used": "9", "amount": 4}, {"count": 5, "total": 100}, 7]})", 12},
        {R"({"data": [{"total": 6}]})", 6},
        // The same days both ways: counted once.
        {R"({"daily_usage": {"2030-06-01": 2}, "usage": [{"date": "2030-06-01", "credits": 2}]})", 2},
        {R"([1, 2])", 0},
    };
    // The body is in the failure message so the failing case is identified.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(reports::usage_total(Json::parse(c.body)), c.total) << c.body;
}

// ---- list and recipients ----

TEST_F(WaReportsTest, TheListShowsTheNewestCampaignsWithTheirCountsAndTheRecipientTableFollowsTheFilter) {
    const std::int64_t seeded = fixture::seed_campaign(1195);  // 1204 rows
    // credits_used 1234.5 is shown as "1,234.50" in the last column.
    store::update_campaign(seeded, {{"template_name", "welcome"}, {"credits_used", 1234.5}});
    // A freeform test campaign, expected as row 0 and shown with a [TEST] prefix and the freeform
    // label.
    const std::int64_t text_test = campaign({"sent"}, {{"mode", "freeform"}, {"is_test", 1}, {"name", "Deneme"}});
    auto page = make_page();
    auto dialog = open(*page);
    ASSERT_EQ(dialog->camp_table->rowCount(), 2);
    EXPECT_EQ(cell(dialog->camp_table, 0, 0), QString::number(text_test));
    EXPECT_EQ(cell(dialog->camp_table, 0, 1), "[TEST] Deneme");
    EXPECT_EQ(cell(dialog->camp_table, 0, 2), "Serbest metin");
    const std::string made = (*store::get_campaign(seeded))["created_at"];
    // Every column of the seeded row, from id to credits. The created time is formatted against
    // the fixture clock's local now.
    const QStringList want{QString::number(seeded), "Kış Kampanyası", "welcome",
                           QString::fromStdString(fmt_time(made, whatsapp_api::engine::local_now(clock))), "Duraklatıldı",
                           "1204", "3", "2", "1", "1", "1", "1,234.50"};
    for (int col = 0; col < want.size(); ++col) EXPECT_EQ(cell(dialog->camp_table, 1, col), want[col]) << col;

    select(*dialog, seeded);
    EXPECT_EQ(dialog->detail_table->rowCount(), 1000);  // the export holds all of them; the table the first 1000
    // Numbers show in grouped form.
    EXPECT_EQ(cell(dialog->detail_table, 0, 0), "+90 532 200 00 01");
    // Statuses and error codes show as texts.
    EXPECT_EQ(cell(dialog->detail_table, 0, 2), "Kuyrukta");
    EXPECT_EQ(cell(dialog->detail_table, 5, 3), "Alıcı WhatsApp'ta kayıtlı değil");
    EXPECT_EQ(cell(dialog->detail_table, 7, 2), "Atlandı: Çıkış yapmış");
    EXPECT_EQ(cell(dialog->detail_table, 8, 3), "Sunucu meşgul");
    EXPECT_EQ(cell(dialog->detail_table, 4, 7), "03.03 10:09");

    // The queued filter still fills the table to its 1000-row limit.
    dialog->filter->setCurrentIndex(dialog->filter->findData("queued"));
    EXPECT_EQ(dialog->detail_table->rowCount(), 1000);
    dialog->filter->setCurrentIndex(dialog->filter->findData("read"));
    // Only one read row exists, the fifth recipient.
    ASSERT_EQ(dialog->detail_table->rowCount(), 1);
    EXPECT_EQ(cell(dialog->detail_table, 0, 1), "Firma 5");
    dialog->filter->setCurrentIndex(dialog->filter->findData("retry"));
    EXPECT_EQ(cell(dialog->detail_table, 0, 2), "Tekrar denenecek");
}

TEST_F(WaReportsTest, BothOpenersShowTheDialogAndOpenInPanelShowsTheCampaignInTheTab) {
    const std::int64_t cid = campaign({"sent", "failed"});
    std::vector<QString> titles;
    // Bare deps with no key: only a table source and an hour between credit refreshes.
    WhatsAppPageDeps deps;
    deps.table = [] { return &dialog_library().table(); };
    deps.timing.credit_ms = 3600000;
    // For the reports dialog, the driver waits for loading and calls open_in_panel, then returns
    // the dialog's own result. Any other modal returns 0.
    deps.modal_driver = [&](Modal& dialog) {
        titles.push_back(dialog.windowTitle());
        auto* reports = dynamic_cast<ReportsModal*>(&dialog);
        if (!reports) return 0;
        EXPECT_TRUE(wait_until([&] { return !reports->loading(); }));
        reports->open_in_panel();
        return reports->result();
    };
    WhatsAppPage page(nullptr, deps);
    // The first opener is the reports button. It puts the campaign into the tab.
    page.reports_btn->click();
    EXPECT_EQ(page.view_cid, cid);
    page.show_preview();
    // Queued on the event loop so it runs once open_menu has shown the menu. The action is found
    // by its text, where the doubled ampersand shows one "&".
    QTimer::singleShot(0, page.tools_menu, [&] {
        ui_kit::KitMenu* menu = page.tools_menu->current_menu();
        ASSERT_NE(menu, nullptr);
        menu->hide();
        for (QAction* action : menu->actions())
            if (action->text() == "Raporlar && Kampanyalar") action->trigger();  // its "&" shown, no mnemonic
    });
    page.tools_menu->open_menu();
    // Runs pending events so the triggered action's dialog is driven before the checks.
    test::drain_events();
    // Both openers showed the same dialog title.
    EXPECT_EQ(titles, (std::vector<QString>{"Raporlar & Kampanyalar", "Raporlar & Kampanyalar"}));
    EXPECT_EQ(page.view_cid, cid);
}

// ---- retry ----

TEST_F(WaReportsTest, ARetryIsRefusedWithoutARetryableRowOrUnderAnotherKeyKindAndMakesNothing) {
    // Each case seeds a campaign, opens the dialog with a key kind, asks for a retry and expects
    // exactly one refusal text.
    struct Case {
        const char* name;
        const char* key;
        std::function<std::int64_t()> seed;
        const char* text;
    };
    // Shared refusal text for every case where no row can be retried.
    const char* none = "Yeniden denenebilecek başarısız alıcı yok (kalıcı hatalar hariç tutulur).";
    const std::vector<Case> cases = {
        {"permanent failures only", fakes::GATEWAY_LIVE_KEY,
         [] {
             // An invalid_recipient, a meta_send_failed carrying meta code 131026, and a
             // window_closed without a wamid are all refused. The sent row is not a failure at
             // all.
             const std::int64_t cid = campaign({"failed", "failed", "failed", "sent"});
             const auto list = rows(cid);
             store::update_recipient(list[0]["id"].get<std::int64_t>(), {{"error_code", "invalid_recipient"}, {"wamid", "w1"}});
             store::update_recipient(list[1]["id"].get<std::int64_t>(),
                                     {{"error_code", "meta_send_failed"}, {"meta_code", 131026}, {"wamid", "w2"}});
             store::update_recipient(list[2]["id"].get<std::int64_t>(), {{"error_code", "window_closed"}});
             return cid;
         },
         none},
        {"unknown outcome", fakes::GATEWAY_LIVE_KEY,
         [] {
             const std::int64_t cid = campaign({"failed"});
             // http_503 with a wamid leaves the outcome unknown, so this row is not retried
             // either.
             set_rows(cid, {{"error_code", "http_503"}, {"wamid", "w1"}});
             return cid;
         },
         none},
        {"already cloned", fakes::GATEWAY_LIVE_KEY,
         [] {
             const std::int64_t cid = retryable(2);
             // Cloning first marks the rows, so a second retry finds none.
             whatsapp_api::engine::clone_failed(cid);
             return cid;
         },
         none},
        {"test campaign, live key", fakes::GATEWAY_LIVE_KEY, [] { return retryable(2, {{"is_test", 1}}); },
         "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu."},
        {"live campaign, test key", fakes::GATEWAY_TEST_KEY, [] { return retryable(2); },
         "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu."},
        {"no client", nullptr, [] { return retryable(2); }, "Önce API anahtarınızı girin."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears any key an earlier case stored, so the no-client case really has no key.
        store::set_api_key("");
        const std::int64_t cid = c.seed();
        const std::size_t before = campaign_count();
        auto page = make_page(c.key);
        auto dialog = open(*page);
        select(*dialog, cid);
        boxes.clear();
        // Exactly one refusal box, no new campaign and no pre-flight opened.
        dialog->retry_failed();
        EXPECT_EQ(texts(), QStringList{c.text});
        EXPECT_EQ(campaign_count(), before);
        EXPECT_TRUE(preflight_names.empty());
        // The dialog goes before the page it was built on.
        dialog.reset();
        page.reset();
    }
}

TEST_F(WaReportsTest, ACancelledPreflightOrAFailedStartLeavesNoCloneAndTheRowsOfferable) {
    for (const Preflight p : {Preflight::cancel, Preflight::start}) {
        preflight = p;
        preflight_names.clear();
        const std::int64_t cid = retryable(3, {{"name", "Mart"}});
        const std::size_t before = campaign_count();
        auto page = make_page(fakes::GATEWAY_LIVE_KEY);
        auto dialog = open(*page);
        select(*dialog, cid);
        bool asked = false;
        // A start that fails: the clone must go again.
        dialog->start_now = [&](std::int64_t clone) {
            asked = true;
            EXPECT_TRUE(store::get_campaign(clone));
            return false;
        };
        dialog->retry_failed();
        // The pre-flight opens with the name "Mart (retry #<source id>)".
        EXPECT_EQ(preflight_names, std::vector<std::string>{"Mart (retry #" + std::to_string(cid) + ")"});
        // start_now is asked only when the pre-flight was accepted.
        EXPECT_EQ(asked, p == Preflight::start);
        // Either way the clone that existed during the pre-flight is removed, so the count returns
        // to its earlier value and the source rows lose cloned_to.
        EXPECT_EQ(campaign_count(), before);
        EXPECT_TRUE(offerable(cid));
        for (const Json& row : rows(cid)) EXPECT_TRUE(row["cloned_to"].is_null());
        EXPECT_EQ(dialog->result(), 0);  // still open
    }
}

TEST_F(WaReportsTest, AStartedRetryKeepsItsCloneNamedAsChosenAndClosesTheDialog) {
    preflight = Preflight::start;
    const std::int64_t cid = retryable(2, {{"name", "Mart"}, {"template_name", "welcome"}});
    const std::int64_t other = campaign({"failed"});  // a permanent failure stays behind
    // invalid_phone makes the other campaign's row permanent, so it must not join the clone.
    set_rows(other, {{"error_code", "invalid_phone"}});
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    auto dialog = open(*page);
    select(*dialog, cid);
    std::optional<std::int64_t> started;
    dialog->start_now = [&](std::int64_t clone) {
        started = clone;
        return true;
    };
    dialog->retry_failed();
    ASSERT_TRUE(started);
    const Json clone = *store::get_campaign(*started);
    // The clone keeps the chosen name and the source's template.
    EXPECT_EQ(clone["name"], "Mart (retry #" + std::to_string(cid) + ")");
    EXPECT_EQ(clone["template_name"], "welcome");
    // Both retryable rows are queued on the clone, and each source row now points to it.
    EXPECT_EQ(store::campaign_counts(*started)["queued"], 2);
    for (const Json& row : rows(cid)) EXPECT_EQ(row["cloned_to"], *started);
    // A started retry accepts and so closes the reports dialog.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(WaReportsTest, TheRetryPreflightDescribesTheCloneNotThePage) {
    const std::int64_t cid = retryable(3, {{"name", "Mart"},
                                           {"phone_number_ids", {"77"}},
                                           {"source_name", "Liste A"},
                                           {"template_name", "welcome"},
                                           {"template_language", "tr"}});
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    auto dialog = open(*page);
    select(*dialog, cid);
    dialog->retry_failed();
    // Reads the summary grid of the last driven pre-flight.
    auto row = [&](const char* label) {
        for (const auto& [l, v] : preflight_summary)
            if (l == QString::fromUtf8(label)) return v;
        return QString();
    };
    // The clone's number id 77 is shown as it is, never the page's 1001.
    EXPECT_EQ(row("Numara"), "77") << row("Numara").toStdString();
    EXPECT_FALSE(row("Numara").contains("1001")) << row("Numara").toStdString();
    EXPECT_TRUE(row("Kişiler").startsWith("Liste A")) << row("Kişiler").toStdString();
    // The retry summary writes a template as "şablon welcome/tr". template_what gives freeform its
    // own text.
    EXPECT_EQ(row("Şablon"), "şablon welcome/tr");
    EXPECT_EQ(reports::template_what({{"mode", "freeform"}}), "serbest metin (24 saat penceresi)");
}

// ---- resume ----

TEST_F(WaReportsTest, ResumeRefusesWhatCannotBeResumedAndClosesForTheRest) {
    struct Case {
        const char* name;
        const char* key;
        std::vector<std::string> statuses;
        Json fields;
        const char* text;  // nullptr: the dialog closes
    };
    const std::vector<Case> cases = {
        {"completed, nothing left", fakes::GATEWAY_LIVE_KEY, {"sent", "failed"}, {{"status", "completed"}},
         "Bu kampanya tamamlanmış."},
        {"no client", nullptr, {"queued"}, Json::object(), "Önce API anahtarınızı girin."},
        {"test campaign, live key", fakes::GATEWAY_LIVE_KEY, {"queued"}, {{"is_test", 1}},
         "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu."},
        {"completed with a retry row", fakes::GATEWAY_LIVE_KEY, {"sent", "retry"}, {{"status", "completed"}}, nullptr},
        {"paused", fakes::GATEWAY_TEST_KEY, {"queued"}, {{"is_test", 1}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::set_api_key("");
        const std::int64_t cid = campaign(c.statuses, c.fields);
        auto page = make_page(c.key);
        auto dialog = open(*page);
        select(*dialog, cid);
        boxes.clear();
        dialog->resume();
        // A refusal shows one box and leaves the dialog open (result 0). Otherwise the dialog
        // closes accepted.
        if (c.text) {
            EXPECT_EQ(texts(), QStringList{c.text});
            EXPECT_EQ(dialog->result(), 0);
        } else {
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
        }
        dialog.reset();
        page.reset();
    }
}

TEST_F(WaReportsTest, AnActionWithoutASelectionAsksForOne) {
    auto page = make_page();
    auto dialog = open(*page);
    ASSERT_EQ(dialog->camp_table->rowCount(), 0);
    // Pointers to member functions, each called on the empty list. Every one gives the same
    // prompt.
    for (auto action : {&ReportsModal::open_in_panel, &ReportsModal::resume, &ReportsModal::retry_failed,
                        &ReportsModal::export_, &ReportsModal::delete_}) {
        boxes.clear();
        ((*dialog).*action)();
        EXPECT_EQ(texts(), QStringList{"Önce listeden bir kampanya seçin."});
    }
}

// ---- status sync ----

TEST_F(WaReportsTest, StatusSyncMovesTheRowsReloadsTheListAndReportsTheCount) {
    // Started more than a week ago: the page's own poller leaves it alone.
    const std::int64_t cid = campaign({"sent", "sent"}, {{"phone_number_ids", {"1001"}}, {"started_at", "2001-01-01 10:00:00"}});
    const auto list = rows(cid);
    // A wamid and a sent_at on each row let the sync match the gateway's messages.
    store::update_recipient(list[0]["id"].get<std::int64_t>(), {{"wamid", "wamid.S1"}, {"sent_at", "2030-06-03 11:00:00"}});
    store::update_recipient(list[1]["id"].get<std::int64_t>(), {{"wamid", "wamid.S2"}, {"sent_at", "2030-06-03 11:00:00"}});
    // The gateway reports S1 as read and S2 as delivered.
    gateway->edit_state([&](Json& s) {
        for (const auto& [wamid, status] : {std::pair{"wamid.S1", "read"}, std::pair{"wamid.S2", "delivered"}})
            s["messages"].push_back({{"wamid", wamid},
                                     {"phone_number_id", "1001"},
                                     {"direction", "outbound"},
                                     {"to", list[0]["phone_e164"]},
                                     {"status", status},
                                     {"credits", 1.0},
                                     {"created_at", "2030-06-04T10:00:00Z"}});
    });
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    auto dialog = open(*page);
    select(*dialog, cid);
    // Column 8 reads 0 before the sync. The sync finishes asynchronously, so the test waits for
    // column 8 to read 1 and then finds 2 in column 7.
    ASSERT_EQ(cell(dialog->camp_table, 0, 8), "0");
    dialog->sync();
    ASSERT_TRUE(wait_until([&] { return cell(dialog->camp_table, 0, 8) == "1"; }));
    EXPECT_EQ(cell(dialog->camp_table, 0, 7), "2");
    EXPECT_EQ(cell(dialog->detail_table, 0, 2), "Okundu");
    EXPECT_EQ(cell(dialog->detail_table, 1, 2), "Teslim edildi");
    // The reloaded list keeps the selected campaign selected.
    EXPECT_EQ(cell(dialog->camp_table, dialog->camp_table->currentRow(), 0), QString::number(cid));
}

// ---- delete ----

TEST_F(WaReportsTest, DeletingARetryCampaignKeepsTheMarksOnItsSourceRows) {
    const std::int64_t cid = retryable(2);
    const std::int64_t clone = *whatsapp_api::engine::clone_failed(cid);
    auto page = make_page(fakes::GATEWAY_LIVE_KEY);
    // The tab shows the clone, so deleting it must return the tab to the preview.
    page->show_campaign(clone);
    auto dialog = open(*page);
    select(*dialog, clone);
    dialog->delete_();
    EXPECT_FALSE(store::get_campaign(clone));
    // The source rows keep cloned_to pointing at the deleted id, so they stay out of a later
    // retry.
    for (const Json& row : rows(cid)) EXPECT_EQ(row["cloned_to"], clone);
    EXPECT_FALSE(offerable(cid));
    EXPECT_FALSE(page->view_cid);  // the tab went back to the preview
    // The list reloads to hold only the source campaign.
    ASSERT_TRUE(wait_until([&] { return dialog->camp_table->rowCount() == 1; }));
}

TEST_F(WaReportsTest, DeleteRefusesACampaignSendingElsewhereAndKeepsOneTheUserDidNotConfirm) {
    const std::int64_t held = campaign({"queued"}, {{"status", "running"}});
    const std::int64_t kept = campaign({"queued"});
    auto page = make_page();
    auto dialog = open(*page);
    {
        // Another copy of the program sends it: its run holds the campaign's lock.
        const platform::NamedMutex lock("wa-campaign-" + store::get_campaign(held)->at("uuid").get<std::string>());
        // owns() confirms this test took the lock, so delete_ meets it as held. The lock is
        // released at the end of the block.
        ASSERT_TRUE(lock.owns());
        select(*dialog, held);
        dialog->delete_();
        EXPECT_EQ(texts(), QStringList{"Gönderim devam eden kampanya silinemez."});
        EXPECT_TRUE(store::get_campaign(held));
    }
    // box_answer false answers the confirmation with no, so the campaign is kept and only the
    // question is shown.
    box_answer = false;
    boxes.clear();
    select(*dialog, kept);
    dialog->delete_();
    EXPECT_EQ(texts(), QStringList{"Kampanyanın yerel geçmişi silinsin mi? (Gönderilmiş mesajlar etkilenmez.)"});
    EXPECT_TRUE(store::get_campaign(kept));
}

}  // namespace
}  // namespace qv::whatsapp_page
