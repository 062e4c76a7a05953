/*
 * Tests the export history store end to end against a fresh database. record_export writes one
 * export_history row and its keyed items to export_items, get_export, list_exports and count read
 * entries back with their JSON columns decoded, and load_items merges the items of chosen entries
 * into a KeyMap. raw_exec and raw_value reach below the API to check stored columns or to plant
 * bad rows and triggers. The last test drives KeyMap on its own.
 */
#include "app/export_history/export_history.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/db_manager/db_manager.h"
#include "tests/app/db_manager/store_test_util.h"

namespace qv::export_history {
namespace {

using db_manager::test::raw_exec;
using db_manager::test::raw_value;

class ExportHistoryTest : public ::testing::Test {
protected:
    // reset_ensured comes before init_db(true) so the table check runs again for the database this
    // test gets, not just once per process.
    void SetUp() override {
        detail::reset_ensured();
        db_manager::init_db(true);
    }
    void TearDown() override { db_manager::close_kept_connections(); }

    // The session has one key "k" and empty other lists; only its id matters, so session_names can
    // be checked.
    static std::int64_t add_session(const std::string& name) {
        return db_manager::create_session(name, 1, Json::array({"k"}), Json::array(), Json::array(), Json::array());
    }

    // Builds a minimal entry with one excel file and record_count equal to the item count. A
    // failed write is flagged but yields id 0, so the test goes on and fails on its later checks.
    static std::int64_t record(std::string kind, std::vector<Item> items, std::vector<std::int64_t> sessions = {}) {
        ExportRecord r;
        r.kind = std::move(kind);
        r.session_ids = std::move(sessions);
        r.formats = {"excel"};
        r.files = {"/tmp/a.xlsx"};
        r.record_count = static_cast<std::int64_t>(items.size());
        r.items = std::move(items);
        std::optional<std::int64_t> id = record_export(r);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // Flattens the map in index order, so a comparison checks both the business ids and the
    // first-met order of keys.
    static std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> pairs(const KeyMap& map) {
        std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> out;
        for (std::size_t i = 0; i < map.size(); ++i) out.emplace_back(map.key_at(i), map.business_id_at(i));
        return out;
    }
};

// Of five items, key 0 is dropped and the second 7 is skipped, leaving 7, big and 9: key_count 3,
// and key 7 keeps business id 2, not 3.
TEST_F(ExportHistoryTest, RecordSkipsKeyZeroAndRepeatsKeepingTheFirstBusinessId) {
    // 2^63 + 5 is above the int64 maximum, so its stored signed form is negative.
    const std::uint64_t big = (std::uint64_t{1} << 63) + 5;
    const std::int64_t id = record("standard", {{0, 1}, {7, 2}, {7, 3}, {big, std::nullopt}, {9, 4}});
    EXPECT_EQ(raw_value("SELECT key_count FROM export_history WHERE id = ?", {id}), 3);
    EXPECT_EQ(raw_value("SELECT business_id FROM export_items WHERE export_id = ? AND biz_key = 7", {id}), 2);
    // A key of 2^63 or more is held in its signed form and comes back as the same unsigned key.
    EXPECT_LT(raw_value("SELECT MIN(biz_key) FROM export_items WHERE export_id = ?", {id}).get<std::int64_t>(), 0);
    const KeyMap loaded = load_items(std::vector<std::int64_t>{id});
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.get(7), std::optional<KeyMap::BusinessId>(2));
    // A key stored with no business id is present and holds an empty BusinessId; an absent key
    // gives nullopt instead.
    EXPECT_EQ(loaded.get(big), std::optional<KeyMap::BusinessId>(KeyMap::BusinessId()));
    EXPECT_EQ(loaded.get(9), std::optional<KeyMap::BusinessId>(4));
}

// Session 999 does not exist, so it checks how a dangling session id is listed.
TEST_F(ExportHistoryTest, RecordStoresTheEntryFieldsAndListsThemDecoded) {
    const std::int64_t s1 = add_session("İzmir kafeler");
    ExportRecord r;
    r.kind = "ozel";
    r.session_ids = {s1, 999};
    r.formats = {"excel", "pdf"};
    r.files = {"/ev/şube.xlsx", "/ev/şube.pdf"};
    r.record_count = 12;
    r.items = {{5, 50}};
    r.keyless_count = 2;
    r.options = Json{{"formats", "all"}, {"_compare_selection", {{"history_ids", nullptr}}}};
    r.summary = "Filtre: yok";
    const std::optional<std::int64_t> id = record_export(r);
    ASSERT_TRUE(id);
    // Non-ASCII stays raw in the stored JSON.
    EXPECT_EQ(raw_value("SELECT files FROM export_history WHERE id = ?", {*id}),
              "[\"/ev/şube.xlsx\", \"/ev/şube.pdf\"]");
    // Each stored entry is stamped with the current OPTIONS_VERSION.
    EXPECT_EQ(raw_value("SELECT options_ver FROM export_history WHERE id = ?", {*id}), OPTIONS_VERSION);

    const std::optional<Json> entry = get_export(*id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["kind"], "ozel");
    EXPECT_EQ((*entry)["session_ids"], Json::array({s1, 999}));
    EXPECT_EQ((*entry)["formats"], Json::array({"excel", "pdf"}));
    EXPECT_EQ((*entry)["record_count"], 12);
    EXPECT_EQ((*entry)["key_count"], 1);
    EXPECT_EQ((*entry)["keyless_count"], 2);
    EXPECT_EQ((*entry)["summary"], "Filtre: yok");
    EXPECT_EQ((*entry)["options"], *r.options);
    EXPECT_FALSE(entry->contains("options_json"));
    // A session that no longer exists has no name.
    EXPECT_EQ((*entry)["session_names"], Json::array({"İzmir kafeler", nullptr}));
}

// "csv" is not an accepted kind, so record_export returns nullopt before inserting any row.
TEST_F(ExportHistoryTest, UnknownKindWritesNothing) {
    ExportRecord r;
    r.kind = "csv";
    r.items = {{1, 1}};
    EXPECT_FALSE(record_export(r));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_history"), 0);
}

// The planted rows hold text that is not JSON, an object where a list belongs, NULL, and options
// that are '{}' or '[1]'. Each one reads as an empty list, and both options values read as null.
TEST_F(ExportHistoryTest, BadStoredColumnsReadAsEmptyListsAndNoOptions) {
    raw_exec("INSERT INTO export_history (kind, session_ids, formats, files, options_json) VALUES "
             "('standard', 'not json', '{\"a\": 1}', NULL, '{}')");
    raw_exec("INSERT INTO export_history (kind, options_json) VALUES ('standard', '[1]')");
    for (const Json& entry : list_exports()) {
        EXPECT_EQ(entry["session_ids"], Json::array());
        EXPECT_EQ(entry["formats"], Json::array());
        EXPECT_EQ(entry["files"], Json::array());
        EXPECT_TRUE(entry["options"].is_null());
    }
}

// Three entries of different kinds. A nullopt filter and an empty list both mean no filter,
// unknown kinds match nothing, and count must agree with the listed size.
TEST_F(ExportHistoryTest, KindFilters) {
    record("standard", {{1, 1}});
    record("reklam-meta", {{2, 2}});
    record("ozel", {{3, 3}});
    struct Case {
        std::optional<std::vector<std::string>> kinds;
        std::vector<std::string> expected;  // newest first
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"ozel", "reklam-meta", "standard"}},
        {std::vector<std::string>{}, {"ozel", "reklam-meta", "standard"}},
        {std::vector<std::string>{"standard", "nope"}, {"standard"}},
        {std::vector<std::string>{"nope", "csv"}, {}},
        {std::vector<std::string>{"reklam-meta", "ozel"}, {"ozel", "reklam-meta"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> kinds;
        for (const Json& entry : list_exports(c.kinds)) kinds.push_back(entry["kind"]);
        EXPECT_EQ(kinds, c.expected);
        EXPECT_EQ(count(c.kinds), static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(ExportHistoryTest, LoadItemsMergesToTheLargestBusinessId) {
    // key 1: 10 then 12; key 2: 12 then NULL; key 3: NULL then 12; key 4: NULL only.
    const std::int64_t a = record("standard", {{1, 10}, {2, 12}, {3, std::nullopt}, {4, std::nullopt}});
    // Merging keeps the largest non-null business id per key, whichever entry holds it.
    const std::int64_t b = record("ozel", {{1, 12}, {2, std::nullopt}, {3, 12}, {4, std::nullopt}, {5, 1}});
    using P = std::pair<std::uint64_t, std::optional<std::int64_t>>;
    const std::vector<P> expected = {{1, 12}, {2, 12}, {3, 12}, {4, std::nullopt}, {5, 1}};
    EXPECT_EQ(pairs(load_items(std::vector<std::int64_t>{a, b})), expected);
    // In the other order only the first-met order of keys changes.
    const std::vector<P> reversed = {{1, 12}, {2, 12}, {3, 12}, {4, std::nullopt}, {5, 1}};
    // b lists keys 1 to 5 in the same order a does, so first-met order and the result stay the
    // same.
    EXPECT_EQ(pairs(load_items(std::vector<std::int64_t>{b, a})), reversed);
}

// Without ids only file-producing kinds such as "standard" are read, and the "reklam-google"
// audience entry is left out.
TEST_F(ExportHistoryTest, LoadItemsWithoutIdsReadsOnlyFileKinds) {
    const std::int64_t audience = record("reklam-google", {{8, 8}});
    record("standard", {{1, 1}});
    EXPECT_EQ(load_items(std::nullopt).size(), 1u);
    EXPECT_FALSE(load_items(std::nullopt).contains(8));
    // Named one by one, audience entries take part; an id that is gone adds nothing.
    const KeyMap chosen = load_items(std::vector<std::int64_t>{audience, 4242});
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.get(8), std::optional<KeyMap::BusinessId>(8));
}

// The callback says no on its first call and yes on its second. Entry a's two items are loaded,
// then the check before b stops the load.
TEST_F(ExportHistoryTest, LoadItemsStopsBetweenEntriesWhenCancelled) {
    const std::int64_t a = record("standard", {{1, 1}, {2, 2}});
    const std::int64_t b = record("standard", {{3, 3}});
    int asked = 0;
    const KeyMap partial = load_items(std::vector<std::int64_t>{a, b}, [&] { return ++asked > 1; });
    EXPECT_EQ(partial.size(), 2u);
    EXPECT_EQ(asked, 2);
    // Cancelling only cuts the load short; all three stored keys are still there.
    EXPECT_TRUE(load_items(std::nullopt).size() == 3u);
}

// With nothing stored, deleting id 1 reports false, while clear_all still reports success.
TEST_F(ExportHistoryTest, EmptyHistory) {
    EXPECT_TRUE(load_items(std::nullopt).empty());
    EXPECT_TRUE(list_exports().empty());
    EXPECT_FALSE(delete_export(1));
    EXPECT_TRUE(clear_all());
}

// Deleting an entry removes only its own items; a second delete of the same id finds nothing.
TEST_F(ExportHistoryTest, DeleteAndClearTakeTheItemsWith) {
    const std::int64_t a = record("standard", {{1, 1}});
    const std::int64_t b = record("ozel", {{2, 2}});
    EXPECT_TRUE(delete_export(a));
    EXPECT_FALSE(delete_export(a));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_items WHERE export_id = ?", {a}), 0);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_items WHERE export_id = ?", {b}), 1);
    EXPECT_TRUE(clear_all());
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_items"), 0);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_history"), 0);
}

// With both tables dropped, reset_ensured lets ensure() create them again, and recording then
// works.
TEST_F(ExportHistoryTest, TablesAreCreatedForADatabaseThatNeverHadThem) {
    raw_exec("DROP TABLE export_items");
    raw_exec("DROP TABLE export_history");
    detail::reset_ensured();
    EXPECT_TRUE(ensure());
    record("standard", {{1, 1}});
    EXPECT_EQ(count(), 1);
}

// Key 1 is inserted before the trigger aborts on key 3. The entry and its items form one
// transaction, so both tables end up empty.
TEST_F(ExportHistoryTest, AFailedRecordLeavesNothing) {
    // A trigger that fails the item insert makes the whole entry roll back.
    raw_exec("CREATE TRIGGER fail_items BEFORE INSERT ON export_items WHEN NEW.biz_key = 3 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ExportRecord r;
    r.kind = "standard";
    r.items = {{1, 1}, {3, 3}};
    EXPECT_FALSE(record_export(r));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_history"), 0);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM export_items"), 0);
}

// 5000 keys descend from the uint64 maximum in steps of 7919. They come back in insertion order
// after the map grows, checked at every 997th index. A smaller id or a NULL merged later leaves
// key top at 100.
TEST(KeyMapTest, KeepsFirstMetOrderAcrossGrowth) {
    KeyMap map;
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t i = 0; i < 5000; ++i) map.merge(top - i * 7919, static_cast<std::int64_t>(i + 100));
    map.merge(top, 50);  // a smaller id does not replace 100
    map.merge(top, std::nullopt);  // nor does NULL
    ASSERT_EQ(map.size(), 5000u);
    for (std::size_t i = 0; i < map.size(); i += 997) EXPECT_EQ(map.key_at(i), top - i * 7919);
    EXPECT_EQ(map.business_id_at(0), 100);
    EXPECT_FALSE(map.contains(1));
    EXPECT_FALSE(map.get(1).has_value());
}

}  // namespace
}  // namespace qv::export_history
