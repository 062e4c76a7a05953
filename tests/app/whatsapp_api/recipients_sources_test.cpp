// Recipient sources, contact-file import, preparation with skip reasons, and the stored campaign settings.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <fstream>

#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "store_fixture.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace qv::whatsapp_api::store::test {
namespace {

namespace rc = recipients;

// Builds a recipient row with a `_ref`, a `_raw_phone`, a title of "Firma " plus the ref, and a
// non-empty "p" so that the body mapping can resolve. Keys in `extra` overwrite these defaults.
// For example, {"p", ""} blanks p to force missing_param, and {"_excluded", true} marks the row as
// excluded.
Json row(const char* ref, const char* phone, Json extra = Json::object()) {
    Json r = {{"_ref", ref}, {"_raw_phone", phone}, {"title", std::string("Firma ") + ref}, {"p", "x"}};
    for (const auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Rows come in pairs that share a number, so each pair shows which checks claim the number. r1
// claims it and r2 becomes duplicate. The excluded r3 and the missing_param r5 leave their numbers
// free for r4 and r6. The optout r7 claims its number, so r8 is duplicate rather than optout. r10
// and r11 are both reported as landline, not duplicate.
TEST(RecipientPreparation, SkipReasonsInOrder) {
    const rc::detail::WithoutPhoneLibrary plain;  // number types fixed by the plain rule
    std::vector<Json> rows = {
        row("r1", "0532 000 00 01"),
        row("r2", "0532 000 00 01"),
        row("r3", "0532 000 00 02", {{"_excluded", true}}),
        row("r4", "0532 000 00 02"),
        row("r5", "0532 000 00 03", {{"p", ""}}),
        row("r6", "0532 000 00 03"),
        row("r7", "0532 000 00 04"),
        row("r8", "0532 000 00 04"),
        row("r9", "12345"),
        row("r10", "0212 345 67 89"),
        row("r11", "0212 345 67 89"),
        row("r12", "+44 1234567890"),
        row("r13", "telefon yok"),
        row("r14", "0532 000 00 05"),
        row("r15", "0532 000 00 06"),
        row("r16", "0532 000 00 07"),
        Json{{"telefon", "0532 000 00 08"}, {"firma", "Son"}, {"p", "x"}},
    };
    // Four of these sets hold e164 numbers, but `excluded` holds row refs. So r9 is reported as
    // excluded even though "12345" is not a valid number, and its e164 stays empty.
    const rc::PhoneSet optout = {"905320000004"}, excluded = {"r9"}, dup_template = {"905320000005"},
                       overlap = {"905320000006"}, recent = {"905320000007"};
    rc::PrepareOptions options;
    options.optout = &optout;
    options.excluded = &excluded;
    options.dup_template = &dup_template;
    options.overlap = &overlap;
    options.recent = &recent;
    // The body reads "firma" and then "p". These rows have no firma key; "firma" resolves through
    // the title, so r1 yields {"Firma r1", "x"}.
    const Json mapping = {{"body", {{{"column", "firma"}}, {{"column", "p"}}}}};
    // The lambda captures `mapping` by reference, so mapping must outlive the call to prepare.
    options.param_fn = [&](const Json& r) { return rc::resolve_params(r, mapping); };

    const rc::Preparation prep = rc::prepare(rows, options);
    struct Want {
        const char* ref;
        const char* reason;
        const char* e164;
    };
    const Want want[] = {
        {"r1", "", "905320000001"},           {"r2", "duplicate", "905320000001"},
        {"r3", "excluded", "905320000002"},   {"r4", "", "905320000002"},
        {"r5", "missing_param", "905320000003"}, {"r6", "", "905320000003"},
        {"r7", "optout", "905320000004"},     {"r8", "duplicate", "905320000004"},
        {"r9", "excluded", ""},               {"r10", "landline", "902123456789"},
        {"r11", "landline", "902123456789"},  {"r12", "", "441234567890"},
        {"r13", "invalid", ""},               {"r14", "dup_template", "905320000005"},
        {"r15", "overlap", "905320000006"},   {"r16", "recent", "905320000007"},
        {"16", "", "905320000008"},
    };
    // Prepare returns one record for every input row, in input order, including skipped rows.
    ASSERT_EQ(prep.records.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const rc::Prepared& p = prep.records[i];
        // seq is the 1-based position of the row in the input.
        EXPECT_EQ(p.seq, static_cast<std::int64_t>(i) + 1);
        EXPECT_EQ(p.ref, want[i].ref);
        EXPECT_EQ(p.reason, want[i].reason) << want[i].ref;
        // A row is ok exactly when its reason is empty.
        EXPECT_EQ(p.ok, std::string_view(want[i].reason).empty()) << want[i].ref;
        EXPECT_EQ(p.phone.e164, want[i].e164) << want[i].ref;
        // Parameters are resolved only for rows that passed the other checks.
        const bool resolved = p.ok || p.reason == "missing_param";
        // Rows that failed an earlier check never reach parameter resolution, so their params stay
        // unset.
        EXPECT_EQ(p.params.has_value(), resolved) << want[i].ref;
        // Nothing in these options assigns a sender number or a deferral, so both stay empty.
        EXPECT_FALSE(p.pnid);
        EXPECT_FALSE(p.defer_until);
    }
    // The last row has no `_ref`, so its ref is its 0-based index "16". Its name comes from its
    // "firma" key, and its number comes from "telefon".
    EXPECT_EQ(prep.records[0].name, "Firma r1");
    // Only a body mapping is given, so header and buttons come out as empty arrays.
    EXPECT_EQ(prep.records[0].params, (Json{{"header", Json::array()}, {"body", {"Firma r1", "x"}}, {"buttons", Json::array()}}));
    EXPECT_EQ(prep.records[16].name, "Son");
    // valid counts r1, r4, r6, r12 and the unreferenced last row, which makes 5. Every reason key
    // is present even at zero, as window_closed shows.
    EXPECT_EQ(prep.summary, (Json{{"total", 17}, {"valid", 5}, {"excluded", 2}, {"invalid", 1}, {"landline", 2},
                                  {"duplicate", 2}, {"optout", 1}, {"dup_template", 1}, {"overlap", 1},
                                  {"recent", 1}, {"window_closed", 0}, {"missing_param", 1}}));

    // Without mobile_only a fixed line is sent.
    rc::PrepareOptions any_line;
    // With the default options, r10 was refused as a landline; this option turns that check off.
    any_line.mobile_only = false;
    EXPECT_TRUE(rc::prepare({row("a", "0212 345 67 89")}, any_line).records[0].ok);
}

// An empty window_open set stands for no open conversation windows. Every valid number is
// therefore refused with window_closed, while the unparseable "1" is still reported as invalid.
TEST(RecipientPreparation, ClosedWindowAndNoRows) {
    const rc::PhoneSet open;  // free text with no recent inbound messages
    rc::PrepareOptions options;
    options.window_open = &open;
    const rc::Preparation prep =
        rc::prepare({row("a", "0532 000 00 01"), row("b", "0532 000 00 01"), row("c", "1")}, options);
    EXPECT_EQ(prep.records[0].reason, "window_closed");
    EXPECT_EQ(prep.records[1].reason, "window_closed");  // the first row did not claim the number
    EXPECT_EQ(prep.records[2].reason, "invalid");
    EXPECT_EQ(prep.summary["window_closed"], 2);

    // With no rows and no options, the summary still holds all twelve keys: total, valid and the
    // ten reasons.
    const rc::Preparation none = rc::prepare({});
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(none.summary["total"], 0);
    EXPECT_EQ(none.summary["valid"], 0);
    EXPECT_EQ(none.summary.size(), 12u);
}

// The file is opened in binary mode, so the text, including its UTF-8 names, is written byte for
// byte with no newline translation.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The record store's tables, which the sources read.
class SourceTest : public StoreTest {
protected:
    // Creates the record store's tables before each test, so the imports and session sources have
    // somewhere to write and read.
    void SetUp() override { db_manager::init_db(); }
};

// The CSV has five rows. Kafe B has an empty phone and Kafe D has only spaces, so all five rows
// are imported but only three count as having a phone.
TEST_F(SourceTest, ImportFileThenLoadAndPrepare) {
    const qv::test::TempDir dir;
    const auto path = dir / "müşteriler.csv";
    write_file(path, "Ad,Telefon,Şehir\nKafe A,0532 000 00 01,İzmir\nKafe B,,Ankara\nKafe C,0532 000 00 03,Bursa\n"
                     "Kafe D,  ,Adana\nKafe E,0532 000 00 05,Muğla\n");
    Json mapping = Json::object();
    // Every contact field starts unmapped (null), and then only telefon and firma are pointed at
    // CSV headers.
    for (std::string_view field : db_manager::CONTACT_FIELDS) mapping[std::string(field)] = nullptr;
    mapping["telefon"] = "Telefon";
    mapping["firma"] = "Ad";

    const rc::ImportResult imported = rc::import_file(path, mapping);
    EXPECT_EQ(imported.count, 5);
    EXPECT_EQ(imported.phones, 3);

    const std::vector<Json> lists = rc::list_datasets();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["id"], imported.id);
    // Without an explicit name, the list is named after the file's stem, with the extension
    // removed.
    EXPECT_EQ(lists[0]["name"], "müşteriler");
    EXPECT_EQ(lists[0]["count"], 5);
    EXPECT_EQ(lists[0]["phones"], 3);

    // A second import of the same file makes a separate list; its third argument sets the list
    // name.
    const std::int64_t second = rc::import_file(path, mapping, "Liste").id;
    const auto contacts = db_manager::get_imported_contacts(second);
    // Excluding the first contact of the second list is what makes its loaded row carry
    // `_excluded` true.
    db_manager::toggle_contact_excluded(contacts[0]["id"].get<std::int64_t>(), true);

    const rc::Source source = rc::load_source("imported", second);
    EXPECT_EQ(source.name, "Liste");
    ASSERT_EQ(source.rows.size(), 5u);
    const Json& first = source.rows[0];
    EXPECT_EQ(first["_excluded"], true);
    // The row ref is the contact id in its JSON text form.
    EXPECT_EQ(first["_ref"], contacts[0]["id"].dump());
    EXPECT_EQ(first["_raw_phone"], "0532 000 00 01");
    EXPECT_EQ(first["Şehir"], "İzmir");  // an unmapped column becomes a variable
    // Storage columns are removed from loaded rows, so they are not offered as variables.
    EXPECT_FALSE(first.contains("raw_data"));
    EXPECT_FALSE(first.contains("dataset_id"));
    EXPECT_EQ(rc::get_value(first, "firma"), "Kafe A");

    const rc::Preparation prep = rc::prepare(source.rows);
    EXPECT_EQ(prep.records[0].reason, "excluded");
    // Kafe A is excluded, Kafe C and E are valid, and the blank phones of B and D count as
    // invalid, which gives 2 valid and 2 invalid.
    EXPECT_EQ(prep.summary["valid"], 2);
    EXPECT_EQ(prep.summary["invalid"], 2);

    // An unknown list id gives a source with an empty name; an unknown source kind gives no rows.
    EXPECT_EQ(rc::load_source("imported", 999).name, "");
    EXPECT_TRUE(rc::load_source("other", second).rows.empty());
}

// A workbook leaves blank cells out of its rows; the list still keeps every column, so a column blank in
// more rows than the template's column list looks at is offered all the same.
TEST_F(SourceTest, AColumnBlankInTheFirstRowsIsStillOffered) {
    const qv::test::TempDir dir;
    const auto path = dir / "yetkililer.xlsx";
    // The workbook is written with the xlsxwriter library; workbook_close is what writes the file
    // to disk.
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const char* headers[] = {"Firma", "Telefon", "Yetkili", "Şube Müdürü"};
    for (lxw_col_t c = 0; c < 4; ++c) worksheet_write_string(sheet, 0, c, headers[c], nullptr);
    // Rows 1 to 70 get a company name and a phone; the last two columns are filled only in rows 61
    // to 70.
    for (lxw_row_t r = 1; r <= 70; ++r) {
        worksheet_write_string(sheet, r, 0, ("Kafe " + std::to_string(r)).c_str(), nullptr);
        worksheet_write_string(sheet, r, 1, ("0532 000 " + std::to_string(1000 + r)).c_str(), nullptr);
        if (r > 60) {
            worksheet_write_string(sheet, r, 2, "Ayşe Yılmaz", nullptr);
            worksheet_write_string(sheet, r, 3, "İsmail Çağlar", nullptr);
        }
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    Json mapping = Json::object();
    for (std::string_view field : db_manager::CONTACT_FIELDS) mapping[std::string(field)] = nullptr;
    mapping["telefon"] = "Telefon";
    mapping["firma"] = "Firma";
    const rc::ImportResult imported = rc::import_file(path, mapping);
    ASSERT_EQ(imported.count, 70);

    const rc::Source source = rc::load_source("imported", imported.id);
    ASSERT_EQ(source.rows.size(), 70u);
    // A cell the workbook left out comes back as an empty string, so each row still has the
    // column.
    EXPECT_EQ(source.rows[0]["Yetkili"], "");
    EXPECT_EQ(source.rows[69]["Şube Müdürü"], "İsmail Çağlar");
    const std::vector<std::string> columns = rc::columns_of(source.rows);
    for (const char* name : {"Yetkili", "Şube Müdürü"})
        EXPECT_NE(std::find(columns.begin(), columns.end(), name), columns.end()) << name;
}

// The trigger aborts every insert into imported_contacts. The import must throw, and the dataset
// row must not remain.
TEST_F(SourceTest, ImportThatFailsWhileInsertingLeavesNoList) {
    const qv::test::TempDir dir;
    const auto path = dir / "liste.csv";
    write_file(path, "Telefon\n0532 000 00 01\n0532 000 00 02\n");
    raw_exec("CREATE TRIGGER no_contacts BEFORE INSERT ON imported_contacts BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_ANY_THROW(rc::import_file(path, {{"telefon", "Telefon"}}));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM imported_datasets"), 0);
    // A .pdf path is refused with invalid_argument; the file is never created here.
    EXPECT_THROW(rc::import_file(dir / "liste.pdf", {{"telefon", "Telefon"}}), std::invalid_argument);
}

// Three scraped records go into one session. The second has no phone, and the third has an extra
// "sehir" field.
TEST_F(SourceTest, SessionsAsSources) {
    const std::int64_t session = fixture::new_session("");
    std::vector<Json> records = {fixture::engine_record(1), fixture::engine_record(2), fixture::engine_record(3)};
    records[1]["phone"] = "";
    records[2]["sehir"] = "Bursa";
    fixture::bulk_insert(session, 3, [&](std::int64_t n) -> const Json& { return records[n]; });
    // Blanking the stored title tests that the loaded row takes "İşletme 3" back from the record's
    // raw data.
    raw_exec("UPDATE businesses SET title = '' WHERE title = ?", {"İşletme 3"});

    const std::vector<Json> sessions = rc::list_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["name"], "#" + std::to_string(session));
    EXPECT_EQ(sessions[0]["count"], 3);
    // The session list counts all three records but only two phones.
    EXPECT_EQ(sessions[0]["phones"], 2);

    const rc::Source source = rc::load_source("scraper", session);
    EXPECT_EQ(source.name, "#" + std::to_string(session));
    // Unlike an imported list, a session source leaves out the record without a phone, so only two
    // rows load.
    ASSERT_EQ(source.rows.size(), 2u);
    const Json& last = source.rows[1];
    EXPECT_EQ(last["_excluded"], false);
    EXPECT_EQ(last["_raw_phone"], records[2]["phone"]);
    EXPECT_EQ(last["title"], "İşletme 3");  // filled from the raw data
    EXPECT_EQ(last["sehir"], "Bursa");
    // Internal and bulky fields are removed from session rows.
    for (const char* gone : {"raw_data", "place_id", "id", "session_id", "user_reviews"})
        EXPECT_FALSE(last.contains(gone)) << gone;
    // An unknown session id still gets the "#<id>" name.
    EXPECT_EQ(rc::load_source("scraper", 4242).name, "#4242");
}

// The first read turns the legacy rate and cap keys into a stored settings object: speed "manuel",
// rate mode, and both values converted to numbers.
TEST_F(StoreTest, CampaignSettingsMigrateOnce) {
    put(K_RATE, "30");
    put(K_CAP, "200");
    const Json migrated = campaign_settings();
    EXPECT_EQ(migrated["speed"], "manuel");
    EXPECT_EQ(migrated["manual_mode"], "rate");
    EXPECT_EQ(migrated["manual_rate"], 30);
    EXPECT_EQ(migrated["daily_cap"], 200);
    EXPECT_EQ(get_json(K_CS), migrated);

    // Once the object is stored, later changes to the legacy keys no longer affect it.
    put(K_RATE, "45");
    put(K_CAP, "");
    EXPECT_EQ(campaign_settings(), migrated);

    Json changed = migrated;
    changed["speed"] = "hizli";
    // The "_ceiling" key is dropped when the settings are saved.
    changed["_ceiling"] = 60;
    EXPECT_TRUE(put_campaign_settings(changed));
    EXPECT_FALSE(get_json(K_CS).contains("_ceiling"));
    EXPECT_EQ(campaign_settings()["speed"], "hizli");

    // The trigger makes every update of app_settings fail. The save must report false, and the
    // previously stored speed must remain.
    raw_exec("CREATE TRIGGER no_writes BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'read only'); END");
    EXPECT_FALSE(put_campaign_settings(pacing::defaults()));
    EXPECT_EQ(campaign_settings()["speed"], "hizli");
}

// A non-numeric legacy rate is ignored and speed stays "normal". The legacy schedule still
// supplies the window start, and days 0 to 6 set send_weekends. With no cap, daily_cap is an empty
// string.
TEST_F(StoreTest, CampaignSettingsWithoutLegacyKeysAreTheDefaults) {
    put(K_RATE, "abc");
    put(K_SCHEDULE, R"({"enabled": true, "start": "08:00", "end": "17:00", "days": [0, 1, 2, 3, 4, 5, 6]})");
    const Json cs = campaign_settings();
    EXPECT_EQ(cs["speed"], "normal");
    EXPECT_EQ(cs["window_start"], "08:00");
    EXPECT_EQ(cs["send_weekends"], true);
    EXPECT_EQ(cs["daily_cap"], "");
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
