/*
 * Tests the storage of message templates, proxies, SMTP accounts, send checkpoints, phone slots
 * and WhatsApp sends. Each test starts from init_db(true) with the templates table emptied. Proxy
 * and SMTP passwords are checked through the raw column to be in protect's protected form at rest
 * and decrypted on read. A password that cannot be decrypted reads as "" with a
 * password_unreadable flag. Field-map updates are checked to write only the fields each table
 * allows, and the raw SQL helpers compare stored rows directly.
 */
#include "app/db_manager/campaigns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/common/paths.h"
#include "app/common/protect.h"
#include "app/db_manager/schema.h"
#include "store_test_util.h"
#include "support/temp_dir.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_row;
using test::raw_value;

class Campaigns : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(true);
        // The templates table is emptied so each test lists only the templates it saves.
        raw_exec("DELETE FROM templates");
    }
};

// Collects the "name" column of the listed rows in order.
std::vector<std::string> names(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["name"]);
    return out;
}

// The key file under the per-user folder: tests check that it is absent and overwrite it with
// damaged content.
std::filesystem::path key_file() { return paths::qv_appdata() / "secret.key"; }

// The names sort byte by byte. Upper-case ASCII comes before lower case, and "Çilek" comes last
// because its UTF-8 lead byte is above every ASCII letter.
TEST_F(Campaigns, NamesSortByteWise) {
    for (const char* name : {"armut", "Zeytin", "Çilek", "elma"}) {
        save_template(name, "x");
        save_email_template(name, "konu", "x");
    }
    const std::vector<std::string> expected = {"Zeytin", "armut", "elma", "Çilek"};
    EXPECT_EQ(names(get_all_templates()), expected);
    EXPECT_EQ(names(get_all_email_templates()), expected);
}

TEST_F(Campaigns, SavingAnExistingTemplateKeepsItsIdentity) {
    save_template("Tanıtım", "ilk");
    // An old fixed created_at makes any rewrite of the row visible. After the second save, only
    // content differs from the row read before.
    raw_exec("UPDATE templates SET created_at = '2020-01-01 00:00:00'");
    const Json before = raw_row("SELECT * FROM templates");
    save_template("Tanıtım", "ikinci");
    Json expected = before;
    expected["content"] = "ikinci";
    EXPECT_EQ(raw_row("SELECT * FROM templates"), expected);

    save_email_template("Duyuru", "konu 1", "gövde 1");
    save_email_template("Duyuru", "konu 2", "gövde 2");
    const std::vector<Json> all = get_all_email_templates();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["subject"], "konu 2");
    EXPECT_EQ(all[0]["content"], "gövde 2");
    delete_email_template("Duyuru");
    delete_template("Tanıtım");
    EXPECT_TRUE(get_all_email_templates().empty());
    EXPECT_TRUE(get_all_templates().empty());
}

// The stored column holds the protected form without the plain text, and reading decrypts it. An
// update re-encrypts a new password, while an empty password is stored as "" with no encryption.
TEST_F(Campaigns, ProxyPasswordIsEncryptedAtRest) {
    const std::int64_t id = create_proxy("Ofis", "socks5", "127.0.0.1", 1080, "kullanıcı", "gizli şifre");
    const std::string stored = raw_value("SELECT password FROM proxies WHERE id = ?", {id});
    EXPECT_TRUE(protect::is_protected(stored)) << stored;
    EXPECT_EQ(stored.find("gizli"), std::string::npos);

    const Json proxy = get_proxy(id).value();
    EXPECT_EQ(proxy["password"], "gizli şifre");
    EXPECT_FALSE(proxy.contains("password_unreadable"));
    EXPECT_EQ(proxy["proxy_type"], "socks5");
    EXPECT_EQ(proxy["status"], "untested");
    ASSERT_EQ(get_all_proxies().size(), 1u);
    EXPECT_EQ(get_all_proxies()[0], proxy);

    update_proxy(id, {{"password", "yeni"}, {"port", 8080}});
    const std::string restored = raw_value("SELECT password FROM proxies WHERE id = ?", {id});
    EXPECT_TRUE(protect::is_protected(restored));
    EXPECT_EQ(get_proxy(id).value()["password"], "yeni");
    EXPECT_EQ(get_proxy(id).value()["port"], 8080);

    update_proxy(id, {{"password", ""}});
    EXPECT_EQ(raw_value("SELECT password FROM proxies WHERE id = ?", {id}), "");
    EXPECT_EQ(get_proxy(id).value()["password"], "");

    delete_proxy(id);
    EXPECT_EQ(get_proxy(id), std::nullopt);
}

// Empty passwords are not encrypted, so no key file is made and the column stays "".
TEST_F(Campaigns, EmptyPasswordNeedsNoKey) {
    create_proxy("Açık", "http", "127.0.0.1", 3128);
    create_smtp_account("Boş", "custom", "127.0.0.1", 25, false, false, "a@localhost", "");
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(raw_value("SELECT password FROM smtp_accounts"), "");
}

// Apart from the decrypted password, get_smtp_account returns exactly the raw row, with the TLS
// and SSL flags stored as 1 and 0.
TEST_F(Campaigns, SmtpAccountRoundTrip) {
    const std::int64_t id =
        create_smtp_account("İş", "gmail", "127.0.0.1", 587, true, false, "ben@localhost", "uygulama şifresi", "Ben");
    const Json raw = raw_row("SELECT * FROM smtp_accounts WHERE id = ?", {id});
    EXPECT_TRUE(protect::is_protected(raw["password"].get<std::string>()));
    EXPECT_EQ(raw["use_tls"], 1);
    EXPECT_EQ(raw["use_ssl"], 0);

    Json expected = raw;
    expected["password"] = "uygulama şifresi";
    EXPECT_EQ(get_smtp_account(id).value(), expected);

    update_smtp_account_status(id, "connected");
    EXPECT_EQ(get_all_smtp_accounts().at(0)["status"], "connected");
    delete_smtp_account(id);
    EXPECT_TRUE(get_all_smtp_accounts().empty());
}

// Plain text from an older row comes back as it is. Ciphertext made under another folder's key
// cannot be read, so it comes back as "" with password_unreadable true, and the stored value is
// left alone.
TEST_F(Campaigns, StoredPasswordsReadBackByKind) {
    const std::int64_t legacy = create_smtp_account("eski", "custom", "127.0.0.1", 25, true, false, "a@x", "");
    raw_exec("UPDATE smtp_accounts SET password = 'düz metin' WHERE id = ?", {legacy});
    const std::int64_t lost = create_smtp_account("kayıp", "custom", "127.0.0.1", 25, true, false, "b@x", "");
    // Within this lambda, ScopedAppData points to another per-user folder, so encrypt_string uses
    // that folder's key. The scope ends before the value is stored here.
    const std::string foreign = [] {
        qv::test::ScopedAppData other_user;  // encrypted with another key
        return protect::encrypt_string("başka anahtar");
    }();
    raw_exec("UPDATE smtp_accounts SET password = ? WHERE id = ?", {foreign, lost});

    const Json plain = get_smtp_account(legacy).value();
    EXPECT_EQ(plain["password"], "düz metin");
    EXPECT_FALSE(plain.contains("password_unreadable"));

    const Json unreadable = get_smtp_account(lost).value();
    EXPECT_EQ(unreadable["password"], "") << "never the ciphertext as the password";
    EXPECT_EQ(unreadable["password_unreadable"], true);
    EXPECT_EQ(raw_value("SELECT password FROM smtp_accounts WHERE id = ?", {lost}), foreign) << "left as stored";
}

// With the key file damaged, encryption throws before any insert, so both tables stay empty.
TEST_F(Campaigns, EncryptionFailureStoresNothing) {
    qv::test::write_file(key_file(), "damaged");
    EXPECT_ANY_THROW(create_smtp_account("x", "custom", "127.0.0.1", 25, true, false, "a@x", "secret"));
    EXPECT_ANY_THROW(create_proxy("x", "http", "127.0.0.1", 8080, "", "secret"));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM smtp_accounts"), 0);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM proxies"), 0);
}

// A field-map update touches only the allowed fields, and nothing at all without one.
TEST_F(Campaigns, UpdatesAcceptOnlyTheirFields) {
    // Setting updated_at to 'old' lets the "untouched" column show whether an update wrote the row
    // at all. An update with no allowed field leaves it as 1.
    const std::int64_t wa = create_checkpoint("scraper", 1, "Merhaba", 10);
    const std::int64_t mail = create_email_checkpoint("imported", 2, 3, "Konu", "Gövde", 10);
    const std::int64_t proxy = create_proxy("p", "http", "127.0.0.1", 8080);
    raw_exec("UPDATE send_checkpoints SET updated_at = 'old'");
    raw_exec("UPDATE email_send_checkpoints SET updated_at = 'old'");

    struct Case {
        std::string label;
        std::function<void()> update;
        std::string query;
        Json expected;
    };
    const std::string wa_row = "SELECT status, send_mode, excluded_ids, sent_count, updated_at = 'old' AS untouched "
                               "FROM send_checkpoints WHERE id = " + std::to_string(wa);
    const std::string mail_row = "SELECT status, excluded_ids, sent_count, updated_at = 'old' AS untouched "
                                 "FROM email_send_checkpoints WHERE id = " + std::to_string(mail);
    const std::string proxy_row = "SELECT name, host, status FROM proxies WHERE id = " + std::to_string(proxy);
    const Case cases[] = {
        {"wa: unknown field only", [&] { update_checkpoint(wa, {{"id", 99}, {"template_content", "x"}}); }, wa_row,
         {{"status", "running"}, {"send_mode", "caption"}, {"excluded_ids", "[]"}, {"sent_count", 0}, {"untouched", 1}}},
        {"wa: list stored as JSON", [&] { update_checkpoint(wa, {{"excluded_ids", {"ş", 2}}, {"sent_count", 4}}); },
         wa_row,
         {{"status", "running"}, {"send_mode", "caption"}, {"excluded_ids", "[\"\\u015f\", 2]"}, {"sent_count", 4},
          {"untouched", 0}}},
        {"wa: text kept as given", [&] { update_checkpoint(wa, {{"excluded_ids", "[7]"}, {"send_mode", "text"}}); },
         wa_row,
         {{"status", "running"}, {"send_mode", "text"}, {"excluded_ids", "[7]"}, {"sent_count", 4}, {"untouched", 0}}},
        {"wa: complete", [&] { complete_checkpoint(wa); }, wa_row,
         {{"status", "completed"}, {"send_mode", "text"}, {"excluded_ids", "[7]"}, {"sent_count", 4}, {"untouched", 0}}},
        {"mail: excluded_ids is not allowed", [&] { update_email_checkpoint(mail, {{"excluded_ids", {1}}}); }, mail_row,
         {{"status", "running"}, {"excluded_ids", "[]"}, {"sent_count", 0}, {"untouched", 1}}},
        {"mail: allowed fields", [&] { update_email_checkpoint(mail, {{"sent_count", 3}, {"status", "paused"}}); },
         mail_row, {{"status", "paused"}, {"excluded_ids", "[]"}, {"sent_count", 3}, {"untouched", 0}}},
        {"proxy: unknown field only", [&] { update_proxy(proxy, {{"created_at", "x"}, {"id", 5}}); }, proxy_row,
         {{"name", "p"}, {"host", "127.0.0.1"}, {"status", "untested"}}},
        {"proxy: allowed fields", [&] { update_proxy(proxy, {{"status", "ok"}, {"name", "q"}, {"bogus", 1}}); },
         proxy_row, {{"name", "q"}, {"host", "127.0.0.1"}, {"status", "ok"}}},
    };
    for (const Case& c : cases) {
        c.update();
        EXPECT_EQ(raw_row(c.query), c.expected) << c.label;
    }
}

// A new checkpoint starts with status "running", send_mode "caption" and started_at set, and its
// lists are stored as escaped JSON. A null excluded list for an email checkpoint is stored as
// "[]".
TEST_F(Campaigns, CheckpointsStartRunningWithEscapedLists) {
    const std::int64_t wa = create_checkpoint("imported", 4, "Şablon", 20, 12, 3, Json::array({"ğ1", 5}), "/tmp/ek.jpg");
    EXPECT_EQ(raw_row("SELECT session_type, session_id, template_content, total_contacts, delay_base, delay_random, "
                      "excluded_ids, attachment_path, send_mode, status, started_at IS NOT NULL AS started "
                      "FROM send_checkpoints WHERE id = ?",
                      {wa}),
              Json::parse(R"({"session_type": "imported", "session_id": 4, "template_content": "Şablon",
                  "total_contacts": 20, "delay_base": 12, "delay_random": 3, "excluded_ids": "[\"\\u011f1\", 5]",
                  "attachment_path": "/tmp/ek.jpg", "send_mode": "caption", "status": "running", "started": 1})"));

    const std::int64_t mail =
        create_email_checkpoint("scraper", 1, 2, "K", "G", 5, 10, 5, nullptr, Json::array({"/tmp/böyle.pdf"}));
    EXPECT_EQ(raw_row("SELECT excluded_ids, attachment_paths, status FROM email_send_checkpoints WHERE id = ?", {mail}),
              Json::parse(R"({"excluded_ids": "[]", "attachment_paths": "[\"/tmp/b\\u00f6yle.pdf\"]",
                  "status": "running"})"));

    const std::int64_t done = create_email_checkpoint("scraper", 1, 2, "K", "G", 5);
    complete_email_checkpoint(done);
    // With an old updated_at on mail, the active list (completed excluded, paused kept) puts
    // newest first and mail last.
    raw_exec("UPDATE email_send_checkpoints SET updated_at = '2020-01-01 00:00:00' WHERE id = ?", {mail});
    const std::int64_t newest = create_email_checkpoint("scraper", 9, 2, "K", "G", 5);
    update_email_checkpoint(newest, {{"status", "paused"}});
    const std::vector<Json> active = get_active_email_checkpoints();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]["id"], newest);
    EXPECT_EQ(active[1]["id"], mail);

    complete_checkpoint(wa);
    EXPECT_TRUE(get_active_checkpoints().empty());
}

// The recipient ids are stored as JSON text, or NULL when none are given. with_ids comes second in
// the active list.
TEST_F(Campaigns, EmailCheckpointKeepsTheRunsRecipientIds) {
    const std::int64_t with_ids =
        create_email_checkpoint("imported", 3, 1, "K", "G", 3, 10, 5, nullptr, nullptr, Json::array({12, 7, 30}));
    const std::int64_t without = create_email_checkpoint("scraper", 1, 1, "K", "G", 3);
    EXPECT_EQ(raw_value("SELECT recipient_ids FROM email_send_checkpoints WHERE id = ?", {with_ids}), "[12, 7, 30]");
    EXPECT_TRUE(raw_value("SELECT recipient_ids FROM email_send_checkpoints WHERE id = ?", {without}).is_null());
    EXPECT_EQ(get_active_email_checkpoints().at(1)["recipient_ids"], "[12, 7, 30]");
}

// An upsert for a known address updates only the newest row with that address and keeps its
// status. Other rows keep their passwords, and an unknown address adds a fourth row.
TEST_F(Campaigns, SmtpUpsertUpdatesTheNewestRowOfTheAddress) {
    const std::int64_t older = create_smtp_account("a@x.com", "custom", "127.0.0.1", 587, true, false, "a@x.com", "p1");
    const std::int64_t newer = create_smtp_account("a@x.com", "custom", "127.0.0.1", 587, true, false, "a@x.com", "p2");
    const std::int64_t other = create_smtp_account("b@x.com", "custom", "127.0.0.1", 587, true, false, "b@x.com", "p3");
    update_smtp_account_status(newer, "connected");

    EXPECT_EQ(upsert_smtp_account("a@x.com", "custom", "smtp.local", 465, false, true, "a@x.com", "yeni", "Ad"), newer);
    const Json row = get_smtp_account(newer).value();
    EXPECT_EQ(row["password"], "yeni");
    EXPECT_EQ(row["smtp_host"], "smtp.local");
    EXPECT_EQ(row["smtp_port"], 465);
    EXPECT_EQ(row["use_tls"], 0);
    EXPECT_EQ(row["use_ssl"], 1);
    EXPECT_EQ(row["display_name"], "Ad");
    EXPECT_EQ(row["status"], "connected");
    EXPECT_NE(raw_value("SELECT password FROM smtp_accounts WHERE id = ?", {newer}), "yeni") << "encrypted at rest";
    EXPECT_EQ(get_smtp_account(older).value()["password"], "p1");
    EXPECT_EQ(get_smtp_account(other).value()["password"], "p3");

    const std::int64_t added = upsert_smtp_account("c@x.com", "custom", "h", 25, true, false, "c@x.com", "p4");
    EXPECT_EQ(get_smtp_account(added).value()["email_addr"], "c@x.com");
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM smtp_accounts"), 4);
}

// Slot 0 gets the default name "Telefon 1" and status "disconnected". Upserting the same index
// updates the row in place. The status "connected" stamps last_connected, while other statuses
// leave it as it was. A null proxy is stored as NULL.
TEST_F(Campaigns, PhoneSlots) {
    upsert_phone_slot(0, "/profiles/0");
    upsert_phone_slot(2, "/profiles/2", "İkinci", "connected");
    std::vector<Json> slots = get_phone_slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]["display_name"], "Telefon 1");
    EXPECT_EQ(slots[0]["status"], "disconnected");

    upsert_phone_slot(0, "/profiles/zero", std::nullopt, "connecting");
    slots = get_phone_slots();
    ASSERT_EQ(slots.size(), 2u) << "the same slot is updated, not added";
    EXPECT_EQ(slots[0]["profile_dir"], "/profiles/zero");

    update_phone_slot_status(0, "connected");
    const Json stamped = raw_value("SELECT last_connected FROM phone_slots WHERE slot_index = 0");
    EXPECT_TRUE(stamped.is_string());
    raw_exec("UPDATE phone_slots SET last_connected = 'earlier' WHERE slot_index = 0");
    update_phone_slot_status(0, "connecting");
    EXPECT_EQ(raw_row("SELECT status, last_connected FROM phone_slots WHERE slot_index = 0"),
              Json::parse(R"({"status": "connecting", "last_connected": "earlier"})"));

    update_phone_slot_proxy(2, 7);
    EXPECT_EQ(raw_value("SELECT proxy_id FROM phone_slots WHERE slot_index = 2"), 7);
    update_phone_slot_proxy(2, std::nullopt);
    EXPECT_EQ(raw_value("SELECT proxy_id FROM phone_slots WHERE slot_index = 2"), nullptr);

    clear_phone_slots();
    EXPECT_TRUE(get_phone_slots().empty());
}

// Marking a send "sent" stamps sent_at, and "failed" clears it. Listing the session's sends puts
// the kept one first with its business title, while the send without a business gets a null title
// and the default "pending" status.
TEST_F(Campaigns, WhatsAppSends) {
    raw_exec("INSERT INTO sessions (id, name) VALUES (1, 's')");
    raw_exec("INSERT INTO businesses (id, session_id, title) VALUES (10, 1, 'Kafe')");
    const std::int64_t kept = create_whatsapp_send(10, 1, "+905550000000", "Merhaba");
    const std::int64_t orphan = create_whatsapp_send(std::nullopt, 1, "+905550000001", "Selam");

    update_send_status(kept, "sent");
    EXPECT_TRUE(raw_value("SELECT sent_at FROM whatsapp_sends WHERE id = ?", {kept}).is_string());
    update_send_status(kept, "failed");
    EXPECT_EQ(raw_row("SELECT status, sent_at FROM whatsapp_sends WHERE id = ?", {kept}),
              Json::parse(R"({"status": "failed", "sent_at": null})"));

    const std::vector<Json> sends = get_sends_for_session(1);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0]["id"], kept);
    EXPECT_EQ(sends[0]["title"], "Kafe");
    EXPECT_EQ(sends[1]["id"], orphan);
    EXPECT_EQ(sends[1]["status"], "pending");
    EXPECT_EQ(sends[1]["title"], nullptr);
}

}  // namespace
}  // namespace qv::db_manager
