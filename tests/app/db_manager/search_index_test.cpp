#include "app/db_manager/search_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/schema.h"
#include "store_test_util.h"
#include "support/temp_dir.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_value;
namespace si = search_index;

// What the earlier version's triggers did: index every change, with no build under way.
constexpr const char* kEarlierTriggers[] = {
    "CREATE TRIGGER businesses_fts_insert AFTER INSERT ON businesses BEGIN INSERT INTO businesses_fts "
    "(rowid, title, address, phone, website) VALUES (new.id, new.title, new.address, new.phone, new.website); END",
    "CREATE TRIGGER businesses_fts_delete AFTER DELETE ON businesses BEGIN INSERT INTO businesses_fts "
    "(businesses_fts, rowid, title, address, phone, website) VALUES ('delete', old.id, old.title, old.address, "
    "old.phone, old.website); END",
    "CREATE TRIGGER businesses_fts_update AFTER UPDATE OF id, title, address, phone, website ON businesses BEGIN "
    "INSERT INTO businesses_fts (businesses_fts, rowid, title, address, phone, website) VALUES ('delete', old.id, "
    "old.title, old.address, old.phone, old.website); INSERT INTO businesses_fts (rowid, title, address, phone, "
    "website) VALUES (new.id, new.title, new.address, new.phone, new.website); END",
};

// Searches with Turkish letters, wildcards and short runs, against titles and addresses that hold them.
const char* const kSearches[] = {"Çınar", "çınar", "ÇINAR", "Işık", "ışık", "İstiklal", "istiklal", "Şehir",
                                 "ŞEHİR", "ğü", "Büfe 1", "e 12", "Cad.", "%ık B", "Kafe_", "Lokantası 7",
                                 "ü", "555 01", "örnek", "xyz"};

class SearchIndex : public ::testing::Test {
protected:
    // A store as the version before the index left it: every table, no index, no triggers.
    void SetUp() override {
        init_db(true);
        raw_exec("DROP TABLE businesses_fts_backfill");
        for (const char* trigger : {"businesses_fts_insert", "businesses_fts_delete", "businesses_fts_update"})
            raw_exec(std::string("DROP TRIGGER ") + trigger);
        raw_exec("DROP TABLE businesses_fts");
        raw_exec("INSERT INTO sessions (id, name) VALUES (1, 'büyük'), (2, 'öteki')");
    }

    // `count` records of session `session`, numbered from `first`, every one holding "Kaf" somewhere.
    static void add_records(std::int64_t session, int first, int count) {
        static const char* const names[] = {"Çınar Kafe", "Işık Büfe", "Şehir Lokantası", "ÇINAR KAFE", "Güneş Kafe"};
        static const char* const streets[] = {"İstiklal Cad.", "istiklal cad.", "Bağdat Cad.", "Üsküdar Kafkas Sk."};
        SQLite::Database db = get_connection();
        SQLite::Transaction tx(db);
        for (int n = first; n < first + count; ++n)
            execute(db,
                    "INSERT INTO businesses (session_id, title, address, phone, website) VALUES (?, ?, ?, ?, ?)",
                    {session, std::string(names[n % 5]) + " " + std::to_string(n),
                     std::string(streets[n % 4]) + " No " + std::to_string(n % 97) + " Kaf",
                     "+90 555 01" + std::to_string(n % 1000), n % 3 ? Json() : Json("https://örnek" + std::to_string(n) + ".example")});
        tx.commit();
    }

    // Every search's ids, read as the viewer reads them (first page with its total, then the next pages).
    static std::vector<std::vector<std::int64_t>> search_all(std::int64_t session) {
        std::vector<std::vector<std::int64_t>> out;
        for (const char* search : kSearches) {
            std::vector<std::int64_t> ids;
            const BusinessPage first = get_businesses_page(session, 0, 60, search);
            for (const Json& r : first.records) ids.push_back(r["id"].get<std::int64_t>());
            for (std::int64_t page = 1; static_cast<std::int64_t>(ids.size()) < first.total.value(); ++page) {
                const BusinessPage next = get_businesses_page(session, page, 60, search, false);
                if (next.records.empty()) break;
                for (const Json& r : next.records) ids.push_back(r["id"].get<std::int64_t>());
            }
            EXPECT_EQ(get_businesses_total(session, search), first.total.value()) << search;
            out.push_back(std::move(ids));
        }
        return out;
    }

    // The ids a plain LIKE over the four columns finds: what every search must give.
    static std::vector<std::vector<std::int64_t>> like_all(std::int64_t session) {
        std::vector<std::vector<std::int64_t>> out;
        SQLite::Database db = get_connection();
        for (const char* search : kSearches) {
            const std::string p = std::string("%") + search + "%";
            std::vector<std::int64_t> ids;
            for (const Json& row : query_all(db,
                                             "SELECT id FROM businesses WHERE session_id = ? AND (title LIKE ? OR "
                                             "address LIKE ? OR phone LIKE ? OR website LIKE ?) ORDER BY id",
                                             {session, p, p, p, p}))
                ids.push_back(row["id"].get<std::int64_t>());
            out.push_back(std::move(ids));
        }
        return out;
    }

    // Records the index itself finds for a term every record holds.
    static std::int64_t indexed() {
        return raw_value("SELECT COUNT(*) FROM " + std::string(si::TABLE) + " WHERE " + std::string(si::TABLE) +
                         " MATCH '\"Kaf\"'")
            .get<std::int64_t>();
    }

    // Throws when the index differs from the records in any way, a record indexed twice among them.
    static void integrity_check() {
        raw_exec("INSERT INTO " + std::string(si::TABLE) + " (" + std::string(si::TABLE) +
                 ", rank) VALUES ('integrity-check', 1)");
    }

    static si::State state() {
        SQLite::Database db = get_connection();
        return si::state(db);
    }

    static si::BackfillPacing quick(std::int64_t rows) {
        si::BackfillPacing pacing;
        pacing.rows_per_batch = rows;
        pacing.merge_pages = 16;
        pacing.sleep = [](std::chrono::milliseconds) {};
        return pacing;
    }

    static void expect_failed_build_finished_later(std::int64_t indexed_before, si::State state_after,
                                                   const std::string& log_text);

    // Every search reads the index whenever it can, whatever the session's size.
    detail::ScopedScanSessionsUpTo index_always{-1};
};

TEST_F(SearchIndex, EarlierStoreOpensWithAnEmptyIndexAndSearchesGiveTheSameRowsThroughoutTheBuild) {
    add_records(1, 0, 1200);
    add_records(2, 1200, 150);
    add_records(1, 1350, 300);
    const auto want = like_all(1);
    const auto before = search_all(1);
    EXPECT_EQ(before, want) << "before the index";
    std::filesystem::remove(paths::error_log());

    init_db(true);
    EXPECT_EQ(state(), si::State::Filling);
    EXPECT_EQ(indexed(), 0) << "init_db indexes no record";
    EXPECT_EQ(search_all(1), want) << "after init_db";

    // Half the records in, with changes meanwhile on both sides of the build's progress, and records
    // stored after the index came.
    for (int step = 0; step < 3; ++step) EXPECT_EQ(si::backfill_step(250, 16).indexed, 250);
    EXPECT_EQ(indexed(), 750);
    EXPECT_EQ(state(), si::State::Filling);
    raw_exec("UPDATE businesses SET title = 'Işık Büfe taşındı' WHERE id = 10");     // indexed already
    raw_exec("UPDATE businesses SET title = 'Şehir Lokantası yeni' WHERE id = 1000");  // not yet
    raw_exec("UPDATE businesses SET email = 'a@örnek.example' WHERE id = 1001");
    raw_exec("DELETE FROM businesses WHERE id IN (11, 1002)");
    add_records(1, 1650, 50);
    raw_exec("DELETE FROM businesses WHERE id = (SELECT MAX(id) FROM businesses)");  // one of the new ones
    const auto during = like_all(1);
    EXPECT_NE(during, want) << "the changes reach the searched text";
    EXPECT_EQ(search_all(1), during) << "half built";

    const si::BackfillResult rest = si::backfill(nullptr, quick(250));
    EXPECT_TRUE(rest.done) << rest.error;
    EXPECT_EQ(rest.indexed, 1650 - 750 - 1);
    EXPECT_EQ(state(), si::State::Complete);
    EXPECT_NO_THROW(integrity_check());
    EXPECT_EQ(indexed(), 1650 - 2 + 49);
    EXPECT_EQ(search_all(1), during) << "built";
    const std::string log = qv::test::read_file(paths::error_log());
    EXPECT_NE(log.find("Building the search index over 899 earlier records"), std::string::npos) << log;
    EXPECT_NE(log.find("Search index built: 899 records in "), std::string::npos) << log;

    init_db(true);
    EXPECT_EQ(state(), si::State::Complete) << "a later start builds nothing again";
}

// The index follows every insert, change and delete of the searched columns once it is complete.
TEST_F(SearchIndex, FollowsEveryChangeOfTheSearchedColumns) {
    init_db(true);
    ASSERT_EQ(state(), si::State::Complete) << "an empty store has nothing to build";
    raw_exec("INSERT INTO businesses (id, session_id, title, address) VALUES (1, 1, 'Çınar Kafe', 'İstiklal Cad.'), "
             "(2, 1, 'Işık Büfe', 'Bağdat Cad.'), (3, 1, 'Güneş Lokantası', 'Kadıköy')");
    const auto found = [](const char* search) {
        std::vector<std::int64_t> ids;
        for (const Json& r : get_businesses_page(1, 0, 200, search).records) ids.push_back(r["id"].get<std::int64_t>());
        return ids;
    };
    EXPECT_EQ(found("Çınar"), (std::vector<std::int64_t>{1}));
    raw_exec("UPDATE businesses SET title = 'Çınar Büfe' WHERE id = 2");
    EXPECT_EQ(found("Çınar"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(found("Işık"), (std::vector<std::int64_t>{}));
    raw_exec("UPDATE businesses SET website = 'https://çınar.example' WHERE id = 3");
    EXPECT_EQ(found("çınar"), (std::vector<std::int64_t>{3}));
    raw_exec("UPDATE businesses SET email = 'x@y.example', raw_data = '{}' WHERE id = 3");
    raw_exec("DELETE FROM businesses WHERE id = 1");
    EXPECT_EQ(found("Çınar"), (std::vector<std::int64_t>{2}));
    raw_exec("UPDATE businesses SET id = 9 WHERE id = 2");
    EXPECT_EQ(found("Çınar"), (std::vector<std::int64_t>{9}));
    EXPECT_NO_THROW(integrity_check());
}

// The check the build's tests rely on does see a record indexed twice.
TEST_F(SearchIndex, IntegrityCheckSeesARecordIndexedTwice) {
    init_db(true);
    raw_exec("INSERT INTO businesses (id, session_id, title) VALUES (1, 1, 'Çınar Kafe')");
    EXPECT_NO_THROW(integrity_check());
    raw_exec("INSERT INTO businesses_fts (rowid, title, address, phone, website) "
             "SELECT id, title, address, phone, website FROM businesses");
    EXPECT_THROW(integrity_check(), SQLite::Exception);
}

// Two copies building at once each take the next batch in turn: no record goes in twice.
TEST_F(SearchIndex, TwoBuildsAtOnceIndexEachRecordOnce) {
    add_records(1, 0, 3000);
    init_db(true);
    std::atomic<std::int64_t> total{0};
    std::atomic<int> started{0};
    const auto build = [&] {
        si::BackfillPacing pacing = quick(97);
        pacing.sleep = [&](std::chrono::milliseconds) {
            // Neither build runs ahead before the other has begun.
            started.fetch_add(1);
            while (started.load() < 2) std::this_thread::yield();
        };
        total += si::backfill(nullptr, pacing).indexed;
    };
    std::thread a(build), b(build);
    a.join();
    b.join();
    EXPECT_EQ(total.load(), 3000);
    EXPECT_EQ(state(), si::State::Complete);
    EXPECT_NO_THROW(integrity_check());
    EXPECT_EQ(indexed(), 3000);
}

// A process that ends between batches, or inside one, loses nothing and a later start goes on from there.
TEST_F(SearchIndex, ABuildCutOffGoesOnWhereItStopped) {
    add_records(1, 0, 2000);
    init_db(true);
    // No connection of this process may be open across a fork.
    close_kept_connections();
    for (const bool inside_a_batch : {false, true}) {
        SCOPED_TRACE(inside_a_batch);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (inside_a_batch) {
                // A batch's work done, its transaction never committed.
                SQLite::Database db = get_connection();
                db.exec("BEGIN IMMEDIATE");
                db.exec("INSERT INTO businesses_fts (rowid, title, address, phone, website) SELECT id, title, "
                        "address, phone, website FROM businesses WHERE id > 700 AND id <= 900");
                db.exec("UPDATE businesses_fts_backfill SET done_upto = 900");
                ::_exit(0);
            }
            int steps = 0;
            si::BackfillPacing pacing = quick(350);
            pacing.sleep = [&](std::chrono::milliseconds) {
                if (++steps == 2) ::_exit(0);
            };
            si::backfill(nullptr, pacing);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(indexed(), 700);
        EXPECT_EQ(state(), si::State::Filling);
    }
    close_kept_connections();
    init_db(true);
    EXPECT_EQ(si::backfill(nullptr, quick(350)).indexed, 1300);
    EXPECT_NO_THROW(integrity_check());
    EXPECT_EQ(indexed(), 2000);
}

// A build that cannot go on says what searches read from then on, and a later start finishes it. The build
// first indexes `indexed_before` of the session's 600 records, then fails on a locked store.
void SearchIndex::expect_failed_build_finished_later(std::int64_t indexed_before, si::State state_after,
                                                     const std::string& log_text) {
    add_records(1, 0, 600);
    const auto want = like_all(1);
    init_db(true);
    ASSERT_EQ(si::backfill_step(indexed_before, 16).indexed, indexed_before);
    std::filesystem::remove(paths::error_log());
    {
        SQLite::Database holder = get_connection();
        holder.exec("BEGIN IMMEDIATE");
        ScopedBusyTimeout short_wait(std::chrono::milliseconds(20));
        const si::BackfillResult stopped = si::backfill(nullptr, quick(500));
        EXPECT_FALSE(stopped.done);
        EXPECT_NE(stopped.error.find("locked"), std::string::npos) << stopped.error;
    }
    const std::string log = qv::test::read_file(paths::error_log());
    EXPECT_NE(log.find("[SEARCH_INDEX]"), std::string::npos) << log;
    EXPECT_NE(log.find(log_text), std::string::npos) << log;
    EXPECT_EQ(state(), state_after);
    {
        SQLite::Database db = get_connection();
        EXPECT_EQ(si::answers_searches(db), state_after == si::State::Merging);
    }
    EXPECT_EQ(search_all(1), want);

    EXPECT_TRUE(si::backfill(nullptr, quick(500)).done);
    EXPECT_EQ(state(), si::State::Complete);
    EXPECT_NO_THROW(integrity_check());
    EXPECT_EQ(search_all(1), want);
}

// While it fills the index, searches read the records.
TEST_F(SearchIndex, AFailedBuildLeavesSearchesOnTheRecords) {
    expect_failed_build_finished_later(250, si::State::Filling,
                                       "Building the search index stopped after 0 records; searches read the records "
                                       "until a later start finishes it: database is locked");
}

// Once every record is in and only the merge is left, searches already read the index and keep doing so.
TEST_F(SearchIndex, AFailedMergeLeavesSearchesOnTheIndex) {
    expect_failed_build_finished_later(600, si::State::Merging,
                                       "Building the search index stopped after 0 records, while merging it; searches "
                                       "already use the index, and a later start finishes the merge: database is "
                                       "locked");
}

// A file that cannot take the index still opens, and its searches read the records.
TEST_F(SearchIndex, AStoreThatCannotTakeTheIndexStillOpens) {
    add_records(1, 0, 300);
    const auto want = like_all(1);
    raw_exec("CREATE VIEW businesses_fts AS SELECT 1 AS x");
    std::filesystem::remove(paths::error_log());
    EXPECT_NO_THROW(init_db(true));
    EXPECT_EQ(state(), si::State::Missing);
    const std::string log = qv::test::read_file(paths::error_log());
    EXPECT_NE(log.find("The search index could not be created; searches read the records: "), std::string::npos)
        << log;
    EXPECT_EQ(search_all(1), want);
    add_records(1, 300, 10);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM businesses"), 310) << "records are stored as before";
    EXPECT_TRUE(si::backfill(nullptr, quick(500)).error.empty()) << "nothing to build is no failure";
}

// A store whose index an earlier version filled at once: it keeps answering searches, its triggers
// learn of the build, and one merge makes it compact.
TEST_F(SearchIndex, AnIndexFilledByTheEarlierVersionIsKeptAndMerged) {
    raw_exec(std::string(
        "CREATE VIRTUAL TABLE businesses_fts USING fts5(title, address, phone, website, content='businesses', "
        "content_rowid='id', tokenize='trigram')"));
    for (const char* trigger : kEarlierTriggers) raw_exec(trigger);
    for (int batch = 0; batch < 6; ++batch) add_records(1, batch * 100, 100);  // one segment each
    const auto want = like_all(1);

    init_db(true);
    EXPECT_EQ(state(), si::State::Merging);
    EXPECT_EQ(search_all(1), want) << "the index answers while it is merged";
    const si::BackfillResult merged = si::backfill(nullptr, quick(500));
    EXPECT_TRUE(merged.done) << merged.error;
    EXPECT_EQ(merged.indexed, 0);
    EXPECT_EQ(state(), si::State::Complete);
    EXPECT_NO_THROW(integrity_check());
    EXPECT_EQ(search_all(1), want);
}

}  // namespace
}  // namespace qv::db_manager
