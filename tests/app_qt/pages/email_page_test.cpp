#include "app_qt/pages/email_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/common/crypto.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/dialogs/email_dataset.h"
#include "app_qt/pages/email_table.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_smtp.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::email_page {
namespace {

using namespace std::chrono_literals;
namespace db = qv::db_manager;
using test::wait_until;

constexpr const char* kAddr = "satis@ornek.com.tr";
constexpr const char* kPassword = "Gizli-Parola-42";
// How long a test waits for a resumed run's end: beyond the page's own connect wait, a hang guard only.
constexpr int kResumeBound = RESUME_CONNECT_WAIT_MS + 60000;

// The real clock for time stamps, but every pacing wait shortened fifty-fold.
class FastClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / 50); }
};

class EmailPageTest : public testing::Test {
protected:
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;
    FastClock clock;
    std::vector<ui_kit::MessageRequest> boxes;
    std::function<bool(const ui_kit::MessageRequest&)> answer = [](const ui_kit::MessageRequest&) { return true; };
    std::function<bool(double)> probe = [](double) { return true; };
    ui_kit::MessageHook previous;
    // Set by the server's script while the second message waits for its reply, and by the test to let the
    // reply go.
    std::atomic<bool> second_in_flight{false};
    std::atomic<bool> second_released{false};

    void SetUp() override {
        ui_kit::init_bridge();
        ui_kit::CollapsibleSection::persist = false;
        db::init_db(true);
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return answer(r);
        });
    }
    void TearDown() override {
        ui_kit::set_message_hook(previous);
        ui_kit::CollapsibleSection::persist = true;
    }

    void start_server(fakes::SmtpScenario scenario = {}) {
        server = std::make_unique<fakes::FakeSmtpServer>(std::move(scenario), &authority);
    }

    // A server that holds its reply to the second message until the test lets it go, so a stop always meets a
    // mail under way, however slow the machine.
    void start_slow_second() {
        fakes::SmtpScenario scenario;
        scenario.script = [this](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
            if (s.verb == "DOT" && s.message == 1) {
                second_in_flight = true;
                for (int i = 0; i < 12000 && !second_released; ++i) std::this_thread::sleep_for(5ms);
                return fakes::SmtpStep(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
            }
            return std::nullopt;
        };
        start_server(std::move(scenario));
    }

    // A page whose own waits are shortened fivefold; a page that resumes keeps the full connect wait,
    // which is a limit a loaded machine's TLS handshake must stay under, not a pace.
    std::unique_ptr<EmailPage> make_page(double timer_scale = 0.2) {
        EmailPageDeps deps;
        deps.check_internet = [this](double t) { return probe(t); };
        deps.make_sender = [this] {
            EmailManagerOptions options;
            options.clock = &clock;
            options.extra_root_pems = {authority.ca_pem()};
            options.io_timeout = 60s;  // a limit for a stuck peer, never reached by these tests' servers
            return std::make_unique<EmailManager>(std::move(options));
        };
        deps.extra_root_pems = {authority.ca_pem()};
        deps.timer_scale = timer_scale;
        return std::make_unique<EmailPage>(nullptr, std::move(deps));
    }

    Json account() {
        const std::int64_t id =
            db::create_smtp_account(kAddr, "custom", "127.0.0.1", server->plain_port(), true, false, kAddr, kPassword);
        return db::get_smtp_account(id).value();
    }

    void connect(EmailPage& page) {
        page.on_connect_callback(account());
        ASSERT_TRUE(wait_until([&] { return page.manager().state() == EmailState::connected; }));
        ASSERT_TRUE(wait_until([&] { return page.send_btn->isEnabled(); }));
    }

    static std::int64_t seed_session(int n, const std::string& name = "Oturum", const std::string& prefix = "r",
                                     const std::string& domain = "@firma.com") {
        const std::int64_t sid = db::create_session(name, 0, Json::array(), Json::array(), Json::array());
        SQLite::Database conn = db::get_connection();
        for (int i = 0; i < n; ++i)
            db::execute(conn, "INSERT INTO businesses (session_id, title, email, raw_data) VALUES (?, ?, ?, ?)",
                        {sid, "Firma " + std::to_string(i), qv::test::numbered(prefix, i) + domain,
                         std::string(2000, 'x')});
        return sid;
    }

    static std::int64_t seed_list(int n) {
        const std::int64_t id = db::create_imported_dataset("Liste", "/tmp/liste.csv", Json::object(), n);
        std::vector<Json> contacts;
        for (int i = 0; i < n; ++i)
            contacts.push_back({{"firma", "Kişi " + std::to_string(i)}, {"email", qv::test::numbered("c", i) + "@liste.com"}});
        db::insert_imported_contacts(id, contacts);
        return id;
    }

    void prepare(EmailPage& page, const std::string& type, std::int64_t id) {
        page.on_dataset_saved(type, id);
        page.on_editor_saved("Merhaba {firma}", "Gövde {firma}", {});
    }

    std::unique_ptr<EmailPage> resuming_page() { return make_page(1.0); }

    bool saw(const QString& title) const {
        return std::any_of(boxes.begin(), boxes.end(), [&](const auto& b) { return b.title == title; });
    }
    bool wait_box(const QString& title, int ms = 60000) {
        return wait_until([&] { return saw(title); }, ms);
    }
    const ui_kit::MessageRequest* box(const QString& title) const {
        for (const auto& b : boxes)
            if (b.title == title) return &b;
        return nullptr;
    }

    std::vector<std::string> recipients() const {
        std::vector<std::string> out;
        for (const fakes::SmtpLogLine& l : server->log()) {
            if (l.line.rfind("RCPT TO:<", 0) != 0) continue;
            out.push_back(l.line.substr(9, l.line.find('>') - 9));
        }
        return out;
    }

    static Json checkpoint(std::int64_t id) {
        SQLite::Database conn = db::get_connection();
        return db::query_one(conn,
                             "SELECT status, sent_count, failed_count, last_sent_index, total_contacts, recipient_ids "
                             "FROM email_send_checkpoints WHERE id = ?",
                             {id})
            .value_or(Json());
    }

    // Starts a run over the page's data set and waits until the second message is under way.
    void run_until_second_in_flight(EmailPage& page) {
        page.start_sending();
        ASSERT_TRUE(wait_until([&] { return page.sending(); }));
        ASSERT_TRUE(wait_until([&] { return second_in_flight.load(); }));
        ASSERT_TRUE(wait_until([&] { return page.send_results.size() == 1; }));
    }
};

// ---- start validation ----

TEST_F(EmailPageTest, StartValidation) {
    start_server();
    struct Case {
        const char* label;
        std::function<void(EmailPage&)> setup;
        std::function<bool(double)> probe;
        QString title;
        QString text;
    };
    const auto online = [](double) { return true; };
    const std::vector<Case> cases = {
        {"no data set", [](EmailPage&) {}, online, "Uyarı", "Veri seti seçilmedi."},
        {"a failing probe counts as online", [](EmailPage&) {},
         [](double) -> bool { throw std::runtime_error("no probe"); }, "Uyarı", "Veri seti seçilmedi."},
        {"offline", [](EmailPage&) {}, [](double) { return false; }, "Bağlantı Hatası", {}},
        {"empty subject",
         [&](EmailPage& p) {
             p.on_dataset_saved("scraper", seed_session(2));
             p.on_editor_saved("", "Gövde", {});
         },
         online, "Uyarı", "E-posta konu ve içerik seçilmedi."},
        {"not connected", [&](EmailPage& p) { prepare(p, "scraper", seed_session(2)); }, online, "Uyarı",
         "SMTP bağlı değil. Önce hesap bağlayın."},
        {"all excluded or without address",
         [&](EmailPage& p) {
             const std::int64_t list = db::create_imported_dataset("L", "", Json::object(), 2);
             db::insert_imported_contacts(list, {{{"email", "a@b.com"}}, {{"email", "  "}}});
             db::toggle_contact_excluded(db::get_imported_contacts(list)[0]["id"], true);
             prepare(p, "imported", list);
             connect(p);
         },
         online, "Uyarı", "E-posta adresi olan kayıt bulunamadı."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        probe = c.probe;
        auto page = make_page();
        c.setup(*page);
        page->start_sending();
        page->start_sending();  // a second click while the check runs does nothing
        ASSERT_TRUE(wait_box(c.title));
        EXPECT_EQ(boxes.size(), 1u);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(box(c.title)->text, c.text);
        }
        EXPECT_FALSE(page->sending());
        EXPECT_FALSE(page->checkpoint_id());
        page->shutdown();
    }
}

// ---- a whole run ----

TEST_F(EmailPageTest, SendsToFiveRecipientsAndCompletesTheCheckpoint) {
    start_server();
    const std::int64_t sid = seed_session(5, "Kafeler");
    auto page = make_page();
    prepare(*page, "scraper", sid);
    EXPECT_EQ(page->dataset_line->label->text(), "Veri: Kafeler (5 email)");
    EXPECT_EQ(page->dataset_summary(), "Kafeler · 5");
    EXPECT_FALSE(page->contacts[0].contains("raw_data"));
    connect(*page);
    EXPECT_EQ(page->status_label->text(), "Bağlı");

    page->start_sending();
    ASSERT_TRUE(wait_box("Tamamlandı"));
    EXPECT_EQ(box("Onay")->text, "5 e-posta gönderilecek.\nDevam?");
    EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 5\nGönderildi: 5\nBaşarısız: 0");
    EXPECT_EQ(recipients(), (std::vector<std::string>{"r0@firma.com", "r1@firma.com", "r2@firma.com", "r3@firma.com",
                                                      "r4@firma.com"}));
    EXPECT_EQ(page->send_index_map, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(page->send_results.size(), 5u);
    EXPECT_EQ(page->send_results[2]["status"], "Gönderildi");
    EXPECT_EQ(page->send_results[2]["name"], "Firma 2");
    EXPECT_EQ(page->progress_bar->value(), 1000);
    EXPECT_EQ(page->progress_label->text(), "Tamamlandı — Gönderildi: 5  |  Başarısız: 0");
    EXPECT_EQ(page->counts_label->text(), "Başarılı: 5  |  Başarısız: 0");
    EXPECT_FALSE(page->checkpoint_id());
    const Json row = checkpoint(1);
    EXPECT_EQ(row, Json::parse(R"({"status": "completed", "sent_count": 5, "failed_count": 0, "last_sent_index": 4,
        "total_contacts": 5, "recipient_ids": "[1, 2, 3, 4, 5]"})"));
    EXPECT_TRUE(page->send_btn->isEnabled());
    EXPECT_FALSE(page->stop_btn->isEnabled());
    page->shutdown();
}

// ---- ending a run early ----

// Each row's status cell as shown (without the leading blanks), on the table's current page.
std::vector<std::string> shown_statuses(EmailPage& page) {
    RecipientsTable& table = *page.recipients;
    const auto& keys = table.column_keys();
    const int status = static_cast<int>(std::find(keys.begin(), keys.end(), "status") - keys.begin());
    std::vector<std::string> out;
    for (int row = 0; row < table.table->rowCount(); ++row)
        out.push_back(table.table->item(row, status)->text().trimmed().toStdString());
    return out;
}

TEST_F(EmailPageTest, EndingARunEarlyLeavesTheCheckpointPaused) {
    for (const std::string way : {"stop", "disconnect", "shutdown"}) {
        SCOPED_TRACE(way);
        boxes.clear();
        second_in_flight = false;
        second_released = false;
        start_slow_second();
        // The earlier way's paused row would be offered for resuming.
        db::execute(*std::make_unique<SQLite::Database>(db::get_connection()),
                    "UPDATE email_send_checkpoints SET status = 'completed'", {});
        auto page = make_page();
        prepare(*page, "scraper", seed_session(5));
        connect(*page);
        run_until_second_in_flight(*page);
        const std::int64_t cp = page->checkpoint_id().value();
        EXPECT_EQ(checkpoint(cp)["status"], "running");
        if (way == "stop") page->stop_sending();
        if (way == "disconnect") page->disconnect_account();
        if (way == "shutdown") page->shutdown();
        EXPECT_EQ(checkpoint(cp)["status"], "paused") << "at once";
        test::drain_events();
        EXPECT_FALSE(saw("Durduruldu")) << "only after the mail under way";
        second_released = true;
        if (way != "shutdown") {
            ASSERT_TRUE(wait_box("Durduruldu"));
            EXPECT_EQ(page->progress_label->text(), "Durduruldu — Gönderildi: 2  |  Başarısız: 0");
            EXPECT_FALSE(page->checkpoint_id());
        } else {
            ASSERT_TRUE(server->wait_for_messages(2, 60s));
            std::this_thread::sleep_for(300ms);
        }
        const Json row = checkpoint(cp);
        EXPECT_EQ(row["status"], "paused");
        if (way != "shutdown") {
            EXPECT_EQ(row["sent_count"], 2);
            EXPECT_EQ(row["last_sent_index"], 1);
        }
        EXPECT_EQ(recipients().size(), 2u);
        if (way == "disconnect") {
            EXPECT_EQ(page->status_label->text(), "Bağlı Değil");
        }
        page->shutdown();
    }
}

// How a run was left while its second mail was under way, before that mail lost its connection and the new
// login was refused.
struct LostRunCase {
    const char* name;
    bool stop;        // "Durdur"
    bool disconnect;  // "Bağlantıyı Kes" (after "Durdur" when both)
};

void PrintTo(const LostRunCase& c, std::ostream* out) { *out << c.name; }

class EmailPageLostRun : public EmailPageTest, public testing::WithParamInterface<LostRunCase> {};

// Whatever ended the run, the tab leaves it: the mail under way shows its own result, no row waits, the
// checkpoint stays paused for a resume, the table takes changes again and the next run is an ordinary one.
TEST_P(EmailPageLostRun, TheTabLeavesTheRunWhateverEndedIt) {
    const LostRunCase& way = GetParam();
    fakes::SmtpScenario scenario;
    scenario.script = [this](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.verb == "DOT" && s.message == 1) {
            second_in_flight = true;
            for (int i = 0; i < 12000 && !second_released; ++i) std::this_thread::sleep_for(5ms);
            return fakes::SmtpStep(fakes::SmtpAction::fin);
        }
        if (s.verb == "AUTH" && s.connection == 1)
            return fakes::SmtpStep(fakes::SmtpAction::reply, "535 5.7.8 Authentication credentials invalid");
        return std::nullopt;
    };
    start_server(std::move(scenario));
    // c3 is excluded before the run and the fifth contact has no address: neither is on the run's list.
    const std::int64_t list = db::create_imported_dataset("Liste", "/tmp/liste.csv", Json::object(), 6);
    std::vector<Json> contacts;
    for (int i = 0; i < 6; ++i)
        contacts.push_back({{"firma", "Kişi " + std::to_string(i)},
                            {"email", i == 4 ? std::string() : qv::test::numbered("c", i) + "@liste.com"}});
    db::insert_imported_contacts(list, contacts);
    auto page = make_page();
    prepare(*page, "imported", list);
    page->recipients->toggle_row(3);
    connect(*page);
    run_until_second_in_flight(*page);
    const std::int64_t cp = page->checkpoint_id().value();

    if (way.stop) page->stop_sending();
    if (way.disconnect) page->disconnect_account();
    test::drain_events();
    page->recipients->reload_page();  // as a theme switch or the pager would
    EXPECT_EQ(shown_statuses(*page), (std::vector<std::string>{"Gönderildi", "Bekliyor", "Bekliyor", "Hariç Tutuldu",
                                                               "E-posta yok", "Bekliyor"}))
        << "the mail under way may still be sent";
    if (way.stop || way.disconnect) {
        EXPECT_EQ(page->progress_label->text().toStdString(), "Durduruluyor...");
    }
    second_released = true;

    // A run that was stopped ends as stopped runs do; one that was not is cut off by the error. After "Durdur"
    // alone the sender was still connected: it now reports that the connection is gone.
    const bool stopped = way.stop || way.disconnect;
    const bool connection_error = !way.disconnect;
    ASSERT_TRUE(wait_box(connection_error ? "E-posta Hatası" : "Durduruldu"));
    if (connection_error) {
        EXPECT_TRUE(box("E-posta Hatası")->text.startsWith("Kimlik doğrulama başarısız.")) << "the reconnection refused";
    }
    EXPECT_EQ(saw("Durduruldu"), stopped);
    EXPECT_EQ(saw("E-posta Hatası"), connection_error);
    EXPECT_EQ(page->progress_label->text().toStdString(),
              stopped ? "Durduruldu — Gönderildi: 1  |  Başarısız: 1" : "Hata — gönderim kesildi.");
    EXPECT_EQ(page->status_label->text(), "Bağlı Değil");

    const std::vector<std::string> statuses = shown_statuses(*page);
    ASSERT_EQ(statuses.size(), 6u);
    EXPECT_EQ(statuses[1].rfind("Bağlantı koptu: ", 0), 0u) << statuses[1] << ": the mail under way's own result";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Bekliyor"), 0);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Gönderildi", statuses[1], "Gönderilmedi", "Hariç Tutuldu",
                                                  "E-posta yok", "Gönderilmedi"}));
    const test::TempDir dir;
    const std::filesystem::path csv = dir / "sonuc.csv";
    ASSERT_TRUE(page->recipients->export_to(QString::fromStdString(csv.string())));
    std::ifstream in(csv, std::ios::binary);
    std::vector<std::string> exported;  // the status column, below the header
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        ASSERT_GT(fields.size(), 4u) << line;
        exported.push_back(fields[4]);
    }
    ASSERT_EQ(exported.size(), statuses.size() + 1);
    exported.erase(exported.begin());
    EXPECT_EQ(exported, statuses) << "the table and the export tell the same";

    EXPECT_FALSE(page->stop_btn->isEnabled());
    EXPECT_FALSE(page->run_unfinished());
    EXPECT_FALSE(page->checkpoint_id());
    const Json row = checkpoint(cp);
    EXPECT_EQ(row["status"], "paused");
    EXPECT_EQ(row["sent_count"], 1);
    EXPECT_EQ(row["failed_count"], 1);
    EXPECT_EQ(row["last_sent_index"], 1);

    boxes.clear();
    page->recipients->toggle_row(2);
    page->recipients->toggle_row(2);
    page->recipients->sort_by_column(2);
    page->recipients->sort_by_column(2);
    page->recipients->sort_by_column(2);
    EXPECT_TRUE(boxes.empty()) << "the table takes sort and selection again";
    EXPECT_FALSE(page->recipients->guard()) << "and a data set";

    // A late second end of the old run would cut this one short.
    connect(*page);
    page->start_sending();
    ASSERT_TRUE(wait_box("Tamamlandı"));
    EXPECT_EQ(page->progress_label->text().toStdString(), "Tamamlandı — Gönderildi: 4  |  Başarısız: 0");
    EXPECT_EQ(shown_statuses(*page), (std::vector<std::string>{"Gönderildi", "Gönderildi", "Gönderildi",
                                                               "Hariç Tutuldu", "E-posta yok", "Gönderildi"}));
    EXPECT_EQ(checkpoint(cp)["status"], "paused") << "the new run keeps a row of its own";
    page->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Ways, EmailPageLostRun,
                         testing::Values(LostRunCase{"no_stop", false, false}, LostRunCase{"stop", true, false},
                                         LostRunCase{"disconnect", false, true},
                                         LostRunCase{"stop_then_disconnect", true, true}),
                         [](const testing::TestParamInfo<LostRunCase>& info) { return info.param.name; });

// An older connection still finishing its mail while the user goes on. The run answers only to the connection
// it was started on: another connection's refusal leaves it alone, it ends once from its own, also when it
// waited behind a test mail and never sent, and a new run on the new connection is an ordinary one.
struct OtherConnectionCase {
    const char* name;
    bool test_mail;    // a test mail holds the connection and the run waits behind it; else the run's second mail
    bool logins;       // meanwhile a login with a wrong password, then one with the right one
    bool drops;        // the held mail's connection drops and its new login is refused; else the mail is taken
    const char* ended;                  // the old run's progress line at its end
    std::vector<std::string> statuses;  // its rows then
    int sent;                           // its checkpoint's counts then
    int last_sent_index;
};

void PrintTo(const OtherConnectionCase& c, std::ostream* out) { *out << c.name; }

class EmailPageOtherConnection : public EmailPageTest, public testing::WithParamInterface<OtherConnectionCase> {};

TEST_P(EmailPageOtherConnection, ARunAnswersOnlyToItsOwnConnection) {
    const OtherConnectionCase& way = GetParam();
    const int held_message = way.test_mail ? 0 : 1;
    const auto dropped = std::make_shared<std::atomic<bool>>(false);
    fakes::SmtpScenario scenario;
    scenario.script = [this, way, held_message, dropped](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.connection == 0 && s.verb == "DOT" && s.message == held_message) {
            second_in_flight = true;
            for (int i = 0; i < 12000 && !second_released; ++i) std::this_thread::sleep_for(5ms);
            if (!way.drops) return fakes::SmtpStep(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
            *dropped = true;
            return fakes::SmtpStep(fakes::SmtpAction::fin);
        }
        // The dropped connection's new login; every later one is taken.
        if (s.verb == "AUTH" && dropped->exchange(false))
            return fakes::SmtpStep(fakes::SmtpAction::reply, "535 5.7.8 Authentication credentials invalid");
        return std::nullopt;
    };
    start_server(std::move(scenario));
    auto page = make_page();
    prepare(*page, "scraper", seed_session(4));
    connect(*page);
    if (way.test_mail) {
        page->manager().send_test("deneme@ornek.com.tr", "Deneme", "Gövde");
        ASSERT_TRUE(wait_until([&] { return second_in_flight.load(); }));
        page->start_sending();
        ASSERT_TRUE(wait_until([&] { return page->sending(); })) << "the run is queued behind the test mail";
    } else {
        run_until_second_in_flight(*page);
    }
    const std::int64_t cp = page->checkpoint_id().value();
    page->disconnect_account();
    boxes.clear();

    if (way.logins) {
        const std::int64_t wrong =
            db::create_smtp_account(kAddr, "custom", "127.0.0.1", server->plain_port(), true, false, kAddr, "yanlış");
        page->on_connect_callback(db::get_smtp_account(wrong).value());
        ASSERT_TRUE(wait_box("E-posta Hatası"));
        EXPECT_TRUE(box("E-posta Hatası")->text.startsWith("Kimlik doğrulama başarısız."));
        page->on_connect_callback(account());
        ASSERT_TRUE(wait_until([&] { return page->status_label->text() == "Bağlı"; }));
    }
    // The mail under way may still be sent: the old run owns its rows, and no new run is offered.
    page->recipients->reload_page();
    const std::vector<std::string> held_rows = shown_statuses(*page);
    EXPECT_EQ(std::count(held_rows.begin(), held_rows.end(), "Gönderilmedi"), 0) << testing::PrintToString(held_rows);
    EXPECT_EQ(page->progress_label->text().toStdString(), "Durduruluyor...");
    EXPECT_TRUE(page->run_unfinished());
    EXPECT_FALSE(page->send_btn->isEnabled());
    page->start_sending();
    test::drain_events();
    EXPECT_FALSE(saw("Onay")) << "no new run is offered";
    EXPECT_FALSE(saw("Durduruldu"));
    EXPECT_EQ(checkpoint(cp)["status"], "paused");

    second_released = true;
    ASSERT_TRUE(wait_box("Durduruldu"));
    EXPECT_EQ(page->progress_label->text().toStdString(), way.ended);
    EXPECT_EQ(shown_statuses(*page), way.statuses);
    EXPECT_FALSE(page->run_unfinished());
    EXPECT_FALSE(page->checkpoint_id());
    Json row = checkpoint(cp);
    EXPECT_EQ(row["status"], "paused");
    EXPECT_EQ(row["sent_count"], way.sent);
    EXPECT_EQ(row["failed_count"], 0);
    EXPECT_EQ(row["last_sent_index"], way.last_sent_index);
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const auto& b) { return b.title == "E-posta Hatası"; }),
                boxes.end());
    page->recipients->toggle_row(0);
    page->recipients->toggle_row(0);
    EXPECT_FALSE(saw("Bilgi")) << "the table takes changes again";

    if (!way.logins) connect(*page);
    ASSERT_TRUE(wait_until([&] { return page->send_btn->isEnabled(); }));
    page->start_sending();
    ASSERT_TRUE(wait_box("Tamamlandı"));
    test::drain_events();
    EXPECT_EQ(page->progress_label->text().toStdString(), "Tamamlandı — Gönderildi: 4  |  Başarısız: 0");
    EXPECT_EQ(shown_statuses(*page), (std::vector<std::string>(4, "Gönderildi")));
    std::vector<QString> titles;
    for (const auto& b : boxes) titles.push_back(b.title);
    EXPECT_EQ(titles, (std::vector<QString>{"Durduruldu", "Onay", "Tamamlandı"})) << "one end for each run";
    {
        SQLite::Database conn = db::get_connection();
        const Json newest =
            db::query_one(conn, "SELECT id, status, sent_count FROM email_send_checkpoints ORDER BY id DESC LIMIT 1", {})
                .value();
        EXPECT_NE(newest["id"], cp);
        EXPECT_EQ(newest["status"], "completed");
        EXPECT_EQ(newest["sent_count"], 4);
    }
    row = checkpoint(cp);
    EXPECT_EQ(row["status"], "paused") << "the old run's row is left for a resume";
    EXPECT_EQ(row["sent_count"], way.sent);
    page->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EmailPageOtherConnection,
    testing::Values(
        OtherConnectionCase{"refused_login_meanwhile", false, true, false,
                            "Durduruldu — Gönderildi: 2  |  Başarısız: 0",
                            {"Gönderildi", "Gönderildi", "Gönderilmedi", "Gönderilmedi"}, 2, 1},
        OtherConnectionCase{"run_behind_a_lost_test_mail", true, false, true,
                            "Durduruldu — Gönderildi: 0  |  Başarısız: 0",
                            std::vector<std::string>(4, "Gönderilmedi"), 0, -1},
        OtherConnectionCase{"run_behind_a_lost_test_mail_logins_meanwhile", true, true, true,
                            "Durduruldu — Gönderildi: 0  |  Başarısız: 0",
                            std::vector<std::string>(4, "Gönderilmedi"), 0, -1}),
    [](const testing::TestParamInfo<OtherConnectionCase>& info) { return info.param.name; });

// The sending thread writes each result into the checkpoint right after the server's answer: with the tab's
// event pump stopped, the row still follows every mail, and the tab shows the results once it pumps again.
TEST_F(EmailPageTest, TheCheckpointFollowsTheServerWithoutTheEventPump) {
    start_server();
    const std::int64_t sid = seed_session(3);
    auto page = make_page();
    prepare(*page, "scraper", sid);
    connect(*page);
    page->pump_timer->stop();
    page->start_sending();
    ASSERT_TRUE(wait_until([&] { return page->sending(); }));
    ASSERT_TRUE(server->wait_for_messages(3, 60s));
    ASSERT_TRUE(wait_until([&] { return checkpoint(1)["sent_count"] == 3; }));
    const Json row = checkpoint(1);
    EXPECT_EQ(row["last_sent_index"], 2);
    EXPECT_EQ(row["status"], "running") << "completed only by the tab at the end of the run";
    EXPECT_TRUE(page->send_results.empty()) << "the tab shows results only through its pump";
    page->pump_timer->start();
    ASSERT_TRUE(wait_box("Tamamlandı"));
    EXPECT_EQ(page->send_results.size(), 3u);
    EXPECT_EQ(checkpoint(1)["status"], "completed");
    page->shutdown();
}

// ---- resuming ----

TEST_F(EmailPageTest, ResumeOnANewPageContinuesWhereTheRunStopped) {
    start_slow_second();
    const std::int64_t sid = seed_session(5);
    {
        auto page = make_page();
        prepare(*page, "scraper", sid);
        connect(*page);
        run_until_second_in_flight(*page);
        page->stop_sending();
        second_released = true;
        ASSERT_TRUE(wait_box("Durduruldu"));
        page->shutdown();
    }
    boxes.clear();
    auto page = resuming_page();
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_EQ(box("Devam")->text, "Tamamlanmamış e-posta gönderimi bulundu.\nGönderildi: 2, Kalan: 3\nDevam etmek "
                                  "ister misiniz?");
    EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 3\nGönderildi: 3\nBaşarısız: 0");
    EXPECT_EQ(recipients(), (std::vector<std::string>{"r0@firma.com", "r1@firma.com", "r2@firma.com", "r3@firma.com",
                                                      "r4@firma.com"}))
        << "each recipient once";
    EXPECT_EQ(page->progress_bar->value(), 1000);
    EXPECT_EQ(page->subject_line->label->text(), "Konu: hazır");
    const Json row = checkpoint(1);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["sent_count"], 5);
    EXPECT_EQ(row["last_sent_index"], 4);
    page->shutdown();
}

TEST_F(EmailPageTest, ResumeFollowsTheStoredListWhenTheSourceChanged) {
    start_slow_second();
    const std::int64_t list = seed_list(5);
    {
        auto page = make_page();
        prepare(*page, "imported", list);
        std::reverse(page->contacts.begin(), page->contacts.end());  // the table's sort
        connect(*page);
        run_until_second_in_flight(*page);
        page->stop_sending();
        second_released = true;
        ASSERT_TRUE(wait_box("Durduruldu"));
        page->shutdown();
    }
    EXPECT_EQ(checkpoint(1)["recipient_ids"], "[5, 4, 3, 2, 1]");
    db::toggle_contact_excluded(2, true);  // c1, not yet sent, excluded since
    boxes.clear();
    auto page = resuming_page();
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_EQ(recipients(), (std::vector<std::string>{"c4@liste.com", "c3@liste.com", "c2@liste.com", "c0@liste.com"}));
    EXPECT_EQ(checkpoint(1)["last_sent_index"], 4);
    EXPECT_EQ(checkpoint(1)["sent_count"], 4);
    page->shutdown();
}

// The campaign keeps only its totals, so whether each recipient of the earlier run was sent or failed is
// unknown: those rows read as handled earlier in the table and in the export, never as waiting or unsent,
// and count neither as sent nor as failed. A new start clears them like any result.
TEST_F(EmailPageTest, AResumeShowsTheRecipientsOfTheEarlierRunAsHandled) {
    struct Case {
        const char* label;
        std::optional<std::vector<int>> order;  // the stored list as record positions; none for an older row
        std::set<int> earlier;                   // positions in the resumed list
        std::vector<std::string> resumed;        // the addresses the resumed run sends to
    };
    const std::vector<Case> cases = {
        {"the stored list", std::vector<int>{2, 0, 4, 1, 3}, {0, 2}, {"r4@firma.com", "r1@firma.com", "r3@firma.com"}},
        {"an older row without its list", std::nullopt, {0, 1}, {"r2@firma.com", "r3@firma.com", "r4@firma.com"}},
    };
    const QString handled = "Önceden işlendi";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        start_server();
        {
            SQLite::Database conn = db::get_connection();
            db::execute(conn, "UPDATE email_send_checkpoints SET status = 'completed'", {});
        }
        const std::int64_t sid = seed_session(5);
        Json stored;
        if (c.order) {
            SQLite::Database conn = db::get_connection();
            const std::vector<Json> rows =
                db::query_all(conn, "SELECT id FROM businesses WHERE session_id = ? ORDER BY id", {sid});
            stored = Json::array();
            for (int i : *c.order) stored.push_back(rows.at(static_cast<std::size_t>(i))["id"]);
        }
        const std::int64_t cp = db::create_email_checkpoint("scraper", sid, account()["id"], "K {firma}", "G", 5, 3,
                                                            0, nullptr, nullptr, stored);
        db::update_email_checkpoint(cp, {{"status", "paused"}, {"last_sent_index", 1}, {"sent_count", 1},
                                         {"failed_count", 1}});
        auto page = resuming_page();
        ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
        EXPECT_EQ(recipients(), c.resumed);

        RecipientsTable& table = *page->recipients;
        const auto& keys = table.column_keys();
        const int status = static_cast<int>(std::find(keys.begin(), keys.end(), "status") - keys.begin());
        ASSERT_EQ(table.table->rowCount(), 5);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            QTableWidgetItem* item = table.table->item(row, status);
            if (c.earlier.count(row)) {
                EXPECT_EQ(item->text().toStdString(), "  " + handled.toStdString());
                EXPECT_EQ(table.table->item(row, status + 1)->text().toStdString(), "  ");
                EXPECT_FALSE(item->data(Qt::ForegroundRole).isValid()) << "neither the sent nor the failed colour";
            } else {
                EXPECT_EQ(item->text().toStdString(), "  Gönderildi");
            }
        }

        const test::TempDir dir;
        const std::filesystem::path csv = dir / "sonuc.csv";
        boxes.clear();
        ASSERT_TRUE(table.export_to(QString::fromStdString(csv.string())));
        std::ifstream in(csv, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 6u);
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            const std::string head = std::to_string(row + 1) + ",r" + std::to_string(row) + "@firma.com,Firma " +
                                     std::to_string(row) + ",K {firma},";
            const std::string& line = lines[static_cast<std::size_t>(row) + 1];
            if (c.earlier.count(row)) {
                EXPECT_EQ(line, head + handled.toStdString() + ",,Dahil\r");
            } else {
                EXPECT_EQ(line.rfind(head + "Gönderildi,", 0), 0u) << line;
            }
        }
        ASSERT_TRUE(box("Başarılı"));
        EXPECT_TRUE(box("Başarılı")->text.endsWith("Toplam: 5\nGönderildi: 3\nBaşarısız: 0\nHariç tutulan: 0"))
            << box("Başarılı")->text.toStdString();
        EXPECT_EQ(checkpoint(cp)["sent_count"], 4) << "the campaign's counts go on from the stored ones";
        EXPECT_EQ(checkpoint(cp)["failed_count"], 1);

        if (!c.order) {
            boxes.clear();
            page->start_sending();
            ASSERT_TRUE(wait_box("Tamamlandı"));
            for (int row = 0; row < 5; ++row)
                EXPECT_EQ(table.table->item(row, status)->text().toStdString(), "  Gönderildi") << row;
        }
        page->shutdown();
    }
}

TEST_F(EmailPageTest, AContactExcludedInTheTableIsLeftOutOnResume) {
    start_slow_second();
    const std::int64_t list = seed_list(5);
    {
        auto page = make_page();
        prepare(*page, "imported", list);
        connect(*page);
        run_until_second_in_flight(*page);
        page->stop_sending();
        second_released = true;
        ASSERT_TRUE(wait_box("Durduruldu"));
        page->recipients->toggle_row(3);  // c3, not yet sent
        page->recipients->select_none();  // in memory only
        page->shutdown();
    }
    boxes.clear();
    auto page = resuming_page();
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_EQ(recipients(), (std::vector<std::string>{"c0@liste.com", "c1@liste.com", "c2@liste.com", "c4@liste.com"}));
    page->shutdown();
}

// A recipient left out of the first run and included again before the resume is not on the campaign's
// list: the resumed run, which the user confirmed for the remaining count, never sends to it, and its row
// says so. At the end of either run no row reads as waiting.
TEST_F(EmailPageTest, ARecipientIncludedAgainBeforeTheResumeReadsAsNotInThisRun) {
    struct Case {
        const char* label;
        std::string type;
        std::string domain;
        // Includes the third recipient again between the runs; empty: the restart does it, as a session's
        // records keep no flag.
        std::function<void(EmailPage&)> include_again;
    };
    const std::vector<Case> cases = {
        {"a session's record, its flag gone with the restart", "scraper", "r", {}},
        {"an imported contact, double-clicked back in", "imported", "c",
         [](EmailPage& page) { page.recipients->toggle_row(2); }},
    };
    const std::string off_list = "Bu gönderimde yok";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes.clear();
        second_in_flight = false;
        second_released = false;
        start_slow_second();
        {
            SQLite::Database conn = db::get_connection();
            db::execute(conn, "UPDATE email_send_checkpoints SET status = 'completed'", {});
        }
        const std::int64_t source = c.type == "scraper" ? seed_session(5) : seed_list(5);
        const std::string domain = c.type == "scraper" ? "@firma.com" : "@liste.com";
        const auto address = [&](int i) { return qv::test::numbered(c.domain, i) + domain; };
        std::int64_t cp = 0;
        {
            auto page = make_page();
            prepare(*page, c.type, source);
            page->recipients->toggle_row(2);
            connect(*page);
            run_until_second_in_flight(*page);
            cp = page->checkpoint_id().value();
            EXPECT_EQ(shown_statuses(*page),
                      (std::vector<std::string>{"Gönderildi", "Bekliyor", "Hariç Tutuldu", "Bekliyor", "Bekliyor"}))
                << "during the run only its own recipients wait";
            page->stop_sending();
            second_released = true;
            ASSERT_TRUE(wait_box("Durduruldu"));
            EXPECT_EQ(shown_statuses(*page), (std::vector<std::string>{"Gönderildi", "Gönderildi", "Hariç Tutuldu",
                                                                       "Gönderilmedi", "Gönderilmedi"}));
            if (c.include_again) c.include_again(*page);
            page->shutdown();
        }
        boxes.clear();
        auto page = resuming_page();
        ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
        EXPECT_EQ(box("Devam")->text, "Tamamlanmamış e-posta gönderimi bulundu.\nGönderildi: 2, Kalan: 2\nDevam "
                                      "etmek ister misiniz?");
        EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 2\nGönderildi: 2\nBaşarısız: 0");
        EXPECT_EQ(recipients(), (std::vector<std::string>{address(0), address(1), address(3), address(4)}))
            << "the recipient included again is never sent to";
        EXPECT_FALSE(recipient_excluded(page->contacts[2])) << "included";
        const std::vector<std::string> statuses = shown_statuses(*page);
        EXPECT_EQ(statuses, (std::vector<std::string>{"Önceden işlendi", "Önceden işlendi", off_list, "Gönderildi",
                                                      "Gönderildi"}));
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Bekliyor"), 0);
        EXPECT_EQ(checkpoint(cp)["status"], "completed");

        const test::TempDir dir;
        const std::filesystem::path csv = dir / "sonuc.csv";
        ASSERT_TRUE(page->recipients->export_to(QString::fromStdString(csv.string())));
        const std::string bytes = test::read_file(csv);
        const std::string name = c.type == "scraper" ? "Firma 2" : "Kişi 2";
        EXPECT_NE(bytes.find("\r\n3," + address(2) + "," + name + ",Merhaba {firma}," + off_list + ",,Dahil\r\n"),
                  std::string::npos)
            << bytes;
        ASSERT_TRUE(box("Başarılı"));
        EXPECT_TRUE(box("Başarılı")->text.endsWith("Toplam: 5\nGönderildi: 2\nBaşarısız: 0\nHariç tutulan: 0"))
            << box("Başarılı")->text.toStdString();
        page->shutdown();
    }
}

TEST_F(EmailPageTest, TheTableRefusesChangesDuringARun) {
    start_slow_second();
    const std::int64_t list = seed_list(3);
    auto page = make_page();
    prepare(*page, "imported", list);
    connect(*page);
    run_until_second_in_flight(*page);
    const std::vector<Json> before = page->contacts;
    RecipientsTable& table = *page->recipients;
    const std::vector<std::function<void()>> actions{
        [&] { table.sort_by_column(2); },  [&] { table.toggle_row(0); },     [&] { table.select_all(); },
        [&] { table.select_none(); },       [&] { table.invert_selection(); }, [&] { page->open_dataset_dialog(); }};
    const auto all_refused = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& action : actions) {
            boxes.clear();
            action();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Bilgi");
            EXPECT_EQ(boxes[0].text, "Gönderim devam ederken seçim/sıralama değiştirilemez.");
        }
        EXPECT_EQ(page->contacts, before);
        EXPECT_TRUE(table.sort_key().empty());
        EXPECT_EQ(page->open_dialog(), nullptr);
        EXPECT_EQ(db::get_imported_recipients(list)[0]["excluded"], 0);
        EXPECT_EQ(table.table->item(0, 6)->text().toStdString(), "  Gönderildi") << "the first result stays shown";
        EXPECT_EQ(table.table->item(1, 6)->text().toStdString(), "  Bekliyor") << "the mail under way";
    };
    all_refused("while the run goes on");
    // Stopped, the mail under way is still being sent: a reload now would call it not sent.
    page->stop_sending();
    all_refused("after Stop, before the mail under way is handled");
    second_released = true;
    ASSERT_TRUE(wait_box("Durduruldu"));
    EXPECT_EQ(table.table->item(1, 6)->text().toStdString(), "  Gönderildi");
    boxes.clear();
    table.select_none();
    EXPECT_TRUE(boxes.empty()) << "the run is over: the table takes changes again";
    page->shutdown();
}

// Disconnected during a run and connected again at once: the old run's mail under way is still being sent,
// so a new run waits for its end instead of taking its results and its end for its own.
TEST_F(EmailPageTest, ANewRunWaitsForTheEndOfTheDisconnectedOne) {
    start_slow_second();
    auto page = make_page();
    prepare(*page, "scraper", seed_session(3));
    connect(*page);
    run_until_second_in_flight(*page);
    page->disconnect_account();
    page->on_connect_callback(account());
    ASSERT_TRUE(wait_until([&] { return page->status_label->text() == "Bağlı"; }));
    EXPECT_FALSE(page->send_btn->isEnabled());
    boxes.clear();
    page->start_sending();
    test::drain_events();
    EXPECT_TRUE(boxes.empty()) << "no new run is offered";
    EXPECT_TRUE(page->run_unfinished());
    second_released = true;
    ASSERT_TRUE(wait_box("Durduruldu"));
    EXPECT_EQ(page->progress_label->text(), "Durduruldu — Gönderildi: 2  |  Başarısız: 0");
    EXPECT_TRUE(page->send_btn->isEnabled()) << "the new connection is up and the old run is over";
    page->shutdown();
}

TEST_F(EmailPageTest, ResumeWaitsForASlowConnection) {
    fakes::SmtpScenario scenario;
    scenario.script = [](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.verb == "GREETING") return fakes::SmtpStep(fakes::SmtpAction::reply, "220 fake.test ESMTP ready", 3000ms);
        return std::nullopt;
    };
    start_server(std::move(scenario));
    const std::int64_t sid = seed_session(3);
    const std::int64_t acc = account()["id"];
    const std::int64_t cp =
        db::create_email_checkpoint("scraper", sid, acc, "K {firma}", "G", 3, 3, 0, nullptr, nullptr, Json::array({1, 2, 3}));
    db::update_email_checkpoint(cp, {{"status", "paused"}, {"last_sent_index", 0}, {"sent_count", 1}});
    auto page = resuming_page();
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_FALSE(saw("Devam Hatası"));
    EXPECT_EQ(recipients(), (std::vector<std::string>{"r1@firma.com", "r2@firma.com"}));
    EXPECT_EQ(checkpoint(cp)["status"], "completed");
    EXPECT_EQ(checkpoint(cp)["sent_count"], 3);
    page->shutdown();
}

TEST_F(EmailPageTest, ResumeFailsWhenTheConnectionFails) {
    start_server();
    const std::int64_t sid = seed_session(3);
    const std::int64_t acc =
        db::create_smtp_account(kAddr, "custom", "127.0.0.1", server->plain_port(), true, false, kAddr, "yanlış");
    const std::int64_t cp = db::create_email_checkpoint("scraper", sid, acc, "K", "G", 3);
    auto page = resuming_page();
    ASSERT_TRUE(wait_box("Devam Hatası", kResumeBound));
    EXPECT_TRUE(saw("E-posta Hatası"));
    EXPECT_EQ(checkpoint(cp)["status"], "running") << "offered again at the next start";
    EXPECT_FALSE(page->checkpoint_id());
    page->shutdown();
}

TEST_F(EmailPageTest, DeclinedOrFinishedCheckpointsAreCompleted) {
    start_server();
    const std::int64_t sid = seed_session(3);
    const std::int64_t declined = db::create_email_checkpoint("scraper", sid, 1, "K", "G", 3);
    answer = [](const ui_kit::MessageRequest&) { return false; };
    {
        auto page = make_page();
        ASSERT_TRUE(wait_box("Devam"));
        EXPECT_TRUE(wait_until([&] { return checkpoint(declined)["status"] == "completed"; }));
        page->shutdown();
    }
    boxes.clear();
    const std::int64_t done = db::create_email_checkpoint("scraper", sid, 1, "K", "G", 3);
    db::update_email_checkpoint(done, {{"sent_count", 2}, {"failed_count", 1}});
    auto page = make_page();
    EXPECT_TRUE(wait_until([&] { return checkpoint(done)["status"] == "completed"; }));
    EXPECT_TRUE(boxes.empty()) << "no question";
    page->shutdown();
}

// ---- a campaign keeps its recipients ----

// A moment a fake (or the page's internet probe) holds until the test lets it go: the test sees it reached,
// acts in it, then opens it. The wait is a hang guard only.
struct Gate {
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void pass() {
        reached = true;
        for (int i = 0; i < 12000 && !open; ++i) std::this_thread::sleep_for(5ms);
    }
};

// Picks a data set in the dialog as the user would.
void choose(email_dataset::EmailDatasetModal& dialog, const std::string& type, std::int64_t id) {
    QComboBox* combo = type == "imported" ? dialog.import_combo : dialog.session_combo;
    dialog.set_source(type == "imported" ? "imported" : "scraper");
    const QVariant data = QVariant::fromValue<qlonglong>(id);
    ASSERT_TRUE(test::wait_until([&] { return combo->findData(data) >= 0; }));
    combo->setCurrentIndex(combo->findData(data));
}

// The columns of an export's CSV lines below the header: number, address, name and status.
std::vector<std::string> exported_rows(const std::filesystem::path& csv) {
    std::ifstream in(csv, std::ios::binary);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
            fields.push_back(line.substr(from, comma - from));
        if (fields.size() < 5) return {"short line: " + line};
        rows.push_back(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[4]);
    }
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

// How the user could reach for another data set while a campaign is fixed.
struct FixedRecipientsCase {
    const char* name;
    bool resume;         // a paused campaign continued at start-up ("Devam"); else a new one confirmed ("Onay")
    bool other_is_list;  // the other data set: an imported list (its ids are another table's), else a session
};

void PrintTo(const FixedRecipientsCase& c, std::ostream* out) { *out << c.name; }

class EmailPageFixedRecipients : public EmailPageTest, public testing::WithParamInterface<FixedRecipientsCase> {};

// A resume: the data-set dialog was opened before the offer to continue; while the campaign's login is held,
// its save and the data-set action are refused and an editor save goes to the next campaign. A start: while the
// start's internet check is held, the data-set action is refused. Either way a hand-over during the run (a
// dialog opened earlier saving) is refused. Only the campaign's own remaining recipients get its mail, once.
TEST_P(EmailPageFixedRecipients, OnlyTheCampaignsOwnRecipientsReceiveItsMail) {
    const FixedRecipientsCase& way = GetParam();
    const auto login = std::make_shared<Gate>();
    const auto second = std::make_shared<Gate>();
    const auto check = std::make_shared<Gate>();
    fakes::SmtpScenario scenario;
    scenario.script = [way, login, second](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (way.resume && s.verb == "AUTH" && s.connection == 0) {
            fakes::SmtpStep step(fakes::SmtpAction::reply, "235 2.7.0 Authentication successful");
            step.hold = [login] { login->pass(); };
            return step;
        }
        if (s.verb == "DOT" && s.message == 1) {
            fakes::SmtpStep step(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
            step.hold = [second] { second->pass(); };
            return step;
        }
        return std::nullopt;
    };
    start_server(std::move(scenario));
    const auto hold_check = std::make_shared<std::atomic<bool>>(false);
    probe = [check, hold_check](double) {
        if (*hold_check) check->pass();
        return true;
    };

    const std::int64_t own = seed_session(5, "Kampanya");
    const std::string other_type = way.other_is_list ? "imported" : "scraper";
    const std::int64_t other = way.other_is_list ? seed_list(5) : seed_session(5, "Diğer", "o", "@diger.com");
    const std::vector<std::string> own_addresses = {"r0@firma.com", "r1@firma.com", "r2@firma.com", "r3@firma.com",
                                                    "r4@firma.com"};

    std::unique_ptr<EmailPage> page;
    std::int64_t cp = 0;
    if (way.resume) {
        Json ids = Json::array();
        {
            SQLite::Database conn = db::get_connection();
            for (const Json& row :
                 db::query_all(conn, "SELECT id FROM businesses WHERE session_id = ? ORDER BY id", {own}))
                ids.push_back(row["id"]);
        }
        cp = db::create_email_checkpoint("scraper", own, account()["id"], "Konu {firma}", "Devam {firma}", 5, 3, 0,
                                         nullptr, nullptr, ids);
        db::update_email_checkpoint(cp, {{"status", "paused"}, {"last_sent_index", 1}, {"sent_count", 2}});
        page = resuming_page();
        // Offered: the page is new and nothing runs yet.
        page->open_dataset_dialog();
        auto* dialog = qobject_cast<email_dataset::EmailDatasetModal*>(page->open_dialog());
        ASSERT_NE(dialog, nullptr);
        ASSERT_NO_FATAL_FAILURE(choose(*dialog, other_type, other));
    } else {
        page = make_page();
        prepare(*page, "scraper", own);
        connect(*page);
        *hold_check = true;
        page->start_sending();
    }

    // A refused change leaves the page's data set, rows and results as they are.
    const auto refused = [&](const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        const std::vector<Json> contacts = page->contacts;
        const std::map<int, Json> results = page->send_results;
        const std::vector<int> index_map = page->send_index_map;
        const std::optional<std::int64_t> source = page->source_id;
        boxes.clear();
        act();
        test::drain_events();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Bilgi");
        EXPECT_EQ(boxes[0].text, "Gönderim devam ederken seçim/sıralama değiştirilemez.");
        EXPECT_EQ(page->contacts, contacts);
        EXPECT_EQ(page->send_results, results);
        EXPECT_EQ(page->send_index_map, index_map);
        EXPECT_EQ(page->source_id, source);
        EXPECT_EQ(page->open_dialog(), nullptr);
    };

    Gate& window = way.resume ? *login : *check;
    ASSERT_TRUE(wait_until([&] { return window.reached.load(); }));
    if (way.resume) {
        EXPECT_TRUE(saw("Devam"));
        page->on_editor_saved("Yeni konu {firma}", "Yeni gövde {firma}", {});
        auto* dialog = qobject_cast<email_dataset::EmailDatasetModal*>(page->open_dialog());
        ASSERT_NE(dialog, nullptr);
        refused("the dialog opened before saves while the login is held", [&] { dialog->save_and_close(); });
    }
    refused(way.resume ? "the data-set action while the login is held" : "the data-set action during the check",
            [&] { page->open_dataset_dialog(); });
    window.open = true;

    // During the run: its second mail is held after the first one's result is shown.
    ASSERT_TRUE(wait_until([&] { return second->reached.load() || saw("Tamamlandı"); }, kResumeBound));
    ASSERT_TRUE(second->reached.load()) << "the campaign's own recipients got nothing";
    ASSERT_TRUE(wait_until([&] { return page->counts_label->text() == "Başarılı: 1  |  Başarısız: 0"; }));
    if (!way.resume) cp = page->checkpoint_id().value();
    refused("a hand-over during the run", [&] { page->on_dataset_saved(other_type, other); });
    second->open = true;

    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    const std::vector<std::string> remaining(own_addresses.begin() + (way.resume ? 2 : 0), own_addresses.end());
    EXPECT_EQ(recipients(), remaining) << "only the campaign's own remaining recipients, each once";
    const std::vector<fakes::FakeSmtpServer::Message> mails = server->messages();
    ASSERT_EQ(mails.size(), remaining.size());
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const std::string body =
            (way.resume ? "Devam Firma " : "Gövde Firma ") + std::to_string(i + (way.resume ? 2 : 0));
        EXPECT_NE(mails[i].raw.find(crypto::base64_encode(body)), std::string::npos)
            << "the campaign's own text: " << body;
    }
    EXPECT_EQ(box("Tamamlandı")->text, QString("Toplam: %1\nGönderildi: %1\nBaşarısız: 0").arg(remaining.size()));
    const Json row = checkpoint(cp);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["sent_count"], 5);
    EXPECT_EQ(row["failed_count"], 0);
    EXPECT_EQ(row["last_sent_index"], 4);

    EXPECT_EQ(page->source_type, "scraper");
    EXPECT_EQ(page->source_id, own);
    EXPECT_EQ(page->dataset_line->label->text().toStdString(), "Veri: Kampanya (5 email)")
        << "the campaign's own source";
    const std::string earlier = "Önceden işlendi";
    std::vector<std::string> statuses(5, "Gönderildi");
    if (way.resume) statuses[0] = statuses[1] = earlier;
    EXPECT_EQ(shown_statuses(*page), statuses);
    std::vector<std::string> expected_export;
    for (int i = 0; i < 5; ++i)
        expected_export.push_back(std::to_string(i + 1) + "," + own_addresses[static_cast<std::size_t>(i)] +
                                  ",Firma " + std::to_string(i) + "," + statuses[static_cast<std::size_t>(i)]);
    const test::TempDir dir;
    const std::filesystem::path csv = dir / "sonuc.csv";
    ASSERT_TRUE(page->recipients->export_to(QString::fromStdString(csv.string())));
    EXPECT_EQ(exported_rows(csv), expected_export) << "each row its own person's result";

    // The run is over: the other data set is chosen as usual.
    boxes.clear();
    page->open_dataset_dialog();
    auto* dialog = qobject_cast<email_dataset::EmailDatasetModal*>(page->open_dialog());
    ASSERT_NE(dialog, nullptr);
    ASSERT_NO_FATAL_FAILURE(choose(*dialog, other_type, other));
    dialog->save_and_close();
    test::drain_events();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(page->source_type, other_type);
    EXPECT_EQ(page->source_id, other);
    ASSERT_EQ(page->contacts.size(), 5u);
    EXPECT_EQ(page->contacts[0]["email"], way.other_is_list ? "c0@liste.com" : "o0@diger.com");
    EXPECT_TRUE(page->send_results.empty());
    if (way.resume) {
        EXPECT_EQ(page->subject_template, "Yeni konu {firma}") << "the editor's save waits for the next campaign";
    }
    page->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Ways, EmailPageFixedRecipients,
                         testing::Values(FixedRecipientsCase{"resume_list_saved_during_login", true, true},
                                         FixedRecipientsCase{"resume_session_saved_during_login", true, false},
                                         FixedRecipientsCase{"start_saved_during_run", false, true}),
                         [](const testing::TestParamInfo<FixedRecipientsCase>& info) { return info.param.name; });

// ---- the page's account ----

// The addresses a server was asked to deliver to, in order.
std::vector<std::string> delivered(const fakes::FakeSmtpServer& server) {
    std::vector<std::string> out;
    for (const fakes::SmtpLogLine& l : server.log())
        if (l.line.rfind("RCPT TO:<", 0) == 0) out.push_back(l.line.substr(9, l.line.find('>') - 9));
    return out;
}

long logins(const fakes::FakeSmtpServer& server) {
    const std::vector<std::string> verbs = server.verbs();
    return std::count(verbs.begin(), verbs.end(), "AUTH");
}

// How the user's connect of account B meets the resume of a campaign made with account A.
enum class Meet {
    b_during_a_login,       // B is connected while A's login for the resume is held
    b_offline_during_a_login,  // the same, and B's connection check finds no internet
    resume_during_b_login,  // "Devam" is answered while B's login is held
    resume_while_b_up,      // "Devam" is answered once B's connection is up
};

struct AccountCase {
    const char* name;
    Meet meet;
    char page_account;     // the account the page names once the resume has been dealt with
    QString box_title;     // what the page said about it (empty: nothing)
    QString box_text;
    // The resumed campaign itself is stopped after its first mail; else it runs to its end (or never starts)
    // and a new campaign of two is started and stopped after its first mail.
    bool stop_resumed;
    char stopped_account;  // the account the stopped campaign's checkpoint names, and its resume goes through
    std::vector<std::string> through_a;  // every address server A delivered to, in order
    std::vector<std::string> through_b;
};

void PrintTo(const AccountCase& c, std::ostream* out) { *out << c.name; }

// Lets every held moment go when a test ends early, so a failed check never leaves a server waiting.
struct OpenOnExit {
    std::vector<std::shared_ptr<Gate>> gates;
    ~OpenOnExit() {
        for (const auto& gate : gates) gate->open = true;
    }
};

class EmailPageAccount : public EmailPageTest, public testing::WithParamInterface<AccountCase> {};

// Two accounts on two servers. Whichever way a connect of B meets the resume of A's campaign, the page names the
// account whose connection is up, a campaign's checkpoint names the account its mails go through, and after a
// stop and a restart its resume sends from that same account.
TEST_P(EmailPageAccount, ACampaignGoesOnThroughTheAccountItsMailsWentThrough) {
    const AccountCase& way = GetParam();
    const std::string addr_a = "satis@ornek.com.tr", addr_b = "destek@ornek.com.tr";
    const auto login_a = std::make_shared<Gate>();
    const auto login_b = std::make_shared<Gate>();
    const auto first = std::make_shared<Gate>();
    // The mail each server holds until the test has stopped the run (-1: none).
    const auto hold_a = std::make_shared<std::atomic<int>>(-1);
    const auto hold_b = std::make_shared<std::atomic<int>>(-1);
    const auto script = [first](std::shared_ptr<Gate> login, std::shared_ptr<std::atomic<int>> hold) {
        return [first, login, hold](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
            if (login && s.verb == "AUTH" && s.connection == 0) {
                fakes::SmtpStep step(fakes::SmtpAction::reply, "235 2.7.0 Authentication successful");
                step.hold = [login] { login->pass(); };
                return step;
            }
            if (s.verb == "DOT" && s.message == hold->load()) {
                fakes::SmtpStep step(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
                step.hold = [first] { first->pass(); };
                return step;
            }
            return std::nullopt;
        };
    };
    fakes::SmtpScenario scenario_a;
    const bool during_a_login = way.meet == Meet::b_during_a_login || way.meet == Meet::b_offline_during_a_login;
    scenario_a.script = script(during_a_login ? login_a : nullptr, hold_a);
    fakes::FakeSmtpServer server_a(std::move(scenario_a), &authority);
    fakes::SmtpScenario scenario_b;
    scenario_b.user = addr_b;
    scenario_b.script = script(way.meet == Meet::resume_during_b_login ? login_b : nullptr, hold_b);
    fakes::FakeSmtpServer server_b(std::move(scenario_b), &authority);
    const std::int64_t acc_a =
        db::create_smtp_account(addr_a, "custom", "127.0.0.1", server_a.plain_port(), true, false, addr_a, kPassword);
    const std::int64_t acc_b =
        db::create_smtp_account(addr_b, "custom", "127.0.0.1", server_b.plain_port(), true, false, addr_b, kPassword);
    const Json account_b = db::get_smtp_account(acc_b).value();
    const auto id_of = [&](char account) { return account == 'a' ? acc_a : acc_b; };

    // Made with A: r0 was sent, r1 and r2 remain.
    const std::int64_t campaign = seed_session(3, "Kampanya");
    const std::int64_t resumed = db::create_email_checkpoint("scraper", campaign, acc_a, "Konu {firma}",
                                                             "Devam {firma}", 3, 3, 0, nullptr, nullptr,
                                                             Json::array({1, 2, 3}));
    db::update_email_checkpoint(resumed, {{"status", "paused"}, {"last_sent_index", 0}, {"sent_count", 1}});
    const std::int64_t fresh = seed_session(2, "Yeni", "n", "@yeni.com");
    const auto hold_next_mail = [&] {
        hold_a->store(static_cast<int>(server_a.messages().size()));
        hold_b->store(static_cast<int>(server_b.messages().size()));
    };
    if (way.stop_resumed) hold_next_mail();

    std::unique_ptr<EmailPage> page;
    const OpenOnExit open_on_exit{{login_a, login_b, first}};
    EmailPage* shown = nullptr;
    if (!during_a_login) {
        answer = [&](const ui_kit::MessageRequest& r) {
            if (r.title != "Devam") return true;
            // The user's connect was clicked before the offer came up; it is answered in the offer's own loop.
            shown->on_connect_callback(account_b);
            if (way.meet == Meet::resume_during_b_login) {
                EXPECT_TRUE(wait_until([&] { return login_b->reached.load(); }));
            } else {
                EXPECT_TRUE(wait_until([&] { return shown->status_label->text() == "Bağlı"; }));
            }
            return true;
        };
    }
    page = resuming_page();
    shown = page.get();
    if (during_a_login) {
        ASSERT_TRUE(wait_until([&] { return login_a->reached.load(); }, kResumeBound));
        EXPECT_FALSE(page->connect_btn->isHidden()) << "connecting another account is offered";
        if (way.meet == Meet::b_offline_during_a_login) probe = [](double) { return false; };
        page->on_connect_callback(account_b);
        ASSERT_TRUE(wait_until([&] {
            return saw(way.box_title) || (page->account() && (*page->account())["id"] == acc_b);
        }));
        probe = [](double) { return true; };
        login_a->open = true;
    } else if (way.meet == Meet::resume_during_b_login) {
        ASSERT_TRUE(wait_until([&] {
            return saw(way.box_title) || (page->account() && (*page->account())["id"] == acc_a);
        }, kResumeBound));
        login_b->open = true;
    }

    if (way.stop_resumed) {
        ASSERT_TRUE(wait_until([&] { return first->reached.load(); }, kResumeBound));
        ASSERT_TRUE(wait_until([&] { return page->stop_btn->isEnabled(); }));
        page->stop_sending();
        first->open = true;
        ASSERT_TRUE(wait_box("Durduruldu", kResumeBound));
    } else {
        // The resume has run to its end or been given up, and the page is connected with no run under way.
        ASSERT_TRUE(wait_until([&] { return page->send_btn->isEnabled(); }, kResumeBound));
        ASSERT_TRUE(wait_until([&] { return !page->checkpoint_id(); }));
    }
    if (way.box_title.isEmpty()) {
        EXPECT_FALSE(saw("Uyarı"));
        EXPECT_FALSE(saw("Devam Hatası"));
    } else if (const ui_kit::MessageRequest* said = box(way.box_title)) {
        EXPECT_EQ(said->text, way.box_text);
    } else {
        ADD_FAILURE() << "the page does not say what happened: no \"" << way.box_title.toStdString() << "\" box";
    }
    if (way.box_title != "Devam Hatası") {
        EXPECT_FALSE(saw("Devam Hatası")) << "the resume was given up";
    }
    EXPECT_FALSE(saw("E-posta Hatası"));
    EXPECT_EQ(page->status_label->text(), "Bağlı");
    EXPECT_EQ(page->info_label->text().toStdString(),
              "SMTP bağlandı: " + (way.page_account == 'a' ? addr_a : addr_b));
    ASSERT_TRUE(page->account());
    EXPECT_EQ((*page->account())["id"], id_of(way.page_account)) << "the page names the account whose connection is up";

    std::int64_t stopped = resumed;
    if (!way.stop_resumed) {
        prepare(*page, "scraper", fresh);
        hold_next_mail();
        page->start_sending();
        ASSERT_TRUE(wait_until([&] { return first->reached.load(); }));
        stopped = page->checkpoint_id().value();
        EXPECT_NE(stopped, resumed);
        page->stop_sending();
        first->open = true;
        ASSERT_TRUE(wait_box("Durduruldu"));
    }
    hold_a->store(-1);
    hold_b->store(-1);
    EXPECT_EQ(page->progress_label->text().toStdString(), "Durduruldu — Gönderildi: 1  |  Başarısız: 0");
    Json row = db::get_active_email_checkpoints().front();
    EXPECT_EQ(row["id"], stopped) << "the stopped campaign is offered first";
    EXPECT_EQ(row["smtp_account_id"], id_of(way.stopped_account)) << "its checkpoint names the account it sent from";

    // A restart: the stopped campaign is offered and taken.
    page->shutdown();
    page.reset();
    boxes.clear();
    answer = [](const ui_kit::MessageRequest&) { return true; };
    page = resuming_page();
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_EQ(box("Devam")->text.toStdString(),
              std::string("Tamamlanmamış e-posta gönderimi bulundu.\nGönderildi: ") + (way.stop_resumed ? "2" : "1") +
                  ", Kalan: 1\nDevam etmek ister misiniz?");
    EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 1\nGönderildi: 1\nBaşarısız: 0");
    EXPECT_FALSE(saw("Devam Hatası"));
    EXPECT_EQ(page->info_label->text().toStdString(),
              "SMTP bağlandı: " + (way.stopped_account == 'a' ? addr_a : addr_b));
    row = checkpoint(stopped);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["sent_count"], way.stop_resumed ? 3 : 2);
    {
        SQLite::Database conn = db::get_connection();
        EXPECT_EQ(db::query_one(conn, "SELECT smtp_account_id FROM email_send_checkpoints WHERE id = ?", {stopped})
                      .value()["smtp_account_id"],
                  id_of(way.stopped_account));
    }
    page->shutdown();
    page.reset();

    EXPECT_EQ(delivered(server_a), way.through_a) << "server A";
    EXPECT_EQ(delivered(server_b), way.through_b) << "server B";
    EXPECT_EQ(logins(server_a) > 0, !way.through_a.empty()) << "A logs in only to send";
    EXPECT_EQ(logins(server_b) > 0, !way.through_b.empty()) << "B logs in only to send";
    if (way.meet == Meet::resume_during_b_login) {
        EXPECT_EQ(checkpoint(resumed)["status"], "paused") << "the campaign whose resume was refused is offered again";
        EXPECT_EQ(checkpoint(resumed)["sent_count"], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EmailPageAccount,
    testing::Values(
        AccountCase{"connect_during_the_resumes_login", Meet::b_during_a_login, 'a', "Uyarı",
                    "Başka bir SMTP bağlantısı açık ya da kuruluyor; bu hesap bağlanmadı.", false, 'a',
                    {"r1@firma.com", "r2@firma.com", "n0@yeni.com", "n1@yeni.com"}, {}},
        // The user's own connect finding no internet is no reason to give up the resume under way.
        AccountCase{"offline_connect_during_the_resumes_login", Meet::b_offline_during_a_login, 'a',
                    "Bağlantı Hatası",
                    "İnternet bağlantısı bulunamadı!\n\nBu işlem için aktif bir internet bağlantısı gereklidir.\n"
                    "Lütfen bağlantınızı kontrol edip tekrar deneyin.",
                    false, 'a', {"r1@firma.com", "r2@firma.com", "n0@yeni.com", "n1@yeni.com"}, {}},
        AccountCase{"resume_during_another_login", Meet::resume_during_b_login, 'b', "Devam Hatası",
                    "SMTP bağlantısı kurulamadı. Devam işlemi iptal edildi.\nLütfen manuel olarak tekrar bağlanın.",
                    false, 'b', {}, {"n0@yeni.com", "n1@yeni.com"}},
        AccountCase{"resume_while_another_is_connected", Meet::resume_while_b_up, 'b', {}, {}, true, 'b', {},
                    {"r1@firma.com", "r2@firma.com"}}),
    [](const testing::TestParamInfo<AccountCase>& info) { return info.param.name; });

// ---- the selection while a resume is on its way ----

struct SelectionCase {
    const char* name;
    std::function<void(RecipientsTable&)> act;
};

void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class EmailPageSelectionDuringResume : public EmailPageTest, public testing::WithParamInterface<SelectionCase> {};

// A session's records are shown when the offer to continue an imported list's campaign is taken. While the
// campaign's login is held, a row's include or exclude is refused as the data-set action is: nothing changes in
// the shown rows or in the store, and the resumed run sends to the campaign's own remaining contacts.
TEST_P(EmailPageSelectionDuringResume, ARowsIncludeOrExcludeIsRefused) {
    const auto login = std::make_shared<Gate>();
    fakes::SmtpScenario scenario;
    scenario.script = [login](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.verb == "AUTH" && s.connection == 0) {
            fakes::SmtpStep step(fakes::SmtpAction::reply, "235 2.7.0 Authentication successful");
            step.hold = [login] { login->pass(); };
            return step;
        }
        return std::nullopt;
    };
    start_server(std::move(scenario));
    // Records and contacts share their ids 1 to 5.
    const std::int64_t shown = seed_session(5, "Gösterilen");
    const std::int64_t list = seed_list(5);
    const std::int64_t cp = db::create_email_checkpoint("imported", list, account()["id"], "Konu {firma}",
                                                        "Devam {firma}", 5, 3, 0, nullptr, nullptr,
                                                        Json::array({1, 2, 3, 4, 5}));
    db::update_email_checkpoint(cp, {{"status", "paused"}, {"last_sent_index", 1}, {"sent_count", 2}});
    auto page = resuming_page();
    const OpenOnExit open_on_exit{{login}};
    page->on_dataset_saved("scraper", shown);  // before the offer comes up
    ASSERT_TRUE(wait_until([&] { return login->reached.load(); }, kResumeBound));
    ASSERT_TRUE(saw("Devam"));
    ASSERT_EQ(page->contacts.size(), 5u);
    EXPECT_EQ(page->contacts[2]["email"], "r2@firma.com") << "the session's rows are still shown";

    const std::vector<Json> rows = page->contacts;
    const std::vector<std::string> statuses = shown_statuses(*page);
    boxes.clear();
    GetParam().act(*page->recipients);
    test::drain_events();
    std::vector<std::string> said;
    for (const auto& b : boxes) said.push_back((b.title + ": " + b.text).toStdString());
    EXPECT_EQ(said, std::vector<std::string>{"Bilgi: Gönderim devam ederken seçim/sıralama değiştirilemez."});
    EXPECT_EQ(page->contacts, rows);
    EXPECT_EQ(shown_statuses(*page), statuses);
    for (const Json& contact : db::get_imported_contacts(list))
        EXPECT_EQ(contact["excluded"], 0) << contact["email"] << ": no flag written in the store";

    login->open = true;
    ASSERT_TRUE(wait_box("Tamamlandı", kResumeBound));
    EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 3\nGönderildi: 3\nBaşarısız: 0");
    EXPECT_EQ(recipients(), (std::vector<std::string>{"c2@liste.com", "c3@liste.com", "c4@liste.com"}))
        << "the campaign's own remaining contacts";
    const Json row = checkpoint(cp);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["sent_count"], 5);
    page->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EmailPageSelectionDuringResume,
    testing::Values(SelectionCase{"double_click", [](RecipientsTable& t) { emit t.table->cellDoubleClicked(2, 1); }},
                    SelectionCase{"select_all", [](RecipientsTable& t) { t.all_btn->click(); }},
                    SelectionCase{"select_none", [](RecipientsTable& t) { t.none_btn->click(); }},
                    SelectionCase{"invert", [](RecipientsTable& t) { t.invert_btn->click(); }}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// ---- a late click after the last answer ----

struct LateClickCase {
    const char* name;
    bool disconnect;  // "Bağlantıyı Kes"; else "Durdur"
};

void PrintTo(const LateClickCase& c, std::ostream* out) { *out << c.name; }

class EmailPageLateClick : public EmailPageTest, public testing::WithParamInterface<LateClickCase> {};

// The sender has handled every recipient and ended the run; the click comes before the tab has taken that end.
// The run is complete, whatever was clicked.
TEST_P(EmailPageLateClick, ARunThatHandledEveryRecipientIsComplete) {
    const LateClickCase& way = GetParam();
    const auto last = std::make_shared<Gate>();
    fakes::SmtpScenario scenario;
    scenario.script = [last](const fakes::SmtpStage& s) -> std::optional<fakes::SmtpStep> {
        if (s.verb == "DOT" && s.message == 2) {
            fakes::SmtpStep step(fakes::SmtpAction::reply, "250 2.0.0 Ok: queued");
            step.hold = [last] { last->pass(); };
            return step;
        }
        return std::nullopt;
    };
    start_server(std::move(scenario));
    auto page = make_page();
    prepare(*page, "scraper", seed_session(3));
    connect(*page);
    page->start_sending();
    ASSERT_TRUE(wait_until([&] { return last->reached.load() && page->send_results.size() == 2; }));
    const std::int64_t cp = page->checkpoint_id().value();

    page->pump_timer->stop();
    last->open = true;
    // The sender's end of the run waits in the queue that the tab has not read.
    std::vector<EmailEvent> unread;
    ASSERT_TRUE(wait_until([&] {
        for (EmailEvent& e : page->manager().take_events()) unread.push_back(std::move(e));
        return std::any_of(unread.begin(), unread.end(), [](const EmailEvent& e) { return e.name == "done"; });
    }));
    page->manager().put_back_events(std::move(unread));
    if (way.disconnect) page->disconnect_account();
    else page->stop_sending();
    page->pump_timer->start();

    ASSERT_TRUE(wait_until([&] { return saw("Tamamlandı") || saw("Durduruldu"); }));
    test::drain_events();
    EXPECT_FALSE(saw("Durduruldu"));
    ASSERT_TRUE(saw("Tamamlandı"));
    EXPECT_EQ(box("Tamamlandı")->text, "Toplam: 3\nGönderildi: 3\nBaşarısız: 0");
    EXPECT_EQ(page->progress_label->text(), "Tamamlandı — Gönderildi: 3  |  Başarısız: 0");
    EXPECT_EQ(shown_statuses(*page), (std::vector<std::string>(3, "Gönderildi")));
    EXPECT_FALSE(page->run_unfinished());
    EXPECT_FALSE(page->checkpoint_id());
    const Json row = checkpoint(cp);
    EXPECT_EQ(row["status"], "completed");
    EXPECT_EQ(row["sent_count"], 3);
    EXPECT_EQ(row["last_sent_index"], 2);
    EXPECT_EQ(recipients().size(), 3u);
    EXPECT_TRUE(db::get_active_email_checkpoints().empty()) << "nothing is offered for a resume";
    EXPECT_EQ(page->status_label->text(), way.disconnect ? "Bağlı Değil" : "Bağlı");
    page->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Ways, EmailPageLateClick,
                         testing::Values(LateClickCase{"stop", false}, LateClickCase{"disconnect", true}),
                         [](const testing::TestParamInfo<LateClickCase>& info) { return info.param.name; });

// ---- the left panel ----

TEST_F(EmailPageTest, DelayRangeLine) {
    auto page = make_page();
    EXPECT_EQ(page->range_label->text(), "Aralık: 5-15 sn (rastgele)");
    page->base_slider->setValue(3);
    page->spread_slider->setValue(30);
    EXPECT_EQ(page->range_label->text(), "Aralık: 3-33 sn (rastgele)");
    EXPECT_EQ(page->base_value->text(), "3 sn");
    EXPECT_EQ(page->delay_random, 30);
    page->shutdown();
}

}  // namespace
}  // namespace qv::email_page
