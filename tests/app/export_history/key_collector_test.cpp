#include "app/export_history/key_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.h"

namespace qv::export_history {
namespace {

// Record i has the key 1000 + i / 2 (each key twice, the first record's id wins), and every tenth record
// has no key at all.
std::vector<Json> records(int n) {
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) {
        Json r = {{"id", i + 1}, {"title", qv::test::numbered("biz ", i)}};
        if (i % 10 != 9) r["google_maps_link"] = qv::test::numbered("https://maps.google.com/?cid=", 1000 + i / 2);
        out.push_back(std::move(r));
    }
    return out;
}

// Reads up to `limit` records of a pass, as a writer that stops early would.
int pass(export_manager::RecordSource& source, int limit = -1) {
    source.rewind();
    int read = 0;
    while ((limit < 0 || read < limit) && source.next()) ++read;
    return read;
}

TEST(KeyCollectorTest, OnlyTheFirstCompletePassCounts) {
    const std::vector<Json> list = records(1000);
    export_manager::ListSource source(list);
    KeyCollector collector(source);
    EXPECT_EQ(collector.length(), 1000);

    EXPECT_EQ(pass(collector, 100), 100);  // cancelled after 100 records
    EXPECT_FALSE(collector.items().has_value());
    EXPECT_EQ(collector.count(), 0);

    EXPECT_EQ(pass(collector), 1000);
    ASSERT_TRUE(collector.items().has_value());
    EXPECT_EQ(collector.count(), 1000);
    EXPECT_EQ(collector.keyless(), 100);
    const std::vector<Item> first = *collector.items();
    // Keys 1000..1499 in first-met order, each with the id of its first record.
    ASSERT_EQ(first.size(), 500u);
    EXPECT_EQ(first[0], (Item{1000, 1}));
    EXPECT_EQ(first[1], (Item{1001, 3}));
    EXPECT_EQ(first[4], (Item{1004, 9}));  // i = 8 (id 9); its twin i = 9 is keyless
    EXPECT_EQ(first.back().first, 1499u);

    EXPECT_EQ(pass(collector), 1000);  // a third pass changes nothing
    EXPECT_EQ(*collector.items(), first);
    EXPECT_EQ(collector.count(), 1000);
}

TEST(KeyCollectorTest, PassesRecordsThroughUnchanged) {
    const std::vector<Json> list = {Json::array({1, 2}), Json{{"id", "x"}, {"place_id", "ChIJ"}}};
    export_manager::ListSource source(list);
    KeyCollector collector(source);
    collector.rewind();
    EXPECT_EQ(*collector.next(), list[0]);
    EXPECT_EQ(*collector.next(), list[1]);
    EXPECT_EQ(collector.next(), nullptr);
    EXPECT_EQ(collector.keyless(), 2);
    EXPECT_TRUE(collector.items()->empty());
}

}  // namespace
}  // namespace qv::export_history
