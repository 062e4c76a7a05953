// The WhatsApp tab against the loopback gateway fake over TLS, with the client library loaded by its path
// as the program loads it: the client, poller and account state, and the live table's preview and
// campaign views with exclusion, sorting and preparation.
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/db_manager.h"
#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
#include "app_qt/support/wait.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/store.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
using testing_support::refuse_writes_to;
namespace store = whatsapp_api::store;
using test::wait_until;
using whatsapp_api::recipients::Prepared;

// Drives the page against the base fixture's gateway fake. A message hook records every question
// in `boxes` and answers it with `int_answer`, and a `gate` lets a test hold a chosen preparation
// on its worker.
class WaPageTest : public testing_support::GatewayPageTest {
protected:
    // The answer returned for every question the hook sees; tests set it before triggering an
    // "ask_int" prompt.
    std::optional<QString> int_answer;
    // Runs while a question is open, as a real question's own event loop lets a load land.
    std::function<void()> while_asked;
    ui_kit::InputHook previous_input;
    // Called with each preparation's generation number, so a test can block exactly one
    // preparation while others proceed.
    std::function<void(std::uint64_t)> gate;

    void SetUp() override {
        GatewayPageTest::SetUp();
        // The previous hook is kept so `TearDown` can restore it, which stops this fixture's hook
        // from outliving the test.
        previous_input = ui_kit::set_input_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            if (while_asked) while_asked();
            return int_answer;
        });
    }
    void TearDown() override {
        // The hook is restored before the base teardown so nothing is answered by a fixture that
        // is going away.
        ui_kit::set_input_hook(previous_input);
        GatewayPageTest::TearDown();
    }

    std::unique_ptr<WhatsAppPage> make_page() {
        WhatsAppPageDeps deps = gateway_deps();
        // Forwards to `gate` only when a test has set one; otherwise preparations run unblocked.
        deps.prep_gate = [this](std::uint64_t generation) {
            if (gate) gate(generation);
        };
        return std::make_unique<WhatsAppPage>(nullptr, deps);
    }

    // A page on a seeded imported list, with its preparation of `count` rows applied.
    std::unique_ptr<WhatsAppPage> page_on_list(std::int64_t list, std::size_t count) {
        // The selection is stored before the page is built, because the page reads it at
        // construction and prepares that list.
        store::put_json(store::K_SELECTION, Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Liste"}}}});
        auto page = make_page();
        // The wait covers both the prepared row count and the summary, since the two arrive as
        // separate parts of one preparation.
        EXPECT_TRUE(wait_until([&] { return page->prepared.size() == count && page->summary.is_object(); }));
        return page;
    }

    // Gives an empty string when the cell has no item, so checks on empty rows compare text
    // instead of dereferencing null.
    static QString cell(const WhatsAppPage& page, int row, int col) {
        const QTableWidgetItem* item = page.table->item(row, col);
        return item ? item->text().trimmed() : QString();
    }
    // The status column is second to last; the tests read the time column next to it at `s + 1`.
    static int status_col(const WhatsAppPage& page) { return page.table->columnCount() - 2; }
    // A linear search by source sequence number, returning null when no prepared row has that
    // number.
    static const Prepared* by_seq(const WhatsAppPage& page, std::int64_t seq) {
        for (const Prepared& p : page.prepared)
            if (p.seq == seq) return &p;
        return nullptr;
    }
    static QStringList badge_texts(const WhatsAppPage& page) {
        QStringList out;
        for (int i = 0; i < page.badges->count(); ++i)
            out << static_cast<ui_kit::Chip*>(page.badges->itemAt(i)->widget())->text();
        return out;
    }
};

// ---- client, poller and account ----

TEST_F(WaPageTest, WithoutAStoredKeyThereIsNoClientPollerOrRequest) {
    // With no stored API key the page builds neither a client nor a poller, and the gateway fake
    // records zero requests.
    auto page = make_page();
    test::drain_events();
    EXPECT_FALSE(page->api);
    EXPECT_FALSE(page->poller);
    EXPECT_EQ(gateway->request_count(), 0u);
    EXPECT_EQ(page->conn_state_label->text(), "Bağlı Değil");
    EXPECT_TRUE(page->conn_info->text().startsWith("API anahtarı girilmedi."));
    EXPECT_TRUE(page->test_bar->isHidden());
    EXPECT_TRUE(page->badge_box->isHidden());
    EXPECT_EQ(page->view_label->text(), "Veri seti seçilmedi. “Veri Seti Düzenle” ile kaynak seçin.");
    EXPECT_EQ(page->page_label->text(), "Sayfa 1 / 1  (0 kayıt)");
}

TEST_F(WaPageTest, AKeyConnectsAndShowsItsKindNumberTierQualityAndCredit) {
    struct Case {
        const char* key;
        bool test_bar;
        const char* badge;
    };
    // The test key and the live key differ only in the test bar's visibility and the first badge.
    for (const Case& c : {Case{fakes::GATEWAY_TEST_KEY, true, "TEST"}, Case{fakes::GATEWAY_LIVE_KEY, false, "LIVE"}}) {
        SCOPED_TRACE(c.key);
        store::set_api_key(c.key);
        auto page = make_page();
        ASSERT_TRUE(page->api);
        ASSERT_TRUE(page->poller);
        ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
        EXPECT_EQ(page->test_bar->isVisibleTo(page.get()), c.test_bar);
        EXPECT_EQ(page->test_bar->text_label->text(), "TEST MODU — mesajlar gerçek alıcıya gitmez, kredi düşmez");
        EXPECT_EQ(page->conn_state_label->text(), "Bağlı");
        EXPECT_EQ(page->conn_info->text(), "+90 555 000 0001  ·  Demir Ltd\nKredi: 250  ·  Ada Demir");
        EXPECT_EQ(badge_texts(*page), (QStringList{c.badge, "Tier 1K", "Kalite: GREEN"}));
        // The key label may show the key in some form, but never the full key text.
        EXPECT_FALSE(page->key_label->text().contains(QString::fromStdString(c.key)));
        EXPECT_EQ(store::phone_number_ids(), std::vector<std::string>{"1001"});
        EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE)["name"], "Ada Demir");
        // Plain text format keeps account names received from the server from being rendered as
        // rich text.
        EXPECT_EQ(page->conn_info->textFormat(), Qt::PlainText);
        // The page is dropped and the stored number ids are cleared, so the second key starts from
        // the same empty selection as the first.
        page.reset();
        store::put(store::K_PNIDS, "");
        store::put(store::K_PNID, "");
    }
}

TEST_F(WaPageTest, NumbersFailingWithTheAccountReplyOkComeFromTheAccountReply) {
    // /numbers answers 503, yet two numbers appear and are cached, so the page fills its numbers
    // from the other account reply when /numbers fails.
    gateway->script("GET", "/numbers", fakes::CannedReply{503, R"({"ok": false, "error": {"code": "busy"}})"});
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    ASSERT_EQ(page->numbers.size(), 2u);
    EXPECT_EQ(page->numbers[0]["phone_number_id"], "1001");
    EXPECT_EQ(store::get_json(store::K_NUMBERS_CACHE).size(), 2u);
}

TEST_F(WaPageTest, BothRequestsFailingShowTheErrorStateAndKeepTheCachedNumbers) {
    store::put_json(store::K_NUMBERS_CACHE, Json::array({{{"phone_number_id", "7"}, {"display_phone_number", "+90 1"}}}));
    // Both requests answer 401 with invalid_api_key; the page shows the error text for that code
    // and keeps the single cached number.
    gateway->script("GET", "/me", fakes::CannedReply{401, R"({"ok": false, "error": {"code": "invalid_api_key"}})"});
    gateway->script("GET", "/numbers", fakes::CannedReply{401, R"({"ok": false, "error": {"code": "invalid_api_key"}})"});
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "error"; }));
    EXPECT_EQ(page->conn_state_label->text(), "Bağlantı Hatası");
    EXPECT_EQ(page->conn_info->text(), "API anahtarı geçersiz veya iptal edilmiş");
    EXPECT_EQ(page->numbers.size(), 1u);
    EXPECT_TRUE(boxes.empty());  // the quiet refresh at start shows no box
}

TEST_F(WaPageTest, AnEmptyGatewayHostStillMakesAClientWhoseRequestsFailAsUnreachable) {
    // An empty gateway host still yields a client. Its requests fail with the unreachable prefix,
    // the error text never contains the key, and nothing reaches the fake.
    db_manager::set_setting("gateway_host", "");
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(page->api);
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "error"; }));
    EXPECT_TRUE(QString::fromStdString(page->conn_error).startsWith("Sunucuya ulaşılamadı: ")) << page->conn_error;
    EXPECT_FALSE(QString::fromStdString(page->conn_error).contains(fakes::GATEWAY_LIVE_KEY));
    EXPECT_EQ(gateway->request_count(), 0u);
}

TEST_F(WaPageTest, WithoutSelectionTheFirstActiveNumberIsStoredAsAOneElementList) {
    // Only the second number is active, so 1002 is stored both as the single id and as a
    // one-element list. The badges then show 1002's tier and an unknown quality.
    gateway->edit_state([](Json& state) {
        state["numbers"][0]["status"] = "SUSPENDED";
        state["numbers"][1]["status"] = "CONNECTED";
    });
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    EXPECT_EQ(store::get(store::K_PNID), "1002");
    EXPECT_EQ(store::get_json(store::K_PNIDS), Json::array({"1002"}));
    EXPECT_EQ(badge_texts(*page), (QStringList{"LIVE", "Tier 250", "Kalite: UNKNOWN"}));
}

TEST_F(WaPageTest, ThreeSelectedNumbersShowTheFirstAndHowManyMore) {
    gateway->edit_state([](Json& state) {
        // The third number is a copy of the second with a new id, so three numbers are selected
        // and the text shows the first plus "(+2 numara)".
        Json third = state["numbers"][1];
        third["phone_number_id"] = "1003";
        state["numbers"].push_back(third);
    });
    store::put_json(store::K_PNIDS, Json::array({"1001", "1002", "1003"}));
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    EXPECT_TRUE(page->conn_info->text().startsWith("+90 555 000 0001  ·  Demir Ltd  (+2 numara)\n"));
}

TEST_F(WaPageTest, TheSameKeyKeepsThePollerAndAnotherKeyReplacesIt) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    const whatsapp_api::engine::StatusPoller* first = page->poller.get();
    std::shared_ptr<client::QVApi> first_client = page->api->api;

    // Reloading with an unchanged key keeps the same poller. The first client's use count stays
    // above 1 because that poller still holds it.
    page->load_api();
    EXPECT_EQ(page->poller.get(), first);
    EXPECT_GT(first_client.use_count(), 1);  // the kept poller still holds it

    store::set_api_key(fakes::GATEWAY_TEST_KEY);
    page->load_api();
    ASSERT_TRUE(page->poller);
    // A new key replaces the poller, so the test's own copy becomes the last owner of the first
    // client.
    EXPECT_EQ(first_client.use_count(), 1);  // its poller is gone with it
    EXPECT_TRUE(page->test_bar->isVisibleTo(page.get()));
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
}

TEST_F(WaPageTest, ABalanceReplyWithoutBalanceKeepsThePreviousOne) {
    // The balance reply has no "balance" field. The page keeps the 12.5 from the cached account
    // and shows it with two decimals as "12.50".
    gateway->script("GET", "/credit/balance", fakes::CannedReply{200, R"({"ok": true})"});
    gateway->script("GET", "/me", fakes::CannedReply{200, R"({"ok": true, "user": {"name": "Ada"}})"});
    store::put_json(store::K_ACCOUNT_CACHE, Json{{"name", "Ada"}, {"balance", 12.5}});
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    EXPECT_EQ(page->balance, 12.5);
    EXPECT_TRUE(page->conn_info->text().contains("Kredi: 12.50"));
}

// A toast with this text on the window, or none.
ui_kit::ToastBar* toast_with(QWidget& window, const QString& text) {
    for (ui_kit::ToastBar* bar : window.findChildren<ui_kit::ToastBar*>())
        if (bar->text_label && bar->text_label->text() == text) return bar;
    return nullptr;
}

TEST_F(WaPageTest, AFailedSelectionWriteWarnsAndKeepsTheChoiceInMemory) {
    QWidget window;
    window.resize(1200, 800);
    auto page = make_page();
    page->setParent(&window);
    window.show();
    // With writes to app_settings refused, `save_selection` shows a toast on the window and leaves
    // the in-memory choice unchanged.
    refuse_writes_to("app_settings");
    page->freeform_text = "Merhaba";
    page->save_selection();
    EXPECT_TRUE(toast_with(window, "Seçim kaydedilemedi; bu oturumda geçerli kalır."));
    EXPECT_EQ(page->freeform_text, "Merhaba");
    page->setParent(nullptr);
}

TEST_F(WaPageTest, AFailedExclusionWriteWarnsAndTheRowStaysExcludedForTheSession) {
    const std::int64_t list = fixture::seed_list(4);
    QWidget window;
    window.resize(1200, 800);
    auto page = page_on_list(list, 4);
    page->setParent(&window);
    window.show();
    // With writes to wa_exclusions refused, double-clicking row 1 (seq 2) still excludes it in
    // memory, while the store records no exclusion.
    refuse_writes_to("wa_exclusions");
    emit page->table->cellDoubleClicked(1, 0);
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page) == std::vector<std::int64_t>{2}; }));
    EXPECT_TRUE(toast_with(window, "Hariç tutma kaydedilemedi; seçim bu oturumda geçerli."));
    EXPECT_TRUE(store::exclusions("imported", list).empty());
    page->setParent(nullptr);
}

TEST_F(WaPageTest, TheDailyCapAndCeilingFollowTheSelectedNumbers) {
    store::put_json(store::K_NUMBERS_CACHE,
                    Json::array({{{"phone_number_id", "1"}, {"messaging_limit_tier", "TIER_1K"}},
                                 {{"phone_number_id", "2"}, {"messaging_limit_tier", "TIER_250"}}}));
    struct Case {
        Json pnids;
        Json user_cap;
        std::int64_t cap;
    };
    // The cap is the smallest tier among the selected numbers: 1K alone gives 1000, and 1K plus
    // 250 gives 250. A user cap of 100 lowers it to 100, a user cap of 5000 is held to 1000, and
    // an empty selection gives 250.
    for (const Case& c : {Case{Json::array({"1"}), "", 1000}, Case{Json::array({"1", "2"}), "", 250},
                          Case{Json::array({"1"}), 100, 100}, Case{Json::array({"1"}), 5000, 1000},
                          Case{Json::array(), "", 250}}) {
        SCOPED_TRACE(c.pnids.dump() + " " + c.user_cap.dump());
        store::put_json(store::K_PNIDS, c.pnids);
        Json cs = store::campaign_settings();
        cs["daily_cap"] = c.user_cap;
        store::put_campaign_settings(cs);
        auto page = make_page();
        EXPECT_EQ(page->effective_cap(), c.cap);
        EXPECT_GE(page->ceiling(), 1);
    }
}

// ---- preview ----

TEST_F(WaPageTest, FourHundredFiftyRowsMakeThreePages) {
    // 450 rows at 200 per page make 3 pages; the last page shows 50 rows, starting at 401.
    auto page = page_on_list(fixture::seed_list(450), 450);
    EXPECT_EQ(page->page_label->text(), "Sayfa 1 / 3  (450 kayıt)");
    EXPECT_EQ(page->view_label->text(), "Önizleme — Müşteriler");  // the list's own name
    EXPECT_EQ(page->count_label->text(), "450 kayıt yüklü");
    EXPECT_EQ(page->table->rowCount(), 200);
    EXPECT_FALSE(page->prev_btn->isEnabled());
    page->next_btn->click();
    page->next_btn->click();
    EXPECT_EQ(page->page_label->text(), "Sayfa 3 / 3  (450 kayıt)");
    EXPECT_EQ(page->table->rowCount(), 50);
    EXPECT_EQ(cell(*page, 0, 0), "401");
    EXPECT_FALSE(page->next_btn->isEnabled());
    EXPECT_TRUE(page->prev_btn->isEnabled());
    // The summary's chips: every always-shown count, and no zero count of the optional ones.
    QStringList chips;
    for (int i = 0; i < page->chips->count(); ++i)
        chips << static_cast<ui_kit::Chip*>(page->chips->itemAt(i)->widget())->text();
    // 432 valid + 10 duplicates + 8 invalid = 450. The skipped stat is 10 + 8 = 18, and the queued
    // stat equals the 432 valid rows.
    EXPECT_EQ(chips, (QStringList{"Toplam: 450", "Geçerli: 432", "Mükerrer: 10", "Ret listesinde: 0",
                                  "Geçersiz: 8", "Hariç: 0"}));
    EXPECT_EQ(page->stat("queued")->value_text(), "432");
    EXPECT_EQ(page->stat("skipped")->value_text(), "18");
}

TEST_F(WaPageTest, ADoubleClickTwiceRestoresARowAndClearsAContactsOwnFlag) {
    const std::int64_t list = fixture::seed_list(6);
    const std::vector<Json> contacts = db_manager::get_imported_contacts(list);
    const std::int64_t third = contacts[2]["id"].get<std::int64_t>();
    // The third contact's own flag in its list shows as an exclusion of seq 3. A double-click on
    // its row clears that flag, so the list again reports all six contacts.
    db_manager::toggle_contact_excluded(third, true);
    auto page = page_on_list(list, 6);
    ASSERT_EQ(excluded_seqs(*page), std::vector<std::int64_t>{3});
    EXPECT_EQ(cell(*page, 2, status_col(*page)), "Hariç Tutuldu");

    // The contact excluded in its own list comes back, and so does its flag.
    emit page->table->cellDoubleClicked(2, 1);
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page).empty(); }));
    EXPECT_EQ(db_manager::get_imported_contacts(list, false).size(), 6u);

    emit page->table->cellDoubleClicked(4, 0);
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page) == std::vector<std::int64_t>{5}; }));
    // An exclusion made on the page is stored by the contact's id under the imported list. A
    // second double-click, even in another column, removes it and makes the row valid again.
    EXPECT_EQ(store::exclusions("imported", list), std::set<std::string>{contacts[4]["id"].dump()});
    emit page->table->cellDoubleClicked(4, 3);
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page).empty(); }));
    EXPECT_TRUE(store::exclusions("imported", list).empty());
    EXPECT_TRUE(by_seq(*page, 5)->ok);
}

TEST_F(WaPageTest, InvertingTenRowsWithThreeExcludedLeavesSevenExcluded) {
    const std::int64_t list = fixture::seed_list(10);
    const std::vector<Json> contacts = db_manager::get_imported_contacts(list);
    std::vector<std::string> three;
    // Contact indexes 1, 4 and 8 are seqs 2, 5 and 9. Inverting gives the other seven: 1, 3, 4, 6,
    // 7, 8 and 10.
    for (int i : {1, 4, 8}) three.push_back(contacts[static_cast<std::size_t>(i)]["id"].dump());
    store::set_excluded("imported", list, three, true);
    auto page = page_on_list(list, 10);
    ASSERT_EQ(excluded_seqs(*page), (std::vector<std::int64_t>{2, 5, 9}));
    page->invert_selection();
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page).size() == 7; }));
    EXPECT_EQ(excluded_seqs(*page), (std::vector<std::int64_t>{1, 3, 4, 6, 7, 8, 10}));
}

TEST_F(WaPageTest, StartingFromARowCountsSourceRowsUnderAnotherSort) {
    auto page = page_on_list(fixture::seed_list(12), 12);
    // Two header clicks sort "#" descending, so seq 12 is shown first.
    page->on_header_click(0);  // "#" ascending
    page->on_header_click(0);  // descending: row 12 first
    ASSERT_EQ(page->prepared.front().seq, 12);
    int_answer = "5";
    page->start_from_row();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().kind, "ask_int");
    EXPECT_EQ(boxes.back().title, "Satırdan Başla");
    // Starting from row 5 excludes source rows 1 through 4, not the first four rows as displayed.
    // The new preparation then returns to source order.
    ASSERT_TRUE(wait_until([&] { return excluded_seqs(*page).size() == 4; }));
    EXPECT_EQ(excluded_seqs(*page), (std::vector<std::int64_t>{1, 2, 3, 4}));
    // A new preparation gives back source order.
    EXPECT_EQ(page->prepared.front().seq, 1);
}

// "N. satırdan" counts the rows shown when it asks: another list that came in while its question was open
// is left as it is, and so is the list asked about.
TEST_F(WaPageTest, StartingFromARowChangesNothingWhenAnotherListCameInMeanwhile) {
    const std::int64_t asked = fixture::seed_list(5, "Önceki");
    const std::int64_t other = fixture::seed_list(4, "Sonraki", [](int n) { return fixture::contact(n + 40); });
    auto page = page_on_list(asked, 5);
    // Switches to the other list while the question is open, and waits until that list is fully
    // loaded before the hook returns.
    while_asked = [&] {
        page->set_source("imported", other);
        ASSERT_TRUE(wait_until([&] {
            return page->source["id"] == other && page->prepared.size() == 4 && !page->loading() &&
                   page->view_label->text().startsWith("Önizleme");
        }));
    };
    int_answer = "3";
    boxes.clear();
    page->start_from_row();
    test::drain_events();
    EXPECT_EQ(box_lines(), (std::vector<std::string>{"ask_int Satırdan Başla: Kaçıncı satırdan başlansın?",
                                                     "info Bilgi: Soru açıkken liste değişti; seçim değiştirilmedi."}));
    // Nothing is written, so nothing can ever show up: a write would land well within this bound.
    EXPECT_FALSE(wait_until([&] { return !excluded_seqs(*page).empty(); }, 2000)) << "rows of the new list excluded";
    EXPECT_TRUE(store::exclusions("imported", other).empty());
    EXPECT_TRUE(store::exclusions("imported", asked).empty());
}

TEST_F(WaPageTest, SelectionChangesAreRefusedInTheCampaignView) {
    auto page = page_on_list(fixture::seed_list(3), 3);
    page->show_campaign(fixture::seed_campaign());
    // In the campaign view `select_none` only shows an info box. The select menu stays disabled
    // until `show_preview`.
    page->select_none();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Bilgi");
    EXPECT_EQ(boxes[0].text, "Kampanya görünümünde seçim değiştirilemez. Önizlemeye dönün.");
    EXPECT_FALSE(page->select_menu->isEnabled());
    page->show_preview();
    EXPECT_TRUE(page->select_menu->isEnabled());
}

TEST_F(WaPageTest, OnlyTheLatestOfTwoPreparationsIsApplied) {
    auto page = page_on_list(fixture::seed_list(10), 10);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // The next preparation will get this generation; the gate blocks only that one until `open` is
    // set.
    const std::uint64_t held = page->prep_generation + 1;
    gate = [&](std::uint64_t generation) {
        if (generation != held) return;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
    };
    bool first_after = false;
    bool second_after = false;
    page->reprepare([&] { first_after = true; });
    // Shrinks the rows to 4 between the two preparations, so the late first result (10 rows) would
    // be visible if it were applied.
    page->rows.resize(4);
    page->reprepare([&] { second_after = true; });
    ASSERT_TRUE(wait_until([&] { return second_after; }));
    EXPECT_EQ(page->prepared.size(), 4u);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    test::drain_events();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(first_after);
    EXPECT_EQ(page->prepared.size(), 4u);
}

TEST_F(WaPageTest, OnlyMarketingOrUnknownCategoriesDeferARecentMarketingNumber) {
    // A marketing message to the first contact three hours ago, from another campaign.
    const std::int64_t other = store::create_campaign(
        {{"name", "Eski"}, {"status", "completed"}, {"template_name", "promo"}, {"template_json", {{"category", "MARKETING"}}}},
        {{{"contact_ref", "x"}, {"phone_e164", "905321000001"}, {"status", "sent"}}});
    const Json sent_at = [] {
        const auto t = std::chrono::system_clock::now() - std::chrono::hours(3);
        return Json(local_timestamp(t));
    }();
    // Sets the earlier marketing send to three hours ago, which is inside the 24-hour window that
    // defers a repeat.
    store::update_recipient(store::get_recipients(other)[0]["id"].get<std::int64_t>(), {{"sent_at", sent_at}});
    Json cs = store::campaign_settings();
    cs["dup_guard"] = true;
    cs["overlap_guard"] = false;
    store::put_campaign_settings(cs);

    store::put_json(store::K_PNIDS, Json::array({"1001"}));
    // A recent inbound message to 1001 opens the free-text window for the first contact, so its
    // row is valid in the freeform case.
    store::upsert_inbound("905321000001", "1001", store::now_iso(system_clock()));
    auto page = page_on_list(fixture::seed_list(3), 3);
    struct Case {
        const char* mode;
        const char* category;
        bool deferred;
    };
    // UTILITY is not deferred. "marketing" in lowercase, an empty category and free text all are,
    // so the category is compared without regard to case and an unknown one counts as marketing.
    for (const Case& c : {Case{"template", "UTILITY", false}, Case{"template", "marketing", true},
                          Case{"template", "", true}, Case{"freeform", "", true}}) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.category);
        page->mode = c.mode;
        page->template_ = Json{{"name", "yeni"}, {"language", "tr"}, {"category", c.category}};
        bool done = false;
        page->reprepare([&] { done = true; });
        ASSERT_TRUE(wait_until([&] { return done; }));
        const Prepared* first = by_seq(*page, 1);
        ASSERT_TRUE(first->ok);
        EXPECT_EQ(first->defer_until.has_value(), c.deferred);
        EXPECT_EQ(page->summary["deferred"], c.deferred ? 1 : 0);
        if (c.deferred) {
            const auto sent = whatsapp_api::engine::parse_ts(sent_at);
            // The deferral ends exactly 24 hours after the earlier send.
            EXPECT_EQ(first->defer_until, whatsapp_api::engine::fmt_local(*sent + std::chrono::hours(24)));
        }
    }
}

TEST_F(WaPageTest, FreeTextGoesThroughTheNumberThatTheContactWroteTo) {
    store::put_json(store::K_PNIDS, Json::array({"1001", "1002"}));
    // Only contact 2 has written, and it wrote to 1002. Its free text goes through 1002, while
    // contact 1 has no open window and is marked window_closed.
    store::upsert_inbound("905321000002", "1002", store::now_iso(system_clock()));
    auto page = page_on_list(fixture::seed_list(3), 3);
    page->mode = "freeform";
    page->freeform_text = "Merhaba {firma}";
    bool done = false;
    page->reprepare([&] { done = true; });
    ASSERT_TRUE(wait_until([&] { return done; }));
    const Prepared* wrote = by_seq(*page, 2);
    ASSERT_TRUE(wrote->ok);
    EXPECT_EQ(wrote->pnid, "1002");
    EXPECT_FALSE(by_seq(*page, 1)->ok);
    EXPECT_EQ(by_seq(*page, 1)->reason, "window_closed");
    // There is no key, so no request reaches the gateway.
    EXPECT_EQ(gateway->request_count(), 0u);  // no key: the inbound pull is skipped
}

// ---- campaign view ----

TEST_F(WaPageTest, ACampaignShowsEveryRowStatusWithItsTextAndTime) {
    auto page = make_page();
    const std::int64_t cid = fixture::seed_campaign();
    page->show_campaign(cid);
    const int s = status_col(*page);
    const QStringList expected = {"Kuyrukta",
                                  "Gönderiliyor...",
                                  "Gönderildi",
                                  "Teslim edildi",
                                  "Okundu",
                                  "Başarısız — Alıcı WhatsApp'ta kayıtlı değil",
                                  "Belirsiz",
                                  "Atlandı: Çıkış yapmış",
                                  "Tekrar denenecek — Sunucu meşgul"};
    // One row for each of the nine statuses in the seeded campaign, in order.
    ASSERT_EQ(page->table->rowCount(), expected.size());
    for (int r = 0; r < expected.size(); ++r) EXPECT_EQ(cell(*page, r, s), expected[r]) << r;
    EXPECT_EQ(cell(*page, 4, s + 1), "03.03 10:09");  // read_at wins
    EXPECT_EQ(cell(*page, 0, 1), "+90 532 200 00 01");
    EXPECT_EQ(page->view_label->text(), QString("Kampanya #%1 · Kış Kampanyası · Duraklatıldı").arg(cid));
    EXPECT_EQ(page->count_label->text(), "9 alıcı");
    EXPECT_TRUE(page->chip_box->isHidden());
    EXPECT_EQ(page->stat("queued")->value_text(), "3");  // queued, sending, retry
    EXPECT_EQ(page->stat("sent")->value_text(), "3");
    // 5 of 8 rows, and 5 * 100 / 8 = 62.5 is shown as 62%.
    EXPECT_EQ(page->progress_text->text(), "5 / 8  (62%)");
}

// A row skipped for an invalid number keeps the number as typed; the table shows it so, not formatted as if
// it were an international number ("12345" is no "+1 2345").
TEST_F(WaPageTest, ACampaignShowsAnInvalidNumberAsTyped) {
    auto page = make_page();
    const std::int64_t cid = whatsapp_api::store::create_campaign(
        {{"name", "Geçersizler"}, {"status", "paused"}},
        {Json{{"phone_e164", "12345"}, {"status", "skipped"}, {"skip_reason", "invalid"}},
         Json{{"phone_e164", "905321234567"}, {"status", "queued"}},
         Json{{"phone_e164", "0212 yok"}, {"status", "skipped"}, {"skip_reason", "invalid"}}});
    page->show_campaign(cid);
    ASSERT_EQ(page->table->rowCount(), 3);
    // Numbers that failed validation appear exactly as typed, while a valid one is formatted with
    // spaces.
    EXPECT_EQ(cell(*page, 0, 1), "12345");
    EXPECT_EQ(cell(*page, 1, 1), "+90 532 123 45 67");
    EXPECT_EQ(cell(*page, 2, 1), "0212 yok");
}

// "Dışa Aktar" writes what the table shows: the preview in its current order, or the campaign in view.
TEST_F(WaPageTest, ExportWritesThePreviewInTableOrderAndTheCampaignInView) {
    std::vector<ui_kit::ChooserRequest> asked;
    const std::filesystem::path folder = std::getenv("LOCALAPPDATA");
    std::filesystem::path target;
    // The chooser hook records each request and returns the current target path, so each export
    // writes where the test then reads.
    const ui_kit::ChooserHook previous = ui_kit::set_chooser_hook([&](const ui_kit::ChooserRequest& r) {
        asked.push_back(r);
        return std::optional<QString>(QString::fromStdString(target.string()));
    });
    auto read_lines = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    auto page = page_on_list(fixture::seed_list(12), 12);
    page->on_header_click(0);
    page->on_header_click(0);  // "#" descending: row 12 first
    target = folder / "onizleme.csv";
    page->export_table("csv");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back().default_name, "whatsapp_onizleme.csv");
    // 13 lines are the title row plus 12 rows. The first data line is seq 12 and the last is seq
    // 1, matching the descending sort.
    std::vector<std::string> lines = read_lines(target);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0].substr(0, 3), "\xEF\xBB\xBF");  // byte-order mark before the titles
    EXPECT_EQ(lines[1].substr(0, 3), "12,");
    EXPECT_EQ(lines[12].substr(0, 2), "1,");

    const std::int64_t cid = fixture::seed_campaign();
    page->show_campaign(cid);
    target = folder / "kampanya.csv";
    page->export_table("csv");
    ASSERT_EQ(asked.size(), 2u);
    // The default file name is built from the campaign's name, with a space written as an
    // underscore.
    EXPECT_EQ(asked.back().default_name, "Kış_Kampanyası.csv");
    lines = read_lines(target);
    EXPECT_EQ(lines.size(), 10u);  // the titles and the campaign's nine rows
    ui_kit::set_chooser_hook(previous);
}

TEST_F(WaPageTest, ARowUpdateTouchesOnlyTheShownPage) {
    auto page = make_page();
    page->show_campaign(fixture::seed_campaign(291));  // 300 rows
    const int s = status_col(*page);
    QStringList before;
    for (int r = 0; r < page->table->rowCount(); ++r) before << cell(*page, r, s);
    // Row 250 lies on page 2, so an update while page 1 is shown changes no visible cell.
    page->update_row(250, "Okundu", "green", "2025-03-03 11:00:00");
    QStringList after;
    for (int r = 0; r < page->table->rowCount(); ++r) after << cell(*page, r, s);
    EXPECT_EQ(after, before);

    page->next_btn->click();
    ASSERT_EQ(page->table->rowCount(), 100);
    page->update_row(250, "Okundu", "green", "2025-03-03 11:00:00");
    // On page 2 the rows start at 201, so row 250 is index 49, and the update sets its status and
    // time. The row before it keeps its status.
    EXPECT_EQ(cell(*page, 49, s), "Okundu");
    EXPECT_EQ(cell(*page, 49, 0), "250");
    EXPECT_EQ(cell(*page, 49, s + 1), "03.03 11:00");
    EXPECT_EQ(cell(*page, 48, s), "Kuyrukta");
}

TEST_F(WaPageTest, TheTestDialogWithoutAClientAsksForAKeyInTheGatewaySettings) {
    WhatsAppPageDeps deps;
    deps.make_gateway = gateway_maker([] { return &dialog_library().table(); }, ca_file);
    deps.table = [] { return &dialog_library().table(); };
    std::vector<QString> opened;
    deps.modal_driver = [&](Modal& dialog) {
        opened.push_back(dialog.windowTitle());
        return 0;
    };
    auto page = std::make_unique<WhatsAppPage>(nullptr, deps);
    // With no client, the test button shows a request for a key and opens the connection settings
    // dialog through the modal driver.
    page->test_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Önce API anahtarınızı girin.");
    EXPECT_EQ(opened, std::vector<QString>{"API Bağlantı Ayarları"});
}

TEST_F(WaPageTest, TheModalRunnerHandsEachBuiltDialogToTheDriverAndForgetsIt) {
    WhatsAppPageDeps deps;
    deps.make_gateway = gateway_maker([] { return &dialog_library().table(); }, ca_file);
    std::vector<QString> seen;
    deps.modal_driver = [&](Modal& dialog) {
        seen.push_back(dialog.windowTitle());
        return 1;
    };
    WhatsAppPage page(nullptr, deps);
    // `run_modal` builds the dialog, hands it to the driver and returns the driver's result.
    // Afterwards `open_modal` is null again.
    const int result = page.run_modal([](WhatsAppPage& p) { return new Modal(&p, "Deneme", 700, 500); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen, std::vector<QString>{"Deneme"});
    EXPECT_EQ(page.open_modal(), nullptr);
}

TEST_F(WaPageTest, ShutdownStopsTheCreditTimer) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    EXPECT_TRUE(page->credit_timer->isActive());
    // The credit timer runs once the connection is ok, and `shutdown` stops it.
    page->shutdown();
    EXPECT_FALSE(page->credit_timer->isActive());
}

}  // namespace
}  // namespace qv::whatsapp_page
