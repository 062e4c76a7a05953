// Run control on the scraping page over the real runner and the stand-in engine: pause, "Devam", cancel,
// the end of a run with its push, automatic pauses, replaced runners and the state table.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/pages/scraper_page.h"
#include "tests/app_qt/pages/scan_rig.h"
#include "tests/app/support/run_recorder.h"
#include "tests/app_qt/support/wait.h"

namespace qv::scraper_page {
namespace {

namespace db = qv::db_manager;
namespace sm = qv::scraper_manager;
using qv::test::ScanRig;
using sm::ScraperState;

// The status text; its leading symbol is shown as the line's icon.
QString status(const ScanRig& rig) { return rig.page->status_lbl->text(); }
bool shows(const ScanRig& rig, const std::string& text) {
    const QString shown = status(rig);
    return !shown.isEmpty() && QString::fromStdString(text).endsWith(shown);
}

bool ends(const std::shared_ptr<sm::ScraperManager>& runner) {
    return qv::test::wait_until([&] { return !runner->run_thread_alive(); }, 60000);
}

// Starts a Konya scan on the stand-in engine and waits until places are stored.
std::shared_ptr<sm::ScraperManager> start_running(ScanRig& rig) {
    auto runner = rig.start_konya_scan("fast");
    EXPECT_TRUE(runner);
    if (!runner) return runner;
    EXPECT_TRUE(qv::test::wait_until([&] { return runner->total_found() > 0; }, 60000));
    return runner;
}

TEST(ScanControl, PauseShowsThePausedStatusThenThePushAndDevamContinuesTheSameSession) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    const std::int64_t session = runner->session_id();

    rig.hold_push = true;  // the paused status stays until the push reports
    rig.page->pause_btn->click();
    EXPECT_FALSE(rig.page->pause_btn->isEnabled());
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("Duraklatıldı"); }, 60000)) << status(rig).toStdString();
    const std::int64_t stored = db::get_session_count(session);
    EXPECT_TRUE(status(rig).endsWith(QString::fromStdString(std::to_string(stored)) + " kayıt sunucuya gönderiliyor..."))
        << status(rig).toStdString();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
    EXPECT_EQ(rig.pushed()[0].session_id, session);
    EXPECT_EQ(rig.pushed()[0].account_key, "acct-key");
    EXPECT_EQ(rig.pushed()[0].machine_id, "machine-1");
    EXPECT_EQ((*db::get_session(session))["status"], "paused");
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_TRUE(rig.page->resume_btn->isEnabled());
    EXPECT_TRUE(rig.page->cancel_btn->isEnabled());
    EXPECT_FALSE(rig.page->pause_btn->isEnabled());

    // A push that completes writes its result over the paused text.
    rig.hold_push = false;
    rig.page->push_to_remote();
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("kayıt başarıyla toplandı."); }));

    rig.page->resume_btn->click();
    EXPECT_FALSE(rig.page->resume_btn->isEnabled());
    ASSERT_TRUE(qv::test::wait_until([&] { return runner->state() == ScraperState::FINISHED; }, 120000));
    ASSERT_TRUE(ends(runner));
    EXPECT_EQ(rig.page->scraper(), runner) << "no new runner";
    EXPECT_EQ(db::get_all_sessions().size(), 1u) << "no new session";
    EXPECT_EQ(rig.options.size(), 1u);
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 3; }));
    EXPECT_EQ(rig.pushed()[2].session_id, session);
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("kayıt başarıyla toplandı."); }));
}

TEST(ScanControl, CancelAsksFirstAndEndsCancelledWithAPush) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);

    rig.answer_yes = false;
    rig.page->cancel_btn->click();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title, "İptal");
    EXPECT_EQ(rig.boxes[0].text, "Arama tamamen iptal edilsin mi?\nBu işlem geri alınamaz.");
    EXPECT_EQ(runner->state(), ScraperState::RUNNING);
    EXPECT_TRUE(rig.page->cancel_btn->isEnabled());

    rig.answer_yes = true;
    rig.hold_push = true;
    rig.page->cancel_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("İptal edildi"); }, 60000));
    EXPECT_TRUE(status(rig).startsWith("İptal edildi. ")) << status(rig).toStdString();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
    EXPECT_EQ(rig.pushed()[0].session_id, runner->session_id());
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->resume_btn->isEnabled());
    EXPECT_FALSE(rig.page->cancel_btn->isEnabled());
}

TEST(ScanControl, AFailedPushReportsThePartShareAndTheLog) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 100}});
    rig.push_error = "connection refused";
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    rig.page->pause_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("kalanlar bağlantı düzelince"); }, 60000));
    const std::string count = std::to_string(db::get_session_count(runner->session_id()));
    EXPECT_EQ(status(rig).toStdString(),
              "0/" + count + " kayıt sunucuya gönderildi; kalanlar bağlantı düzelince otomatik gönderilecek.");
    const std::string log = qv::test::read_file(qv::paths::error_log());
    EXPECT_NE(log.find("connection refused"), std::string::npos);
    ASSERT_TRUE(ends(runner));
}

TEST(ScanControl, ARefusedSessionCountsAsPushed) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 100}});
    rig.push_error = std::string(remote_sync::REJECTED_PREFIX) + "quota";
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    rig.page->pause_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("kayıt başarıyla toplandı."); }, 60000));
    ASSERT_TRUE(ends(runner));
}

// Repeated empty chunks with network errors trip the runner's breaker: its reason stays in view.
TEST(ScanControl, AnAutomaticPauseKeepsItsReason) {
    ScanRig rig({{"places_per_query", 0}, {"errors", {{"network", 2}}}});
    rig.chunk_size = 2;
    const auto runner = rig.start_konya_scan("fast");
    ASSERT_TRUE(runner);
    ASSERT_TRUE(ends(runner));
    ASSERT_EQ(runner->state(), ScraperState::PAUSED);
    const std::string reason = runner->pause_reason().value_or("");
    ASSERT_NE(reason.find("İnternet bağlantısı kesildi"), std::string::npos);
    qv::test::drain_events();
    ASSERT_TRUE(qv::test::wait_until([&] { return shows(rig, reason); })) << status(rig).toStdString();
    EXPECT_TRUE(rig.pushed().empty()) << "nothing stored, nothing pushed";
    qv::test::drain_events();
    EXPECT_TRUE(shows(rig, reason)) << status(rig).toStdString();
}

TEST(ScanControl, AnEngineThatCannotBePreparedEndsIdleWithoutAPush) {
    ScanRig rig;  // the engine choice declines
    rig.form({"kafe"}, "unlimited");
    rig.countries({"Türkiye"}, {"Konya"});
    rig.press_start();
    const auto runner = rig.page->scraper();
    ASSERT_TRUE(runner);
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    EXPECT_EQ(runner->state(), ScraperState::IDLE);
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->pause_btn->isEnabled());
    EXPECT_FALSE(rig.page->refresh_timer->isActive() && rig.page->refresh_timer->remainingTime() > 4000);
    EXPECT_TRUE(rig.pushed().empty());
}

TEST(ScanControl, DevamWaitsForARunningEmailCompletion) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    rig.page->pause_btn->click();
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    rig.email_job = true;
    rig.boxes.clear();
    rig.page->resume_btn->click();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title, "Uyarı");
    EXPECT_TRUE(rig.boxes[0].text.startsWith("Bu kayıt için \"E-postaları tamamla\" çalışıyor."));
    qv::test::drain_events();
    EXPECT_EQ(runner->state(), ScraperState::PAUSED);
    EXPECT_TRUE(rig.page->resume_btn->isEnabled());
}

// The end of a run pushes the finishing runner's own session, whatever the page shows by then; a replaced
// runner's reports leave the page alone.
TEST(ScanControl, TheEndOfARunPushesItsOwnSession) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    const std::int64_t own = runner->session_id();
    rig.page->set_session_id(own + 100);  // e.g. a continue of another session on its way
    rig.page->pause_btn->click();
    ASSERT_TRUE(ends(runner));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
    EXPECT_EQ(rig.pushed()[0].session_id, own);
}

TEST(ScanControl, AReplacedRunnerTouchesNothingButPushesItsOwnSession) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    const std::int64_t own = runner->session_id();
    rig.page->set_scraper(nullptr);  // replaced; the test keeps it alive
    rig.page->set_status("beklemede");
    const bool start_on = rig.page->start_btn->isEnabled();
    runner->pause();
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    EXPECT_EQ(status(rig), "beklemede");
    EXPECT_EQ(rig.page->start_btn->isEnabled(), start_on);
    EXPECT_FALSE(rig.page->resume_btn->isEnabled());
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
    EXPECT_EQ(rig.pushed()[0].session_id, own);
    EXPECT_EQ((*db::get_session(own))["status"], "paused");
}

// The end of a run on the status line: the records are said to be on their way only while a push runs.
// A push that was not started (no vendor host, no key) leaves the plain count, for good; one that completes
// puts its result in place of the final text.
TEST(ScanControl, TheFinalStatusSaysSendingOnlyWhileAPushRuns) {
    enum class End { pause, cancel, finish };
    enum class Push { held, refused, completes };
    struct Row {
        const char* name;
        End end;
        Push push;
        const char* shown;  // {n}: the session's stored records
    };
    const Row rows[] = {
        {"pause, push under way", End::pause, Push::held, "Duraklatıldı. {n} kayıt sunucuya gönderiliyor..."},
        {"pause, push not started", End::pause, Push::refused, "Duraklatıldı. {n} kayıt."},
        {"cancel, push under way", End::cancel, Push::held, "İptal edildi. {n} kayıt sunucuya gönderiliyor..."},
        {"cancel, push not started", End::cancel, Push::refused, "İptal edildi. {n} kayıt."},
        {"finish, push not started", End::finish, Push::refused, "Tamamlandı! Toplam {n} kayıt."},
        {"finish, push done", End::finish, Push::completes, "{n} kayıt başarıyla toplandı."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanRig rig({{"places_per_query", 2}, {"delay_ms", row.end == End::finish ? 0 : 150}});
        rig.hold_push = row.push == Push::held;
        rig.refuse_push = row.push == Push::refused;
        rig.answer_yes = true;
        const auto runner = start_running(rig);
        ASSERT_TRUE(runner);
        if (row.end == End::pause) rig.page->pause_btn->click();
        if (row.end == End::cancel) rig.page->cancel_btn->click();
        // The runner's own texts say "duraklatıldı", "iptal edildi" and "Tamamlandı." in other words.
        const QString final_word = QString::fromUtf8(row.shown).section(' ', 0, 0) == "{n}"
                                       ? QStringLiteral("başarıyla")
                                       : QString::fromUtf8(row.shown).section(' ', 0, 0);
        ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).startsWith(final_word) ||
                                                      status(rig).contains("başarıyla"); }, 120000))
            << status(rig).toStdString();
        ASSERT_TRUE(ends(runner));
        if (row.push == Push::refused) {
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.refused_pushes.load() == 1; }));
        } else {
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
        }
        qv::test::drain_events();
        const std::string n = std::to_string(db::get_session_count(runner->session_id()));
        QString expected = QString::fromUtf8(row.shown);
        expected.replace("{n}", QString::fromStdString(n));
        EXPECT_EQ(status(rig), expected);
    }
}

// The engine ends every chunk with "all jobs are finished" and every query with "job finished": the page
// keeps the running count through them, and only the scan's end says that it is done.
TEST(ScanControl, TheRunningCountStaysWhileChunksEnd) {
    ScanRig rig(Json{{"places_per_query", 2}});
    rig.chunk_size = 3;
    const auto runner = rig.start_konya_scan("fast");
    ASSERT_TRUE(runner);
    ASSERT_TRUE(ends(runner));
    ASSERT_EQ(runner->state(), ScraperState::FINISHED);

    const std::vector<std::string> reports = rig.reported();
    std::size_t chunks = 0;
    bool counted = false;  // the chunk so far showed a running count
    for (const std::string& r : reports) {
        SCOPED_TRACE(r);
        EXPECT_EQ(r.find("işlemler tamamlandı"), std::string::npos);
        EXPECT_EQ(r.find("İşlem tamamlandı"), std::string::npos);
        if (r.rfind("▶", 0) == 0) {
            if (chunks > 0) {
                EXPECT_TRUE(counted) << "chunk " << chunks << " showed no count";
            }
            ++chunks;
            counted = false;
        }
        if (r.front() == '#') counted = true;
    }
    EXPECT_GE(chunks, 3u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().find("✅  Tamamlandı. Toplam"), 0u) << reports.back();
}

// Every place lay outside the chosen province: the final text says how many were left out, in either
// language, rather than a bare "0".
TEST(ScanControl, AScanWhosePlacesAllLieOutsideTheProvinceSaysHowManyWereLeftOut) {
    struct Row {
        const char* locale;
        const char* shown;  // {n}: the places left out
    };
    const Row rows[] = {
        {"tr", "Tamamlandı! Toplam 0 kayıt. Seçilen il dışında kaldığı için elenen kayıt: {n}."},
        {"en", "Completed! Total 0 records. Records left out as outside the chosen province: {n}."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        i18n::set_locale(row.locale);
        ScanRig rig({{"places_per_query", 2}, {"state", "Ankara"}, {"postal_prefix", "06"}});
        const auto runner = rig.start_konya_scan("fast");
        ASSERT_TRUE(runner);
        ASSERT_TRUE(ends(runner));
        ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).startsWith(QString::fromUtf8(row.shown).left(11)); }))
            << status(rig).toStdString();
        qv::test::drain_events();
        i18n::set_locale("tr");
        EXPECT_EQ(runner->total_found(), 0);
        ASSERT_GT(runner->region_filtered(), 0);
        QString expected = QString::fromUtf8(row.shown);
        expected.replace("{n}", QString::number(runner->region_filtered()));
        EXPECT_EQ(status(rig), expected);
        EXPECT_TRUE(rig.pushed().empty()) << "nothing stored, nothing pushed";
    }
}

// The e-mail line's queue goes with the run: after a cancel nothing is queued, and a late report of the
// stopped lookup does not bring the queue back.
TEST(ScanControl, TheEmailLineDropsItsQueueWhenTheRunEnds) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = rig.start_konya_scan("full");
    ASSERT_TRUE(runner);
    QLabel* line = rig.page->email_prog_lbl;
    ASSERT_TRUE(qv::test::wait_until([&] { return !line->isHidden() && line->text().contains("kuyrukta"); }, 60000))
        << line->text().toStdString();

    rig.answer_yes = true;
    rig.page->cancel_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).contains("İptal edildi"); }, 60000));
    ASSERT_TRUE(ends(runner));
    qv::test::drain_events();
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().startsWith("E-posta: ")) << line->text().toStdString();
    EXPECT_FALSE(line->text().contains("kuyrukta")) << line->text().toStdString();

    rig.page->on_enrich_progress(3, 1234, 1723);
    ASSERT_TRUE(qv::test::wait_until([&] { return line->text().contains("1,234 site"); })) << line->text().toStdString();
    EXPECT_EQ(line->text(), "E-posta: 1,234 site tarandı · 3 e-posta bulundu");
}

// "İptal" clicked while the scan runs, and the scan finishes while "Arama tamamen iptal edilsin mi?" is open:
// "Evet" then leaves the finished scan as it is. The finish has reached the page when the box closes, or
// not yet.
struct LateCancelCase {
    const char* name;
    bool finish_shown;
};

void PrintTo(const LateCancelCase& c, std::ostream* out) { *out << c.name; }

class ScanLateCancel : public testing::TestWithParam<LateCancelCase> {};

TEST_P(ScanLateCancel, LeavesAFinishedScanFinished) {
    const LateCancelCase& c = GetParam();
    const qv::test::TempDir held;
    const std::filesystem::path gate = held / "gate";
    qv::test::write_file(gate, "1");  // the first query runs, the next waits for the test
    ScanRig rig({{"places_per_query", 2}, {"gate_file", gate.string()}});
    rig.hold_push = true;  // the final status stays in view
    rig.answer_yes = true;
    const auto runner = start_running(rig);
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->state(), ScraperState::RUNNING);
    const std::int64_t session = runner->session_id();

    bool asked = false;
    rig.on_box = [&](const ui_kit::MessageRequest& box) {
        if (box.title != "İptal") return;
        asked = true;
        std::filesystem::remove(gate);
        // The scan ends on its own threads while the box is open.
        for (int i = 0; i < 12000 && (runner->state() != ScraperState::FINISHED || runner->run_thread_alive()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(runner->state(), ScraperState::FINISHED);
        if (c.finish_shown) {
            ASSERT_TRUE(qv::test::wait_until([&] { return status(rig).startsWith("Tamamlandı!"); }));
        }
    };
    rig.page->cancel_btn->click();
    ASSERT_TRUE(asked);
    // The cancel has reached the runner: it says it came too late, or it cancelled.
    ASSERT_TRUE(qv::test::wait_until([&] {
        if (!qv::test::setup_log_messages("SCAN_CANCEL_LATE").empty()) return true;
        for (const std::string& r : rig.reported())
            if (r.find("İşlem iptal edildi") != std::string::npos) return true;
        return false;
    }));
    qv::test::drain_events();

    const std::int64_t stored = db::get_session_count(session);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(sm::state_name(runner->state()), "FINISHED");
    EXPECT_EQ(pyjson::text_form((*db::get_session(session))["status"]), "completed");
    EXPECT_EQ(status(rig).toStdString(), "Tamamlandı! Toplam " + std::to_string(stored) + " kayıt.");
    for (const std::string& r : rig.reported()) EXPECT_EQ(r.find("İşlem iptal edildi"), std::string::npos) << r;
    ASSERT_EQ(rig.pushed().size(), 1u) << "one end, one upload";
    EXPECT_EQ(rig.pushed()[0].session_id, session);
    EXPECT_EQ(rig.page->prog_det->value(), 100);
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->cancel_btn->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Ways, ScanLateCancel,
                         testing::Values(LateCancelCase{"finish_shown_before_evet", true},
                                         LateCancelCase{"finish_not_yet_shown_at_evet", false}),
                         [](const testing::TestParamInfo<LateCancelCase>& info) { return info.param.name; });

TEST(ScanControl, StatesFromAnyThreadSetTheButtonsAndTheBar) {
    ScanRig rig;
    struct Row {
        ScraperState state;
        bool start, pause, resume, cancel;
        bool moving;
        int percent;
    };
    const Row rows[] = {
        {ScraperState::RUNNING, false, true, false, true, true, 0},
        {ScraperState::PAUSED, true, false, true, true, false, 50},
        {ScraperState::FINISHED, true, false, false, false, false, 100},
        {ScraperState::CANCELLED, true, false, false, false, false, 0},
        {ScraperState::IDLE, true, false, false, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        std::thread([&] { rig.page->on_state_change(row.state); }).join();
        qv::test::drain_events();
        EXPECT_EQ(rig.page->start_btn->isEnabled(), row.start);
        EXPECT_EQ(rig.page->pause_btn->isEnabled(), row.pause);
        EXPECT_EQ(rig.page->resume_btn->isEnabled(), row.resume);
        EXPECT_EQ(rig.page->cancel_btn->isEnabled(), row.cancel);
        const bool moving = rig.page->prog_stack->currentWidget() == static_cast<QWidget*>(rig.page->prog_ind);
        EXPECT_EQ(moving, row.moving);
        if (!row.moving) {
            EXPECT_EQ(rig.page->prog_det->value(), row.percent);
        }
    }
}

}  // namespace
}  // namespace qv::scraper_page
