// The gateway settings dialog against the loopback gateway fake over TLS, with the client library loaded as
// the program loads it: the connection test and its permission rows, what saving stores (and refuses),
// removing the key, and the webhook list, ping and health.
#include "app_qt/pages/whatsapp_page/api_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/common/paths.h"
#include "app/common/protect.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/whatsapp_api/store/caches.h"
#include "app/whatsapp_api/store/settings.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/support/wait.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
namespace store = whatsapp_api::store;
using test::wait_until;

// A key of the right form that the fake does not know.
constexpr const char* REVOKED_KEY = "qvk_live_revoked0000";

// One cached number in the shape the page keeps, with waba_id 900, so tests can tell whether a
// save cleared the old account's number cache or left it as it was.
const Json OLD_NUMBERS = Json::parse(R"([{"phone_number_id": "9001", "display_phone_number": "+90 555 999 0001",
    "verified_name": "Eski Ltd", "status": "CONNECTED", "quality_rating": "YELLOW", "waba_id": 900}])");
// The old account's cache; its balance 5.0 is what the dialog shows as "Kredi: 5" before any
// connection test is run.
const Json OLD_ACCOUNT = {{"name", "Eski Hesap"}, {"plan", "basic"}, {"email", "eski@example.com"}, {"balance", 5.0}};

// Tests reach the loopback fake through gateway, read the message boxes the dialog raised from
// boxes, and set the answer to confirmation boxes through box_answer. The helpers below type and
// test a key, read the tables, and refuse single settings in the database.
class WaApiSettingsTest : public testing_support::GatewayPageTest {
protected:
    // Builds a page on the gateway dependencies. A test that passes a driver sees each modal the
    // page opens, as the first test does to count the settings dialogs. The default empty driver
    // serves tests that build the dialog themselves.
    std::unique_ptr<WhatsAppPage> make_page(ModalDriver driver = {}) {
        WhatsAppPageDeps deps = gateway_deps();
        deps.modal_driver = std::move(driver);
        // With a null parent, the page is owned only by the returned pointer.
        return std::make_unique<WhatsAppPage>(nullptr, deps);
    }

    // A stored test key with an old account's caches, selection and one cached template.
    static void seed_old_account() {
        // Stores the key through the store's own setter, so the raw stored value is the protected
        // form that later tests compare against to prove a refused save left it alone.
        store::set_api_key(fakes::GATEWAY_TEST_KEY);
        ASSERT_TRUE(store::put_json(store::K_NUMBERS_CACHE, OLD_NUMBERS));
        ASSERT_TRUE(store::put_json(store::K_ACCOUNT_CACHE, OLD_ACCOUNT));
        // Both the single selection and the selection list name 9001, the one cached number, so
        // the dialog opens with that row ticked.
        ASSERT_TRUE(store::put(store::K_PNID, "9001"));
        ASSERT_TRUE(store::put_json(store::K_PNIDS, Json::array({"9001"})));
        // One cached template lets a test tell a cleared template cache (empty) from a kept one
        // (size 1).
        store::save_templates({Json{{"id", 12}, {"name", "welcome"}, {"language", "tr"}, {"status", "APPROVED"}}});
    }

    // Puts the key in the field and starts the connection test. An empty key makes the dialog test
    // the stored key instead, which the empty-field test relies on.
    static void run_test(ApiSettingsModal& dialog, const std::string& key) {
        dialog.key_edit->setText(QString::fromStdString(key));
        dialog.test_btn->click();
        // The test runs without blocking, so the helper waits until the dialog stops testing
        // before any label or verdict is read.
        ASSERT_TRUE(wait_until([&] { return !dialog.testing(); }));
    }

    // Reads the check state of column 0 in row order, so {true, false} means only the first listed
    // number is ticked.
    static std::vector<bool> ticks(const ApiSettingsModal& dialog) {
        std::vector<bool> out;
        for (int r = 0; r < dialog.number_table->rowCount(); ++r)
            out.push_back(dialog.number_table->item(r, 0)->checkState() == Qt::Checked);
        return out;
    }

    // A missing item reads as an empty string and the text is trimmed, so comparisons do not
    // depend on padding in the cells.
    static QString cell(const QTableWidget* table, int row, int col) {
        const QTableWidgetItem* item = table->item(row, col);
        return item ? item->text().trimmed() : QString();
    }

    // Counts the fake's recorded requests by method and path. The fake records paths under "/wa",
    // so callers pass only the rest; "/messages" matches "/wa/messages".
    std::size_t requests_to(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const fakes::GatewayRequest& r : gateway->requests())
            if (r.method == method && r.path == "/wa" + path) ++n;
        return n;
    }

    // Drops both triggers that refuse_setting creates; IF EXISTS lets it run when none were made.
    static void allow_settings() {
        SQLite::Database db = db_manager::get_connection();
        db.exec("DROP TRIGGER IF EXISTS refuse_INSERT; DROP TRIGGER IF EXISTS refuse_UPDATE");
    }

    // Adds a BEFORE INSERT and a BEFORE UPDATE trigger on app_settings that abort any write of the
    // given key, so the write fails whether or not the row already exists. The trigger names are
    // fixed, so allow_settings must run before another key can be refused, as the failed-write
    // test does at the end of each round.
    static void refuse_setting(const std::string& key) {
        SQLite::Database db = db_manager::get_connection();
        for (const char* op : {"INSERT", "UPDATE"})
            db.exec(std::string("CREATE TRIGGER refuse_") + op + " BEFORE " + op + " ON app_settings WHEN NEW.key = '" +
                    key + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// No key is stored here, so both the settings button and a forced account refresh open the dialog.
// The driver answers 0 and records each dialog.
TEST_F(WaApiSettingsTest, TheButtonAndTheNoKeyRefreshOpenIt) {
    std::vector<Modal*> opened;
    auto page = make_page([&](Modal& dialog) {
        opened.push_back(&dialog);
        EXPECT_NE(dynamic_cast<ApiSettingsModal*>(&dialog), nullptr);
        return 0;
    });
    page->api_btn->click();
    page->refresh_account(true);
    // One dialog per trigger, two in all.
    EXPECT_EQ(opened.size(), 2u);
}

// Before any test, the hint shows the stored key only through the library's mask_key, and the
// field stays empty in password mode. The account line and the number row come from the seeded
// caches, and the country code falls back to 90.
TEST_F(WaApiSettingsTest, ItOpensOnThePagesNumbersAccountAndStoredKey) {
    seed_old_account();
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    EXPECT_EQ(dialog.key_hint->text(),
              "Kayıtlı anahtar: " + QString::fromStdString(dialog_library().table().mask_key(fakes::GATEWAY_TEST_KEY)));
    EXPECT_FALSE(dialog.key_hint->text().contains("fake0123456789"));
    EXPECT_EQ(dialog.key_edit->text(), "");
    EXPECT_EQ(dialog.key_edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.account_label->text(), "Eski Hesap  ·  Plan: basic  ·  Kredi: 5");
    ASSERT_EQ(dialog.number_table->rowCount(), 1);
    EXPECT_EQ(ticks(dialog), std::vector<bool>{true});
    EXPECT_EQ(cell(dialog.number_table, 0, 1), "+90 555 999 0001");
    EXPECT_EQ(cell(dialog.number_table, 0, 4), "YELLOW");
    // This column has no value in the cached number and shows a dash.
    EXPECT_EQ(cell(dialog.number_table, 0, 5), "—");
    EXPECT_EQ(dialog.cc_edit->text(), "90");
    // Before a connection test, every permission row is without a verdict.
    for (const std::string& scope : ApiSettingsModal::scope_names()) EXPECT_EQ(dialog.scope_verdict(scope), std::nullopt);
}

TEST_F(WaApiSettingsTest, ARefusedKeyIsRedAndUnstoredUntilSavedThenItReplacesTheOldAccount) {
    seed_old_account();
    const std::string old_raw = store::get(store::K_API_KEY);
    auto page = make_page();
    // Waits for the page's own connection with the stored key, so the page is connected before the
    // dialog opens and later page state comes from the save.
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    ApiSettingsModal dialog(*page);
    run_test(dialog, REVOKED_KEY);
    EXPECT_EQ(dialog.result_label->text(), "API anahtarı geçersiz veya iptal edilmiş");
    EXPECT_EQ(dialog.result_tone(), "red");
    // A refused key leaves the dialog untested and writes nothing; the stored raw value is still
    // the old one.
    EXPECT_FALSE(dialog.tested());
    EXPECT_EQ(store::get(store::K_API_KEY), old_raw);

    // Saving is allowed even after a failed test, and it accepts the dialog.
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::string raw = store::get(store::K_API_KEY);
    // The key is stored protected: the raw value does not contain the plain key, yet get_api_key
    // gives it back.
    EXPECT_TRUE(protect::is_protected(raw));
    EXPECT_EQ(raw.find(REVOKED_KEY), std::string::npos);
    EXPECT_EQ(store::get_api_key(), REVOKED_KEY);
    // With "absent" as the default, reading "" shows each setting was emptied rather than removed.
    for (const std::string_view key : {store::K_NUMBERS_CACHE, store::K_ACCOUNT_CACHE, store::K_PNID, store::K_PNIDS})
        EXPECT_EQ(store::get(key, "absent"), "") << key;
    EXPECT_TRUE(store::cached_templates().empty());
    // The old key's tick is not carried over to a key that was never tested.
    EXPECT_TRUE(store::phone_number_ids().empty());
    // The page now holds a client built on the new key and has dropped its numbers.
    ASSERT_TRUE(page->api);
    EXPECT_EQ(page->api->api->key(), REVOKED_KEY);
    EXPECT_TRUE(page->numbers.empty());
}

TEST_F(WaApiSettingsTest, ASuccessfulTestTicksTheFirstNumberShowsTheAccountAndSavingStoresThem) {
    seed_old_account();
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    // The fake answers the live key with two numbers and an account, and the dialog ticks only the
    // first number.
    run_test(dialog, fakes::GATEWAY_LIVE_KEY);
    EXPECT_EQ(dialog.result_label->text(), "Bağlantı başarılı  ·  LIVE");
    EXPECT_EQ(dialog.result_tone(), "green");
    EXPECT_EQ(dialog.account_label->text(), "Ada Demir  ·  Plan: pro  ·  Kredi: 250");
    ASSERT_EQ(dialog.number_table->rowCount(), 2);
    EXPECT_EQ(ticks(dialog), (std::vector<bool>{true, false}));
    EXPECT_EQ(cell(dialog.number_table, 0, 1), "+90 555 000 0001");
    // Column 6 holds the number's waba_id.
    EXPECT_EQ(cell(dialog.number_table, 0, 6), "501");
    for (const char* scope : {"templates:read", "contacts:read", "messages:read", "reports:read"})
        EXPECT_EQ(dialog.scope_verdict(scope), std::optional<bool>(true)) << scope;
    // Sending has no probe, so its row stays without a verdict and tells the user to check it with
    // a test message.
    EXPECT_EQ(dialog.scope_verdict("messages:send"), std::nullopt);
    EXPECT_EQ(dialog.scope_text("messages:send"),
              "Gönderim (yalnız test gönderimiyle doğrulanır)  —  Test Mesajı Gönder ile doğrulayın");
    // The messages probe is a single GET /messages, and the test made exactly one.
    EXPECT_EQ(requests_to("GET", "/messages"), 1u);
    EXPECT_EQ(store::get_api_key(), fakes::GATEWAY_TEST_KEY);  // nothing stored by the test

    // Saving stores the key, the ticked number as both the single selection and the list, and both
    // caches. It then updates the page from the test's result.
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(store::get_api_key(), fakes::GATEWAY_LIVE_KEY);
    EXPECT_EQ(store::get(store::K_PNID), "1001");
    EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"1001"}));
    EXPECT_EQ(store::get_json(store::K_NUMBERS_CACHE).size(), 2u);
    EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE),
              (Json{{"name", "Ada Demir"}, {"plan", "pro"}, {"email", "ada@example.com"}, {"balance", 250.0}}));
    EXPECT_EQ(page->numbers.size(), 2u);
    EXPECT_EQ(page->balance, std::optional<double>(250.0));
    // The page reconnects with the new key, and waiting for "ok" is needed before its label reads
    // connected.
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    EXPECT_EQ(page->conn_state_label->text(), "Bağlı");
}

TEST_F(WaApiSettingsTest, ATestKeySaysTestAndRefusedProbesColourTheirRows) {
    // Scripted answers give three outcomes. A 403 with an error code and a 401 without one both
    // mark the row refused, with the code, or the status when there is no code, after the label. A
    // 500 leaves the row without a verdict but still shows its code.
    gateway->script("GET", "/templates", {403, R"({"ok":false,"error":{"code":"insufficient_scope"}})"});
    gateway->script("GET", "/reports/summary", {500, R"({"ok":false,"error":{"code":"server_error"}})"});
    gateway->script("GET", "/contacts/opted-out", {401, R"({"ok":false})"});
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    run_test(dialog, fakes::GATEWAY_TEST_KEY);
    // The test key's result names TEST where the live key's names LIVE.
    EXPECT_EQ(dialog.result_label->text(), "Bağlantı başarılı  ·  TEST");
    EXPECT_EQ(dialog.scope_verdict("templates:read"), std::optional<bool>(false));
    EXPECT_EQ(dialog.scope_text("templates:read"), "Şablonları okuma  —  insufficient_scope");
    EXPECT_EQ(dialog.scope_verdict("contacts:read"), std::optional<bool>(false));
    EXPECT_EQ(dialog.scope_text("contacts:read"), "Ret listesi (opt-out)  —  401");
    EXPECT_EQ(dialog.scope_verdict("reports:read"), std::nullopt);
    EXPECT_EQ(dialog.scope_text("reports:read"), "Raporlar  —  server_error");
    EXPECT_EQ(dialog.scope_verdict("messages:read"), std::optional<bool>(true));
}

TEST_F(WaApiSettingsTest, WithoutANumberFoundTheMessagesProbeIsNotMade) {
    // The fake reports no numbers, so there is no number to probe messages with.
    gateway->edit_state([](Json& state) { state["numbers"] = Json::array(); });
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    // A verdict set before the test is still false afterwards, and no messages request reaches the
    // fake.
    dialog.set_scope("messages:read", false, "eski");
    run_test(dialog, fakes::GATEWAY_LIVE_KEY);
    EXPECT_EQ(dialog.result_label->text(), "Bağlantı başarılı  ·  LIVE");
    EXPECT_EQ(requests_to("GET", "/messages"), 0u);
    EXPECT_EQ(dialog.scope_verdict("messages:read"), std::optional<bool>(false));
    EXPECT_EQ(dialog.number_table->rowCount(), 0);
}

// Checks run before any request. An empty field raises one box, and a key without a recognised
// prefix raises a warning. Save refuses the same key with a third box and stores nothing.
TEST_F(WaApiSettingsTest, TheTestAsksForAKeyOrAWellFormedOne) {
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    dialog.test_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Önce API anahtarınızı girin.");
    dialog.key_edit->setText("qvk_prod_12345678");
    dialog.test_btn->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Uyarı");
    EXPECT_EQ(boxes[1].text, "Anahtar biçimi geçersiz. qvk_live_… veya qvk_test_… ile başlamalı.");
    EXPECT_FALSE(dialog.save());
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(store::get(store::K_API_KEY, "absent"), "absent");
    // Neither click nor the save reached the fake.
    EXPECT_EQ(gateway->request_count(), 0u);
}

TEST_F(WaApiSettingsTest, NumbersOfTwoWabasAreRefused) {
    struct Case {
        Json second_waba;
        bool refused;
    };
    // 502 differs from the first number's 501 and is refused. nullptr leaves the second number
    // without a waba_id, which is refused too. 501 matches and is saved. The refused cases come
    // first because the accepted save writes the country code that they check is absent.
    const Case cases[] = {{502, true}, {nullptr, true}, {501, false}};
    for (const Case& c : cases) {
        boxes.clear();
        Json numbers = Json::array();
        numbers.push_back({{"phone_number_id", "1001"}, {"display_phone_number", "+90 1"}, {"waba_id", 501}});
        Json second = {{"phone_number_id", "1002"}, {"display_phone_number", "+90 2"}};
        // For the nullptr case, the waba_id key is left out entirely rather than set to null.
        if (!c.second_waba.is_null()) second["waba_id"] = c.second_waba;
        numbers.push_back(second);
        ASSERT_TRUE(store::put_json(store::K_NUMBERS_CACHE, numbers));
        ASSERT_TRUE(store::put_json(store::K_PNIDS, Json::array({"1001"})));
        auto page = make_page();
        ApiSettingsModal dialog(*page);
        // Ticks the second row, so both numbers are selected on save.
        dialog.number_table->item(1, 0)->setCheckState(Qt::Checked);
        EXPECT_EQ(dialog.save(), !c.refused) << c.second_waba;
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Seçili numaralar farklı WABA'lara ait. Şablonlar WABA'ya bağlıdır — aynı WABA'dan "
                                     "numara seçin.");
            EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"1001"}));
            // The country code is never written, so the WABA check runs before any setting is
            // saved.
            EXPECT_EQ(store::get(store::K_CC, "absent"), "absent");
        } else {
            EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"1001", "1002"}));
        }
    }
}

TEST_F(WaApiSettingsTest, TheCountryCodeKeepsItsDigitsOrFallsBackTo90AndNoTickKeepsTheSelection) {
    // Typed code to stored code: "+49 " keeps its digits as 49, an empty or letters-only field
    // falls back to 90, and "0044" keeps its leading zeros.
    const std::pair<const char*, const char*> cases[] = {{"+49 ", "49"}, {"", "90"}, {"abc", "90"}, {"0044", "0044"}};
    for (const auto& [typed, stored] : cases) {
        // Each round restores the cache and selection, since the previous save may have changed
        // them.
        ASSERT_TRUE(store::put_json(store::K_NUMBERS_CACHE, OLD_NUMBERS));
        ASSERT_TRUE(store::put_json(store::K_PNIDS, Json::array({"9001"})));
        auto page = make_page();
        ApiSettingsModal dialog(*page);
        dialog.cc_edit->setText(typed);
        // Unticking the only number leaves nothing selected. The save then keeps the stored
        // selection 9001 instead of clearing it.
        dialog.number_table->item(0, 0)->setCheckState(Qt::Unchecked);
        ASSERT_TRUE(dialog.save());
        EXPECT_EQ(store::get(store::K_CC), stored) << typed;
        EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"9001"}));
    }
}

TEST_F(WaApiSettingsTest, AKeyThatCannotBeProtectedShowsHataAndChangesNothing) {
    seed_old_account();
    auto page = make_page();
    const std::string old_raw = store::get(store::K_API_KEY);
    // The key file is replaced with five bytes after the page was built, so protecting a new key
    // fails at save time.
    std::ofstream(paths::qv_appdata() / "secret.key", std::ios::binary | std::ios::trunc) << "short";
    ApiSettingsModal dialog(*page);
    dialog.key_edit->setText(fakes::GATEWAY_LIVE_KEY);
    EXPECT_FALSE(dialog.save());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Hata");
    // The error box names the failure without echoing the key.
    EXPECT_TRUE(boxes[0].text.startsWith("API anahtarı kaydedilemedi")) << boxes[0].text.toStdString();
    EXPECT_FALSE(boxes[0].text.contains(fakes::GATEWAY_LIVE_KEY));
    // Nothing changes: the raw key, both caches, the selection, the template and the page's
    // numbers are as seeded.
    EXPECT_EQ(store::get(store::K_API_KEY), old_raw);
    EXPECT_EQ(store::get_json(store::K_NUMBERS_CACHE), OLD_NUMBERS);
    EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE), OLD_ACCOUNT);
    EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"9001"}));
    EXPECT_EQ(store::cached_templates().size(), 1u);
    EXPECT_EQ(page->numbers, OLD_NUMBERS);
}

TEST_F(WaApiSettingsTest, AFailedSettingsWriteShowsHataAndKeepsTheDialogOpen) {
    // Each round refuses a different one of three settings that a save writes.
    for (const std::string_view refused : {store::K_CC, store::K_PNIDS, store::K_ACCOUNT_CACHE}) {
        boxes.clear();
        // Empties the stored key, so a live key read afterwards can only come from this round's
        // save.
        store::set_api_key("");
        refuse_setting(std::string(refused));
        auto page = make_page();
        ApiSettingsModal dialog(*page);
        run_test(dialog, fakes::GATEWAY_LIVE_KEY);
        EXPECT_FALSE(dialog.save()) << refused;
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(boxes.size(), 1u) << refused;
        EXPECT_EQ(boxes[0].title, "Hata");
        EXPECT_EQ(boxes[0].text, "Ayarlar kaydedilemedi.");
        // The key went first and the page follows it.
        EXPECT_EQ(store::get_api_key(), fakes::GATEWAY_LIVE_KEY);
        ASSERT_TRUE(page->api);
        // Removes the triggers so the next round can create them again for another key.
        allow_settings();
    }
}

TEST_F(WaApiSettingsTest, RemovingTheKeyThenClosingLeavesNoClientButKeepsTheCaches) {
    seed_old_account();
    auto page = make_page();
    ASSERT_TRUE(page->api);
    ApiSettingsModal dialog(*page);
    // The first click is declined and the key stays; the second click is confirmed.
    box_answer = false;
    dialog.clear_btn->click();
    EXPECT_EQ(store::get_api_key(), fakes::GATEWAY_TEST_KEY);
    box_answer = true;
    dialog.clear_btn->click();
    // Both clicks raised a confirmation box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Anahtarı Sil");
    EXPECT_EQ(boxes[1].text, "Kayıtlı API anahtarı silinsin mi?");
    EXPECT_EQ(dialog.key_hint->text(), "Anahtar silindi.");
    // Closing without saving still leaves the removal in force: the page has no client, the key is
    // empty and the label reads disconnected. The caches, the selection and the page's numbers
    // remain.
    dialog.reject();
    EXPECT_FALSE(page->api);
    EXPECT_EQ(store::get_api_key(), "");
    EXPECT_EQ(page->conn_state_label->text(), "Bağlı Değil");
    EXPECT_EQ(store::get_json(store::K_NUMBERS_CACHE), OLD_NUMBERS);
    EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE), OLD_ACCOUNT);
    EXPECT_EQ(store::phone_number_ids(), std::vector<std::string>{"9001"});
    EXPECT_EQ(page->numbers, OLD_NUMBERS);
}

TEST_F(WaApiSettingsTest, SavingWithAnEmptyFieldKeepsTheStoredKeyAndAppliesItsTest) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    // The page connected with the stored key before the fake's balance was changed to 75.5, so the
    // new balance can only arrive through the dialog's test.
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    gateway->edit_state([](Json& state) { state["balance"] = 75.5; });
    ApiSettingsModal dialog(*page);
    // An empty field tests the stored key.
    run_test(dialog, "");
    EXPECT_EQ(dialog.result_label->text(), "Bağlantı başarılı  ·  LIVE");
    // Saving keeps the stored key and applies the tested account to the page and to the account
    // cache.
    ASSERT_TRUE(dialog.save());
    EXPECT_EQ(store::get_api_key(), fakes::GATEWAY_LIVE_KEY);
    EXPECT_EQ(page->balance, std::optional<double>(75.5));
    EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE)["balance"], 75.5);
}

TEST_F(WaApiSettingsTest, WebhooksAreListedPingedAndTheirHealthShown) {
    // The first hook has only an id and URL. The second is inactive, with two events, a last
    // success time and three failures. The third has an empty events list.
    gateway->edit_state([](Json& state) {
        state["webhooks"] = Json::parse(R"([
            {"id": 17, "url": "https://hooks.example.com/wa"},
            {"id": 18, "url": "https://crm.example.com/in", "events": ["message.status", "message.read"],
             "active": false, "last_success_at": "2025-03-03 10:00:00", "failure_count": 3},
            {"id": 19, "url": "https://x.example.com", "events": [], "active": true}])");
    });
    // A key is stored before the page is built, so the webhook calls have one to use.
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    dialog.list_btn->click();
    ASSERT_TRUE(wait_until([&] { return !dialog.webhook_label->text().isEmpty(); }));
    EXPECT_EQ(dialog.webhook_label->text(), "3 webhook bulundu.");
    ASSERT_EQ(dialog.webhook_table->rowCount(), 3);
    // A hook without those fields shows "*" for events, yes for active, a dash for the last
    // success and 0 failures. The second hook joins its events with ", ".
    const QStringList first = {"17", "https://hooks.example.com/wa", "*", "Evet", "—", "0"};
    const QStringList second = {"18", "https://crm.example.com/in", "message.status, message.read", "Hayır",
                                "2025-03-03 10:00:00", "3"};
    for (int col = 0; col < 6; ++col) {
        EXPECT_EQ(cell(dialog.webhook_table, 0, col), first[col]) << col;
        EXPECT_EQ(cell(dialog.webhook_table, 1, col), second[col]) << col;
    }
    // An empty events list shows "*" just as a missing one does.
    EXPECT_EQ(cell(dialog.webhook_table, 2, 2), "*");

    // With no row selected, the ping asks for a selection and sends nothing.
    dialog.ping_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Önce listeden bir webhook seçin.");
    // Selecting the second row makes the ping go to its id, 18.
    dialog.webhook_table->setCurrentCell(1, 0);
    dialog.ping_btn->click();
    ASSERT_TRUE(wait_until([&] { return dialog.webhook_label->text().startsWith("Test olayı"); }));
    EXPECT_EQ(dialog.webhook_label->text(), "Test olayı iletildi (ok)");
    EXPECT_EQ(requests_to("POST", "/webhooks/18/test"), 1u);

    dialog.health_btn->click();
    ASSERT_TRUE(wait_until([&] { return dialog.webhook_label->text().startsWith("Durum"); }));
    EXPECT_EQ(dialog.webhook_label->text(), "Durum: ok · aktif abonelik 3 · kuyruk 0 · son 1 saatte teslim 0 · "
                                            "gecikme ort. 0.0 sn · 24 saatte ölü 0");

    // A 401 on the list call puts the invalid-key message in the webhook label.
    gateway->script("GET", "/webhooks", {401, R"({"ok":false,"error":{"code":"invalid_api_key"}})"});
    dialog.list_btn->click();
    ASSERT_TRUE(wait_until([&] { return dialog.webhook_label->text().startsWith("API"); }));
    EXPECT_EQ(dialog.webhook_label->text(), "API anahtarı geçersiz veya iptal edilmiş");
}

// With no key stored or typed, none of the three webhook buttons raise a box or reach the fake.
TEST_F(WaApiSettingsTest, WebhookButtonsWithoutAnyKeyDoNothing) {
    auto page = make_page();
    ApiSettingsModal dialog(*page);
    for (ui_kit::VButton* b : {dialog.list_btn, dialog.ping_btn, dialog.health_btn}) b->click();
    // Lets any queued work run before the checks, so a late request or label change would be seen.
    test::drain_events();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gateway->request_count(), 0u);
    EXPECT_EQ(dialog.webhook_label->text(), "");
}

}  // namespace
}  // namespace qv::whatsapp_page
