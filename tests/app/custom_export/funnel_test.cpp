/*
 * Tests build_export, which filters, cleans and deduplicates compact records under ExportOptions,
 * and apply_phone_format, which rewrites phone fields on their own. Each test record starts as the
 * designated-initializer struct R and is turned into a CompactRecord by row(). Most cases pair
 * each row with a RecInfo at the same index in Infos, usually the Turkish one from tr_info().
 * Results are checked through drop and note counters keyed by reason strings, and expect_balanced
 * checks that kept plus dropped equals the input total. A record that needs no change is expected
 * back as the same shared pointer, while an edited one comes back as a new copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/custom_export/funnel.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ce = qv::custom_export;
using ce::Text;
using qv::freshness::DateTime;

namespace {

// Source for one test record: a case sets only the fields its rule reads. The rest stay empty or
// unset, apart from a non-empty title and id 0.
struct R {
    std::string title = "Firma";
    std::string phone;
    std::string email;
    std::string website;
    std::string place_id;
    std::string address;
    std::string category;
    std::optional<double> rating;
    std::optional<std::int64_t> reviews;
    std::optional<DateTime> latest;
    std::int64_t id = 0;
};

// Copies each R field into a CompactRecord: text fields go through set_text, optional numbers and
// the date are copied as they are, and category becomes a shared string only when non-empty, so an
// empty category leaves the field at its default.
ce::CompactRecord row(const R& r) {
    ce::CompactRecord out;
    out.id = r.id;
    out.set_text(Text::title, r.title);
    out.set_text(Text::address, r.address);
    out.set_text(Text::phone, r.phone);
    out.set_text(Text::email, r.email);
    out.set_text(Text::website, r.website);
    out.set_text(Text::place_id, r.place_id);
    if (!r.category.empty()) out.category = std::make_shared<const std::string>(r.category);
    out.rating = r.rating;
    out.reviews_count = r.reviews;
    out.latest = r.latest;
    return out;
}

// RecInfo with only the country set to TR. Province, district and the other fields stay at their
// defaults, so location rules have nothing to match.
ce::RecInfo tr_info() {
    ce::RecInfo info;
    info.country = "TR";
    return info;
}

// Every funnel result accounts for each record it was given.
void expect_balanced(const ce::ExportResult& result) {
    // dropped.sum() adds every reason counter. Notes are left out of the balance because a noted
    // record stays among the kept ones.
    EXPECT_EQ(result.kept() + result.dropped.sum(), result.total);
}

// The optional from make_local is dereferenced without a check, so callers pass only valid
// calendar dates.
DateTime at(int y, unsigned m, unsigned d) { return *qv::freshness::make_local(y, m, d); }

}  // namespace

// Single-record cases. When dropped names a reason, that counter must be 1 and no row may remain.
// Otherwise the record must survive with phone_after in its phone field and, if note is set, that
// note counted once.
TEST(Funnel, PhoneRules) {
    struct Case {
        const char* name;
        std::string phone;
        ce::ExportOptions options;
        std::string dropped;  // empty: kept
        std::string phone_after;
        std::string note;
    };
    // Each option set starts from skip_fixed and adds one switch, so the cases show how fixed-line
    // filtering combines with corporate, no-phone and invalid-number handling.
    ce::ExportOptions fixed;
    fixed.skip_fixed = true;
    ce::ExportOptions fixed_corporate = fixed;
    fixed_corporate.skip_corporate = true;
    ce::ExportOptions fixed_no_phone = fixed;
    fixed_no_phone.skip_no_phone = true;
    ce::ExportOptions fixed_keep_invalid = fixed;
    fixed_keep_invalid.invalid_as_none = false;
    ce::ExportOptions national;
    national.phone_format = "national";
    // With skip_fixed, a field holding one fixed and one mobile number keeps only the mobile piece
    // and notes phone_partial, while a field of only fixed numbers drops the record. An invalid
    // number is removed but the record kept, unless skip_no_phone drops it as phone_invalid; a
    // blank field then drops as no_phone. national rewrites +90 with a leading 0 but gives a
    // German number in compact international form.
    const std::vector<Case> cases = {
        {"fixed and mobile", "0212 555 12 12, 0532 123 45 67", fixed, "", "0532 123 45 67", "phone_partial"},
        {"only fixed", "0212 555 12 12", fixed, "phone_fixed", "", ""},
        {"corporate then fixed", "0850 222 33 44 / 0212 555 12 12", fixed_corporate, "phone_corporate", "", ""},
        {"invalid removed", "12345", fixed, "", "", ""},
        {"invalid with skip_no_phone", "12345", fixed_no_phone, "phone_invalid", "", ""},
        {"blank with skip_no_phone", "  ", fixed_no_phone, "no_phone", "", ""},
        {"invalid kept", "12345", fixed_keep_invalid, "", "12345", "invalid_phone_kept"},
        {"national Turkish", "+90 532 123 45 67", national, "", "0532 123 45 67", ""},
        {"national German", "+49 30 1234567", national, "", "+49301234567", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ce::Rows rows = {row({.phone = c.phone})};
        const ce::Infos infos = {tr_info()};
        const ce::ExportResult result = ce::build_export(rows, c.options, &infos);
        expect_balanced(result);
        // A dropped record leaves no row, so the phone check is skipped for it.
        if (!c.dropped.empty()) {
            EXPECT_EQ(result.dropped.get(c.dropped), 1);
            EXPECT_TRUE(result.rows.empty());
            continue;
        }
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(result.rows[0]->text(Text::phone), c.phone_after);
        if (!c.note.empty()) {
            EXPECT_EQ(result.notes.get(c.note), 1);
        }
    }
}

// The first record's mobile number needs no change and is expected back as the same pointer. The
// second loses its fixed piece, so it must be a new object, and the last check confirms the input
// record still holds the full original text.
TEST(Funnel, UnchangedRecordsAreSharedAndChangedOnesCopied) {
    const ce::Rows rows = {row({.phone = "0532 123 45 67"}), row({.phone = "0212 555 12 12, 0532 123 45 67"})};
    const ce::Infos infos = {tr_info(), tr_info()};
    ce::ExportOptions options;
    options.skip_fixed = true;
    const ce::ExportResult result = ce::build_export(rows, options, &infos);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0], rows[0]);
    EXPECT_NE(result.rows[1], rows[1]);
    EXPECT_EQ(rows[1]->text(Text::phone), "0212 555 12 12, 0532 123 45 67");
}

// Each option set enables one value rule. A missing value gets its own reason (rating_none,
// reviews_none, undated), apart from a value that fails the bound.
TEST(Funnel, ValueRulesAndTheirMissingStates) {
    struct Case {
        const char* name;
        R record;
        ce::ExportOptions options;
        std::string dropped;
    };
    ce::ExportOptions rating;
    rating.min_rating = 4.5;
    ce::ExportOptions reviews;
    reviews.min_reviews = 1;
    ce::ExportOptions age;
    age.max_age_months = 6;
    ce::ExportOptions undated = age;
    undated.drop_undated = true;
    ce::ExportOptions email;
    email.require_email = true;
    ce::ExportOptions role = email;
    role.skip_role_email = true;
    ce::ExportOptions with_site;
    with_site.website = "with";
    ce::ExportOptions selected;
    selected.country_mode = "selected";
    ce::ExportOptions include;
    include.name_include = "kuaför; berber";
    const DateTime now = at(2026, 7, 1);
    // 6 months = 182.625 days.
    const DateTime cutoff = now - std::chrono::microseconds(182'625LL * 86'400'000'000LL / 1000);
    // A rating of exactly 4.5 passes a 4.5 minimum, 4.4 fails, and 0.0 counts as no rating. A
    // review dated exactly at the cutoff is kept and one microsecond earlier is stale, so the
    // bound is inclusive. Undated records pass the age rule unless drop_undated is set. A mixed
    // address list survives skip_role_email, selected mode with no countries drops the record, and
    // an upper-case title matches a lower-case name term.
    const std::vector<Case> cases = {
        {"rating 4.5 kept", {.rating = 4.5}, rating, ""},
        {"rating below", {.rating = 4.4}, rating, "rating"},
        {"rating zero is none", {.rating = 0.0}, rating, "rating_none"},
        {"rating missing", {}, rating, "rating_none"},
        {"zero reviews", {.reviews = 0}, reviews, "reviews"},
        {"no review count", {}, reviews, "reviews_none"},
        {"review at the cutoff", {.latest = cutoff}, age, ""},
        {"review before the cutoff", {.latest = cutoff - std::chrono::microseconds(1)}, age, "stale"},
        {"undated kept", {}, age, ""},
        {"undated dropped", {}, undated, "undated"},
        {"blank e-mail under require_email", {.email = " "}, email, "no_email"},
        {"only role address", {.email = "info@firma.com"}, role, "role_email"},
        {"personal address", {.email = "info@firma.com; ali@firma.com"}, role, ""},
        {"no website", {}, with_site, "website"},
        {"selected without countries", {}, selected, "country"},
        {"name lacks term", {.title = "Cafe"}, include, "name_include"},
        {"name has term", {.title = "KUAFÖR Ali"}, include, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ce::Rows rows = {row(c.record)};
        const ce::Infos infos = {tr_info()};
        // now fixes the reference date that the age rule and the cutoff both use.
        const ce::ExportResult result = ce::build_export(rows, c.options, &infos, now);
        expect_balanced(result);
        if (c.dropped.empty()) {
            EXPECT_EQ(result.kept(), 1);
        } else if (c.dropped == "website") {
            EXPECT_EQ(result.dropped.get("no_website"), 1);
        } else {
            EXPECT_EQ(result.dropped.get(c.dropped), 1);
            // With a single record, the reason that dropped it must also be the last reason.
            EXPECT_EQ(result.last_reason, c.dropped);
        }
    }
}

// Without require_email, a role-only address is cleared and the record kept, noting
// role_email_cleared. In a mixed list only the role part goes, and the remaining address comes
// back lower-cased.
TEST(Funnel, RoleAddressesLeaveTheFieldButKeepTheRecord) {
    ce::ExportOptions options;
    options.skip_role_email = true;
    const ce::Rows rows = {row({.email = "info@a.com"}), row({.email = "info@a.com, Ali@A.com"})};
    const ce::ExportResult result = ce::build_export(rows, options);
    ASSERT_EQ(result.kept(), 2);
    EXPECT_EQ(result.rows[0]->text(Text::email), "");
    EXPECT_EQ(result.notes.get("role_email_cleared"), 1);
    EXPECT_EQ(result.rows[1]->text(Text::email), "ali@a.com");
}

// Six records, one per info. The first is kept because its district is listed. The second falls to
// district, the third (no district) to district_unknown, and the fourth to province, although its
// district key is listed. The fifth (no province) falls to province_unknown, and the foreign sixth
// is kept with a note, so two remain.
TEST(Funnel, LocationRules) {
    ce::ExportOptions options;
    options.provinces = {"34"};
    options.districts = {"34|kadikoy", "06|cankaya"};
    options.drop_unknown_province = true;
    // Only country, province and district key vary. The district name and source stay empty, and
    // the record is not closed.
    const auto info = [](std::string country, std::string province, std::string district) {
        return ce::RecInfo(country, province, district, "", false, "");
    };
    const ce::Infos infos = {info("TR", "34", "34|kadikoy"), info("TR", "34", "34|besiktas"), info("TR", "34", ""),
                             info("TR", "06", "06|cankaya"), info("TR", "", ""), info("DE", "", "")};
    ce::Rows rows;
    for (std::size_t i = 0; i < infos.size(); ++i) rows.push_back(row({}));
    const ce::ExportResult result = ce::build_export(rows, options, &infos);
    expect_balanced(result);
    EXPECT_EQ(result.kept(), 2);
    EXPECT_EQ(result.dropped.get("district"), 1);
    EXPECT_EQ(result.dropped.get("district_unknown"), 1);
    EXPECT_EQ(result.dropped.get("province"), 1);
    EXPECT_EQ(result.dropped.get("province_unknown"), 1);
    EXPECT_EQ(result.notes.get("foreign_no_location_filter"), 1);
}

TEST(Funnel, DuplicatesKeepTheBestOfEachGroup) {
    // With both switches on, records joined by a shared place id or phone form one group, and the
    // group keeps a single member.
    ce::ExportOptions options;
    options.dedup_business = true;
    options.dedup_phone = true;
    // Same place id, only the second has an address: the second stays.
    {
        const ce::Rows rows = {row({.place_id = "ChIJaaaaaaaaaaaa", .id = 1}),
                               row({.email = "ali@a.com", .place_id = "ChIJaaaaaaaaaaaa", .id = 2})};
        const ce::ExportResult result = ce::build_export(rows, options);
        ASSERT_EQ(result.kept(), 1);
        EXPECT_EQ(result.rows[0]->id, 2);
        // The losing record counts once under dup_business.
        EXPECT_EQ(result.dropped.get("dup_business"), 1);
    }
    // A (phone X), B (phone X, place P), C (place P): one group; B best.
    {
        const ce::Rows rows = {row({.title = "A", .phone = "0532 123 45 67", .id = 1}),
                               row({.title = "B", .phone = "0532 123 45 67", .email = "b@b.com",
                                    .place_id = "ChIJpppppppppppp", .id = 2}),
                               row({.title = "C", .place_id = "ChIJpppppppppppp", .id = 3})};
        const ce::Infos infos = {tr_info(), tr_info(), tr_info()};
        const ce::ExportResult result = ce::build_export(rows, options, &infos);
        ASSERT_EQ(result.kept(), 1);
        EXPECT_EQ(result.rows[0]->id, 2);
        // A is tied to B by phone and C by place id, so each loss is counted under the key that
        // joined it.
        EXPECT_EQ(result.dropped.get("dup_phone"), 1);
        EXPECT_EQ(result.dropped.get("dup_business"), 1);
        expect_balanced(result);
    }
    // Equal scores: the earliest stays; name and address fold to one key.
    {
        // Case, the dotted capital I, ö against o and the full stop after Cd all fold away, so
        // both rows reach one business key without a place id.
        const ce::Rows rows = {row({.title = "Kuaför Ali", .address = "Moda Cd. 1", .id = 1}),
                               row({.title = "KUAFOR ALİ", .address = "moda cd 1", .id = 2})};
        const ce::ExportResult result = ce::build_export(rows, options);
        ASSERT_EQ(result.kept(), 1);
        // With equal scores, the first row (id 1) stays.
        EXPECT_EQ(result.rows[0]->id, 1);
    }
}

// The first record falls to category and the second to stale. last_reason must be stale, and
// ordered_dropped must list category before stale.
TEST(Funnel, LastReasonIsTheLastInReasonOrder) {
    ce::ExportOptions options;
    options.categories = {"Kafe"};
    options.max_age_months = 1;
    const DateTime now = at(2026, 7, 1);
    const ce::Rows rows = {row({.category = "Berber", .latest = now}),
                           row({.category = "Kafe", .latest = at(2020, 1, 1)})};
    const ce::ExportResult result = ce::build_export(rows, options, nullptr, now);
    EXPECT_EQ(result.last_reason, "stale");
    EXPECT_EQ(result.ordered_dropped(), (std::vector<std::pair<std::string, std::int64_t>>{{"category", 1}, {"stale", 1}}));
}

// all_records keeps both rows despite skip_fixed, yet phone_format still applies: with no infos
// given, the fixed number is expected as +902125551212, and the phoneless row comes back as the
// same pointer.
TEST(Funnel, AllRecordsModeOnlyFormatsPhones) {
    ce::ExportOptions options;
    options.all_records = true;
    options.skip_fixed = true;
    options.phone_format = "e164";
    const ce::Rows rows = {row({.phone = "0212 555 12 12"}), row({})};
    const ce::ExportResult result = ce::build_export(rows, options);
    ASSERT_EQ(result.kept(), 2);
    EXPECT_EQ(result.rows[0]->text(Text::phone), "+902125551212");
    EXPECT_EQ(result.rows[1], rows[1]);
}

// The last argument is a cancel check. One that returns true must make the call throw
// ExportCancelled even on a one-row input.
TEST(Funnel, CancelStopsAtATick) {
    const ce::Rows rows = {row({})};
    EXPECT_THROW(ce::build_export(rows, {}, nullptr, std::nullopt, {}, [] { return true; }),
                 qv::export_manager::ExportCancelled);
}

// Both records lose a fixed piece, but only the second passes min_rating 4.0, so phone_partial
// counts 1 and the dropped record's note is not kept.
TEST(Funnel, NotesCountOnlyRecordsThatStay) {
    ce::ExportOptions options;
    options.skip_fixed = true;
    options.min_rating = 4.0;
    const ce::Rows rows = {row({.phone = "0212 555 12 12, 0532 123 45 67", .rating = 3.0}),
                           row({.phone = "0212 555 12 12, 0532 123 45 68", .rating = 4.5})};
    const ce::Infos infos = {tr_info(), tr_info()};
    const ce::ExportResult result = ce::build_export(rows, options, &infos);
    EXPECT_EQ(result.kept(), 1);
    EXPECT_EQ(result.notes.get("phone_partial"), 1);
}

TEST(Funnel, PhoneCacheKeepsEachPieceAndRegionApart) {
    // More distinct pieces than the cache's first table holds, the same text under two regions, and a
    // repeat at the end that must come from the cache unchanged.
    ce::Rows rows;
    ce::Infos infos;
    // Builds 1500 distinct mobile numbers, from 0532 1000000 to 0532 1001499.
    const auto mobile = [](int i) { return "0532 " + std::to_string(1'000'000 + i); };
    for (int i = 0; i < 1500; ++i) {
        rows.push_back(row({.phone = mobile(i)}));
        infos.push_back(tr_info());
    }
    rows.push_back(row({.phone = "030 12345678"}));
    // The same fixed text appears under DE, where it must become +493012345678, and then under TR,
    // where it must stay as written.
    infos.emplace_back("DE", "", "", "", false, "field");
    rows.push_back(row({.phone = "030 12345678"}));
    infos.push_back(tr_info());
    rows.push_back(row({.phone = mobile(0)}));
    infos.push_back(tr_info());
    // apply_phone_format takes each row's region from the info at the same index and returns one
    // row per input.
    const ce::Rows out = ce::apply_phone_format(rows, "e164", &infos);
    ASSERT_EQ(out.size(), rows.size());
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(out[i]->text(Text::phone), "+90532" + std::to_string(1'000'000 + i)) << i;
    EXPECT_EQ(out[1500]->text(Text::phone), "+493012345678");
    EXPECT_EQ(out[1501]->text(Text::phone), "030 12345678");  // not a Turkish number: left as written
    // The first number, repeated after 1501 others, must still format as +905321000000.
    EXPECT_EQ(out[1502]->text(Text::phone), "+905321000000");
}
