/*
 * Tests the ad audience module end to end: the phone and e-mail normalisers, build_audience with
 * its drop and removal counts, CSV text and file output against golden files, and the labels for
 * reasons and categories. Most tests feed records made by business() and options made by opts(),
 * then compare rows, counts and headers. The golden files are read from the source tree, so
 * golden_records must stay in step with them. The write tests inject FaultyFileOps to show that a
 * failed write leaves the earlier file untouched.
 */
#include <gtest/gtest.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ad_audience/ad_audience.h"
#include "app/common/fileio.h"
#include "audience_support.h"
#include "app/export_manager/export_errors.h"
#include "support/faulty_file_ops.h"
#include "support/temp_dir.h"

namespace aa = qv::ad_audience;
using qv::Json;
using qv::test::business;
using qv::test::Place;
using Rows = std::vector<std::vector<std::string>>;
using Counts = std::map<std::string, std::int64_t>;

namespace {

// The zip keeps its inner space here; the hashed Meta case below expects the hash of 34710, so zip
// normalisation removes that space, and the city is expected as kadikoy with its Turkish letters
// folded.
const Place kKadikoy{"TR", "Kadıköy", "İstanbul", "34 710"};
const Place kBesiktas{"TR", "Beşiktaş", "İstanbul", "34330"};

// The three records behind the golden files.
std::vector<Json> golden_records() {
    // A Turkish mobile, a Turkish landline with two addresses and a quoted comma in its title, and
    // a German mobile with no address; ids 1 to 3 become the row keys, and the counts test expects
    // three phones, two mobiles, two e-mails and one foreign number from them.
    return {business("Kuaför Ayşe", "0532 123 45 67", "a.yse.k@gmail.com", kKadikoy, "Kuaför", 1),
            business("Berber, \"Usta\"", "0212 345 67 89", "info@berber.com.tr; mehmet@berber.com.tr", kBesiktas,
                     "Berber", 2),
            business("Friseur", "+49 151 23456789", "", {}, "", 3)};
}

// Golden files live under app/golden/ad_audience in the source tree; the read result is
// dereferenced without a check, so each named file must exist.
std::string audience_golden(const std::string& name) {
    return *qv::fileio::read_file(qv::test::source_dir() / "app/golden/ad_audience" / name);
}

// Only platform and hashing are set; every other field keeps its AudienceOptions default, which
// the edge cases below change one at a time.
aa::AudienceOptions opts(std::string platform = "google", bool hashed = false) {
    aa::AudienceOptions o;
    o.platform = std::move(platform);
    o.hash_values = hashed;
    return o;
}

}  // namespace

TEST(AudienceNormalisers, PhonesAndAddresses) {
    const auto phone = aa::normalize_phone("0532 123 45 67");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->e164, "+905321234567");
    EXPECT_EQ(phone->digits, "905321234567");
    EXPECT_TRUE(phone->mobile);
    EXPECT_EQ(phone->region, "TR");
    // A 00 international prefix and a leading 0 trunk prefix both lead to the same E.164 number.
    EXPECT_EQ(aa::normalize_phone("0090 532 123 45 67")->e164, "+905321234567");
    // With several numbers in one field, the first one in order is used, whether they are
    // separated by a comma or a slash, even when a later one is the mobile.
    EXPECT_EQ(aa::normalize_phone("0532 123 45 67, 0212 345 67 89")->e164, "+905321234567");
    EXPECT_EQ(aa::normalize_phone("0212 345 67 89 / 0532 123 45 67")->e164, "+902123456789");
    EXPECT_FALSE(aa::normalize_phone("0212 345 67 89")->mobile);
    // An empty default region still parses a number that starts with +, and the region is then
    // taken from the number itself.
    EXPECT_EQ(aa::normalize_phone("+49 151 23456789", "")->region, "DE");
    // The region is accepted in lowercase, and the third argument asks for the national format.
    EXPECT_EQ(aa::normalize_phone("05321234567", "tr", true)->national, "0532 123 45 67");
    EXPECT_EQ(phone->national, "");  // only on request
    // Input that is too short or blank gives no value rather than an error.
    EXPECT_FALSE(aa::normalize_phone("12"));
    EXPECT_FALSE(aa::normalize_phone("   "));

    // Validity is judged by the number's type; it agrees with the library's own validity test.
    const auto& util = *i18n::phonenumbers::PhoneNumberUtil::GetInstance();
    // Each number is parsed with default region TR, and normalize_phone must give a value exactly
    // when the library both parses the number and calls it valid, whatever the number's type or
    // country.
    for (const std::string number : {"+905321234567", "+902123456789", "+90444 1 444", "+4915123456789",
                                     "+493012345678",
                                     "+80012345678", "+12025550123", "+16502530000", "+905001234567", "+9053212",
                                     "+999123456", "+44 20 7946 0958", "+971 50 123 4567", "+90 850 123 45 67"}) {
        i18n::phonenumbers::PhoneNumber parsed;
        const bool parses = util.Parse(number, "TR", &parsed) == i18n::phonenumbers::PhoneNumberUtil::NO_PARSING_ERROR;
        EXPECT_EQ(aa::normalize_phone(number).has_value(), parses && util.IsValidNumber(parsed)) << number;
    }

    // One case: the raw field, whether role addresses are skipped, and the expected address or
    // nullopt.
    struct Mail {
        std::string raw;
        bool skip_role;
        std::optional<std::string> address;
    };
    // Surrounding spaces, angle brackets, a mailto: scheme in any case and a query part are
    // stripped and the address is lowercased; a space also separates candidates, a domain without
    // a dot is passed over, and a non-ASCII local part, a domain starting with a hyphen or an
    // empty field gives nullopt.
    const Mail mails[] = {
        {" <MailTo:Ali@Example.COM?subject=x>; ", false, "ali@example.com"},
        {"info@x.com; ali@x.com", true, "ali@x.com"},
        {"info@x.com; ali@x.com", false, "info@x.com"},
        {"info@x.com, sales@x.com", true, "info@x.com"},  // only role addresses: the first one
        {"bad@, ali@localhost ok@x.co", false, "ok@x.co"},
        {"ayşe@x.com", false, std::nullopt},
        {"a@-x.com", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Mail& m : mails) {
        SCOPED_TRACE(m.raw);
        EXPECT_EQ(aa::normalize_email(m.raw, m.skip_role), m.address);
    }
    // These expectations pin the role rule: a bare role word such as is counts while is.ahmet and
    // is-ahmet do not, yet info.sales, noreply-team and satis+tr do, so a role prefix followed by
    // a separator counts only for some words; an empty local part is never a role.
    for (const auto& [address, role] : std::vector<std::pair<std::string, bool>>{
             {"info@x.com", true},          {"info.sales@x.com", true}, {"noreply-team@x.com", true},
             {"is@x.com", true},            {"is.ahmet@x.com", false},  {"is-ahmet@x.com", false},
             {"satis+tr@x.com", true},      {"ahmet@x.com", false},     {"@x.com", false}}) {
        EXPECT_EQ(aa::is_role_email(address), role) << address;
    }
    // Dots are removed from the local part of a googlemail address before hashing; addresses on
    // other domains keep them.
    EXPECT_EQ(aa::google_email_for_hash("a.b.c@googlemail.com"), "abc@googlemail.com");
    EXPECT_EQ(aa::google_email_for_hash("a.b@x.com"), "a.b@x.com");
    // The role word list holds 112 entries, all distinct, so a change to the list means changing
    // both counts.
    EXPECT_EQ(aa::ROLE_LOCALPARTS.size(), 112u);
    EXPECT_EQ(std::set<std::string_view>(aa::ROLE_LOCALPARTS.begin(), aa::ROLE_LOCALPARTS.end()).size(), 112u);
}

// The edge cases of a build, one row each.
TEST(BuildAudience, EdgeCases) {
    // dropped counts whole records left out, keyed by reason; removed counts single contact values
    // discarded from records that still yield a row.
    struct Case {
        std::string name;
        std::vector<Json> records;
        aa::AudienceOptions options;
        Rows rows;
        Counts dropped, removed;
    };
    // Country only, so Turkish numbers are read with region TR and no place fields are filled.
    const Place tr{"TR", "", "", ""};
    auto mobile_only = opts();
    mobile_only.mobile_only = true;
    auto keep_roles = opts();
    keep_roles.drop_role_emails = false;
    auto no_dedup = opts();
    no_dedup.dedup = false;
    // With an empty entry in the list, uncategorised records are kept; categories are trimmed
    // before matching, so " Berber " matches Berber, while Kuaför is dropped under category.
    auto with_empty_category = opts();
    with_empty_category.categories = std::vector<std::string>{"", "Berber"};
    // Terms are separated by commas or newlines and matched case-insensitively with Turkish
    // letters folded: KUAFÖR DÜKKANI is kept, Berber Salonu matches berber but is dropped by SALON
    // under name_exclude, and Market matches no term, so it is dropped under name_include.
    auto names = opts();
    names.name_include = "kuaför, berber";
    names.name_exclude = "SALON\n";
    // Separators alone give an empty term list, which filters nothing.
    auto separators_only = opts();
    separators_only.name_include = " , ;\n";
    auto meta_hashed = opts("meta", true);
    // An unknown platform gets the Google columns and rows.
    auto unknown_platform = opts("tiktok");

    // Google rows are email and E.164 phone; Meta rows are email, phone digits and lowercase ct,
    // st, zip and country. Only role addresses means the e-mail is removed (email_role) while the
    // phone keeps the row. The same phone and address twice drops the later record as duplicate,
    // but a shared phone alone removes only that phone from the later record (phone_dup).
    const std::vector<Case> cases = {
        {"turkish mobile, google", {business("A", "0532 123 45 67", "", tr)}, opts(), {{"", "+905321234567"}}, {}, {}},
        {"turkish mobile, meta", {business("A", "0090 532 123 45 67", "", tr)}, opts("meta"),
         {{"", "905321234567", "", "", "", "tr"}}, {}, {}},
        {"landline with mobile only", {business("A", "0212 345 67 89", "", tr)}, mobile_only, {},
         {{"no_contact", 1}}, {{"phone_fixed", 1}}},
        {"invalid phone and e-mail", {business("A", "12", "not an address", tr)}, opts(), {},
         {{"no_contact", 1}}, {{"email_invalid", 1}, {"phone_invalid", 1}}},
        {"personal before role", {business("A", "", "info@x.com; ali@x.com")}, opts(), {{"ali@x.com", ""}}, {}, {}},
        {"role kept on request", {business("A", "", "info@x.com; ali@x.com")}, keep_roles, {{"info@x.com", ""}}, {},
         {}},
        {"role addresses only", {business("A", "0532 123 45 67", "info@x.com, sales@x.com", tr)}, opts(),
         {{"", "+905321234567"}}, {}, {{"email_role", 1}}},
        {"same phone and address",
         {business("A", "0532 123 45 67", "a@x.com", tr), business("B", "05321234567", "a@x.com", tr)},
         opts(), {{"a@x.com", "+905321234567"}}, {{"duplicate", 1}}, {}},
        {"same phone, other address",
         {business("A", "0532 123 45 67", "a@x.com", tr), business("B", "0532 123 45 67", "b@x.com", tr)}, opts(),
         {{"a@x.com", "+905321234567"}, {"b@x.com", ""}}, {}, {{"phone_dup", 1}}},
        {"repeats kept without dedup",
         {business("A", "0532 123 45 67", "a@x.com", tr), business("B", "0532 123 45 67", "a@x.com", tr)}, no_dedup,
         {{"a@x.com", "+905321234567"}, {"a@x.com", "+905321234567"}}, {}, {}},
        {"meta geography hashed",
         {business("A", "0532 123 45 67", "", kKadikoy)}, meta_hashed,
         {{"", qv::crypto::sha256_hex("905321234567"), qv::crypto::sha256_hex("kadikoy"),
           qv::crypto::sha256_hex("istanbul"), qv::crypto::sha256_hex("34710"), qv::crypto::sha256_hex("tr")}},
         {}, {}},
        {"empty category kept when chosen",
         {business("A", "0532 123 45 67", "", tr, ""), business("B", "0533 123 45 67", "", tr, " Berber "),
          business("C", "0534 123 45 67", "", tr, "Kuaför")},
         with_empty_category, {{"", "+905321234567"}, {"", "+905331234567"}}, {{"category", 1}}, {}},
        {"name terms fold Turkish letters",
         {business("KUAFÖR DÜKKANI", "0532 123 45 67", "", tr), business("Berber Salonu", "0533 123 45 67", "", tr),
          business("Market", "0534 123 45 67", "", tr)},
         names, {{"", "+905321234567"}}, {{"name_exclude", 1}, {"name_include", 1}}, {}},
        {"separators only give no terms", {business("Market", "0532 123 45 67", "", tr)}, separators_only,
         {{"", "+905321234567"}}, {}, {}},
        {"unknown platform is google", {business("A", "", "a@x.com")}, unknown_platform, {{"a@x.com", ""}}, {}, {}},
        {"no records", {}, opts(), {}, {}, {}},
    };
    // Every case also checks that total counts every input record, the headers follow
    // platform_columns, and there is one row key per row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const aa::AudienceResult result = aa::build_audience(c.records, c.options);
        EXPECT_EQ(result.rows, c.rows);
        EXPECT_EQ(result.dropped, c.dropped);
        EXPECT_EQ(result.removed, c.removed);
        EXPECT_EQ(result.total, static_cast<std::int64_t>(c.records.size()));
        EXPECT_EQ(result.headers, aa::platform_columns(c.options.platform));
        EXPECT_EQ(result.row_keys.size(), result.rows.size());
    }
}

// The German record has no address, yet its Meta country cell is de, so the country comes from the
// phone number.
TEST(BuildAudience, CountsForeignNumbersAndMetaCountryFromTheNumber) {
    const aa::AudienceResult result = aa::build_audience(golden_records(), opts("meta"));
    EXPECT_EQ(result.phones, 3);
    EXPECT_EQ(result.mobiles, 2);
    EXPECT_EQ(result.emails, 2);
    EXPECT_EQ(result.foreign, 1);
    EXPECT_EQ(result.rows.back(), (std::vector<std::string>{"", "4915123456789", "", "", "", "de"}));
    // row_keys pairs each row with its record id; the second row comes from record 2.
    EXPECT_EQ(result.row_keys[1].second, 2);
}

TEST(BuildAudience, CancelBeforeTheFirstRecord) {
    int asked = 0;
    // The callback is asked before each record, and its first true answer throws before any work
    // is done, so it is asked exactly once.
    const auto cancel = [&] { return ++asked > 0; };
    EXPECT_THROW(aa::build_audience(golden_records(), opts(), cancel), aa::AudienceCancelled);
    EXPECT_EQ(asked, 1);
    // Compact and full records give the same list.
    std::vector<aa::CompactRecord> compact;
    // compact_audience turns a full record into a CompactRecord; build_audience accepts either
    // form and must yield identical rows.
    for (const Json& r : golden_records()) compact.push_back(aa::compact_audience(r));
    EXPECT_EQ(aa::build_audience(compact, opts("meta")).rows, aa::build_audience(golden_records(), opts("meta")).rows);
}

TEST(AudienceCsv, GoldenBytesForBothPlatformsPlainAndHashed) {
    qv::test::TempDir dir;
    // Each platform and hashing pair is checked as text and as a written file, so csv_text and
    // write_csv must produce the same bytes.
    for (const auto& [platform, hashed, file] : std::vector<std::tuple<std::string, bool, std::string>>{
             {"google", false, "google_plain.csv"},
             {"google", true, "google_hashed.csv"},
             {"meta", false, "meta_plain.csv"},
             {"meta", true, "meta_hashed.csv"}}) {
        SCOPED_TRACE(file);
        const auto result = aa::build_audience(golden_records(), opts(platform, hashed));
        EXPECT_EQ(aa::csv_text(result), audience_golden(file));
        aa::write_csv(result, dir / file);
        EXPECT_EQ(*qv::fileio::read_file(dir / file), audience_golden(file));
    }
    // The empty list is its header line.
    EXPECT_EQ(aa::csv_text(aa::build_audience(std::vector<Json>{}, opts("meta"))),
              "email,phone,ct,st,zip,country\n");
}

// A list that cannot be written completely leaves the older list at the path as it was, and nothing else.
TEST(AudienceCsv, FailedWriteKeepsTheOlderList) {
    qv::test::TempDir dir;
    const auto path = dir / "list.csv";
    const auto result = aa::build_audience(golden_records(), opts());
    aa::write_csv(result, path);
    const std::string before = *qv::fileio::read_file(path);

    // Writes fail with ENOSPC after 10 bytes, so part of the new list has been written when the
    // error arises.
    qv::test::FaultyFileOps full_disk;
    full_disk.write_error = ENOSPC;
    full_disk.fail_after_bytes = 10;
    try {
        aa::write_csv(aa::build_audience(golden_records(), opts("meta")), path, full_disk);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        // friendly_error maps the out-of-space error to the fixed user-facing message.
        EXPECT_EQ(qv::export_manager::friendly_error(e), "Diskte yeterli boş alan yok. Yer açıp tekrar deneyin.");
    }
    // A refused read-write open (EACCES) must surface as ExportTargetError.
    qv::test::FaultyFileOps locked;
    locked.open_rw_error = EACCES;
    EXPECT_THROW(aa::write_csv(result, path, locked), qv::export_manager::ExportTargetError);

    // After both failures the path still holds the first list's bytes and the directory holds only
    // that file, so no partial or temporary file is left behind.
    EXPECT_EQ(*qv::fileio::read_file(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Scraped places and addresses are outside input: a value a spreadsheet would read as the start of a formula
// leaves its field empty; real values, plain or hashed, are unchanged.
TEST(AudienceCsv, FormulaLikeValuesAreDroppedNotWritten) {
    struct Case {
        Place place;
        std::string email;
        std::vector<std::string> meta_row;  // email, phone, ct, st, zip, country
    };
    const Case cases[] = {
        {{"TR", "Kadıköy", "İstanbul", "=HYPERLINK(\"http://x\",\"a\")"}, "ali@x.com",
         {"ali@x.com", "905321234567", "kadikoy", "istanbul", "", "tr"}},
        {{"TR", "Kadıköy", "", "-1+1"}, "=cmd@x.co", {"", "905321234567", "kadikoy", "", "", "tr"}},
        {{"TR", "", "", "@SUM(1)"}, "+1@x.co", {"", "905321234567", "", "", "", "tr"}},
        {{"TR", "", "", "+90"}, "-a@x.co", {"", "905321234567", "", "", "", "tr"}},
        {{"TR", "", "", "\t=1"}, "ok-1@x.co", {"ok-1@x.co", "905321234567", "", "", "", "tr"}},
        {{"TR", "", "", " 34 710 "}, "a=b@x.co", {"a=b@x.co", "905321234567", "", "", "34710", "tr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place.zip + " / " + c.email);
        const std::vector<Json> records{business("A", "0532 123 45 67", c.email, c.place, "", 1)};
        const auto meta = aa::build_audience(records, opts("meta"));
        ASSERT_EQ(meta.rows.size(), 1u);
        EXPECT_EQ(meta.rows[0], c.meta_row);
        // Hashed Meta rows are the plain rows hashed cell by cell, and empty cells stay empty.
        const auto hashed = aa::build_audience(records, opts("meta", true));
        for (std::size_t i = 0; i < c.meta_row.size(); ++i) {
            EXPECT_EQ(hashed.rows[0][i], c.meta_row[i].empty() ? "" : aa::sha256_hex(c.meta_row[i])) << i;
        }
        // Google's e-mail column receives the same filtered address as Meta's.
        const auto google = aa::build_audience(records, opts("google"));
        EXPECT_EQ(google.rows[0][0], c.meta_row[0]);
        // No address or place field begins a formula (the phone is E.164, made by the number library).
        for (const std::string& cell : {meta.rows[0][0], meta.rows[0][2], meta.rows[0][3], meta.rows[0][4],
                                        meta.rows[0][5], google.rows[0][0]}) {
            // No checked cell may begin with =, +, -, @, a tab or a carriage return; the phone
            // column is left out of this check.
            EXPECT_TRUE(cell.empty() || std::string_view("=+-@\t\r").find(cell.front()) == std::string_view::npos)
                << cell;
        }
    }
    // A formula-like candidate is skipped and the next address in the field is used instead.
    EXPECT_EQ(aa::normalize_email("=cmd@x.co; ali@x.com"), "ali@x.com");
}

TEST(AudienceCsv, QuotesOnlyWhatNeedsIt) {
    aa::AudienceResult result;
    result.headers = {"a", "b"};
    result.rows = {{"x,y", "say \"hi\""}, {"line\nbreak", "=1+1"}};
    // Only fields with a comma, a quote or a line break are quoted, with inner quotes doubled;
    // =1+1 is written as it stands, because csv_text writes rows as given and formula-like values
    // are filtered while the rows are built.
    EXPECT_EQ(aa::csv_text(result), "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"line\nbreak\",=1+1\n");
}

TEST(AudienceCsv, DefaultFileNames) {
    const auto when = std::chrono::system_clock::now();
    const std::string google = aa::default_filename("google", when);
    EXPECT_TRUE(google.starts_with("google_customer_match_")) << google;
    // The name is the prefix, a fixed-width timestamp and .csv, so only its length is compared
    // with a sample name.
    EXPECT_EQ(google.size(), std::string("google_customer_match_20250101_1200.csv").size());
    // Any platform other than google gets the Meta file name.
    EXPECT_TRUE(aa::default_filename("other", when).starts_with("meta_custom_audience_"));
}

TEST(AudienceLabels, ReasonsAndCategories) {
    EXPECT_EQ(aa::reason_label("duplicate"), "Tekrarlayan kayıt");
    // An unknown reason key comes back unchanged as its own label.
    EXPECT_EQ(aa::reason_label("whatever"), "whatever");
    std::vector<aa::CompactRecord> records(6);
    records[0].category = "Berber";
    records[1].category = " berber";  // trimmed: "berber" is its own category
    records[2].category = "Çiçekçi";
    records[3].category = "Çiçekçi";
    records[4].category = "Ahmet";
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    // Counts are sorted from most to fewest; equal counts are in byte order, case kept, except the
    // empty category of the default-constructed sixth record, which comes last.
    EXPECT_EQ(aa::category_counts(records),
              (Pairs{{"Çiçekçi", 2}, {"Ahmet", 1}, {"Berber", 1}, {"berber", 1}, {"", 1}}));
}
