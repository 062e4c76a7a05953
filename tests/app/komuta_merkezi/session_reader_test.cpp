/*
 * Checks SessionReader, which reads one session's rows from a bot.db-shaped SQLite file. It
 * fetches the newest 500 rows, keeps those with usable coordinates that are not rejected, and
 * turns each into a JSON record of name, category, city, country, lat, lon and address, grouped by
 * city. Tests also cover its counting, its read-only opening of the path, and SessionCounter,
 * which recounts a session mostly incrementally. The fixture helper add binds each Json value as
 * NULL, a double or text, so one helper writes both normal and malformed rows.
 */
#include "app/komuta_merkezi/session_reader.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/common/fileio.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::komuta_merkezi {
namespace {

namespace fs = std::filesystem;

// A bot.db-shaped file with the columns the globe reads.
class SessionReaderTest : public ::testing::Test {
protected:
    void SetUp() override { make_db(db_path, false); }

    // filter_status is optional so the same tests can run against both table shapes.
    static void make_db(const fs::path& path, bool filter_status) {
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(std::string("CREATE TABLE businesses (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, "
                            "title TEXT, category TEXT, address TEXT, latitude REAL, longitude REAL, raw_data TEXT") +
                (filter_status ? ", filter_status TEXT" : "") + ")");
    }

    // A filter of "none" leaves the filter_status column out of the INSERT, which a table without
    // that column needs; any other value, null included, is written.
    void add(std::int64_t session, const Json& title, const Json& lat, const Json& lon,
             const std::string& address = "Sokak 1, Ankara, Türkiye", const Json& raw = nullptr,
             const Json& filter = "none", const Json& category = "Kafe") {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        const bool with_filter = !(filter.is_string() && filter == "none");
        SQLite::Statement insert(db, std::string("INSERT INTO businesses (session_id, title, category, address, "
                                                 "latitude, longitude, raw_data") +
                                         (with_filter ? ", filter_status" : "") + ") VALUES (?,?,?,?,?,?,?" +
                                         (with_filter ? ",?" : "") + ")");
        // Every JSON number is bound as a double, so coordinates and raw numbers are stored as
        // REAL.
        auto bind = [&insert](int i, const Json& v) {
            if (v.is_null()) {
                insert.bind(i);
            } else if (v.is_number()) {
                insert.bind(i, v.get<double>());
            } else {
                insert.bind(i, v.get<std::string>());
            }
        };
        insert.bind(1, session);
        bind(2, title);
        bind(3, category);
        insert.bind(4, address);
        bind(5, lat);
        bind(6, lon);
        bind(7, raw);
        if (with_filter) bind(8, filter);
        insert.exec();
    }

    std::string log_text() const { return fileio::read_file(log_file).value_or(""); }

    test::TempDir dir;
    fs::path db_path = dir / "bot.db";
    fs::path log_file = dir / "komuta_debug.log";
    Log log{log_file, false};
};

// 800 rows, every tenth without a longitude. Only the newest 500 (rows 301 to 800) are read, and
// the 50 of those without a longitude (310, 320 … 800) are skipped, leaving 450 newest first. So
// the first is B799, because B800 has no longitude, and the last is B301. The count covers all
// 800, since it ignores longitudes.
TEST_F(SessionReaderTest, NewestFiveHundredOfEightHundredThenOnlyThoseWithALongitude) {
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        for (int i = 1; i <= 800; ++i) {
            SQLite::Statement insert(db, "INSERT INTO businesses (session_id, title, address, latitude, longitude) "
                                         "VALUES (1, ?, 'Sokak, Ankara', 39.9, ?)");
            insert.bind(1, qv::test::numbered("B", i));
            if (i % 10 == 0) {
                insert.bind(2);  // no longitude anywhere
            } else {
                insert.bind(2, 32.8);
            }
            insert.exec();
        }
        tx.commit();
    }
    SessionReader reader(db_path, log);
    const std::vector<Json> records = reader.fetch_session_businesses(1);
    ASSERT_EQ(records.size(), 450u);  // rows 301..800, less the 50 without longitude
    EXPECT_EQ(records.front()["name"], "B799");
    EXPECT_EQ(records.back()["name"], "B301");
    EXPECT_EQ(reader.count_session_records(1), 800);
    EXPECT_NE(log_text().find("] [INFO ] Session 1 → 450 işletme (1 şehir, 50 lon-eksik atlandı)\n"), std::string::npos)
        << log_text();
}

// The name is cut to 80 characters and the category to 40. An empty name becomes "—", a null
// category "GENEL", and an empty address gives the city "—". The country comes from the
// coordinates 48.1, 11.6 (Germany), and the JSON keys keep the order shown.
TEST_F(SessionReaderTest, RecordFieldsInOrderWithDefaultsAndCuts) {
    add(3, std::string(100, 'n'), 41.0, 29.0, "Atatürk Cd. No:5, 34000 Kadıköy, İstanbul, Türkiye", nullptr, "none",
        std::string(50, 'c'));
    add(3, "", 48.1, 11.6, "", nullptr, "none", nullptr);
    SessionReader reader(db_path, log);
    const std::vector<Json> records = reader.fetch_session_businesses(3);
    ASSERT_EQ(records.size(), 2u);
    // Newest first; each city a group of its own.
    EXPECT_EQ(pyjson::dumps(records[0]),
              R"({"name": "—", "category": "GENEL", "city": "—", "country": "Germany", "lat": 48.1, "lon": 11.6, "address": ""})");
    EXPECT_EQ(records[1]["name"], std::string(80, 'n'));
    EXPECT_EQ(records[1]["category"], std::string(40, 'c'));
    EXPECT_EQ(records[1]["city"], "İstanbul");
    EXPECT_EQ(records[1]["country"], "Türkiye");
}

TEST_F(SessionReaderTest, LongitudeFromTheRawDataUnderTheEnginesSpelling) {
    add(1, "longtitude", 41.0, nullptr, "a, İstanbul", R"({"longtitude": 29.01, "longitude": 1.0})");
    add(1, "zero column", 41.0, 0.0, "a, İstanbul", R"({"longitude": "28.5"})");
    add(1, "lng", 41.0, nullptr, "a, İstanbul", R"({"lng": 27.25})");
    add(1, "unreadable", 41.0, nullptr, "a, İstanbul", "{not json");
    add(1, "zero everywhere", 41.0, 0.0, "a, İstanbul", R"({"longtitude": 0})");
    SessionReader reader(db_path, log);
    const std::vector<Json> records = reader.fetch_session_businesses(1);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["name"], "lng");
    EXPECT_EQ(records[0]["lon"], 27.25);
    EXPECT_EQ(records[1]["lon"], 28.5);
    EXPECT_EQ(records[2]["lon"], 29.01);
    EXPECT_NE(log_text().find("(1 şehir, 2 lon-eksik atlandı)"), std::string::npos);
    // Counting does not look at longitudes.
    EXPECT_EQ(reader.count_session_records(1), 5);
}

// A latitude of 0 or NULL removes the row from both the fetch and the count; session 2's row never
// counts for session 1.
TEST_F(SessionReaderTest, LatitudeZeroOrMissingIsNeitherShownNorCounted) {
    add(1, "zero", 0.0, 30.0);
    add(1, "null", nullptr, 30.0);
    add(1, "shown", 39.0, 30.0);
    add(2, "other session", 39.0, 30.0);
    SessionReader reader(db_path, log);
    const std::vector<Json> records = reader.fetch_session_businesses(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["name"], "shown");
    EXPECT_EQ(reader.count_session_records(1), 1);
}

// Only filter_status "rejected" is left out; a NULL status stays, and both the fetch and the count
// obey it.
TEST_F(SessionReaderTest, RejectedRowsLeftOutWhereTheColumnExists) {
    const fs::path other = dir / "filtered.db";
    make_db(other, true);
    db_path = other;
    add(1, "rejected", 39.0, 30.0, "a, Ankara", nullptr, "rejected");
    add(1, "null", 39.0, 30.0, "a, Ankara", nullptr, nullptr);
    add(1, "accepted", 39.0, 30.0, "a, Ankara", nullptr, "accepted");
    SessionReader reader(other, log);
    const std::vector<Json> records = reader.fetch_session_businesses(1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["name"], "accepted");
    EXPECT_EQ(records[1]["name"], "null");
    EXPECT_EQ(reader.count_session_records(1), 2);
}

// Groups are ordered by each city's newest row: İstanbul (i2), then İzmir (z1), then Ankara (a2),
// with newest first inside each group.
TEST_F(SessionReaderTest, CitiesInTheOrderOfTheirNewestRecord) {
    add(1, "a1", 39.9, 32.8, "x, Ankara");
    add(1, "i1", 41.0, 29.0, "x, İstanbul");
    add(1, "a2", 39.9, 32.8, "x, Ankara");
    add(1, "z1", 38.4, 27.1, "x, İzmir");
    add(1, "i2", 41.0, 29.0, "x, İstanbul");
    SessionReader reader(db_path, log);
    std::vector<std::string> names;
    for (const Json& r : reader.fetch_session_businesses(1)) names.push_back(r["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"i2", "i1", "z1", "a2", "a1"}));
}

// A "?mode=rwc" in the file name is part of the path, not URI options. A missing path makes the
// count -1 and the fetch empty, logs an error, and creates no file under either name.
TEST_F(SessionReaderTest, PathIsNeverReadAsAUriAndNothingIsCreated) {
    // A file whose name looks like URI parameters: opened as that very file, read-only.
    const fs::path odd = dir / "bot.db?mode=rwc";
    fs::copy_file(db_path, odd);
    db_path = odd;
    add(1, "x", 39.0, 30.0);
    SessionReader reader(odd, log);
    EXPECT_EQ(reader.count_session_records(1), 1);
    // A missing file stays missing: no database is created for it.
    const fs::path missing = dir / "none.db?mode=rwc";
    SessionReader absent(missing, log);
    EXPECT_EQ(absent.count_session_records(1), -1);
    EXPECT_TRUE(absent.fetch_session_businesses(1).empty());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(dir / "none.db"));
    EXPECT_NE(log_text().find("] [ERROR] Session fetch error: "), std::string::npos) << log_text();
}

// Reading leaves the file's modification time unchanged and creates no rollback journal.
TEST_F(SessionReaderTest, ReadOnlyConnectionNeverWrites) {
    add(1, "x", 39.0, 30.0);
    const auto before = fs::last_write_time(db_path);
    SessionReader reader(db_path, log);
    (void)reader.fetch_session_businesses(1);
    EXPECT_EQ(fs::last_write_time(db_path), before);
    EXPECT_FALSE(fs::exists(dir / "bot.db-journal"));
}

// With 3 as its last argument, the first call counts in full, the next two add only rows newer
// than those already seen, and the fourth counts in full again. Trace: 4 valid rows give 4; "new"
// adds 1 (the zero-latitude row and session 2 do not), giving 5; "newer" gives 6 even though a0
// was deleted and a1 zeroed. The full count is then a2, a3, new and newer, which is 4. A renamed
// file gives -1, and the next call is a full count of 5 after "back" is added.
TEST_F(SessionReaderTest, CounterFollowsTheSessionWithoutReadingItAgain) {
    for (int i = 0; i < 4; ++i) add(1, "a" + std::to_string(i), 39.0, 30.0);
    add(1, "no latitude", nullptr, 30.0);
    add(2, "other", 39.0, 30.0);
    SessionReader reader(db_path, log);
    SessionCounter counter(reader, 1, 3);
    EXPECT_EQ(counter.count(), 4);  // round 1: full
    add(1, "new", 39.0, 30.0);
    add(1, "new without latitude", 0.0, 30.0);
    add(2, "other new", 39.0, 30.0);
    EXPECT_EQ(counter.count(), 5);  // the new rows only
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM businesses WHERE title = 'a0'");
    }
    {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE businesses SET latitude = 0 WHERE title = 'a1'");
    }
    add(1, "newer", 39.0, 30.0);
    EXPECT_EQ(counter.count(), 6);  // deletions and changes in place wait for the next full count
    EXPECT_EQ(counter.count(), 4);  // third round after the first: counted in full
    EXPECT_EQ(counter.count(), reader.count_session_records(1));
    // A broken database is -1, then a full count again.
    const fs::path moved = dir / "moved.db";
    fs::rename(db_path, moved);
    EXPECT_EQ(counter.count(), -1);
    fs::rename(moved, db_path);
    add(1, "back", 39.0, 30.0);
    EXPECT_EQ(counter.count(), 5);
}

}  // namespace
}  // namespace qv::komuta_merkezi
