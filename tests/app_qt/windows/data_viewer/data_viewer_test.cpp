// The live results table over generated sessions: paging, the generation rule for late answers, deferred
// background refreshes, the search debounce, e-mail batching and counting, appends after a sort and the
// double-click on a deleted record.
#include "app_qt/windows/data_viewer/data_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/windows/data_viewer/biz_model.h"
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
    std::atomic<int> in_flight{0};
    std::vector<Json> opened;
    std::unique_ptr<DataViewer> viewer;

    explicit ViewerRig(int email_delay_ms = 40) {
        ui_kit::init_bridge();
        db::init_db();
        DataViewerDeps deps = default_data_viewer_deps();
        auto real = deps.read_page;
        deps.read_page = [this, real](std::int64_t s, std::int64_t p, const std::string& q, bool t, bool e) {
            ++in_flight;
            ++gate.reads;
            gate.pass();
            struct Done {
                std::atomic<int>& count;
                ~Done() { --count; }
            } done{in_flight};
            return real(s, p, q, t, e);
        };
        deps.open_detail = [this](QWidget*, const Json& record) { opened.push_back(record); };
        deps.search_delay_ms = 60;
        deps.email_delay_ms = email_delay_ms;
        viewer = std::make_unique<DataViewer>(nullptr, std::move(deps));
        viewer->resize(1200, 700);
    }
    ~ViewerRig() {
        gate.release();
        viewer.reset();
        // A read still running on its worker would outlive the test and the store it reads.
        qv::test::wait_until([this] { return gate.waiting == 0 && in_flight == 0; });
        qv::test::drain_events();
    }
    void settle() {
        ASSERT_TRUE(qv::test::wait_until([this] { return !viewer->fetch_busy(); }));
        qv::test::drain_events();
    }
    int rows() const { return viewer->model->rowCount(); }
};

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
    qv::test::wait_until([] { return false; }, 500);  // the flush of that address comes and goes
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

}  // namespace
}  // namespace qv::data_viewer
