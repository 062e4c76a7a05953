// The store's operations on a thread's kept connection: each one still committed on its own, never reading
// an old snapshot, and an operation within an operation taking a connection of its own.
#include <gtest/gtest.h>

#include <thread>

#include "app/whatsapp_api/store/detail.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::store::test {
namespace {

TEST_F(StoreTest, AScopedWriteIsCommittedBeforeItReturnsAndReadsSeeOtherWriters) {
    const std::int64_t cid = create_campaign({}, entries({"", ""}));
    const std::int64_t rid = get_recipients(cid)[0]["id"];
    const ConnectionScope scope;

    mark_sending(rid);
    // another connection sees the mark while the scope's connection stays open
    EXPECT_EQ(raw_value("SELECT status FROM wa_campaign_recipients WHERE id = ?", {rid}), "sending");
    EXPECT_EQ(raw_value("SELECT attempts FROM wa_campaign_recipients WHERE id = ?", {rid}), 1);

    // a write of another thread's connection is seen by the next read, not hidden by an earlier snapshot
    EXPECT_EQ(get_recipient(rid).value()["status"], "sending");
    std::thread([&] { update_recipient(rid, {{"status", "sent"}}); }).join();
    EXPECT_EQ(get_recipient(rid).value()["status"], "sent");
    EXPECT_EQ(campaign_counts(cid)["sent"], 1);

    // a failing write rolls back and leaves the connection usable
    EXPECT_THROW(detail::write([&](SQLite::Database& conn) {
                     db_manager::execute(conn, "UPDATE wa_campaign_recipients SET status = 'failed' WHERE id = ?",
                                         {rid});
                     db_manager::execute(conn, "UPDATE no_such_table SET x = 1");
                 }),
                 SQLite::Exception);
    EXPECT_EQ(get_recipient(rid).value()["status"], "sent");
    update_recipient(rid, {{"status", "delivered"}});
    EXPECT_EQ(raw_value("SELECT status FROM wa_campaign_recipients WHERE id = ?", {rid}), "delivered");
}

TEST_F(StoreTest, AnOperationWithinAnOperationInAScopeRuns) {
    const std::int64_t cid = create_campaign({}, entries({"", "sent"}));
    const ConnectionScope scope;
    const ConnectionScope inner;  // an inner scope changes nothing
    const Json counts = detail::read([&](SQLite::Database&) { return campaign_counts(cid); });
    EXPECT_EQ(counts["queued"], 1);
    EXPECT_EQ(counts["sent"], 1);
    EXPECT_EQ(refresh_campaign_totals(cid)["total"], 2);
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
