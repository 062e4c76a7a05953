// The tab's sending flow against the loopback gateway fake over TLS, with the client library loaded by its
// path: the checks of "Toplu Gönder", the pre-send checks and pre-flight, creation and start, stop, events,
// the end of a campaign, the next-day resume, the status refresh, shutdown and the resume offer.
#include "app_qt/pages/whatsapp_page/sending.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableWidget>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/common/pyjson.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/db_manager.h"
#include "app/db_manager/sessions.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/resume_dialog.h"
#include "app_qt/pages/whatsapp_page/template_dialog.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/support/wait.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "qv_test_paths.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/app/whatsapp_api/istanbul_time.h"
#pragma push_macro("emit")
#undef emit
#include "app/whatsapp_api/engine/campaign_engine.h"
#pragma pop_macro("emit")

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
using namespace std::chrono_literals;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
using test::wait_until;

// Every campaign of these tests may send at once: all day, every day, the fastest speed, no guards.
void allow_all_day() {
    Json cs = whatsapp_api::pacing::defaults();
    cs["window_start"] = "00:00";
    cs["window_end"] = "00:00";
    cs["send_weekends"] = true;
    cs["speed"] = "en_hizli";
    cs["jitter"] = false;
    cs["dup_guard"] = false;
    cs["overlap_guard"] = false;
    store::put_campaign_settings(cs);
}

// The texts a label showed, in order, sampled before each queued call runs on the GUI thread. After a
// campaign's end the status poller's next sync rightly puts the counters into the progress line, within
// half a second on these tests' clock: a slow machine's check after the fact could look past the end's
// own text, which the sample before that sync's call still holds.
class TextTrail final : public QObject {
public:
    QPointer<QLabel> label;
    QStringList texts;

    TextTrail() { QCoreApplication::instance()->installEventFilter(this); }
    ~TextTrail() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool showed(const QString& text) {
        sample();
        return texts.contains(text);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) sample();
        return false;
    }

private:
    void sample() {
        if (label && (texts.isEmpty() || texts.back() != label->text())) texts.push_back(label->text());
    }
};

// Holds the workers that meet it (the page's loads or preparations) until it opens. The workers share its
// state, so one still waking up never outlives it; it opens at its end, so a failing test leaves no worker
// waiting.
class Hold {
public:
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { open(); }
    // Called by a worker: waits until the hold opens.
    void wait_here() const {
        const std::shared_ptr<State> s = state_;
        std::unique_lock lock(s->mutex);
        ++s->waiting;
        s->changed.wait(lock, [&] { return s->open; });
        --s->waiting;
    }
    void open() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    int waiting() const {
        std::lock_guard lock(state_->mutex);
        return state_->waiting;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class WaSendingTest : public testing_support::GatewayPageTest {
protected:
    TextTrail progress;  // of the last page made
    // Pacing in milliseconds; the page's timers still run on real time.
    qv::test::ScaledClock scaled{60};
    Clock* page_clock = &scaled;
    PageTiming timing;
    // The status poller's pace, on the page clock.
    whatsapp_api::engine::PollerTiming poller_timing;
    // What the dialogs get: their titles in order, and the answer of each.
    std::vector<QString> dialogs;
    std::function<int(Modal&)> answer = [](Modal&) { return int(QDialog::Rejected); };
    std::function<void(std::uint64_t)> gate;
    // Loads of the source with this id wait in `load_hold`.
    Hold load_hold;
    std::atomic<std::int64_t> held_load{0};

    void SetUp() override {
        GatewayPageTest::SetUp();
        allow_all_day();
        timing.credit_ms = 3600000;
        timing.resume_ms = -1;
    }
    void TearDown() override {
        gateway->release();
        GatewayPageTest::TearDown();
    }

    std::unique_ptr<WhatsAppPage> make_page() {
        WhatsAppPageDeps deps = gateway_deps();
        deps.clock = page_clock;
        deps.timing = timing;
        deps.poller_timing = poller_timing;
        deps.prep_gate = [this](std::uint64_t generation) {
            if (gate) gate(generation);
        };
        deps.load_gate = [this](const std::string&, std::int64_t id) {
            if (id == held_load) load_hold.wait_here();
        };
        deps.modal_driver = [this](Modal& dialog) {
            dialogs.push_back(dialog.windowTitle());
            return answer(dialog);
        };
        auto page = std::make_unique<WhatsAppPage>(nullptr, deps);
        progress.label = page->progress_text;
        progress.texts.clear();
        return page;
    }

    // A connected page on a seeded list of `count` contacts in template mode with the fake's "welcome".
    std::unique_ptr<WhatsAppPage> ready_page(int count = 3, const char* key = fakes::GATEWAY_LIVE_KEY) {
        return page_on_source("imported", fixture::seed_list(count), count, key);
    }
    // The same on the source of `type` and `id`, which has `count` rows.
    std::unique_ptr<WhatsAppPage> page_on_source(const std::string& type, std::int64_t id, int count,
                                                 const char* key = fakes::GATEWAY_LIVE_KEY) {
        store::set_api_key(key);
        store::put_json(store::K_SELECTION,
                        Json{{"source", {{"type", type}, {"id", id}, {"name", "Liste"}}},
                             {"mode", "template"},
                             {"template", welcome()},
                             {"mapping", {{"body", {{{"kind", "column"}, {"column", "firma"}}}}}}});
        auto page = make_page();
        EXPECT_TRUE(wait_until([&] {
            return page->conn_state == "ok" && page->prepared.size() == static_cast<std::size_t>(count) &&
                   page->summary.is_object();
        }));
        return page;
    }

    static Json welcome() {
        return Json{{"id", 12}, {"name", "welcome"}, {"language", "tr"}, {"category", "MARKETING"},
                    {"components", {{{"type", "BODY"}, {"text", "Merhaba {{1}}"}}}}};
    }

    std::size_t sends() const {
        std::size_t n = 0;
        for (const fakes::GatewayRequest& r : gateway->requests())
            if (r.method == "POST" && r.path == "/wa/messages") ++n;
        return n;
    }

    static QString toast_text(QWidget& host) {
        QString out;
        for (ui_kit::ToastBar* bar : host.findChildren<ui_kit::ToastBar*>())
            if (bar->text_label && bar->isVisible()) out = bar->text_label->text();
        return out;
    }

    // The pre-flight dialog starts with the page's default name.
    void accept_preflight() {
        answer = [](Modal& dialog) {
            if (auto* p = qobject_cast<PreflightModal*>(&dialog)) p->ok();
            return int(QDialog::Accepted);
        };
    }

    // A stored campaign of `rows` queued rows, made like the page makes them.
    std::int64_t stored_campaign(int rows, const std::string& status = "paused", bool is_test = false,
                                 const std::string& phone_prefix = "90532100000") {
        Json cs = store::campaign_settings();
        cs["_ceiling"] = 100;
        std::vector<Json> entries;
        for (int i = 1; i <= rows; ++i)
            entries.push_back(Json{{"phone_e164", phone_prefix + std::to_string(i)},
                                   {"phone_number_id", "1001"},
                                   {"params", {{"body", {"Firma"}}}}});
        return store::create_campaign(Json{{"name", "Yaz"},
                                           {"mode", "template"},
                                           {"template_name", "welcome"},
                                           {"template_language", "tr"},
                                           {"template_json", welcome()},
                                           {"phone_number_ids", {"1001"}},
                                           {"schedule_json", cs},
                                           {"is_test", is_test ? 1 : 0},
                                           {"status", status}},
                                      entries);
    }

    static std::string status_of(std::int64_t cid) {
        return store::get_campaign(cid).value()["status"].get<std::string>();
    }

    // An approved template whose IMAGE header is a file: making its campaign uploads the file first, and the
    // fake can hold that upload while the page shows "Kampanya hazırlanıyor…".
    static Json cover_template() {
        return Json{{"id", 14},
                    {"name", "kapak"},
                    {"language", "tr"},
                    {"category", "MARKETING"},
                    {"status", "APPROVED"},
                    {"waba_id", 501},
                    {"components", {{{"type", "HEADER"}, {"format", "IMAGE"}}, {{"type", "BODY"}, {"text", "Merhaba {{1}}"}}}}};
    }
    // The page's choice becomes the cover template with `kapak.png` as its header.
    void use_cover(WhatsAppPage& page) {
        gateway->edit_state([](Json& state) { state["templates"].push_back(cover_template()); });
        const std::filesystem::path image = std::filesystem::path(std::getenv("LOCALAPPDATA")) / "kapak.png";
        std::ofstream(image) << "png";
        page.template_ = cover_template();
        page.mapping = {{"header", Json::array()}, {"body", {{{"kind", "column"}, {"column", "firma"}}}}, {"buttons", Json::array()}};
        page.header_media = Json{{"kind", "image"}, {"path", image.string()}, {"filename", "kapak.png"}};
        page.save_selection();
    }
    // A second imported list whose `count` contacts share no number with the first list's.
    static std::int64_t other_list(int count) {
        return fixture::seed_list(count, "Diğer", [](int n) { return fixture::contact(n + 100); });
    }
    // The numbers the fake's message log holds, in order.
    std::vector<std::string> sent_to() const {
        std::vector<std::string> out;
        const Json state = gateway->state();
        for (const Json& m : state["messages"]) out.push_back(m["to"].get<std::string>());
        return out;
    }
    // A scraping session of `count` places with mobile numbers, numbered from `first` + 1 as fixture::contact
    // numbers its contacts; gives its id. Its places' ids start at 1 in a fresh database, as a list's
    // contacts' ids do.
    static std::int64_t session_of(int count, const std::string& name, int first) {
        const std::int64_t session = db_manager::create_session(name, 1, Json::array({"kafe"}), Json::array({"TR"}),
                                                                Json::array({"Konya"}));
        for (int n = first + 1; n <= first + count; ++n)
            EXPECT_TRUE(db_manager::insert_business(session, {{"title", "Kafe " + std::to_string(n)},
                                                              {"phone", "0532 " + std::to_string(1000000 + n)},
                                                              {"place_id", "p" + std::to_string(n)}}));
        return session;
    }
    // The reports dialog over the page, its lists loaded, with campaign `cid` selected.
    static std::unique_ptr<ReportsModal> reports_on(WhatsAppPage& page, std::int64_t cid) {
        auto dialog = std::make_unique<ReportsModal>(page);
        EXPECT_TRUE(wait_until([&] { return !dialog->loading(); }));
        QTableWidget* table = dialog->camp_table;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0) && table->item(r, 0)->text().trimmed() == QString::number(cid)) table->selectRow(r);
        EXPECT_EQ(table->currentRow() >= 0 ? table->item(table->currentRow(), 0)->text().trimmed() : QString(),
                  QString::number(cid));
        return dialog;
    }
    // The numbers of the first `count` contacts of list made by `first` (fixture::contact numbering).
    static std::vector<std::string> numbers_of(int first, int count) {
        std::vector<std::string> out;
        for (int n = first; n < first + count; ++n) out.push_back("90532" + std::to_string(1000000 + n));
        return out;
    }
};

// ---- the checks of "Toplu Gönder" ----

TEST_F(WaSendingTest, TheSendChecksRefuseInOrderWithTheirTexts) {
    auto page = ready_page();
    ASSERT_TRUE(page->api);
    const Json video_template = {
        {"name", "tanitim"},
        {"language", "tr"},
        {"components",
         {{{"type", "HEADER"}, {"format", "VIDEO"}},
          {{"type", "BODY"}, {"text", "Merhaba {{1}}, {{2}}"}},
          {{"type", "BUTTONS"}, {"buttons", {{{"type", "URL"}, {"text", "Aç"}, {"url", "https://x.example/{{1}}"}}}}}}}};
    const Json col = {{"kind", "column"}, {"column", "firma"}};
    struct Case {
        const char* name;
        std::function<void(WhatsAppPage&)> set;
        const char* text;  // empty: goes on to the pre-send checks
    };
    const std::vector<Case> cases = {
        {"no client", [](WhatsAppPage& p) { p.api.reset(); }, "Önce API anahtarınızı girin."},
        {"no source", [](WhatsAppPage& p) { p.source = nullptr; }, "Veri seti seçilmedi.\nVeri Seti Düzenle modalını açın."},
        {"no rows", [](WhatsAppPage& p) { p.rows.clear(); }, "Veri seti seçilmedi.\nVeri Seti Düzenle modalını açın."},
        {"no template", [](WhatsAppPage& p) { p.template_ = nullptr; },
         "Şablon seçilmedi.\nŞablon & Parametre Eşleme penceresini açın."},
        {"two body variables and a URL button mapped with two sources",
         [&](WhatsAppPage& p) {
             p.template_ = video_template;
             p.header_media = Json{{"kind", "video"}, {"link", "https://cdn.example/v.mp4"}};
             p.mapping = {{"body", {col, col}}};
         },
         "Şablon parametreleri eşlenmemiş.\nŞablon & Parametre Eşleme penceresini açın."},
        {"a VIDEO header without media",
         [&](WhatsAppPage& p) {
             p.template_ = video_template;
             p.header_media = nullptr;
             p.mapping = {{"body", {col, col}}, {"buttons", {{{"index", 0}, {"source", col}}}}};
         },
         "Bu şablon başlık medyası istiyor.\nŞablon & Parametre Eşleme penceresinden dosya veya bağlantı seçin."},
        {"blank free text",
         [](WhatsAppPage& p) {
             p.mode = "freeform";
             p.freeform_text = " \n\t ";
         },
         "Mesaj boş olamaz."},
        {"no sending number",
         [](WhatsAppPage&) {
             store::put_json(store::K_PNIDS, Json::array());
             store::put(store::K_PNID, "");
         },
         "Gönderim numarası seçilmedi.\nAPI Bağlantı Ayarları penceresini açın."},
        {"a VIDEO header with a link",
         [&](WhatsAppPage& p) {
             p.template_ = video_template;
             p.header_media = Json{{"kind", "video"}, {"link", "https://cdn.example/v.mp4"}};
             p.mapping = {{"body", {col, col}}, {"buttons", {{{"index", 0}, {"source", col}}}}};
         },
         ""},
    };
    const std::optional<engine::Gateway> client = page->api;
    const Json source = page->source;
    const std::vector<Json> rows = page->rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->api = client;
        page->source = source;
        page->rows = rows;
        page->mode = "template";
        page->template_ = welcome();
        page->mapping = {{"body", {col}}};
        page->header_media = nullptr;
        store::put_json(store::K_PNIDS, Json::array({"1001"}));
        c.set(*page);
        boxes.clear();
        dialogs.clear();
        page->send_btn->click();
        if (*c.text) {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes[0].kind, "warn");
            EXPECT_EQ(boxes[0].title, "Uyarı");
            EXPECT_EQ(boxes[0].text, c.text);
            EXPECT_TRUE(page->send_btn->isEnabled());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_FALSE(page->send_btn->isEnabled());
            EXPECT_EQ(page->progress_text->text(), "Ön kontrol yapılıyor…");
            ASSERT_TRUE(wait_until([&] { return !dialogs.empty(); }));
            EXPECT_EQ(dialogs, std::vector<QString>{"Toplu Gönderim Onayı"});
        }
    }
    // The cancelled pre-flight created nothing.
    EXPECT_TRUE(store::list_campaigns().empty());
    EXPECT_EQ(sends(), 0u);
}

TEST_F(WaSendingTest, ARefusedOptOutRequestStillOpensThePreflight) {
    auto page = ready_page();
    gateway->script("GET", "/contacts/opted-out",
                    fakes::CannedReply{503, R"({"ok": false, "error": {"code": "busy", "message": "meşgul"}})"});
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs, std::vector<QString>{"Toplu Gönderim Onayı"});
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_EQ(page->progress_text->text(), "Gönderim bekleniyor");
    EXPECT_TRUE(store::list_campaigns().empty());
}

TEST_F(WaSendingTest, APreparationStartedMeanwhileDropsThePreflight) {
    auto page = ready_page();
    const std::uint64_t held = page->prep_generation + 1;
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    gate = [&](std::uint64_t generation) {
        if (generation != held) return;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    };
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return page->prep_generation == held; }));
    bool newer_done = false;
    page->reprepare([&] { newer_done = true; });  // a dialog changed the selection
    ASSERT_TRUE(wait_until([&] { return newer_done; }));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    cv.notify_all();
    // The held preparation ends after the newer one; its result and follow-up must be dropped.
    wait_until([] { return false; }, 300);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(store::list_campaigns().empty());
}

TEST_F(WaSendingTest, AFailedHeaderUploadShowsTheMediaErrorAndCreatesNothing) {
    auto page = ready_page();
    const std::filesystem::path image = std::filesystem::path(std::getenv("LOCALAPPDATA")) / "kapak.png";
    std::ofstream(image) << "png";
    page->template_ = Json{{"name", "kapak"},
                           {"language", "tr"},
                           {"components", {{{"type", "HEADER"}, {"format", "IMAGE"}}, {{"type", "BODY"}, {"text", "Merhaba"}}}}};
    page->mapping = Json::object();
    page->header_media = Json{{"kind", "image"}, {"path", image.string()}};
    gateway->script("POST", "/media", fakes::CannedReply{400, R"({"ok": false, "error": {"code": "invalid_media"}})"});
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(dialogs, std::vector<QString>{"Toplu Gönderim Onayı"});
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Medya Hatası");
    EXPECT_TRUE(boxes[0].text.startsWith("Başlık medyası yüklenemedi:\nHTTP 400")) << boxes[0].text.toStdString();
    EXPECT_EQ(page->progress_text->text(), "Gönderim bekleniyor");
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_TRUE(store::list_campaigns().empty());
    EXPECT_FALSE(page->engine_running());
}

// ---- a whole send ----

TEST_F(WaSendingTest, ASendFromTheButtonCompletesWithItsFiguresAndOneMessagePerValidRow) {
    // The poller syncs only when asked: the end's own text must be the one left once the engine's events
    // are all taken in.
    poller_timing.fast = poller_timing.slow = 1e9;
    auto page = ready_page(4);
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    test::drain_events();
    ASSERT_EQ(store::list_campaigns().size(), 1u);
    const Json camp = store::list_campaigns()[0];
    const std::int64_t cid = camp["id"].get<std::int64_t>();
    EXPECT_EQ(page->view_cid, cid);
    EXPECT_EQ(camp["status"], "completed");
    EXPECT_EQ(camp["schedule_json"]["_ceiling"], page->ceiling());
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "Gönderim Tamamlandı");
    EXPECT_EQ(boxes[0].text, "Toplam: 4 kişi\nGönderildi: 4\nBelirsiz: 0\nBaşarısız: 0\nAtlandı: 0");
    EXPECT_EQ(page->progress_text->text(), "Gönderim tamamlandı") << progress.texts.join(" | ").toStdString();
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_FALSE(page->stop_btn->isEnabled());
    EXPECT_TRUE(page->dataset_btn->isEnabled());
    EXPECT_TRUE(page->state_text->text().isEmpty());
    EXPECT_EQ(page->stat("sent")->value_text(), "4");
    EXPECT_EQ(gateway->state()["messages"].size(), 4u);
    EXPECT_EQ(sends(), 4u);
    const QString last = page->table->item(3, page->table->columnCount() - 2)->text().trimmed();
    EXPECT_EQ(last, "Gönderildi");
    // The poller's next sync of the finished campaign then puts its figures into the line.
    page->poller->sync_once(cid);
    ASSERT_TRUE(wait_until([&] { return page->progress_text->text() != "Gönderim tamamlandı"; }))
        << progress.texts.join(" | ").toStdString();
    EXPECT_EQ(page->progress_text->text(), "4 / 4  (100%)");
}

TEST_F(WaSendingTest, StopWhileASendIsHeldPausesForTheUserAndTheButtonsFollow) {
    auto page = ready_page(3);
    page->show();
    gateway->hold("POST", "/messages");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return sends() == 1; }, 60000));  // the GUI thread must keep running
    ASSERT_TRUE(wait_until([&] { return page->engine_running() && page->stop_btn->isEnabled(); }));
    const std::int64_t cid = page->view_cid.value();
    EXPECT_FALSE(page->send_btn->isEnabled());
    for (ui_kit::VButton* b : {page->dataset_btn, page->template_btn, page->send_settings_btn, page->api_btn})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(page->test_btn->isEnabled());
    EXPECT_TRUE(page->reports_btn->isEnabled());

    // While it sends: "Toplu Gönder" does nothing, another start is refused, a sync is ignored.
    boxes.clear();
    page->do_bulk_send();
    EXPECT_TRUE(boxes.empty());
    const std::int64_t other = stored_campaign(2);
    page->start_campaign(other);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Bilgi");
    EXPECT_EQ(boxes[0].text, "Başka bir gönderim devam ediyor.");
    EXPECT_EQ(status_of(other), "paused");
    const QString sent_before = page->stat("sent")->value_text();
    page->on_engine_event("sync", Json{{"cid", cid}, {"updated", 3}, {"counts", {{"sent_total", 99}, {"total", 99}}}});
    EXPECT_EQ(page->stat("sent")->value_text(), sent_before);

    page->stop_btn->click();
    EXPECT_EQ(page->progress_text->text(), "Durduruluyor...");
    EXPECT_FALSE(page->stop_btn->isEnabled());
    // Counts of rows handled before the click can still arrive: they move the counters, not the stopping line.
    page->on_engine_event("progress", Json{{"cid", cid}, {"counts", store::campaign_counts(cid)}});
    EXPECT_EQ(page->progress_text->text(), "Durduruluyor...");
    gateway->release();
    ASSERT_TRUE(wait_until([&] { return progress.showed("Gönderim duraklatıldı"); }, 60000))
        << progress.texts.join(" | ").toStdString();
    EXPECT_EQ(toast_text(*page), "Gönderim duraklatıldı. Raporlar & Kampanyalar'dan devam edebilirsiniz.");
    const Json camp = store::get_campaign(cid).value();
    EXPECT_EQ(camp["status"], "paused");
    EXPECT_EQ(camp["pause_reason"], "user");
    EXPECT_EQ(sends(), 1u);
    EXPECT_TRUE(page->send_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !page->engine_running(); }));
    // After the end a sync moves the counters.
    page->on_engine_event("sync", Json{{"cid", cid}, {"updated", 1}, {"counts", store::campaign_counts(cid)}});
    EXPECT_EQ(page->stat("sent")->value_text(), "1");
}

// ---- the page's choice while a campaign is made or sends ----

// Whether the page showed the end of a completed campaign.
bool completed_box(const std::vector<ui_kit::MessageRequest>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(),
                       [](const ui_kit::MessageRequest& b) { return b.title == "Gönderim Tamamlandı"; });
}

std::vector<std::string> file_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The data-set and template actions, and a dialog of theirs opened before, change nothing while a campaign
// is being created or sends: the table's refusal shows, the page keeps its source and its choice, and the
// run's rows, counters and export stay the run's. After the run the same choice goes through.
enum class BusyTry { dataset_action, template_action, dataset_dialog, template_dialog };

struct BusyCase {
    const char* name;
    BusyTry attempt;
    bool running;  // else while the campaign is being created
};

class WaBusyChoice : public WaSendingTest, public testing::WithParamInterface<BusyCase> {};

TEST_P(WaBusyChoice, ChangesNothingOfTheRunAndGoesThroughAfterIt) {
    const BusyCase& c = GetParam();
    const bool dataset = c.attempt == BusyTry::dataset_action || c.attempt == BusyTry::dataset_dialog;
    poller_timing.fast = poller_timing.slow = 1e9;  // the counters are the engine's alone
    auto page = ready_page(3);
    const Json list = page->source["id"];
    const std::int64_t other = other_list(5);
    use_cover(*page);
    const Json media = page->header_media;

    // What the user does in the dialog: the other list, or free text, saved.
    auto choose = [&](Modal& dialog) {
        if (auto* d = qobject_cast<DatasetModal*>(&dialog)) {
            ASSERT_TRUE(wait_until([&] { return !d->loading(); }));
            d->import_combo->setCurrentIndex(d->import_combo->findText("Diğer  (5 kayıt, 5 tel)"));
            d->save();
        } else if (auto* t = qobject_cast<TemplateModal*>(&dialog)) {
            ASSERT_TRUE(wait_until([&] { return !t->loading(); }));
            t->mode_seg->set_current("freeform", true);
            t->text_edit->setPlainText("Selam {firma}");
            t->save();
        }
    };
    std::unique_ptr<Modal> before;
    if (c.attempt == BusyTry::dataset_dialog) before = std::make_unique<DatasetModal>(*page);
    if (c.attempt == BusyTry::template_dialog) before = std::make_unique<TemplateModal>(*page);

    gateway->hold("POST", "/media");
    gateway->hold("POST", "/messages");
    answer = [&](Modal& dialog) {
        if (auto* p = qobject_cast<PreflightModal*>(&dialog)) {
            p->ok();
            return int(QDialog::Accepted);
        }
        choose(dialog);  // a dialog the action opened
        return dialog.result();
    };
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));  // the header upload
    EXPECT_EQ(page->progress_text->text(), "Kampanya hazırlanıyor…");
    if (c.running) {
        gateway->let_through(1);
        ASSERT_TRUE(wait_until([&] { return page->engine_running() && sends() == 1 && gateway->held() == 1; }, 60000));
    }

    boxes.clear();
    dialogs.clear();
    // While it sends the buttons are disabled; the actions behind them still refuse.
    auto act = [&](ui_kit::VButton* button, Dialog which) {
        EXPECT_EQ(button->isEnabled(), !c.running);
        if (c.running)
            page->open_dialog(which);
        else
            button->click();
    };
    switch (c.attempt) {
        case BusyTry::dataset_action: act(page->dataset_btn, Dialog::dataset); break;
        case BusyTry::template_action: act(page->template_btn, Dialog::template_mapping); break;
        case BusyTry::dataset_dialog:
        case BusyTry::template_dialog: choose(*before); break;
    }
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        EXPECT_EQ(boxes[0].kind, "info");
        EXPECT_EQ(boxes[0].title, "Bilgi");
        EXPECT_EQ(boxes[0].text, "Gönderim devam ederken seçim değiştirilemez.");
    }
    EXPECT_TRUE(dialogs.empty());
    if (before) {
        EXPECT_EQ(before->result(), 0);  // still open, nothing handed over
    }

    gateway->release();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    test::drain_events();
    ASSERT_EQ(store::list_campaigns().size(), 1u);
    const std::int64_t cid = store::list_campaigns()[0]["id"].get<std::int64_t>();
    EXPECT_EQ(status_of(cid), "completed");
    EXPECT_EQ(sent_to(), numbers_of(1, 3));
    // The page still shows the run, and keeps its own source and choice.
    EXPECT_EQ(page->view_cid, cid);
    EXPECT_EQ(page->stat("sent")->value_text(), "3");
    ASSERT_EQ(page->drawn().size(), 3u);
    for (const DrawnRow& row : page->drawn()) EXPECT_EQ(row.status, "Gönderildi");
    EXPECT_EQ(page->source["id"], list);
    EXPECT_EQ(page->mode, "template");
    EXPECT_EQ(page->header_media["path"], media["path"]);
    const std::filesystem::path target = std::filesystem::path(std::getenv("LOCALAPPDATA")) / "kampanya.csv";
    const ui_kit::ChooserHook previous = ui_kit::set_chooser_hook(
        [&](const ui_kit::ChooserRequest&) { return std::optional<QString>(QString::fromStdString(target.string())); });
    page->export_table("csv");
    ui_kit::set_chooser_hook(previous);
    const std::vector<std::string> lines = file_lines(target);
    ASSERT_EQ(lines.size(), 4u);
    for (int n = 1; n <= 3; ++n) EXPECT_NE(lines[n].find("+" + numbers_of(n, 1)[0]), std::string::npos) << lines[n];

    // After the run the same choice goes through.
    boxes.clear();
    if (before)
        choose(*before);
    else
        (dataset ? page->dataset_btn : page->template_btn)->click();
    EXPECT_TRUE(boxes.empty());
    if (dataset) {
        EXPECT_FALSE(page->view_cid);
        EXPECT_TRUE(wait_until([&] { return page->source["id"] == other && page->prepared.size() == 5u; }));
    } else {
        EXPECT_EQ(page->mode, "freeform");
        EXPECT_EQ(page->freeform_text, "Selam {firma}");
        // Prepared again for free text: nobody of the list wrote within the last 24 hours.
        EXPECT_TRUE(wait_until([&] { return page->summary["window_closed"] == 3; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WaBusyChoice,
    testing::Values(BusyCase{"dataset_action_creating", BusyTry::dataset_action, false},
                    BusyCase{"dataset_action_running", BusyTry::dataset_action, true},
                    BusyCase{"template_action_creating", BusyTry::template_action, false},
                    BusyCase{"template_action_running", BusyTry::template_action, true},
                    BusyCase{"dataset_dialog_before_creating", BusyTry::dataset_dialog, false},
                    BusyCase{"dataset_dialog_before_running", BusyTry::dataset_dialog, true},
                    BusyCase{"template_dialog_before_creating", BusyTry::template_dialog, false},
                    BusyCase{"template_dialog_before_running", BusyTry::template_dialog, true}),
    [](const testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

// The end of a campaign's creation gives the page the upload ids of the header it made ready only while the
// page still holds that same header: a template, free text or file chosen meanwhile stays chosen (as after a
// test send), and the campaign keeps what was confirmed.
struct KeptChoiceCase {
    const char* name;
    void (*choose)(WhatsAppPage& page);  // what a save set meanwhile; null: nothing
};

class WaLaunchKeepsChoice : public WaSendingTest, public testing::WithParamInterface<KeptChoiceCase> {};

TEST_P(WaLaunchKeepsChoice, TheCreationsEndTakesOnlyItsOwnHeader) {
    const KeptChoiceCase& c = GetParam();
    auto page = ready_page(3);
    use_cover(*page);
    const Json confirmed = page->header_media;
    gateway->hold("POST", "/media");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));
    if (c.choose) {
        c.choose(*page);
        page->save_selection();
    }
    const std::string mode = page->mode;
    const Json chosen_template = page->template_;
    const Json chosen_media = page->header_media;
    gateway->release();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    ASSERT_EQ(store::list_campaigns().size(), 1u);
    const Json camp = store::list_campaigns()[0];
    EXPECT_EQ(camp["header_media"]["path"], confirmed["path"]);
    EXPECT_TRUE(camp["header_media"]["ids"].contains("1001"));
    EXPECT_EQ(sends(), 3u);
    if (c.choose) {
        EXPECT_EQ(page->header_media, chosen_media);
    } else {
        EXPECT_EQ(page->header_media, camp["header_media"]);  // its upload ids serve the next campaign
    }
    EXPECT_EQ(page->mode, mode);
    EXPECT_EQ(page->template_, chosen_template);
    const Json stored = store::get_json(store::K_SELECTION);
    EXPECT_EQ(stored["header_media"], page->header_media);
    EXPECT_EQ(stored["mode"], page->mode);
    EXPECT_EQ(stored["template"], page->template_);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WaLaunchKeepsChoice,
    testing::Values(KeptChoiceCase{"nothing_chosen", nullptr},
                    KeptChoiceCase{"free_text",
                                   [](WhatsAppPage& p) {
                                       p.mode = "freeform";
                                       p.freeform_text = "Selam {firma}";
                                       p.header_media = nullptr;
                                   }},
                    KeptChoiceCase{"another_template_with_a_link",
                                   [](WhatsAppPage& p) {
                                       Json other = p.template_;
                                       other["id"] = 15;
                                       other["name"] = "tanitim";
                                       p.template_ = other;
                                       p.header_media = Json{{"kind", "image"},
                                                             {"link", "https://cdn.example/tanitim.png"},
                                                             {"filename", nullptr}};
                                   }},
                    KeptChoiceCase{"another_file", [](WhatsAppPage& p) {
                                       const std::filesystem::path file =
                                           std::filesystem::path(std::getenv("LOCALAPPDATA")) / "afis.png";
                                       p.header_media = Json{{"kind", "image"},
                                                             {"path", file.string()},
                                                             {"filename", "afis.png"},
                                                             {"ids", Json::object()}};
                                   }}),
    [](const testing::TestParamInfo<KeptChoiceCase>& info) { return info.param.name; });

// A pre-flight whose data set changed under it (the other list's load landing while it is open) is
// withdrawn with a message: no campaign from other rows or with a credit cap worked out for another count.
// The next "Toplu Gönder" shows the new list and sends to it.
struct WithdrawCase {
    const char* name;
    bool prepared;        // the new list's preparation ended before the start; else it still runs
    double balance;       // the account's credit
    std::int64_t shown;   // the first pre-flight's send count
};

class WaPreflightWithdrawn : public WaSendingTest, public testing::WithParamInterface<WithdrawCase> {};

TEST_P(WaPreflightWithdrawn, NothingIsMadeAndTheNextSendTakesTheNewList) {
    const WithdrawCase& c = GetParam();
    // Preparations from `held_from` on wait until `open`.
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t held_from = UINT64_MAX;
    bool open = false;
    auto page = ready_page(3);
    const std::int64_t other = other_list(5);
    gateway->edit_state([&](Json& state) { state["balance"] = c.balance; });
    auto let_go = [&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    };
    gate = [&](std::uint64_t generation) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open || generation < held_from; });
    };
    std::int64_t shown = -1;
    answer = [&](Modal& dialog) {
        auto* p = qobject_cast<PreflightModal*>(&dialog);
        if (!p) return int(QDialog::Rejected);
        shown = p->send_count();
        const std::uint64_t generation = page->prep_generation;
        if (!c.prepared) {
            std::lock_guard lock(mutex);
            held_from = generation + 1;
        }
        page->set_source("imported", other);
        EXPECT_TRUE(wait_until([&] { return page->source["id"] == other && page->prep_generation > generation; }));
        if (c.prepared) {
            EXPECT_TRUE(wait_until([&] { return page->prepared.size() == 5u; }));
        }
        p->ok();
        return int(QDialog::Accepted);
    };
    page->send_btn->click();
    EXPECT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) {
        EXPECT_EQ(boxes[0].kind, "warn");
        EXPECT_EQ(boxes[0].title, "Uyarı");
        EXPECT_EQ(boxes[0].text, "Onay penceresi açıkken veri seti değişti; kampanya oluşturulmadı.\n"
                                 "Güncel liste için yeniden Toplu Gönder'e basın.");
    }
    EXPECT_TRUE(store::list_campaigns().empty());
    EXPECT_EQ(sends(), 0u);
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_FALSE(page->view_cid);
    let_go();
    ASSERT_TRUE(wait_until([&] { return page->prepared.size() == 5u && page->summary["total"] == 5; }));

    // The next send offers the new list and sends to it.
    gateway->edit_state([](Json& state) { state["balance"] = 250.0; });
    boxes.clear();
    shown = -1;
    answer = [&](Modal& dialog) {
        auto* p = qobject_cast<PreflightModal*>(&dialog);
        if (!p) return int(QDialog::Rejected);
        shown = p->send_count();
        p->ok();
        return int(QDialog::Accepted);
    };
    const std::size_t campaigns = store::list_campaigns().size();
    const std::size_t sent_before = sends();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    EXPECT_EQ(shown, 5);
    ASSERT_EQ(store::list_campaigns().size(), campaigns + 1);
    EXPECT_EQ(store::list_campaigns()[0]["source_id"], other);
    EXPECT_EQ(sends() - sent_before, 5u);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaPreflightWithdrawn,
                         testing::Values(WithdrawCase{"new_list_prepared", true, 250.0, 3},
                                         WithdrawCase{"new_list_prepared_short_credit", true, 2.0, 2},
                                         WithdrawCase{"new_list_still_preparing", false, 250.0, 3}),
                         [](const testing::TestParamInfo<WithdrawCase>& info) { return info.param.name; });

// ---- events ----

TEST_F(WaSendingTest, StatusEventsGiveTheStateTexts) {
    struct Case {
        Json data;
        const char* text;
    };
    const Case cases[] = {
        {{{"code", "sending"}, {"seq", 7}}, "Gönderiliyor... (satır 7)"},
        {{{"code", "waiting_window"}, {"seconds", 3599}}, "Zaman penceresi dışında — 59 dk sonra devam"},
        {{{"code", "waiting_window"}, {"seconds", 20}}, "Zaman penceresi dışında — 1 dk sonra devam"},
        {{{"code", "daily_cap"}, {"used", 250}, {"cap", 250}, {"seconds", 100}},
         "Günlük limit doldu (250/250) — yarın devam edecek"},
        {{{"code", "rate_limited"}, {"seconds", 12}}, "Hız sınırı — 12 sn bekleniyor"},
        {{{"code", "retry_wait"}}, "Sunucu hatası — 0 sn sonra tekrar"},
        {{{"code", "reconciling"}, {"n", 2}}, "Yarım kalan 2 gönderim doğrulanıyor…"},
        {{{"code", "optout_sync"}}, "Ret listesi senkronize ediliyor…"},
        {{{"code", "scheduled"}, {"seconds", 7200}}, "Planlı başlangıç bekleniyor — 120 dk"},
        {{{"code", "deferred"}, {"seconds", 61}},
         "Ertelenen kişiler bekleniyor (son 24 saatte pazarlama mesajı almış) — 1 dk"},
        {{{"code", "yeni_kod"}}, "yeni_kod"},
        {Json::object(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(engine_state_text(c.data), c.text) << c.data.dump();
}

TEST_F(WaSendingTest, EventsOfTheViewedCampaignUpdateTheDashboardOthersOnlyEndTheSendingState) {
    page_clock = nullptr;
    auto page = make_page();
    const std::int64_t viewed = fixture::seed_campaign();
    const std::int64_t other = stored_campaign(2);
    page->show_campaign(viewed);
    const int s = page->table->columnCount() - 2;
    page->on_engine_event("row", Json{{"cid", viewed}, {"seq", 1}, {"status", "failed"}, {"error_code", "131026"},
                                      {"sent_at", nullptr}});
    EXPECT_EQ(page->table->item(0, s)->text().trimmed(), "Başarısız — Alıcı WhatsApp'ta kayıtlı değil");
    page->on_engine_event("row", Json{{"cid", other}, {"seq", 2}, {"status", "sent"}});
    EXPECT_EQ(page->table->item(1, s)->text().trimmed(), "Gönderiliyor...");
    page->on_engine_event("status", Json{{"cid", viewed}, {"code", "sending"}, {"seq", 2}});
    EXPECT_EQ(page->state_text->text(), "Gönderiliyor... (satır 2)");
    page->on_engine_event("status", Json{{"cid", other}, {"code", "optout_sync"}});
    EXPECT_EQ(page->state_text->text(), "Gönderiliyor... (satır 2)");
    page->on_engine_event("credit", Json{{"balance", 41.5}});
    EXPECT_EQ(page->balance, 41.5);

    // The end of another campaign: the sending state ends and its message shows; the table stays.
    page->set_sending(true);
    QStringList before;
    for (int r = 0; r < page->table->rowCount(); ++r) before << page->table->item(r, s)->text();
    page->on_engine_event("done", Json{{"cid", other}, {"status", "aborted"}, {"reason", "template_not_found"}});
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_FALSE(page->stop_btn->isEnabled());
    EXPECT_TRUE(page->state_text->text().isEmpty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Şablon Hatası");
    EXPECT_EQ(page->view_cid, viewed);
    QStringList after;
    for (int r = 0; r < page->table->rowCount(); ++r) after << page->table->item(r, s)->text();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(page->quota_timer);
}

// ---- next-day resume ----

TEST_F(WaSendingTest, AQuotaPauseAtTwoInTheAfternoonResumesAtFivePastMidnight) {
    whatsapp_api::test::ScopedIstanbulTime tz;
    ManualClock fixed(whatsapp_api::test::istanbul(2026, 3, 10, 14, 0, 0));
    page_clock = &fixed;
    auto page = make_page();  // no key: the resume reaches start_campaign's own refusal
    const std::int64_t cid = stored_campaign(2);
    page->on_engine_event("done", Json{{"cid", cid}, {"status", "paused"}, {"reason", "quota_exceeded"}});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Günlük Limit");
    EXPECT_EQ(page->progress_text->text(), "Günlük Meta gönderim limiti doldu — yarın devam edecek");
    ASSERT_TRUE(page->quota_timer);
    EXPECT_TRUE(page->quota_timer->isActive());
    EXPECT_EQ(page->quota_due, whatsapp_api::test::istanbul(2026, 3, 11, 0, 5, 0));
    EXPECT_EQ(page->quota_timer->interval(), (10h + 5min) / 1ms);

    struct Case {
        const char* status;
        bool resumes;
    };
    for (const Case c : {Case{"running", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.status);
        boxes.clear();
        page->on_engine_event("done", Json{{"cid", cid}, {"status", "paused"}, {"reason", "quota"}});
        boxes.clear();
        // The engine stores its quota pause with the end it reports; "running": the user resumed it meanwhile.
        store::update_campaign(cid, {{"status", c.status}, {"pause_reason", c.resumes ? Json("quota") : Json(nullptr)}});
        fixed.advance(page->quota_due - fixed.now());
        page->quota_timer->setInterval(0);
        page->quota_timer->start();
        ASSERT_TRUE(wait_until([&] { return !page->quota_timer; }));
        test::drain_events();
        if (c.resumes) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Önce API anahtarınızı girin.");
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(status_of(cid), c.status);
    }
}

// The quota timer resumes a campaign only under a key of the kind it was made with, as the resume and
// reports dialogs do: under the other kind the campaign stays paused, nothing is sent, and the progress line
// says why.
struct QuotaKeyCase {
    const char* name;
    bool test_campaign;
    const char* key;
    bool resumes;
};

class WaQuotaResumeKey : public WaSendingTest, public testing::WithParamInterface<QuotaKeyCase> {};

TEST_P(WaQuotaResumeKey, TheTimerStartsOnlyACampaignOfTheKeysKind) {
    const QuotaKeyCase& c = GetParam();
    store::set_api_key(c.key);
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    const std::int64_t cid = stored_campaign(2, "paused", c.test_campaign);
    store::update_campaign(cid, {{"pause_reason", "quota"}});
    page->on_engine_event("done", Json{{"cid", cid}, {"status", "paused"}, {"reason", "quota"}});
    ASSERT_TRUE(page->quota_timer);
    boxes.clear();
    scaled.jump(page->quota_due - scaled.now());
    page->quota_timer->setInterval(0);
    page->quota_timer->start();
    if (c.resumes) {
        ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes[0].title, "Gönderim Tamamlandı");
        EXPECT_EQ(status_of(cid), "completed");
        EXPECT_EQ(sends(), 2u);
        return;
    }
    ASSERT_TRUE(wait_until([&] { return !page->quota_timer; }));
    test::drain_events();
    EXPECT_FALSE(page->engine);
    EXPECT_EQ(sends(), 0u);
    const Json camp = store::get_campaign(cid).value();
    EXPECT_EQ(camp["status"], "paused");
    EXPECT_EQ(camp["pause_reason"], "quota");
    EXPECT_EQ(page->progress_text->text(), "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.");
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, WaQuotaResumeKey,
                         testing::Values(QuotaKeyCase{"test_campaign_live_key", true, fakes::GATEWAY_LIVE_KEY, false},
                                         QuotaKeyCase{"live_campaign_test_key", false, fakes::GATEWAY_TEST_KEY, false},
                                         QuotaKeyCase{"live_campaign_live_key", false, fakes::GATEWAY_LIVE_KEY, true},
                                         QuotaKeyCase{"test_campaign_test_key", true, fakes::GATEWAY_TEST_KEY, true}),
                         [](const testing::TestParamInfo<QuotaKeyCase>& info) { return info.param.name; });

// The gateway's daily quota pauses a campaign of 3 and arms the next-day resume. A campaign the user then
// resumed and stopped by hand the same day is his to resume: at 00:05 it stays as he left it. One still
// paused for the quota sends.
struct NextDayCase {
    const char* name;
    bool resumed_and_stopped;  // "Devam Et" in the reports, then "Durdur" after its first message
};

class WaNextDayResume : public WaSendingTest, public testing::WithParamInterface<NextDayCase> {};

TEST_P(WaNextDayResume, OnlyACampaignStillPausedForTheQuotaSendsAtFivePastMidnight) {
    const NextDayCase& c = GetParam();
    poller_timing.fast = poller_timing.slow = 1e9;  // the progress line is the engine's and the page's alone
    auto page = ready_page(3);
    gateway->script("POST", "/messages",
                    fakes::CannedReply{429, R"({"ok": false, "error": {"code": "quota_exceeded", "message": "limit"}})"});
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    test::drain_events();
    ASSERT_EQ(store::list_campaigns().size(), 1u);
    const std::int64_t cid = store::list_campaigns()[0]["id"].get<std::int64_t>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Günlük Limit");
    EXPECT_EQ(store::get_campaign(cid).value()["pause_reason"], "quota");
    EXPECT_TRUE(sent_to().empty());
    ASSERT_TRUE(page->quota_timer);
    // The run's thread ends after its end (a last credit refresh); 00:05 is hours away.
    ASSERT_TRUE(wait_until([&] { return !page->engine_running(); }));

    if (c.resumed_and_stopped) {
        gateway->hold("POST", "/messages");
        auto reports = reports_on(*page, cid);
        reports->resume();
        ASSERT_TRUE(wait_until([&] { return gateway->held() == 1 && page->stop_btn->isEnabled(); }, 60000));
        page->stop_btn->click();
        gateway->release();
        ASSERT_TRUE(wait_until([&] { return progress.showed("Gönderim duraklatıldı"); }, 60000))
            << progress.texts.join(" | ").toStdString();
        ASSERT_TRUE(wait_until([&] { return !page->engine_running(); }));
        test::drain_events();
        const Json stopped = store::get_campaign(cid).value();
        EXPECT_EQ(stopped["status"], "paused");
        EXPECT_EQ(stopped["pause_reason"], "user");
        EXPECT_EQ(sent_to(), numbers_of(1, 1));
        ASSERT_TRUE(page->quota_timer);
    }

    // 00:05 of the next day.
    boxes.clear();
    scaled.jump(page->quota_due - scaled.now());
    page->quota_timer->setInterval(0);
    page->quota_timer->start();
    if (c.resumed_and_stopped) {
        ASSERT_TRUE(wait_until([&] { return !page->quota_timer; }));
        test::drain_events();
        const Json kept = store::get_campaign(cid).value();
        EXPECT_EQ(kept["status"], "paused");
        EXPECT_EQ(kept["pause_reason"], "user");
        EXPECT_FALSE(page->engine_running());
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(page->progress_text->text().toStdString(), "Gönderim duraklatıldı");
        EXPECT_TRUE(page->send_btn->isEnabled());
        EXPECT_FALSE(page->stop_btn->isEnabled());
        ASSERT_TRUE(wait_until([&] { return !page->engine_running(); }));
        EXPECT_EQ(sent_to(), numbers_of(1, 1));
    } else {
        ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
        test::drain_events();
        EXPECT_EQ(status_of(cid), "completed");
        EXPECT_EQ(page->progress_text->text().toStdString(), "Gönderim tamamlandı");
        EXPECT_EQ(sent_to(), numbers_of(1, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, WaNextDayResume,
                         testing::Values(NextDayCase{"stopped_by_hand_after_a_resume", true},
                                         NextDayCase{"still_paused_for_the_quota", false}),
                         [](const testing::TestParamInfo<NextDayCase>& info) { return info.param.name; });

// A key of the other kind put in while a campaign is being made (the key settings stay open then): the
// campaign, made for the key it was confirmed under, does not start under the new one. It waits in the
// reports, nothing is sent, and the box says why.
struct KeySwapCase {
    const char* name;
    const char* made_under;
    const char* put_in;
};

class WaLaunchKeyKind : public WaSendingTest, public testing::WithParamInterface<KeySwapCase> {};

TEST_P(WaLaunchKeyKind, ACampaignMadeUnderOneKindDoesNotStartUnderTheOther) {
    const KeySwapCase& c = GetParam();
    auto page = ready_page(3, c.made_under);
    use_cover(*page);
    gateway->hold("POST", "/media");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));  // the header upload
    EXPECT_EQ(page->progress_text->text(), "Kampanya hazırlanıyor…");
    store::set_api_key(c.put_in);
    page->load_api();
    ASSERT_TRUE(page->api);
    boxes.clear();
    gateway->release();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    test::drain_events();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Uyarı");
    EXPECT_EQ(boxes[0].text, "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.");
    EXPECT_EQ(sends(), 0u);
    EXPECT_FALSE(page->engine_running());
    ASSERT_EQ(store::list_campaigns().size(), 1u);
    const Json camp = store::list_campaigns()[0];
    EXPECT_EQ(pyjson::truthy(camp["is_test"]), std::string(c.made_under) == fakes::GATEWAY_TEST_KEY);
    EXPECT_NE(camp["status"], "running");
    EXPECT_EQ(page->progress_text->text(), "Gönderim bekleniyor");
    EXPECT_TRUE(page->send_btn->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ways, WaLaunchKeyKind,
                         testing::Values(KeySwapCase{"live_then_test_key", fakes::GATEWAY_LIVE_KEY, fakes::GATEWAY_TEST_KEY},
                                         KeySwapCase{"test_then_live_key", fakes::GATEWAY_TEST_KEY, fakes::GATEWAY_LIVE_KEY}),
                         [](const testing::TestParamInfo<KeySwapCase>& info) { return info.param.name; });

// ---- one campaign at a time from the moment one is made ----

// While a campaign is being made (its header upload held), nothing else takes the engine: a click is refused
// with the sending message, the timer does nothing, and an older campaign's end arriving late leaves the
// progress line, "Toplu Gönder" and "Durdur" to the made campaign, which then sends to its own list.
enum class Meanwhile { resume_in_reports, retry_failed_rows, quota_timer, late_end };

struct MadeCase {
    const char* name;
    Meanwhile what;
};

class WaOneCampaignAtATime : public WaSendingTest, public testing::WithParamInterface<MadeCase> {};

TEST_P(WaOneCampaignAtATime, WhileACampaignIsMadeNothingElseTakesTheEngine) {
    const MadeCase& c = GetParam();
    poller_timing.fast = poller_timing.slow = 1e9;  // the progress line is the engine's and the page's alone
    auto page = ready_page(3);
    use_cover(*page);
    // The older campaign, its numbers none of the list's.
    const std::int64_t older = stored_campaign(2, c.what == Meanwhile::retry_failed_rows ? "completed" : "paused",
                                               false, "90533200000");
    if (c.what == Meanwhile::retry_failed_rows) {
        int n = 0;
        for (const Json& row : store::get_recipients(older))
            store::update_recipient(row["id"].get<std::int64_t>(), {{"status", "failed"},
                                                                    {"wamid", "wamid.E" + std::to_string(++n)},
                                                                    {"error_code", "meta_send_failed"}});
    } else {
        store::update_campaign(older, {{"pause_reason", c.what == Meanwhile::quota_timer ? "quota" : "user"}});
    }
    if (c.what == Meanwhile::quota_timer) {
        page->on_engine_event("done", Json{{"cid", older}, {"status", "paused"}, {"reason", "quota"}});
        ASSERT_TRUE(page->quota_timer);
    }
    const Json older_before = store::get_campaign(older).value();
    auto late_end = [&] {
        page->on_engine_event("done", Json{{"cid", older}, {"status", "paused"}, {"reason", "user"}});
    };

    boxes.clear();
    gateway->hold("POST", "/media");
    gateway->hold("POST", "/messages");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));  // the header upload
    ASSERT_EQ(page->progress_text->text().toStdString(), "Kampanya hazırlanıyor…");
    std::unique_ptr<ReportsModal> reports;
    switch (c.what) {
        case Meanwhile::resume_in_reports:
            reports = reports_on(*page, older);
            reports->resume();
            break;
        case Meanwhile::retry_failed_rows:
            reports = reports_on(*page, older);
            reports->retry_failed();
            break;
        case Meanwhile::quota_timer:
            scaled.jump(page->quota_due - scaled.now());
            page->quota_timer->setInterval(0);
            page->quota_timer->start();
            ASSERT_TRUE(wait_until([&] { return !page->quota_timer; }));
            test::drain_events();
            break;
        case Meanwhile::late_end: late_end(); break;
    }
    const bool clicked = c.what == Meanwhile::resume_in_reports || c.what == Meanwhile::retry_failed_rows;
    EXPECT_EQ(box_lines(), clicked ? std::vector<std::string>{"info Bilgi: Başka bir gönderim devam ediyor."}
                                   : std::vector<std::string>{});
    EXPECT_FALSE(page->engine_running());
    EXPECT_EQ(sends(), 0u);
    EXPECT_EQ(store::list_campaigns().size(), 1u);  // no retry copy; the new campaign is not made yet
    EXPECT_EQ(store::get_campaign(older).value()["status"], older_before["status"]);
    EXPECT_EQ(page->progress_text->text().toStdString(), "Kampanya hazırlanıyor…");
    EXPECT_FALSE(page->send_btn->isEnabled());
    EXPECT_FALSE(page->stop_btn->isEnabled());

    // The made campaign starts; its first message is held. The older one's end now changes nothing either.
    boxes.clear();
    gateway->let_through(1);
    ASSERT_TRUE(wait_until([&] { return page->engine_running() && sends() == 1 && gateway->held() == 1; }, 60000));
    ASSERT_TRUE(wait_until([&] { return page->progress_text->text().startsWith("0 / 3"); }))
        << page->progress_text->text().toStdString();
    const std::int64_t made = page->view_cid.value();
    EXPECT_NE(made, older);
    if (c.what == Meanwhile::late_end) late_end();
    EXPECT_TRUE(page->stop_btn->isEnabled());
    EXPECT_FALSE(page->send_btn->isEnabled());
    EXPECT_TRUE(page->progress_text->text().startsWith("0 / 3")) << page->progress_text->text().toStdString();
    EXPECT_TRUE(box_lines().empty()) << box_lines()[0];

    gateway->release();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    test::drain_events();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(page->progress_text->text().toStdString(), "Gönderim tamamlandı");
    EXPECT_EQ(status_of(made), "completed");
    EXPECT_EQ(sent_to(), numbers_of(1, 3));
    EXPECT_EQ(store::list_campaigns().size(), 2u);
    const Json older_after = store::get_campaign(older).value();
    EXPECT_EQ(older_after["status"], older_before["status"]);
    EXPECT_EQ(older_after["pause_reason"], older_before["pause_reason"]);
    for (const Json& row : store::get_recipients(older)) EXPECT_TRUE(row["cloned_to"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Ways, WaOneCampaignAtATime,
                         testing::Values(MadeCase{"resume_in_reports", Meanwhile::resume_in_reports},
                                         MadeCase{"retry_failed_rows", Meanwhile::retry_failed_rows},
                                         MadeCase{"quota_timer", Meanwhile::quota_timer},
                                         MadeCase{"late_end_of_an_older_campaign", Meanwhile::late_end}),
                         [](const testing::TestParamInfo<MadeCase>& info) { return info.param.name; });

// A campaign that took the engine while "Toplu Gönder" was still on its way (its checks held, or its confirm
// dialog open) keeps it: the bulk start is refused with the sending message once its dialog is answered or
// before it opens, no second campaign is made, and the progress line and "Durdur" stay with the running one.
enum class BeforeMaking { resume_during_the_checks, quota_timer_while_confirming };

struct BeforeMakingCase {
    const char* name;
    BeforeMaking what;
};

class WaBulkStartBehindARun : public WaSendingTest, public testing::WithParamInterface<BeforeMakingCase> {};

TEST_P(WaBulkStartBehindARun, MakesNoCampaignBesideTheOneThatTookTheEngine) {
    const BeforeMakingCase& c = GetParam();
    poller_timing.fast = poller_timing.slow = 1e9;  // the progress line is the engine's and the page's alone
    auto page = ready_page(3);
    const bool timer = c.what == BeforeMaking::quota_timer_while_confirming;
    const std::int64_t older = stored_campaign(2, "paused", false, "90533200000");
    store::update_campaign(older, {{"pause_reason", timer ? "quota" : "user"}});
    if (timer) {
        page->on_engine_event("done", Json{{"cid", older}, {"status", "paused"}, {"reason", "quota"}});
        ASSERT_TRUE(page->quota_timer);
    }
    gateway->hold("POST", "/messages");
    if (timer) {
        // The older campaign's run starts while the confirm dialog is open; the dialog is then confirmed.
        answer = [&](Modal& dialog) {
            auto* p = qobject_cast<PreflightModal*>(&dialog);
            if (!p) return int(QDialog::Rejected);
            scaled.jump(page->quota_due - scaled.now());
            page->quota_timer->setInterval(0);
            page->quota_timer->start();
            EXPECT_TRUE(wait_until([&] { return page->engine_running() && gateway->held() == 1; }, 60000));
            p->ok();
            return int(QDialog::Accepted);
        };
    } else {
        accept_preflight();
        gateway->hold("GET", "/numbers");
    }
    boxes.clear();
    page->send_btn->click();
    if (!timer) {
        ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));  // the checks' number list
        ASSERT_EQ(page->progress_text->text().toStdString(), "Ön kontrol yapılıyor…");
        auto reports = reports_on(*page, older);
        reports->resume();
        ASSERT_TRUE(wait_until([&] { return page->engine_running() && gateway->held() == 2; }, 60000));
        gateway->let_through(1);  // the checks answer; the older campaign's first message stays held
    }
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    test::drain_events();
    EXPECT_EQ(box_lines(), std::vector<std::string>{"info Bilgi: Başka bir gönderim devam ediyor."});
    EXPECT_EQ(store::list_campaigns().size(), 1u);  // nothing made for the refused start
    EXPECT_EQ(status_of(older), "running");
    EXPECT_TRUE(page->engine_running());
    EXPECT_EQ(page->view_cid.value_or(-1), older);
    EXPECT_NE(page->progress_text->text().toStdString(), "Gönderim bekleniyor");
    EXPECT_NE(page->progress_text->text().toStdString(), "Kampanya hazırlanıyor…");
    EXPECT_TRUE(page->stop_btn->isEnabled());
    EXPECT_FALSE(page->send_btn->isEnabled());

    boxes.clear();
    gateway->release();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    test::drain_events();
    EXPECT_EQ(status_of(older), "completed");
    EXPECT_EQ(page->progress_text->text().toStdString(), "Gönderim tamamlandı");
    EXPECT_EQ(sent_to(), (std::vector<std::string>{"905332000001", "905332000002"}));
    EXPECT_EQ(store::list_campaigns().size(), 1u);
    EXPECT_TRUE(page->send_btn->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ways, WaBulkStartBehindARun,
                         testing::Values(BeforeMakingCase{"resume_during_the_checks", BeforeMaking::resume_during_the_checks},
                                         BeforeMakingCase{"quota_timer_while_confirming",
                                                          BeforeMaking::quota_timer_while_confirming}),
                         [](const testing::TestParamInfo<BeforeMakingCase>& info) { return info.param.name; });

// ---- the table's rows while another list comes in or a campaign is made ----

// An exclusion or selection action reaches only the rows the table shows, in their own list: while the
// table still shows the list picked before (the new one's preparation held), and while a campaign is being
// made, it is refused with a box and nothing is stored. Each list keeps its own exclusions and contact flags,
// and its campaign goes to whom its preview showed.
enum class ChoiceTry { exclude_during_switch, take_back_during_switch, select_none_during_switch, exclude_while_made };

struct ChoiceCase {
    const char* name;
    ChoiceTry attempt;
};

class WaChoiceOnShownRows : public WaSendingTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(WaChoiceOnShownRows, LandsOnlyOnTheShownListOrIsRefused) {
    const ChoiceCase& c = GetParam();
    const bool switching = c.attempt != ChoiceTry::exclude_while_made;
    // Preparations from this generation on wait in `prep_hold`.
    Hold prep_hold;
    std::atomic<std::uint64_t> hold_from{UINT64_MAX};
    gate = [&](std::uint64_t generation) {
        if (generation >= hold_from) prep_hold.wait_here();
    };
    // Shown first: a list (contacts 1-3) or, to take an exclusion back, a session (places 1-3) whose second
    // place is excluded. The other one is picked next: a session, or a list whose second contact is
    // excluded in the list itself. Their ids are the same 1-3.
    std::int64_t shown_id = 0;
    std::int64_t next_id = 0;
    std::string shown_type = "imported";
    std::string next_type = "scraper";
    std::vector<std::string> next_numbers = numbers_of(201, 3);
    std::unique_ptr<WhatsAppPage> page;
    if (c.attempt == ChoiceTry::take_back_during_switch) {
        shown_type = "scraper";
        next_type = "imported";
        shown_id = session_of(3, "Oturum A", 200);
        store::set_excluded("scraper", shown_id, {"2"}, true);
        next_id = fixture::seed_list(3, "Liste B", [](int n) { return fixture::contact(n + 300); });
        db_manager::toggle_contact_excluded(db_manager::get_imported_contacts(next_id)[1]["id"].get<std::int64_t>(),
                                            true);
        next_numbers = {numbers_of(301, 1)[0], numbers_of(303, 1)[0]};
        page = page_on_source("scraper", shown_id, 3);
        ASSERT_EQ(excluded_seqs(*page), std::vector<std::int64_t>{2});
    } else {
        page = ready_page(3);
        shown_id = page->source["id"].get<std::int64_t>();
        next_id = session_of(3, "Oturum B", 200);
        if (!switching) next_numbers = numbers_of(1, 3);
    }
    const QStringList shown_phones = [&] {
        QStringList out;
        for (const DrawnRow& row : page->drawn()) out << row.phone;
        return out;
    }();

    boxes.clear();
    if (switching) {
        hold_from = page->prep_generation + 1;
        page->set_source(next_type, next_id);
        ASSERT_TRUE(wait_until([&] { return prep_hold.waiting() == 1; }));
        EXPECT_EQ(page->view_label->text().toStdString(), "Yükleniyor...");
    } else {
        use_cover(*page);
        gateway->hold("POST", "/media");
        accept_preflight();
        page->send_btn->click();
        ASSERT_TRUE(wait_until([&] { return gateway->held() == 1; }, 60000));
        EXPECT_EQ(page->progress_text->text().toStdString(), "Kampanya hazırlanıyor…");
    }
    QStringList drawn_phones;
    for (const DrawnRow& row : page->drawn()) drawn_phones << row.phone;
    EXPECT_EQ(drawn_phones, shown_phones);  // the table still shows the earlier rows

    if (c.attempt == ChoiceTry::select_none_during_switch)
        page->select_none();
    else
        emit page->table->cellDoubleClicked(1, 0);
    EXPECT_EQ(box_lines(), std::vector<std::string>{switching ? "info Bilgi: Liste yükleniyor; seçim değiştirilemez."
                                                              : "info Bilgi: Gönderim devam ederken seçim değiştirilemez."});
    test::drain_events();
    EXPECT_EQ(page->drawn()[1].excluded, c.attempt == ChoiceTry::take_back_during_switch);

    // The picked list comes in (or the campaign is made), and a campaign goes out.
    boxes.clear();
    if (switching) {
        prep_hold.open();
        ASSERT_TRUE(wait_until([&] { return page->prepared.size() == 3u && page->source["id"] == next_id &&
                                            page->view_label->text() != "Yükleniyor..."; }));
        EXPECT_EQ(excluded_seqs(*page), c.attempt == ChoiceTry::take_back_during_switch
                                            ? std::vector<std::int64_t>{2}
                                            : std::vector<std::int64_t>{});
        accept_preflight();
        page->send_btn->click();
    } else {
        gateway->release();
    }
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    test::drain_events();
    const Json camp = store::list_campaigns()[0];
    EXPECT_EQ(camp["source_type"], switching ? next_type : shown_type);
    EXPECT_EQ(camp["source_id"], switching ? next_id : shown_id);
    EXPECT_EQ(sent_to(), next_numbers);

    // What each source keeps: only the first session's own exclusion; the second list's contact keeps its
    // own flag.
    const std::set<std::string> none;
    EXPECT_EQ(store::exclusions(shown_type, shown_id),
              c.attempt == ChoiceTry::take_back_during_switch ? std::set<std::string>{"2"} : none);
    if (switching) {
        EXPECT_EQ(store::exclusions(next_type, next_id), none);
    }
    if (c.attempt == ChoiceTry::take_back_during_switch) {
        EXPECT_EQ(db_manager::get_imported_contacts(next_id, false).size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WaChoiceOnShownRows,
    testing::Values(ChoiceCase{"exclude_while_another_list_comes", ChoiceTry::exclude_during_switch},
                    ChoiceCase{"take_back_while_another_list_comes", ChoiceTry::take_back_during_switch},
                    ChoiceCase{"select_none_while_another_list_comes", ChoiceTry::select_none_during_switch},
                    ChoiceCase{"exclude_while_a_campaign_is_made", ChoiceTry::exclude_while_made}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// ---- the list picked last ----

// The list picked last is the page's list: a load of a list picked before, or of a list deleted while it
// loads, changes nothing when it lands. The page shows, stores and sends to the list it shows.
struct PickCase {
    const char* name;
    bool delete_it;  // the held list is deleted in "Veri Seti Düzenle"; else another list is picked after it
};

class WaListPickedLast : public WaSendingTest, public testing::WithParamInterface<PickCase> {};

TEST_P(WaListPickedLast, ALateLoadChangesNothing) {
    const PickCase& c = GetParam();
    auto page = ready_page(3);
    const std::int64_t first = page->source["id"].get<std::int64_t>();
    ASSERT_EQ(page->view_label->text().toStdString(), "Önizleme — Müşteriler");
    const std::int64_t held = fixture::seed_list(5, "Büyük", [](int n) { return fixture::contact(n + 100); });
    const std::int64_t small = fixture::seed_list(2, "Küçük", [](int n) { return fixture::contact(n + 200); });
    // Someone the held list leaves out.
    store::set_excluded("imported", held, {db_manager::get_imported_contacts(held)[1]["id"].dump()}, true);

    held_load = held;
    page->set_source("imported", held);
    ASSERT_TRUE(wait_until([&] { return load_hold.waiting() == 1; }));
    EXPECT_EQ(page->view_label->text().toStdString(), "Yükleniyor...");
    std::int64_t expected = first;
    std::string expected_name = "Müşteriler";
    std::vector<std::string> expected_numbers = numbers_of(1, 3);
    if (c.delete_it) {
        DatasetModal dialog(*page);
        ASSERT_TRUE(wait_until([&] { return !dialog.loading(); }));
        dialog.seg("imported");
        dialog.import_combo->setCurrentIndex(dialog.import_combo->findText("Büyük  (5 kayıt, 5 tel)"));
        boxes.clear();
        dialog.delete_ds();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "confirm");
        EXPECT_TRUE(db_manager::get_imported_contacts(held).empty());
        EXPECT_EQ(page->view_label->text().toStdString(), "Önizleme — Müşteriler");  // what it showed
    } else {
        page->set_source("imported", small);
        ASSERT_TRUE(wait_until([&] { return page->prepared.size() == 2u && page->summary["total"] == 2; }));
        expected = small;
        expected_name = "Küçük";
        expected_numbers = numbers_of(201, 2);
        EXPECT_EQ(page->view_label->text().toStdString(), "Önizleme — Küçük");
    }
    load_hold.open();
    ASSERT_TRUE(wait_until([&] { return !page->loading(); }));
    test::drain_events();
    EXPECT_EQ(page->source["id"], expected);
    EXPECT_EQ(store::get_json(store::K_SELECTION)["source"]["id"], expected);
    EXPECT_EQ(page->view_label->text().toStdString(), "Önizleme — " + expected_name);
    EXPECT_EQ(page->prepared.size(), expected_numbers.size());

    boxes.clear();
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return completed_box(boxes); }, 60000));
    EXPECT_EQ(store::list_campaigns()[0]["source_id"], expected);
    EXPECT_EQ(sent_to(), expected_numbers);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaListPickedLast,
                         testing::Values(PickCase{"a_big_list_then_a_small_one", false},
                                         PickCase{"deleted_while_it_loads", true}),
                         [](const testing::TestParamInfo<PickCase>& info) { return info.param.name; });

// ---- status refresh ----

TEST_F(WaSendingTest, TheStatusRefreshMovesDeliveredAndReadRows) {
    page_clock = nullptr;
    auto page = ready_page(2);
    page->show();
    page->sync_view_campaign();
    EXPECT_EQ(toast_text(*page),
              "Durum güncellemesi kampanya görünümünde yapılır. Raporlar & Kampanyalar'dan bir kampanya açın.");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    const std::int64_t cid = page->view_cid.value();
    gateway->edit_state([](Json& state) {
        state["messages"][0]["status"] = "delivered";
        state["messages"][0]["delivered_at"] = "2026-03-10T10:00:00Z";
        state["messages"][1]["status"] = "read";
        state["messages"][1]["read_at"] = "2026-03-10T10:05:00Z";
    });
    page->sync_view_campaign();
    ASSERT_TRUE(wait_until([&] { return toast_text(*page) == "2 durum güncellendi"; }));
    const Json counts = store::campaign_counts(cid);
    EXPECT_EQ(counts["delivered"], 1);
    EXPECT_EQ(counts["read"], 1);
    EXPECT_EQ(page->stat("delivered")->value_text(), "2");
    EXPECT_EQ(page->stat("read")->value_text(), "1");
}

// ---- shutdown and the resume offer ----

TEST_F(WaSendingTest, ShutdownDuringAHeldSendLeavesItRunningAndTheNextPageOffersIt) {
    timing.shutdown_ms = 200;
    auto page = ready_page(3);
    gateway->hold("POST", "/messages");
    accept_preflight();
    page->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return sends() == 1; }, 60000));  // the GUI thread must keep running
    ASSERT_TRUE(wait_until([&] { return page->engine_running(); }));
    const std::int64_t cid = page->view_cid.value();
    const std::string uuid = store::get_campaign(cid).value()["uuid"];
    page->shutdown();
    EXPECT_EQ(status_of(cid), "running");
    EXPECT_TRUE(engine::campaign_locked(uuid));

    // A page built now leaves the campaign alone: its sender still holds it, so it is neither offered nor
    // started, and a start changes nothing.
    answer = [](Modal&) { return int(QDialog::Rejected); };
    dialogs.clear();
    {
        auto second = make_page();
        second->check_resume();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(status_of(cid), "running");
        boxes.clear();
        second->start_campaign(cid);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Bilgi");
        EXPECT_EQ(boxes[0].text, "Başka bir gönderim devam ediyor.");
        EXPECT_FALSE(second->engine);
        EXPECT_FALSE(second->view_cid);
        EXPECT_EQ(status_of(cid), "running");
    }

    boxes.clear();
    const QString progress = page->progress_text->text();
    gateway->release();
    ASSERT_TRUE(wait_until([&] { return !engine::campaign_locked(uuid); }, 60000));
    test::drain_events();
    // The late end is dropped: no message, the dashboard as shutdown left it.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(page->progress_text->text(), progress);
    EXPECT_EQ(status_of(cid), "paused");
    EXPECT_EQ(sends(), 1u);

    std::vector<Json> offered;
    answer = [&](Modal& dialog) {
        if (auto* r = qobject_cast<ResumeModal*>(&dialog)) offered = r->camps();
        return int(QDialog::Rejected);
    };
    auto third = make_page();
    third->check_resume();
    EXPECT_EQ(dialogs, std::vector<QString>{"Kaldığınız Yerden Devam"});
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0]["id"], cid);
    EXPECT_EQ(offered[0]["counts"]["remaining"], 2);
}

TEST_F(WaSendingTest, TheResumeCheckPausesCompletesAndOffers) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    const std::int64_t left_running = stored_campaign(2, "running");
    const std::int64_t all_done = stored_campaign(1, "paused");
    store::update_recipient(store::get_recipients(all_done)[0]["id"].get<std::int64_t>(), {{"status", "sent"}});
    const std::int64_t quota = stored_campaign(1, "paused");
    store::update_campaign(quota, {{"pause_reason", "quota"}});
    std::vector<Json> offered;
    QStringList states;
    answer = [&](Modal& dialog) {
        auto* r = qobject_cast<ResumeModal*>(&dialog);
        if (!r) return int(QDialog::Rejected);
        offered = r->camps();
        for (int row = 0; row < r->table->rowCount(); ++row) states << r->table->item(row, 6)->text();
        return int(QDialog::Rejected);
    };
    timing.resume_ms = 0;
    page_clock = nullptr;
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return !dialogs.empty(); }));
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0]["id"], quota);  // newest first
    EXPECT_EQ(offered[1]["id"], left_running);
    EXPECT_EQ(states, (QStringList{"Günlük Limit", "Duraklatıldı"}));
    const Json paused = store::get_campaign(left_running).value();
    EXPECT_EQ(paused["status"], "paused");
    EXPECT_EQ(paused["pause_reason"], "app_closed");
    const Json completed = store::get_campaign(all_done).value();
    EXPECT_EQ(completed["status"], "completed");
    EXPECT_FALSE(completed["finished_at"].is_null());
}

TEST_F(WaSendingTest, WithoutAKeyTheResumeCheckMarksButOffersNothing) {
    const std::int64_t left_running = stored_campaign(2, "running");
    page_clock = nullptr;
    auto page = make_page();
    page->check_resume();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(store::get_campaign(left_running).value()["pause_reason"], "app_closed");
}

TEST_F(WaSendingTest, TheResumeDialogRefusesTheOtherKeyKindAndEndingTheLastCampaignClosesIt) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    page_clock = nullptr;
    auto page = make_page();
    const std::int64_t test_camp = stored_campaign(2, "paused", true);
    std::vector<Json> camps = {store::get_campaign(test_camp).value()};
    camps[0]["counts"] = store::campaign_counts(test_camp);
    ResumeModal dialog(*page, camps);
    EXPECT_EQ(dialog.table->item(0, 1)->text(), "  [TEST] Yaz");
    EXPECT_EQ(dialog.table->item(0, 2)->text(), "  welcome");
    EXPECT_EQ(dialog.table->item(0, 5)->text(), "2");
    dialog.go();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.");
    EXPECT_FALSE(dialog.chosen());
    EXPECT_EQ(dialog.result(), 0);

    bool closed = false;
    QObject::connect(&dialog, &QDialog::finished, [&](int r) { closed = r == QDialog::Rejected; });
    dialog.finish();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dialog.camps().empty());
    const Json ended = store::get_campaign(test_camp).value();
    EXPECT_EQ(ended["status"], "completed");
    EXPECT_EQ(ended["pause_reason"], "user_closed");
    EXPECT_FALSE(page->engine_running());
}

TEST_F(WaSendingTest, ChoosingACampaignInTheResumeOfferStartsIt) {
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    const std::int64_t cid = stored_campaign(2, "running");
    answer = [](Modal& dialog) {
        if (auto* r = qobject_cast<ResumeModal*>(&dialog)) r->go();
        return dialog.result();
    };
    auto page = make_page();
    ASSERT_TRUE(wait_until([&] { return page->conn_state == "ok"; }));
    page->check_resume();
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }, 60000));
    EXPECT_EQ(boxes[0].title, "Gönderim Tamamlandı");
    EXPECT_EQ(status_of(cid), "completed");
    EXPECT_EQ(sends(), 2u);
}

}  // namespace
}  // namespace qv::whatsapp_page
