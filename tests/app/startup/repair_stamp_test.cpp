/*
 * Covers the repair stamp: reading its ts, deciding whether a repair check is due, formatting the
 * stamp text and writing it. An absent or unreadable stamp reads as 0, and repair_due treats 0 as
 * due, so a broken stamp triggers a check.
 */
#include "app/startup/repair_stamp.h"

#include <gtest/gtest.h>

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "support/temp_dir.h"

namespace qv::startup {
namespace {

TEST(RepairStamp, UnreadableStampsCountAsNeverChecked) {
    qv::test::TempDir dir;
    EXPECT_EQ(read_repair_ts(dir / "missing.json"), 0.0);
    // Only an object with a numeric ts gives a value: the string "123" reads as 0, and the integer
    // 12 reads as 12.0.
    const std::pair<const char*, double> cases[] = {
        {"not json", 0.0},          {"[1]", 0.0},          {R"({"when": "x"})", 0.0},
        {R"({"ts": "123"})", 0.0},  {R"({"ts": 1700000000.25})", 1700000000.25}, {R"({"ts": 12})", 12.0},
    };
    for (const auto& [text, ts] : cases) {
        qv::test::write_file(dir / "stamp.json", text);
        EXPECT_EQ(read_repair_ts(dir / "stamp.json"), ts) << text;
    }
}

// The limit is 604800 s, seven times 86400. At 604799.5 s it is not due and at exactly 604800 s it
// is, so the boundary itself counts as due.
TEST(RepairStamp, DueAfterSevenDays) {
    const double now = 1'700'000'000.0;
    EXPECT_TRUE(repair_due(0.0, now));
    EXPECT_FALSE(repair_due(now - 6 * 86400.0, now));
    EXPECT_FALSE(repair_due(now - 604799.5, now));
    EXPECT_TRUE(repair_due(now - 604800.0, now));
}

TEST(RepairStamp, FileLayout) {
    Json result = Json::object();
    // repair_entry takes ok, msg and the fixed list; ok may be null for a skipped check.
    result["current"] = repair_entry(true, "Tamam", {"marker: chromium-1091"});
    result["fallback"] = repair_entry(nullptr, "atlandı (tarama başladı)", {});
    // Expected layout: two-space indent, keys in the order ts, when, result, an empty list as [],
    // and non-ASCII text written as is.
    EXPECT_EQ(repair_stamp_text(result, 1700000000.5, "2023-11-14 23:13:20"),
              "{\n"
              "  \"ts\": 1700000000.5,\n"
              "  \"when\": \"2023-11-14 23:13:20\",\n"
              "  \"result\": {\n"
              "    \"current\": {\n"
              "      \"ok\": true,\n"
              "      \"msg\": \"Tamam\",\n"
              "      \"fixed\": [\n"
              "        \"marker: chromium-1091\"\n"
              "      ]\n"
              "    },\n"
              "    \"fallback\": {\n"
              "      \"ok\": null,\n"
              "      \"msg\": \"atlandı (tarama başladı)\",\n"
              "      \"fixed\": []\n"
              "    }\n"
              "  }\n"
              "}");
}

TEST(RepairStamp, WrittenStampReadsBackAsNow) {
    qv::test::TempDir dir;
    // The parent folder does not exist yet, so writing must create it.
    const auto file = dir / "sub" / "repair_check.json";
    const double before = unix_time();
    write_repair_stamp(file, Json::object());
    const double ts = read_repair_ts(file);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, unix_time());
    EXPECT_FALSE(repair_due(ts, unix_time()));
}

}  // namespace
}  // namespace qv::startup
