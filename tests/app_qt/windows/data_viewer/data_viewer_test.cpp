// The live results table over generated sessions: paging, the generation rule for late answers, deferred
// background refreshes, the search debounce, e-mail batching and counting, appends after a sort and the
// double-click on a deleted record.
#include "app_qt/windows/data_viewer/data_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/biz_table.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "support/record_fixture.h"
#include "tests/app_qt/support/wait.h"

namespace qv::data_viewer {
namespace {

namespace db = qv::db_manager;

// A page reader that can be held: reads wait at a gate while it is closed.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    std::atomic<int> reads{0};
    std::atomic<int> waiting{0};
    std::vector<std::pair<std::string, std::int64_t>> asked;  // (search, page), GUI-thread reads only

    void close() {
        std::lock_guard lock(mu);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
    void pass() {
        ++waiting;
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return open; });
        --waiting;
    }
};

struct ViewerRig {
    Gate gate;
    Gate count_gate;
    Gate email_gate;  // holds the session's e-mail counts
    Gate page_answer_gate;   // holds a page read's answer, read already
    Gate email_answer_gate;  // holds an e-mail count's answer, read already
    std::atomic<int> in_flight{0};
    std::atomic<bool> fail_reads{false};
    std::atomic<bool> fail_email_counts{false};
    std::atomic<int> email_counts{0};  // e-mail counts read
    std::vector<Json> opened;
    std::vector<std::vector<std::int64_t>> record_reads;  // ids asked of read_records, GUI thread
    std::vector<std::int64_t> counts_seen;                 // count callback
    std::unique_ptr<DataViewer> viewer;

    explicit ViewerRig(int email_delay_ms = 40) {
        ui_kit::init_bridge();
        db::init_db();
        DataViewerDeps deps = default_data_viewer_deps();
        auto real = deps.read_page;
        deps.read_page = [this, real](std::int64_t s, std::int64_t p, const std::string& q, bool t) {
            ++in_flight;
            ++gate.reads;
            gate.pass();
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{in_flight};
            if (fail_reads) throw std::runtime_error("the store is locked");
            PageRead answer = real(s, p, q, t);
            page_answer_gate.pass();
            return answer;
        };
        auto real_emails = deps.read_email_ids;
        deps.read_email_ids = [this, real_emails](std::int64_t s) {
            ++in_flight;
            email_gate.pass();
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{in_flight};
            ++email_counts;
            if (fail_email_counts) throw std::runtime_error("the store is locked");
            std::vector<std::int64_t> ids = real_emails(s);
            email_answer_gate.pass();
            return ids;
        };
        auto real_total = deps.read_total;
        deps.read_total = [this, real_total](std::int64_t s, const std::string& q) {
            ++in_flight;
            ++count_gate.reads;
            count_gate.pass();
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{in_flight};
            return real_total(s, q);
        };
        auto real_records = deps.read_records;
        deps.read_records = [this, real_records](const std::vector<std::int64_t>& ids) {
            record_reads.push_back(ids);
            return real_records(ids);
        };
        deps.open_detail = [this](QWidget*, const Json& record) { opened.push_back(record); };
        deps.search_delay_ms = 60;
        deps.email_delay_ms = email_delay_ms;
        viewer = std::make_unique<DataViewer>(nullptr, std::move(deps));
        viewer->resize(1200, 700);
        viewer->set_count_callback([this](std::int64_t total) { counts_seen.push_back(total); });
    }
    ~ViewerRig() {
        gate.release();
        count_gate.release();
        email_gate.release();
        page_answer_gate.release();
        email_answer_gate.release();
        viewer.reset();
        // A read still running on its worker would outlive the test and the store it reads.
        qv::test::wait_until([this] {
            return gate.waiting == 0 && count_gate.waiting == 0 && email_gate.waiting == 0 &&
                   page_answer_gate.waiting == 0 && email_answer_gate.waiting == 0 && in_flight == 0;
        });
        qv::test::drain_events();
    }
    // The page read and the counts that follow it are done.
    void settle() {
        ASSERT_TRUE(qv::test::wait_until([this] { return !viewer->fetch_busy() && !viewer->count_busy(); }));
        qv::test::drain_events();
    }
    int rows() const { return viewer->model->rowCount(); }
};

// Places first .. first + count - 1 added to a session, as the runner adds them during a scan.
void add_places(std::int64_t session, std::int64_t count, std::int64_t first) {
    fixture::bulk_insert(session, count, [first](std::int64_t n) -> const Json& {
        static thread_local Json r;
        r = fixture::engine_record(first + n);
        return r;
    });
}

// A session whose records have no e-mail yet.
std::int64_t session_without_emails(std::int64_t records) {
    const std::int64_t session = fixture::write_session(records);
    SQLite::Database conn = db::get_connection();
    conn.exec("UPDATE businesses SET email = '' WHERE session_id = " + std::to_string(session));
    return session;
}

void set_stored_email(std::int64_t id, const std::string& email) {
    SQLite::Database conn = db::get_connection();
    SQLite::Statement stmt(conn, "UPDATE businesses SET email = ? WHERE id = ?");
    stmt.bind(1, email);
    stmt.bind(2, id);
    stmt.exec();
}

std::int64_t shown_id(const DataViewer& viewer, int row) { return viewer.model->row_at(row)->id.get<std::int64_t>(); }

// A session of `records` records without addresses, shown in the rig's viewer with its reads done.
std::int64_t show_session_without_emails(ViewerRig& rig, std::int64_t records) {
    const std::int64_t session = session_without_emails(records);
    rig.viewer->load_session(session);
    rig.settle();
    return session;
}

TEST(DataViewer, PagesAndButtonsOverSessionsOfSeveralSizes) {
    struct Case {
        std::int64_t records;
        QString badge_first;
        bool next_first;
        int rows_last;
    };
    for (const Case& c : {Case{0, "1 / 1", false, 0}, Case{200, "1 / 1", false, 200}, Case{201, "1 / 2", true, 1},
                          Case{401, "1 / 3", true, 1}}) {
        SCOPED_TRACE(c.records);
        ViewerRig rig;
        const std::int64_t session = fixture::write_session(c.records);
        rig.viewer->load_session(session);
        rig.settle();
        EXPECT_EQ(rig.viewer->total(), c.records);
        EXPECT_EQ(rig.viewer->page_badge->text(), c.badge_first);
        EXPECT_FALSE(rig.viewer->prev_btn->isEnabled());
        EXPECT_EQ(rig.viewer->next_btn->isEnabled(), c.next_first);
        EXPECT_EQ(rig.rows(), std::min<std::int64_t>(c.records, PAGE_SIZE));
        EXPECT_TRUE(rig.viewer->count_lbl->text().contains(QString::number(c.records)));
        while (rig.viewer->next_btn->isEnabled()) {
            rig.viewer->next_btn->click();
            rig.settle();
        }
        EXPECT_EQ(rig.rows(), c.rows_last);
        EXPECT_EQ(rig.viewer->prev_btn->isEnabled(), c.records > PAGE_SIZE);
        EXPECT_TRUE(rig.viewer->footer_lbl->text().endsWith(rig.viewer->page_badge->text().remove(' ')));
    }
}

TEST(DataViewer, AStaleAnswerIsDroppedAndTwoRefreshesDuringOneReadGiveOneMore) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(30);
    rig.viewer->load_session(session);
    rig.settle();
    const int before = rig.gate.reads;

    rig.gate.close();
    rig.viewer->refresh();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.waiting == 1; }));
    rig.viewer->refresh();
    rig.viewer->refresh();
    EXPECT_EQ(rig.gate.reads, before + 1);  // deferred, not started
    fixture::bulk_insert(session, 5, [](std::int64_t n) -> const Json& {
        static thread_local Json r;
        r = fixture::engine_record(1000 + n);
        return r;
    });
    rig.gate.release();
    rig.settle();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.reads == before + 2 && !rig.viewer->fetch_busy(); }));
    qv::test::drain_events();
    EXPECT_EQ(rig.gate.reads, before + 2);
    EXPECT_EQ(rig.rows(), 35);

    // A foreground read for a new search overtakes a background read in flight: the old answer is dropped.
    rig.gate.close();
    rig.viewer->refresh();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.waiting == 1; }));
    rig.viewer->search->setText(QStringLiteral("no such business"));
    rig.viewer->search->returnPressed();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.waiting == 2; }));
    rig.gate.release();
    rig.settle();
    EXPECT_EQ(rig.viewer->total(), 0);
    EXPECT_EQ(rig.rows(), 0);
}

TEST(DataViewer, FiveQuickLettersGiveOneRead) {
    ViewerRig rig;
    rig.viewer->load_session(fixture::write_session(10));
    rig.settle();
    const int before = rig.gate.reads;
    for (const char* text : {"k", "ka", "kaf", "kafe", "kafes"}) rig.viewer->search->setText(QString::fromUtf8(text));
    qv::test::drain_events();
    EXPECT_EQ(rig.gate.reads, before);
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.reads == before + 1; }));
    rig.settle();
    for (int i = 0; i < 10; ++i) qv::test::drain_events();
    EXPECT_EQ(rig.gate.reads, before + 1);
}

TEST(DataViewer, EmailCounting) {
    ViewerRig rig(300);
    const std::int64_t session = fixture::write_session(250);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = '' WHERE session_id = " + std::to_string(session));
    }
    rig.viewer->load_session(session);
    rig.settle();
    ASSERT_EQ(rig.viewer->email_count(), 0);
    const QString first_id = QString::fromStdString(id_text(rig.viewer->model->row_at(0)->id));
    const QString second_id = QString::fromStdString(id_text(rig.viewer->model->row_at(1)->id));
    const std::int64_t off_page = first_id.toLongLong() + 220;  // on page 2

    // Two addresses for one shown row within one batch: the later one, counted once.
    rig.viewer->update_business_email(first_id.toLongLong(), "a@x.test");
    rig.viewer->update_business_email(first_id.toLongLong(), "b@x.test");
    rig.viewer->update_business_email(off_page, "c@x.test");
    rig.viewer->update_business_email(second_id.toLongLong(), "");  // ignored
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.viewer->email_count() == 2; }));
    EXPECT_EQ(rig.viewer->model->row_at(0)->email, "b@x.test");
    EXPECT_TRUE(rig.viewer->footer_lbl->text().contains("2 e-posta"));

    // A filled row changed again, and the off-page id again: no further count.
    rig.viewer->update_business_email(first_id.toLongLong(), "d@x.test");
    rig.viewer->update_business_email(off_page, "c@x.test");
    qv::test::wait_until([&] { return rig.viewer->model->row_at(0)->email == "d@x.test"; });
    qv::test::drain_events();
    EXPECT_EQ(rig.viewer->email_count(), 2);

    // An id pending while a recount is applied is not counted again by the flush that follows.
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = 'e@x.test' WHERE id = " + std::to_string(off_page + 1));
    }
    rig.gate.close();
    rig.viewer->refresh(true);  // recounts: the store holds one e-mail (the flushes above wrote none)
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.waiting == 1; }));
    rig.viewer->update_business_email(off_page + 1, "e@x.test");
    rig.gate.release();
    rig.settle();
    EXPECT_EQ(rig.viewer->email_count(), 1);
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->emails_pending(); }));  // the flush of that address
    EXPECT_EQ(rig.viewer->email_count(), 1);
}

TEST(DataViewer, RowsAppendedAfterASortGoToTheEnd) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(20);
    rig.viewer->load_session(session);
    rig.settle();
    const int rating = 5;
    ASSERT_EQ(COLUMNS[rating].key, "rating");
    rig.viewer->sort_by_section(rating);
    const QStringList sorted = rig.viewer->model->ids();
    fixture::bulk_insert(session, 3, [](std::int64_t n) -> const Json& {
        static thread_local Json r;
        r = fixture::engine_record(500 + n);
        return r;
    });
    rig.viewer->refresh();
    rig.settle();
    const QStringList after = rig.viewer->model->ids();
    ASSERT_EQ(after.size(), 23);
    EXPECT_EQ(after.mid(0, 20), sorted);
    // Back to the page by a foreground read: id order again.
    rig.viewer->load_session(session);
    rig.settle();
    QStringList ordered = rig.viewer->model->ids();
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                               [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); }));
}

TEST(DataViewer, DoubleClickOnADeletedRecordOpensNothing) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(3);
    rig.viewer->load_session(session);
    rig.settle();
    rig.viewer->open_row(rig.viewer->model->index(1, 0));
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0]["id"], rig.viewer->model->row_at(1)->id);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("DELETE FROM businesses WHERE id = " + id_text(rig.viewer->model->row_at(2)->id));
    }
    rig.viewer->open_row(rig.viewer->model->index(2, 0));
    EXPECT_EQ(rig.opened.size(), 1u);
}

TEST(DataViewer, ACounterRefreshOnAMiddlePageMovesNoRow) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(450);
    rig.viewer->show();
    rig.viewer->load_session(session);
    rig.settle();
    rig.viewer->next_btn->click();
    rig.settle();
    ASSERT_EQ(rig.viewer->page(), 1);
    rig.viewer->table->verticalScrollBar()->setValue(300);
    ASSERT_EQ(rig.viewer->table->verticalScrollBar()->value(), 300);
    const QStringList shown = rig.viewer->model->ids();
    const int reads = rig.gate.reads;

    add_places(session, 300, 1000);
    rig.viewer->refresh_counters();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.viewer->total() == 750; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.viewer->model->ids(), shown);
    EXPECT_EQ(rig.viewer->table->verticalScrollBar()->value(), 300);
    EXPECT_EQ(rig.gate.reads, reads);  // no page read
    EXPECT_EQ(rig.viewer->page(), 1);
    EXPECT_EQ(rig.viewer->page_badge->text(), "2 / 4");
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: 750 kayıt");
    EXPECT_TRUE(rig.viewer->footer_lbl->text().endsWith("Sayfa 2/4"));
    EXPECT_TRUE(rig.viewer->prev_btn->isEnabled());
    EXPECT_TRUE(rig.viewer->next_btn->isEnabled());
    EXPECT_EQ(rig.counts_seen.back(), 750);

    // On the page that was the last one, growth enables next without touching the rows.
    rig.viewer->next_btn->click();
    rig.settle();
    rig.viewer->next_btn->click();
    rig.settle();
    ASSERT_EQ(rig.viewer->page(), 3);
    ASSERT_FALSE(rig.viewer->next_btn->isEnabled());
    ASSERT_EQ(rig.rows(), 150);
    add_places(session, 100, 2000);
    rig.viewer->refresh_counters();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.viewer->total() == 850; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), 150);
    EXPECT_TRUE(rig.viewer->next_btn->isEnabled());
    EXPECT_EQ(rig.viewer->page_badge->text(), "4 / 5");
}

TEST(DataViewer, ACounterAnswerOvertakenByAPageReadIsDropped) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(40);
    rig.viewer->load_session(session);
    rig.settle();
    rig.count_gate.close();
    rig.viewer->refresh_counters();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.count_gate.waiting == 1; }));
    add_places(session, 10, 1000);
    rig.viewer->search->setText(QStringLiteral("no such business"));
    rig.viewer->search->returnPressed();
    // The search's rows are shown; its own count waits at the gate too.
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->fetch_busy() && rig.count_gate.waiting == 2; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_FALSE(rig.viewer->total_known());
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: \u2026 kayıt");
    rig.count_gate.release();
    rig.settle();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.count_gate.waiting == 0 && rig.in_flight == 0; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.viewer->total(), 0);
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: 0 kayıt");
}

// A new search shows its first page while its total is still being counted: no number is shown until the
// count comes, the user can page on from a full page meanwhile, and the count is read once.
TEST(DataViewer, ASearchShowsItsFirstPageBeforeItsTotal) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(450);
    rig.viewer->load_session(session);
    rig.settle();
    const std::size_t counts_before = rig.counts_seen.size();
    const int totals_before = rig.count_gate.reads;

    rig.count_gate.close();
    rig.viewer->search->setText(QStringLiteral("İşletme"));
    rig.viewer->search->returnPressed();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->fetch_busy() && rig.count_gate.waiting == 1; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), PAGE_SIZE);
    EXPECT_FALSE(rig.viewer->total_known());
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: \u2026 kayıt");
    EXPECT_EQ(rig.viewer->page_badge->text(), "1 / \u2026");
    EXPECT_TRUE(rig.viewer->footer_lbl->text().startsWith("\u2026 kayıt")) << rig.viewer->footer_lbl->text().toStdString();
    EXPECT_TRUE(rig.viewer->footer_lbl->text().endsWith("Sayfa 1/\u2026"));
    EXPECT_FALSE(rig.viewer->prev_btn->isEnabled());
    EXPECT_TRUE(rig.viewer->next_btn->isEnabled()) << "a full page: there may be more";
    EXPECT_EQ(rig.counts_seen.size(), counts_before) << "no total reported while it is unknown";

    rig.viewer->next_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->fetch_busy() && rig.viewer->page() == 1; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), PAGE_SIZE);
    EXPECT_EQ(rig.viewer->page_badge->text(), "2 / \u2026");
    EXPECT_TRUE(rig.viewer->prev_btn->isEnabled());

    rig.count_gate.release();
    rig.settle();
    EXPECT_EQ(rig.count_gate.reads, totals_before + 1) << "paging while counting starts no second count";
    EXPECT_TRUE(rig.viewer->total_known());
    EXPECT_EQ(rig.viewer->total(), 450);
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: 450 kayıt");
    EXPECT_EQ(rig.viewer->page_badge->text(), "2 / 3");
    EXPECT_TRUE(rig.viewer->next_btn->isEnabled());
    EXPECT_EQ(rig.counts_seen.back(), 450);

    // The last page of a short search: not full, so next stays off while its count is pending.
    rig.count_gate.close();
    rig.viewer->search->setText(QStringLiteral("İşletme 1"));  // 1, 10-19, 100-199: 111 records
    rig.viewer->search->returnPressed();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->fetch_busy() && rig.count_gate.waiting == 1; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), 111);
    EXPECT_FALSE(rig.viewer->next_btn->isEnabled());
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: \u2026 kayıt");
    rig.count_gate.release();
    rig.settle();
    EXPECT_EQ(rig.viewer->count_lbl->text(), "Toplam: 111 kayıt");
    EXPECT_EQ(rig.viewer->page_badge->text(), "1 / 1");
}

// The e-mail count is the session's, whatever the search: showing a session reads it, a search does not.
TEST(DataViewer, ASearchDoesNotRecountEmails) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(30);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = 'x@y.test' WHERE id % 3 = 0");
    }
    rig.viewer->load_session(session);
    rig.settle();
    ASSERT_EQ(rig.email_counts, 1);
    const std::int64_t emails = rig.viewer->email_count();
    ASSERT_GT(emails, 0);
    for (const char* text : {"İşletme 1", "no such business", ""}) {
        rig.viewer->search->setText(QString::fromUtf8(text));
        rig.viewer->search->returnPressed();
        rig.settle();
    }
    EXPECT_EQ(rig.email_counts, 1);
    EXPECT_EQ(rig.viewer->email_count(), emails);
    EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QString::number(emails) + " e-posta"));
    rig.viewer->load_session(session);
    rig.settle();
    EXPECT_EQ(rig.email_counts, 2);
}

// The end of a scan rereads the page in full: its rows come first, the session's e-mail count follows on
// its own read, and meanwhile the footer gives no figure for it, neither the one from before nor 0.
TEST(DataViewer, AFullRefreshShowsTheRowsBeforeTheEmailCount) {
    ViewerRig rig;
    const std::int64_t session = session_without_emails(150);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = 'x@y.test' WHERE id % 3 = 0");
    }
    rig.viewer->load_session(session);
    rig.settle();
    const std::int64_t before = rig.viewer->email_count();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(rig.viewer->footer_lbl->text().contains(QString::number(before) + " e-posta"));

    // The scan's last places, and addresses stored by its final sweep that no event told the table of.
    add_places(session, 60, 150);
    std::int64_t after = 0;
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = 'z@y.test' WHERE id % 5 = 0 AND (email IS NULL OR email = '')");
        SQLite::Statement count(conn, "SELECT COUNT(*) FROM businesses WHERE session_id = ? AND email != ''");
        count.bind(1, session);
        ASSERT_TRUE(count.executeStep());
        after = count.getColumn(0).getInt64();
    }
    ASSERT_NE(after, before);
    rig.email_gate.close();
    const int counts_before = rig.email_counts;
    rig.viewer->refresh(true);
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.email_gate.waiting == 1; }));
    qv::test::drain_events();
    EXPECT_FALSE(rig.viewer->fetch_busy()) << "the rows wait for the e-mail count";
    EXPECT_EQ(rig.viewer->total(), 210);
    EXPECT_EQ(rig.rows(), 200);
    EXPECT_TRUE(rig.viewer->email_recount_shown());
    const QString meanwhile = rig.viewer->footer_lbl->text();
    EXPECT_TRUE(meanwhile.contains("… e-posta")) << meanwhile.toStdString();
    EXPECT_FALSE(meanwhile.contains(QString::number(before) + " e-posta")) << meanwhile.toStdString();
    EXPECT_TRUE(meanwhile.startsWith("210 kayıt")) << meanwhile.toStdString();

    rig.email_gate.release();
    rig.settle();
    EXPECT_EQ(rig.email_counts, counts_before + 1);
    EXPECT_EQ(rig.viewer->email_count(), after);
    EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QString::number(after) + " e-posta"))
        << rig.viewer->footer_lbl->text().toStdString();
    EXPECT_FALSE(rig.viewer->email_recount_shown());
}

// A recount that fails leaves the figure as it was, with no "…" standing for it.
TEST(DataViewer, AFailedEmailRecountShowsTheFigureFromBefore) {
    ViewerRig rig;
    const std::int64_t session = session_without_emails(30);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE businesses SET email = 'x@y.test' WHERE id % 3 = 0");
    }
    rig.viewer->load_session(session);
    rig.settle();
    const std::int64_t before = rig.viewer->email_count();
    ASSERT_GT(before, 0);
    rig.fail_email_counts = true;
    rig.viewer->refresh(true);
    rig.settle();
    EXPECT_EQ(rig.viewer->email_count(), before);
    EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QString::number(before) + " e-posta"))
        << rig.viewer->footer_lbl->text().toStdString();
}

// The finder stores an address before it hands it over, as the fake finder of these tests does.
void found_email(DataViewer& viewer, std::int64_t id, const std::string& email) {
    set_stored_email(id, email);
    viewer.update_business_email(id, email);
}

TEST(DataViewer, LoadingTheSameSessionAgainKeepsPendingEmails) {
    struct Case {
        const char* name;
        bool other_session_between;
        bool due_during_read;  // the batch comes due while the session's page is still being read
        bool kept;             // the addresses still wait for their batch once the session is shown again
    };
    for (const Case& c : {Case{"same session", false, false, true},
                          Case{"same session, the batch due while the page is read", false, true, true},
                          Case{"another session between", true, false, false}}) {
        SCOPED_TRACE(c.name);
        constexpr int batch_ms = 300;
        ViewerRig rig(batch_ms);
        const std::int64_t session = session_without_emails(250);
        const std::int64_t other = session_without_emails(5);
        rig.viewer->load_session(session);
        rig.settle();
        const std::int64_t first = shown_id(*rig.viewer, 0);
        found_email(*rig.viewer, first, "a@x.test");
        found_email(*rig.viewer, first + 220, "b@x.test");  // off the page, pending at the recount
        if (c.other_session_between) {
            rig.viewer->load_session(other);
            rig.settle();
        }
        if (c.due_during_read) rig.gate.close();
        rig.viewer->load_session(session);
        EXPECT_EQ(rig.viewer->emails_pending(), c.kept);
        if (c.due_during_read) {
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.gate.waiting == 1; }));
            // The batch comes due while the read is held, and waits for the page.
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.viewer->emails_held_for_page(); }));
            EXPECT_EQ(rig.gate.waiting, 1);
            rig.gate.release();
        }
        rig.settle();
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->emails_pending(); }));  // the batch was written
        ASSERT_EQ(shown_id(*rig.viewer, 0), first);
        EXPECT_EQ(rig.viewer->model->row_at(0)->email, "a@x.test");
        EXPECT_EQ(rig.viewer->email_count(), 2) << "both stored addresses, each once";
    }
}

// An address found while the session's e-mail count is on its way, flushed before the count arrives: the
// count may have been read before the address was stored or after. Either way the figure ends at the
// stored addresses, neither losing the flushed one nor counting it twice.
TEST(DataViewer, AnAddressFlushedWhileTheEmailCountIsReadCountsOnce) {
    struct Case {
        const char* name;
        bool read_before_stored;
        bool on_page;
    };
    for (const Case& c : {Case{"count read before the address is stored, on the page", true, true},
                          Case{"count read before the address is stored, off the page", true, false},
                          Case{"count read after the address is stored, on the page", false, true},
                          Case{"count read after the address is stored, off the page", false, false}}) {
        SCOPED_TRACE(c.name);
        ViewerRig rig(3'600'000);  // the batch is flushed by hand
        const std::int64_t session = show_session_without_emails(rig, 250);
        const std::int64_t id = shown_id(*rig.viewer, 0) + (c.on_page ? 0 : 220);

        Gate& held = c.read_before_stored ? rig.email_answer_gate : rig.email_gate;
        held.close();
        rig.viewer->refresh(true);
        ASSERT_TRUE(qv::test::wait_until([&] { return held.waiting == 1 && !rig.viewer->fetch_busy(); }));
        found_email(*rig.viewer, id, "f@x.test");
        rig.viewer->flush_emails();
        ASSERT_FALSE(rig.viewer->emails_pending());
        if (c.on_page) {
            EXPECT_EQ(rig.viewer->model->row_at(0)->email, "f@x.test");
        }
        EXPECT_TRUE(rig.viewer->email_recount_shown());
        held.release();
        rig.settle();
        EXPECT_EQ(rig.viewer->email_count(), 1);
        EXPECT_EQ(rig.viewer->email_count(), db::get_email_count(session));
        EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QStringLiteral("  1 e-posta")))
            << rig.viewer->footer_lbl->text().toStdString();
        EXPECT_FALSE(rig.viewer->email_recount_shown());
    }
}

// An address found while the page was read, stored after the page's read and before the count's: the count
// holds it, so its flush after the count fills the cell without counting it again, on the page or off it.
TEST(DataViewer, AnAddressTheCountHoldsIsNotCountedAgainByItsFlush) {
    for (const bool on_page : {true, false}) {
        SCOPED_TRACE(on_page ? "on the page" : "off the page");
        ViewerRig rig(3'600'000);  // the batch is flushed by hand
        const std::int64_t session = show_session_without_emails(rig, 250);
        const std::int64_t id = shown_id(*rig.viewer, 0) + (on_page ? 0 : 220);

        rig.page_answer_gate.close();
        rig.viewer->refresh(true);
        ASSERT_TRUE(qv::test::wait_until([&] { return rig.page_answer_gate.waiting == 1; }));
        found_email(*rig.viewer, id, "g@x.test");
        rig.page_answer_gate.release();
        rig.settle();
        ASSERT_TRUE(rig.viewer->emails_pending());
        if (on_page) {
            EXPECT_EQ(rig.viewer->model->row_at(0)->email, "") << "the page was read before the address";
        }
        EXPECT_EQ(rig.viewer->email_count(), 1);

        rig.viewer->flush_emails();
        ASSERT_FALSE(rig.viewer->emails_pending());
        if (on_page) {
            EXPECT_EQ(rig.viewer->model->row_at(0)->email, "g@x.test");
        }
        EXPECT_EQ(rig.viewer->email_count(), 1);
        EXPECT_EQ(rig.viewer->email_count(), db::get_email_count(session));
    }
}

// The finder keeps finding addresses while the session's e-mail count is read, round after round: each count
// is read once, shows its number as soon as that read is back, and its number trails the store by exactly the
// addresses stored after its read that still wait for their batch. No address counts twice, and once all are
// written the figure is the store's.
TEST(DataViewer, AnEmailCountRacedByAStreamOfAddressesSettlesAfterOneRead) {
    ViewerRig rig(3'600'000);  // the batch is flushed by hand
    const std::int64_t session = show_session_without_emails(rig, 450);
    const std::int64_t first = shown_id(*rig.viewer, 0);
    int counts = rig.email_counts;

    // Addresses for new places, on the page and off it by turns, and now and then a second address for a place
    // found before.
    std::vector<std::int64_t> found;
    int arrivals = 0;
    const auto arrive = [&](bool flushed) {
        ++arrivals;
        std::int64_t id = 0;
        if (arrivals % 4 == 0 && !found.empty()) {
            id = found[static_cast<std::size_t>(arrivals) % found.size()];
        } else {
            const auto n = static_cast<std::int64_t>(found.size());
            id = first + (n % 2 == 0 ? n / 2 : 200 + n / 2);
            found.push_back(id);
        }
        found_email(*rig.viewer, id, "s" + std::to_string(arrivals) + "@x.test");
        if (flushed) rig.viewer->flush_emails();
    };
    const auto footer = [&] { return rig.viewer->footer_lbl->text().toStdString(); };
    const auto footer_shows_the_figure = [&] {
        return rig.viewer->footer_lbl->text().contains(QStringLiteral("  ") + QString::number(rig.viewer->email_count()) +
                                                       QStringLiteral(" e-posta"));
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Addresses between two counts, written and waiting.
        arrive(true);
        arrive(false);
        rig.email_gate.close();
        rig.email_answer_gate.close();
        rig.viewer->refresh(true);  // the end of a scan part: the count is read again
        // Every read of the count is held before and after it runs, and addresses come at each hold: a count
        // that is read again whenever an address came meanwhile never ends here.
        std::set<std::int64_t> stored_after_read;
        ASSERT_TRUE(qv::test::wait_until([&] { return rig.email_gate.waiting == 1 && !rig.viewer->fetch_busy(); }));
        for (int hold = 0; hold < 4 && rig.viewer->count_busy(); ++hold) {
            EXPECT_TRUE(rig.viewer->email_recount_shown());
            arrive(true);
            arrive(false);  // waits, and the read sees it
            EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QStringLiteral("\u2026 e-posta"))) << footer();
            rig.email_gate.release();
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.email_answer_gate.waiting == 1; }));
            rig.email_gate.close();
            arrive(true);
            const std::size_t before = found.size();
            arrive(false);  // stored after the read: the figure may leave it out until its batch
            stored_after_read.clear();
            if (found.size() > before) stored_after_read.insert(found.back());
            EXPECT_TRUE(rig.viewer->email_recount_shown());
            rig.email_answer_gate.release();
            ASSERT_TRUE(qv::test::wait_until([&] {
                return rig.email_answer_gate.waiting == 0 && (rig.email_gate.waiting == 1 || !rig.viewer->count_busy());
            }));
            rig.email_answer_gate.close();
            qv::test::drain_events();
        }
        rig.email_gate.release();
        rig.email_answer_gate.release();
        ASSERT_FALSE(rig.viewer->count_busy()) << "the count was read again after each address, without end";
        EXPECT_EQ(rig.email_counts, counts + 1) << "one read for the count";
        counts = rig.email_counts;
        EXPECT_FALSE(rig.viewer->email_recount_shown());
        EXPECT_TRUE(footer_shows_the_figure()) << footer();
        const std::int64_t stored = db::get_email_count(session);
        EXPECT_EQ(rig.viewer->email_count(), stored - static_cast<std::int64_t>(stored_after_read.size()))
            << "the store less the addresses stored after the read that wait for their batch";
        rig.viewer->flush_emails();
        EXPECT_EQ(rig.viewer->email_count(), stored) << "each address once";
        EXPECT_TRUE(footer_shows_the_figure()) << footer();
    }
    // The stream ends: what still waits is written.
    arrive(false);
    arrive(false);
    rig.viewer->flush_emails();
    rig.settle();
    EXPECT_EQ(rig.email_counts, counts);
    EXPECT_EQ(rig.viewer->email_count(), db::get_email_count(session));
    EXPECT_TRUE(footer_shows_the_figure()) << footer();
}

// An address stored before the count's read and handed over only once the count is shown: the count holds it,
// so its batch fills the cell without counting it again. The page may have been read before the address was
// stored (its cell still empty) or after.
TEST(DataViewer, AnAddressStoredBeforeTheCountAndHandedOverAfterItCountsOnce) {
    struct Case {
        const char* name;
        bool on_page;
        bool stored_before_page_read;
    };
    for (const Case& c : {Case{"on the page, stored before the page read", true, true},
                          Case{"on the page, stored after the page read", true, false},
                          Case{"off the page, stored before the page read", false, true},
                          Case{"off the page, stored after the page read", false, false}}) {
        SCOPED_TRACE(c.name);
        ViewerRig rig(3'600'000);  // the batch is flushed by hand
        const std::int64_t session = show_session_without_emails(rig, 250);
        const std::int64_t id = shown_id(*rig.viewer, 0) + (c.on_page ? 0 : 220);
        const int counts = rig.email_counts;

        if (c.stored_before_page_read) set_stored_email(id, "h@x.test");
        rig.page_answer_gate.close();
        rig.viewer->refresh(true);
        ASSERT_TRUE(qv::test::wait_until([&] { return rig.page_answer_gate.waiting == 1; }));
        if (!c.stored_before_page_read) set_stored_email(id, "h@x.test");
        rig.page_answer_gate.release();
        rig.settle();
        ASSERT_EQ(rig.email_counts, counts + 1);
        ASSERT_EQ(rig.viewer->email_count(), 1);
        if (c.on_page) {
            EXPECT_EQ(rig.viewer->model->row_at(0)->email, c.stored_before_page_read ? "h@x.test" : "");
        }

        rig.viewer->update_business_email(id, "h@x.test");
        rig.viewer->flush_emails();
        ASSERT_FALSE(rig.viewer->emails_pending());
        if (c.on_page) {
            EXPECT_EQ(rig.viewer->model->row_at(0)->email, "h@x.test");
        }
        EXPECT_EQ(rig.viewer->email_count(), 1);
        EXPECT_EQ(rig.viewer->email_count(), db::get_email_count(session));
        EXPECT_TRUE(rig.viewer->footer_lbl->text().contains(QStringLiteral("  1 e-posta")))
            << rig.viewer->footer_lbl->text().toStdString();
    }
}

TEST(DataViewer, AnOffPageAddressCountsOnceUntilAnotherSessionIsShown) {
    ViewerRig rig(40);
    const std::int64_t session = session_without_emails(250);
    const std::int64_t other = session_without_emails(5);
    rig.viewer->load_session(session);
    rig.settle();
    const std::int64_t off_page = shown_id(*rig.viewer, 0) + 220;
    const auto address_again = [&] {
        rig.viewer->update_business_email(off_page, "c@x.test");
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.viewer->emails_pending(); }));
    };
    address_again();
    EXPECT_EQ(rig.viewer->email_count(), 1);
    address_again();
    EXPECT_EQ(rig.viewer->email_count(), 1);

    rig.viewer->load_session(session);  // recounts from the store, which holds none: the event is remembered
    rig.settle();
    address_again();
    EXPECT_EQ(rig.viewer->email_count(), 0);

    rig.viewer->load_session(other);
    rig.settle();
    rig.viewer->load_session(session);
    rig.settle();
    address_again();
    EXPECT_EQ(rig.viewer->email_count(), 1);
}

TEST(DataViewer, UpdateRowsReadsOnlyIdsOfTheShownPage) {
    ViewerRig rig(40);
    show_session_without_emails(rig, 250);
    const std::int64_t filled = shown_id(*rig.viewer, 0);
    const std::int64_t empty = shown_id(*rig.viewer, 1);
    const std::int64_t off_page = filled + 220;
    set_stored_email(filled, "r@x.test");
    set_stored_email(off_page, "o@x.test");
    rig.record_reads.clear();

    rig.viewer->update_rows({off_page, 999999});
    EXPECT_TRUE(rig.record_reads.empty());

    rig.viewer->update_rows({filled, empty, off_page});
    ASSERT_EQ(rig.record_reads.size(), 1u);
    EXPECT_EQ(rig.record_reads[0], (std::vector<std::int64_t>{filled, empty}));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.viewer->model->row_at(0)->email == "r@x.test"; }));
    EXPECT_EQ(rig.viewer->model->row_at(1)->email, "");
    EXPECT_EQ(rig.viewer->email_count(), 1);
}

TEST(DataViewer, AFailedPageReadKeepsTheRowsAndTheNextRefreshTriesAgain) {
    ViewerRig rig;
    const std::int64_t session = fixture::write_session(30);
    rig.viewer->load_session(session);
    rig.settle();
    add_places(session, 5, 1000);
    rig.fail_reads = true;
    rig.viewer->refresh();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.in_flight == 0 && !rig.viewer->fetch_busy(); }));
    qv::test::drain_events();
    EXPECT_EQ(rig.rows(), 30);
    EXPECT_EQ(rig.viewer->total(), 30);
    rig.fail_reads = false;
    rig.viewer->refresh();
    rig.settle();
    EXPECT_EQ(rig.rows(), 35);
    EXPECT_EQ(rig.viewer->total(), 35);
}

}  // namespace
}  // namespace qv::data_viewer
