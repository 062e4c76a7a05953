/*
 * Adds the multi-phone part of the legacy walk. wa_walk_options writes a scenario file into `dir`
 * and passes its path to the bridge through an environment variable. with_multi_phone_steps
 * appends a fixed chain of Steps whose lambdas share one heap State. The file named by
 * scanned_path gates each slot's login: codes_scanned removes it before a slot's connect button is
 * clicked and recreates it once that slot's code pop-up has been seen. The steps must run in the
 * listed order, because later ones read the dialog pointers and proxy ids that earlier ones store.
 */
#include "wa_walk.h"

#include <QApplication>
#include <QComboBox>

#include <filesystem>
#include <fstream>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/whatsapp_modals/advanced_send_modal.h"
#include "app_qt/legacy/whatsapp_modals/test_message_modal.h"
#include "legacy_input.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/top_level.h"

namespace qv::legacy_walk {

namespace {

namespace wa = qv::whatsapp_manager;
using legacy::AdvancedSendModal;
using legacy::TestMessageModal;
using walk::Step;
using walk::visible_top;
using walk::xdotool;

// Opens the slot's drop-down and picks the option `downs` below "Proxy yok" with the keyboard, once the list
// is open: keys sent before would move the closed box instead.
void choose_proxy(QComboBox* menu, int downs) {
    // The click opens the list, and act_when holds the key presses until Qt reports an active
    // popup widget.
    click(menu);
    walk::act_when([] { return QApplication::activePopupWidget() != nullptr; },
                   [downs] {
                       for (int i = 0; i < downs; ++i) xdotool({"key", "Down"});
                       // Return picks the highlighted entry and closes the list. The following
                       // step's check then waits for the choice to reach the stored slot row.
                       xdotool({"key", "Return"});
                   },
                   QStringLiteral("the proxy list opens"));
}

// Scans every stored phone slot for the row whose slot_index equals `index`; a row without
// slot_index reads as -1. Returns nullopt when no row matches or its proxy_id is missing or not an
// integer, so a check comparing with a stored id keeps waiting until the choice is saved.
std::optional<std::int64_t> slot_proxy(int index) {
    for (const Json& row : db_manager::get_phone_slots())
        if (row.value("slot_index", -1) == index && row.contains("proxy_id") && row["proxy_id"].is_number_integer())
            return row["proxy_id"].get<std::int64_t>();
    return std::nullopt;
}

// While this file is missing, a phone that shows its login code waits with its login: the walk takes it
// away before a slot connects and puts it back once it has seen the slot's code.
std::string scanned_path(const QString& dir) { return (dir + QStringLiteral("/wa_scanned")).toStdString(); }
// The file's content does not matter, only whether it exists. The error_code overload of remove
// does not throw, so removing a file that is already gone is a silent no-op.
void codes_scanned(const QString& dir, bool scanned) {
    if (scanned) {
        std::ofstream(scanned_path(dir)) << "scanned";
    } else {
        std::error_code none;
        std::filesystem::remove(scanned_path(dir), none);
    }
}

}  // namespace

// The gate file is created here, before any step runs, so the harness's single phone can link
// without waiting. The scenario values are written as given.
wa::WhatsAppManagerOptions wa_walk_options(const QString& dir) {
    const std::string scenario = (dir + QStringLiteral("/wa_scenario.json")).toStdString();
    std::ofstream(scenario) << Json{{"qr_bytes", 400}, {"connect_when_file", scanned_path(dir)}}.dump();
    codes_scanned(dir, true);
    wa::WhatsAppManagerOptions options;
    // Only extra_env is set; every other option keeps its default.
    options.extra_env = {{"QV_WA_SCENARIO", scenario}};
    return options;
}

// Each Step pairs a check with an action that runs once the check holds. Some steps also carry a
// lambda that returns text about the current values. `harness` is captured by reference, so it
// must outlive the returned steps.
std::vector<Step> with_multi_phone_steps(std::vector<Step> steps, legacy::HarnessWindow& harness, const QString& dir) {
    // Held by shared_ptr so every lambda copy sees the same values. `multi` and `tester` stay null
    // until their dialog-opening checks assign them.
    struct State {
        AdvancedSendModal* multi = nullptr;
        TestMessageModal* tester = nullptr;
        std::int64_t proxies[2] = {0, 0};
    };
    auto s = std::make_shared<State>();
    // Reads the status label of slot row `i` in the multi-phone dialog; it is valid only after the
    // "two slot rows" check has passed.
    auto status = [s](int i) { return s->multi->rows.at(static_cast<std::size_t>(i)).status->text(); };
    std::vector<Step> more{
        {"the proxies are stored and the single phone connects", [] { return true; },
         [s, &harness] {
             // The first check is always true, so this runs at once. "Hat 2" is created last,
             // which makes it the newest proxy and puts it first in the drop-downs.
             s->proxies[0] = db_manager::create_proxy("Hat 1", "socks5", "127.0.0.1", 1080);
             s->proxies[1] = db_manager::create_proxy("Hat 2", "socks5", "127.0.0.1", 1081);
             // The gate file still exists at this point, so the single phone links without pausing
             // at its code.
             harness.wa_manager()->connect();
         }},
        {"the single phone is connected", [&harness] { return harness.wa_manager()->state() == wa::WAState::CONNECTED; },
         [&harness] { click(harness.advanced_btn); }},
        {"the multi-phone dialog opens", [s] { return (s->multi = visible_top<AdvancedSendModal>()) != nullptr; },
         [s] {
             // `s->multi` was set as a side effect of this step's own check, which is why the
             // action can use it.
             type_into(s->multi->count_entry, "2");
             click(s->multi->create_btn);
         }},
        {"two slot rows", [s] { return s->multi->rows.size() == 2; },
         // Options list the newest proxy first: "Hat 2" one below "Proxy yok", "Hat 1" two below.
         [s] { choose_proxy(s->multi->rows[0].proxy_menu, 2); }},
        {"slot 1 takes Hat 1 at once", [s] { return slot_proxy(0) == s->proxies[0]; },
         [s] { choose_proxy(s->multi->rows[1].proxy_menu, 1); }},
        {"slot 2 takes Hat 2 at once", [s] { return slot_proxy(1) == s->proxies[1]; },
         [s, dir] {
             // Removing the gate first makes slot 1 stop at its login code, so the next check can
             // see the pop-up before the slot links.
             codes_scanned(dir, false);
             click(s->multi->rows[0].connect_btn);
         }},
        {"slot 1 shows its code; the single phone is logged out",
         [s, &harness] {
             // Besides the visible pop-up, the check requires the harness's single phone to have
             // left CONNECTED and its conn_state to read "disconnected".
             return s->multi->qr_popup(0) && s->multi->qr_popup(0)->isVisible() && harness.conn_state == "disconnected" &&
                    harness.wa_manager()->state() != wa::WAState::CONNECTED;
         },
         [dir] { codes_scanned(dir, true); }},
        {"slot 1 links through its pop-up",
         [s, status] { return status(0) == QString::fromUtf8("Bağlı") && !s->multi->qr_popup(0); },
         [s, dir] {
             // This runs only after slot 1 shows the linked status and its pop-up is gone; then
             // slot 2 is gated the same way.
             codes_scanned(dir, false);
             click(s->multi->rows[1].connect_btn);
         }},
        {"slot 2 shows its code", [s] { return s->multi->qr_popup(1) && s->multi->qr_popup(1)->isVisible(); },
         [dir] { codes_scanned(dir, true); }},
        {"slot 2 links through its pop-up",
         [s, status] { return status(1) == QString::fromUtf8("Bağlı") && !s->multi->qr_popup(1); },
         [s] { click(s->multi->round_robin_radio); }},
        {"round-robin is chosen", [s] { return s->multi->round_robin_radio->isChecked(); },
         [s] { click(s->multi->save_btn); }},
        {"the harness gets (manager, round_robin, [])",
         [&harness] {
             // Passes only once the dialog is closed, exactly one save has happened with strategy
             // "round_robin" and no counts, and the saved manager reports two connected phones.
             return visible_top<AdvancedSendModal>() == nullptr && harness.save_calls == 1 &&
                    harness.saved_strategy == "round_robin" && harness.saved_counts.empty() && harness.saved_manager &&
                    harness.saved_manager->get_connected_count() == 2;
         },
         [&harness] {
             // The editor's draft stands in for the message the message editor hands over.
             harness.wa_message = QString::fromUtf8("Merhaba {firma}");
             // The single phone was logged out when slot 1 showed its code, so it is connected
             // again before the test message.
             harness.wa_manager()->connect();
         },
         {},
         [&harness] { return harness.saved_strategy + " " + QString::number(harness.save_calls); }},
        {"the single phone is connected again",
         [&harness] { return harness.wa_manager()->state() == wa::WAState::CONNECTED; },
         [&harness] { click(harness.wa_test_btn); }},
        {"the test-message dialog opens", [s] { return (s->tester = visible_top<TestMessageModal>()) != nullptr; },
         [s] {
             // The next check waits for the result label to start with the success text.
             type_into(s->tester->phone_entry, "05321234567");
             click(s->tester->send_btn);
         }},
        {"the test message is sent",
         [s] { return s->tester->result_label->text().startsWith(QString::fromUtf8("✓ Başarılı")); },
         [s] { click(s->tester->close_btn); }, {}, [s] { return s->tester->result_label->text(); }},
        {"the test-message dialog closes", [] { return visible_top<TestMessageModal>() == nullptr; },
         [&harness] {
             // Ends the chain by tearing down the saved manager's phones; if no manager was saved,
             // nothing happens.
             if (harness.saved_manager) harness.saved_manager->destroy_all();
         }},
    };
    // Appends by move after the caller's steps, keeping their order.
    for (Step& step : more) steps.push_back(std::move(step));
    return steps;
}

}  // namespace qv::legacy_walk
