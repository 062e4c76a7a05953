// wa_page_shots <out_dir>: on a display (Xvfb), shows the WhatsApp tab against the loopback gateway fake
// (TLS under a test authority) and writes light and dark pictures: without a key; with a test key and a
// 450-row imported list in the preview with its chips; a campaign whose rows cover every status; and the
// preview in a narrow window; the send settings dialog as it opens, and with a manual gap out of range
// (the error line) and the protections open; the gateway settings after a successful test with the
// webhooks listed; the template dialog on an IMAGE template whose stored picture comes from a loopback HTTPS
// server, on a template with a text header, and in free-text mode; the tab mid-send and the resume offer;
// the reports dialog with campaigns in every state.
// LOCALAPPDATA should point at a scratch folder: the tool seeds a list, a campaign and a key there.
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <functional>

#include "app/db_manager/db_manager.h"
#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/pages/whatsapp_page/api_settings.h"
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/resume_dialog.h"
#include "app_qt/pages/whatsapp_page/send_settings.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "tests/windows/wa_page_shots/send_dialog_shots.h"
#include "tests/windows/wa_page_shots/template_shots.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/shots.h"

namespace {

using namespace qv;

// Every pause in this tool goes through here, so the 400 ms default and the second argument of 20
// given to the shared helper apply to each settle below.
void settle(int ms = 400) { qv::walk::settle(ms, 20); }

// Waits up to a minute by default for the condition, passing the same 20 to the shared helper as
// settle does.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) {
    return qv::walk::wait_for(done, bound_ms, 20);
}

// Exit code for the whole run: each failed shot or check ORs in 1, so one failure makes main
// return non-zero while the remaining pictures are still taken.
int rc = 0;

// The 300 goes to the shared light-and-dark helper with the widget. A false result is only
// recorded in rc and never stops the run.
void shoot(QWidget* w, const QString& dir, const QString& name) {
    if (!qv::walk::shoot_light_dark(w, dir, name, 300)) rc |= 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing out_dir returns 2, a code kept apart from the 1 that failed checks give.
    if (argc < 2) {
        std::fprintf(stderr, "usage: wa_page_shots <out_dir>\n");
        return 2;
    }
    QApplication app(argc, argv);
    qv::walk::init_pages();
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    fakes::TestAuthority authority;
    fakes::FakeGateway::Options options;
    const fakes::CertificatePair cert = authority.issue("IP:127.0.0.1,DNS:localhost");
    options.tls = std::pair{cert.cert_pem, cert.key_pem};
    fakes::FakeGateway gateway(options);
    const std::string ca_file = QDir(out).filePath("gateway_ca.pem").toStdString();
    std::ofstream(ca_file) << authority.ca_pem();
    // Points the stored gateway host at the fake's port before any page is built, so every page
    // made below talks to the loopback fake.
    db_manager::set_setting("gateway_host", "127.0.0.1:" + std::to_string(gateway.port()));
    // The library is static, so the capture-less lambdas below can refer to it and it outlives
    // every page and dialog that keeps those lambdas.
    static const client::Library library{QV_CLIENT_FILE};
    whatsapp_page::WhatsAppPageDeps deps;
    deps.make_gateway = whatsapp_page::gateway_maker([] { return &library.table(); }, ca_file);
    deps.table = [] { return &library.table(); };
    deps.timing.resume_ms = -1;  // the resume offer is shot on its own below
    deps.media_ca_file = ca_file;
    // The CA file and the loopback permission apply to media fetches too, so the template picture
    // can come from a loopback HTTPS server signed by the same test authority.
    deps.media_allow_loopback = true;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Zero margins make the window's shots show only the page.
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1400, 860);
    window.show();

    {
        // This first page is built before any key is stored, so it shows the no-key state. It is
        // shut down before it is deleted, and it is gone before the key is set, so the next page
        // starts fresh.
        auto* page = new whatsapp_page::WhatsAppPage(&window, deps);
        layout->addWidget(page);
        settle(600);
        shoot(&window, out, "wa_no_key");
        page->shutdown();
        delete page;
    }

    // The key, the 450-row list and the selection naming that list are all stored before the
    // second page is constructed. The readiness wait below expects exactly those 450 prepared
    // rows.
    whatsapp_api::store::set_api_key(fakes::GATEWAY_TEST_KEY);
    const std::int64_t list = whatsapp_page::fixture::seed_list(450);
    whatsapp_api::store::put_json(whatsapp_api::store::K_SELECTION,
                                  Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Müşteriler"}}}});
    auto* page = new whatsapp_page::WhatsAppPage(&window, deps);
    layout->addWidget(page);
    // Both the full preview and a connection state of "ok" must hold. A timeout prints FAIL and
    // sets rc, but the walk goes on.
    const bool ready = wait_for([&] { return page->prepared.size() == 450 && page->conn_state == "ok"; });
    std::printf("%s preview of 450 rows with a connected test key\n", ready ? "ok  " : "FAIL");
    rc |= !ready;
    page->sec_summary->set_expanded(true, false);
    settle(400);
    shoot(&window, out, "wa_test_key_preview");

    // This seeded campaign id is reused later: it becomes the quota-paused entry of the resume
    // offer and the row selected in the reports dialog.
    const std::int64_t cid = whatsapp_page::fixture::seed_campaign();
    page->show_campaign(cid);
    settle(300);
    shoot(&window, out, "wa_campaign");

    {
        // Numbers skipped as invalid show as typed beside a valid one.
        const std::int64_t invalid = whatsapp_api::store::create_campaign(
            {{"name", "Geçersiz numaralar"}, {"status", "completed"}},
            {Json{{"phone_e164", "12345"}, {"display_name", "Kısa numara"}, {"status", "skipped"},
                  {"skip_reason", "invalid"}},
             Json{{"phone_e164", "905321234567"}, {"display_name", "Kafe Ada"}, {"status", "queued"}},
             Json{{"phone_e164", "0212 yok"}, {"display_name", "Numarasız"}, {"status", "skipped"},
                  {"skip_reason", "invalid"}}});
        // The three rows mix two invalid numbers with one valid queued number, so the view shows
        // the invalid ones as typed beside a normal row.
        page->show_campaign(invalid);
        settle(300);
        shoot(&window, out, "wa_campaign_invalid_numbers");
    }

    // The "Araçlar" menu as it opens: its items read as written ("Raporlar & Kampanyalar").
    QTimer::singleShot(200, page->tools_menu, [&] {
        if (QMenu* menu = page->tools_menu->current_menu()) {
            shoot(menu, out, "wa_tools_menu");
            menu->hide();
        } else {
            std::printf("FAIL the tools menu did not open\n");
            rc |= 1;
        }
    });
    page->tools_menu->open_menu();

    // Switches the page back from the campaign view to the preview before the data-set dialog and
    // the narrow shot.
    page->show_preview();
    {
        // The data-set dialog: the earlier imports with the preparation's chips, then a file mapped.
        const QString csv = QDir(out).filePath("Yeni Müşteriler.csv");
        // A header row and two data rows with Turkish text. The second business has an empty
        // website column.
        std::ofstream(csv.toStdString()) << "Firma,Telefon,Adres,Web Sitesi,Puan\n"
                                            "Kafe Ada,0532 111 22 33,Kadıköy,ada.example,4.5\n"
                                            "Fırın Baran,0533 444 55 66,Beşiktaş,,4.1\n";
        // The hook answers every chooser request with the CSV, so pick() maps it without a file
        // dialog. The previous hook is kept and restored at the end of the block.
        const ui_kit::ChooserHook previous =
            ui_kit::set_chooser_hook([&](const ui_kit::ChooserRequest&) { return std::optional<QString>(csv); });
        auto* dialog = new whatsapp_page::DatasetModal(*page);
        dialog->show();
        const bool lists = wait_for([&] { return !dialog->loading(); });
        std::printf("%s data-set dialog lists\n", lists ? "ok  " : "FAIL");
        rc |= !lists;
        settle(300);
        shoot(dialog, out, "wa_dataset_imports");
        dialog->seg("file");
        dialog->pick();
        settle(300);
        shoot(dialog, out, "wa_dataset_file");
        ui_kit::set_chooser_hook(previous);
        // The dialog is deleted before the CSV is removed, so nothing still holds the file when it
        // goes.
        delete dialog;
        QFile::remove(csv);
    }
    window.resize(980, 760);
    settle(600);
    shoot(&window, out, "wa_narrow");

    // Restores a wide window after the narrow shot, so the dialogs that follow open over the full
    // layout.
    window.resize(1400, 900);
    settle(300);
    {
        whatsapp_page::SendSettingsModal dialog(*page);
        dialog.show();
        settle(500);
        shoot(&dialog, out, "wa_send_settings");
        dialog.pick_speed("manuel");
        // A minimum of 61 combined with the unit whose data is "dk" is the out-of-range manual
        // gap. The protections section is expanded for the same shot.
        dialog.min_spin->setValue(61);
        dialog.unit_combo->setCurrentIndex(dialog.unit_combo->findData("dk"));
        dialog.protections->set_expanded(true, false);
        settle(300);
        shoot(&dialog, out, "wa_send_settings_manual");
        // Scrolls every scroll area to its bottom, so the next shot shows the lower part of the
        // dialog.
        for (QScrollArea* area : dialog.findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle(300);
        shoot(&dialog, out, "wa_send_settings_protections");
    }
    {
        // The gateway settings after a successful test with a typed live key, the webhooks listed.
        gateway.edit_state([](Json& state) {
            state["webhooks"].push_back({{"id", 18}, {"url", "https://crm.example.com/wa-in"}});
        });
        whatsapp_page::ApiSettingsModal dialog(*page);
        dialog.show();
        // The live key is typed into the field rather than stored, so the test uses what the
        // dialog holds.
        dialog.key_edit->setText(fakes::GATEWAY_LIVE_KEY);
        dialog.test();
        dialog.list_webhooks();
        // The shot waits for three things: the test to finish, both webhooks to be listed, and a
        // test result to be recorded.
        const bool tested = wait_for([&] {
            return !dialog.testing() && dialog.webhook_table->rowCount() == 2 && dialog.tested().has_value();
        });
        std::printf("%s gateway settings tested and webhooks listed\n", tested ? "ok  " : "FAIL");
        rc |= !tested;
        settle(300);
        shoot(&dialog, out, "wa_api_settings_tested");
        for (QScrollArea* area : dialog.findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        settle(300);
        shoot(&dialog, out, "wa_api_settings_webhooks");
    }
    // The template shots return a code that is ORed in, while the send dialogs return success,
    // hence the negation.
    rc |= wa_shots::shoot_template_dialog(*page, gateway, authority, out, shoot);
    rc |= !wa_shots::shoot_send_dialogs(*page, gateway, [&](QWidget* w, const QString& name) { shoot(w, out, name); },
                                        [](const std::function<bool()>& done) { return wait_for(done); });
    {
        // The tab mid-send: some rows out, the next one held in the gateway, live counters and state text.
        namespace store = whatsapp_api::store;
        // Starts from the pacing defaults and overrides the window, weekends, speed, both guards
        // and _ceiling before storing the result as the campaign's schedule_json.
        Json cs = whatsapp_api::pacing::defaults();
        cs["window_start"] = "00:00";
        cs["window_end"] = "00:00";
        cs["send_weekends"] = true;
        cs["speed"] = "en_hizli";
        cs["dup_guard"] = false;
        cs["overlap_guard"] = false;
        cs["_ceiling"] = 100;
        std::vector<Json> entries;
        // Builds 40 entries with phones 905323000001 through 905323000040, each with the contact's
        // firma as display name and as the single body parameter.
        for (int n = 1; n <= 40; ++n) {
            const Json c = whatsapp_page::fixture::contact(n);
            entries.push_back(Json{{"phone_e164", "90532" + std::to_string(3000000 + n)},
                                   {"display_name", c["firma"]},
                                   {"extra", c},
                                   {"phone_number_id", "1001"},
                                   {"params", {{"body", {c["firma"]}}}}});
        }
        const std::int64_t sending = store::create_campaign(
            Json{{"name", "Bahar Kampanyası"}, {"mode", "template"}, {"template_name", "welcome"},
                 {"template_language", "tr"},
                 {"template_json", {{"name", "welcome"}, {"language", "tr"},
                                    {"components", {{{"type", "BODY"}, {"text", "Merhaba {{1}}"}}}}}},
                 {"phone_number_ids", {"1001"}}, {"schedule_json", cs}, {"is_test", 1}, {"status", "paused"}},
            entries);
        // If start_now fails, the && skips the wait. Holding POST /messages only after at least 6
        // rows are sent, and then waiting until one request is parked, leaves one message in
        // flight for the shot.
        const bool started = page->start_now(sending);
        const bool some = started && wait_for([&] { return store::campaign_counts(sending)["sent_total"] >= 6; });
        gateway.hold("POST", "/messages");
        gateway.wait_until_held(1);
        settle(500);
        std::printf("%s mid-send with rows out and one held\n", some ? "ok  " : "FAIL");
        rc |= !some;
        shoot(&window, out, "wa_sending");
        // The stop comes before the held request is released, so that request completes after the
        // stop. The wait then confirms the engine has stopped running.
        page->do_stop();
        gateway.release();
        const bool paused = wait_for([&] { return !page->engine_running(); });
        std::printf("%s stopped\n", paused ? "ok  " : "FAIL");
        rc |= !paused;
        settle(300);
        shoot(&window, out, "wa_stopped");

        // The resume offer: one left by a closed program, one paused by the daily quota.
        store::update_campaign(cid, {{"status", "paused"}, {"pause_reason", "quota"}, {"template_name", "welcome"}});
        // The sending campaign is marked as left by a closed program, beside cid's quota pause
        // just above.
        store::update_campaign(sending, {{"pause_reason", "app_closed"}});
        std::vector<Json> camps;
        for (const std::int64_t id : {sending, cid}) {
            // Each campaign record gets its current counts attached before both records go to the
            // resume dialog.
            Json camp = *store::get_campaign(id);
            camp["counts"] = store::campaign_counts(id);
            camps.push_back(camp);
        }
        whatsapp_page::ResumeModal dialog(*page, camps);
        dialog.show();
        settle(500);
        shoot(&dialog, out, "wa_resume");
    }
    {
        // The reports dialog: campaigns in every state beside the seeded one, the gateway's figures.
        namespace store = whatsapp_api::store;
        // Each row gets phone 905334000000 plus its index and the listed status. The name and
        // status given as arguments overwrite any in fields.
        auto make = [](const std::string& name, const std::string& status, Json fields,
                       const std::vector<std::string>& rows) {
            std::vector<Json> entries;
            for (std::size_t i = 0; i < rows.size(); ++i)
                entries.push_back({{"phone_e164", "90533" + std::to_string(4000000 + i)},
                                   {"display_name", "İşletme " + std::to_string(i + 1)},
                                   {"status", rows[i]}});
            fields["name"] = name;
            fields["status"] = status;
            return store::create_campaign(fields, entries);
        };
        make("Kasım indirimi", "completed", {{"template_name", "welcome"}, {"credits_used", 412}},
             {"read", "read", "delivered", "sent", "failed", "skipped"});
        make("Deneme", "aborted", {{"mode", "freeform"}, {"is_test", 1}}, {"sent", "failed"});
        make("Yeni ürünler", "running", {{"template_name", "promo"}, {"credits_used", 12.5}},
             {"sent", "queued", "queued", "retry"});
        // Adds 24 outbound messages whose statuses cycle through the six listed ones, with ten
        // distinct recipients. For example, i = 7 gives status "read" and recipient 905334000007.
        gateway.edit_state([](Json& s) {
            const char* statuses[] = {"read", "read", "delivered", "delivered", "sent", "failed"};
            for (int i = 0; i < 24; ++i)
                s["messages"].push_back({{"wamid", "wamid.SHOT" + std::to_string(i)},
                                         {"phone_number_id", "1001"},
                                         {"direction", "outbound"},
                                         {"to", "90533400000" + std::to_string(i % 10)},
                                         {"status", statuses[i % 6]},
                                         {"credits", 1.0},
                                         {"created_at", "2030-06-02T10:00:00+03:00"}});
        });
        whatsapp_page::ReportsModal dialog(*page);
        dialog.show();
        const bool loaded = wait_for([&] { return !dialog.loading(); });
        std::printf("%s reports dialog loaded\n", loaded ? "ok  " : "FAIL");
        rc |= !loaded;
        // Selects the table row whose first column, trimmed, equals the seeded campaign's id.
        for (int r = 0; r < dialog.camp_table->rowCount(); ++r)
            if (dialog.camp_table->item(r, 0)->text().trimmed() == QString::number(cid)) dialog.camp_table->selectRow(r);
        settle(300);
        shoot(&dialog, out, "wa_reports");
        // Switches the filter to the entry whose data is "failed" for the second reports shot.
        dialog.filter->setCurrentIndex(dialog.filter->findData("failed"));
        settle(300);
        shoot(&dialog, out, "wa_reports_failed");
    }
    // The page is shut down before it is deleted. The CA file written at the start is removed, and
    // rc carries every recorded failure out as the exit code.
    page->shutdown();
    delete page;
    std::remove(ca_file.c_str());
    return rc;
}
