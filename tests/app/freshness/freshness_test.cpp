/*
 * Checks the freshness helpers in Istanbul local time. parse_review_date and parse_ref turn JSON
 * values into local DateTimes, and review_date_info picks one review's date and says whether it is
 * exact. latest_review_date takes the newest date over several review lists, and the level, label,
 * badge and relative-text functions classify an age against a reference. Each test runs under the
 * fixture, which sets TZ and later restores it, and compares values through show so failures print
 * both dates as text.
 */
#include "app/freshness/freshness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/text.h"

namespace qv::freshness {
namespace {

namespace chr = std::chrono;

// Local dates here are Istanbul's (UTC+3 all year).
class Freshness : public ::testing::Test {
protected:
    // Saves any existing TZ before overriding it; tzset makes the C library reread the variable,
    // otherwise local conversions keep the old zone.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        had_tz_ = old != nullptr;
        if (had_tz_) old_tz_ = old;
        ::setenv("TZ", "Europe/Istanbul", 1);
        ::tzset();
    }
    // Restores the saved TZ, or removes it when there was none, so later tests in the process see
    // their starting zone.
    void TearDown() override {
        if (had_tz_) ::setenv("TZ", old_tz_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

// The optional from make_local is dereferenced unchecked, so callers must pass a real calendar
// date; at(2026, 3, 1) is local midnight.
DateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, unsigned us = 0) {
    return *make_local(y, mo, d, h, mi, s, us);
}

const DateTime kRef = at(2026, 3, 20, 10, 0);

// Empty gives none; the microsecond remainder is appended only when nonzero, so whole-second
// values such as kRef print without a fraction.
std::string show(const std::optional<DateTime>& value) {
    if (!value) return "none";
    const auto micros = (*value - chr::floor<chr::seconds>(*value)).count();
    return format_ymd_hms(*value) + (micros ? qv::test::numbered(".", micros) : "");
}

TEST_F(Freshness, ReviewDateValues) {
    struct Case {
        Json value;
        std::optional<DateTime> want;
    };
    // Zoned forms convert to local time: 15:18:25Z becomes 18:18:25 at UTC+3. Sixteen-, thirteen-
    // and ten-digit integers land on the same second, read as micro-, milli- and whole seconds.
    // Relative phrases subtract fixed spans from kRef, 30 days a month, 7 a week and 365 a year,
    // so "2 ay önce" is 60 days back; hour units and "az önce" give kRef itself.
    const Case cases[] = {
        {"2025-11-21", at(2025, 11, 21)},
        {"2026-7-3", at(2026, 7, 3)},
        {"2026/07/03 garbage", at(2026, 7, 3)},
        {"2026-03-20T15:18:25.306373Z", at(2026, 3, 20, 18, 18, 25, 306373)},
        {"2026-03-20T15:18:25+00:00", at(2026, 3, 20, 18, 18, 25)},
        {"2026-03-20 15:18", at(2026, 3, 20, 15, 18)},
        {"2026-03-20 at 15:18", at(2026, 3, 20)},  // not ISO: the day
        {1774019905306373LL, at(2026, 3, 20, 18, 18, 25, 306373)},
        {"1774019905306373", at(2026, 3, 20, 18, 18, 25, 306373)},
        {1774019905306LL, at(2026, 3, 20, 18, 18, 25, 306000)},
        {1774019905, at(2026, 3, 20, 18, 18, 25)},
        {"1774019905", at(2026, 3, 20, 18, 18, 25)},
        {1774019905.5, at(2026, 3, 20, 18, 18, 25, 500000)},
        {"20.03.2026", at(2026, 3, 20)},
        {"3/7/2026", at(2026, 7, 3)},
        {"20.03.20261", std::nullopt},  // the year must end at a word boundary
        {"2026-13-40", std::nullopt},
        {"31.02.2026", std::nullopt},
        {"2 ay önce", kRef - chr::days(60)},
        {"bir yıl önce", kRef - chr::days(365)},
        {"a month ago", kRef - chr::days(30)},
        {"an hour ago", kRef},
        {"3 saat önce", kRef},
        {"az önce", kRef},
        {"dün", kRef - chr::days(1)},
        {"Yesterday", kRef - chr::days(1)},
        {"Bugün", kRef},
        {"Geçen hafta", kRef - chr::days(7)},
        {"GEÇEN AY", kRef - chr::days(30)},
        {"last year", kRef - chr::days(365)},
        {"5 ay önce düzenlendi", kRef - chr::days(150)},
        {"Edited 3 weeks ago", kRef - chr::days(21)},
        {"2 years ago", kRef - chr::days(730)},
        {"iki gün önce", kRef - chr::days(2)},
        {"10 aylık önce", std::nullopt},  // the unit ends at a word boundary
        {"999999999999 yıl önce", std::nullopt},
        {"bilinmiyor", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {0, std::nullopt},
        {-5, std::nullopt},
        {true, std::nullopt},
        {Json(), std::nullopt},
        {Json::array({"2 gün önce"}), std::nullopt},
        {1e300, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(parse_review_date(c.value, kRef)), show(c.want)) << c.value.dump();
}

TEST_F(Freshness, ReferenceTimes) {
    struct Case {
        Json value;
        std::optional<DateTime> want;
    };
    // Unlike parse_review_date, a zone is not converted: 07:00:00Z stays 07:00 local. Spaces are
    // trimmed and fractions dropped, so the padded .123456 input equals kRef, while a T07:00Z tail
    // keeps only the day.
    const Case cases[] = {
        {"2026-03-20 10:00:00", kRef},
        {" 2026-03-20 10:00:00.123456 ", kRef},
        {"2026-03-20T10:00:00", kRef},
        {"2026-03-20 10:00", kRef},
        {"2026-03-20", at(2026, 3, 20)},
        {"2026-3-20 9:05:00", at(2026, 3, 20, 9, 5)},
        // Tails after a known form are ignored, a zone included.
        {"2026-03-20T07:00:00Z", at(2026, 3, 20, 7)},
        {"2026-03-20T07:00Z", at(2026, 3, 20)},
        {"2026-02-30", std::nullopt},
        {"dün", std::nullopt},
        {"", std::nullopt},
        {Json(), std::nullopt},
        {5, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(show(parse_ref(c.value)), show(c.want)) << c.value.dump();
}

TEST_F(Freshness, OneReviewsDateAndWhetherItIsExact) {
    struct Case {
        Json review;
        std::optional<DateTime> date;
        bool exact;
    };
    // An empty or unparseable exact field falls through to the next, as the zeros do before
    // posted_at_unix_micros; an exact hit beats When. When gives exact false, and once a nonempty
    // When fails no later field is read, so the 2026-01-01 date is ignored; date is reached only
    // after an empty When and a null when.
    const Case cases[] = {
        {{{"published_at", ""}, {"When", "2 ay önce"}}, kRef - chr::days(60), false},
        {{{"When", "bilinmez"}, {"date", "2026-01-01"}}, std::nullopt, false},
        {{{"published_at", "0"}, {"publishedAt", 0}, {"posted_at_unix_micros", 1774019905306373LL}},
         at(2026, 3, 20, 18, 18, 25, 306373), true},
        {{{"published_at", "kaputt"}, {"When", "dün"}}, kRef - chr::days(1), false},
        {{{"publishedAt", "2026-01-02T00:00:00Z"}, {"When", "dün"}}, at(2026, 1, 2, 3), true},
        {{{"When", ""}, {"when", Json()}, {"date", "2026-01-05"}}, at(2026, 1, 5), false},
        {{{"text", "no date"}}, std::nullopt, false},
        {"2026-01-05", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto [date, exact] = review_date_info(c.review, kRef);
        EXPECT_EQ(show(date), show(c.date)) << c.review.dump();
        EXPECT_EQ(exact, c.exact) << c.review.dump();
    }
}

TEST_F(Freshness, LatestDateOverAllListsIsCappedTwoDaysAfterTheReference) {
    struct Case {
        Json raw;
        std::optional<DateTime> want;
    };
    const auto raw = [](const char* key, const char* when) { return Json{{key, Json::array({{{"When", when}}})}}; };
    // Non-object entries and a non-list value are skipped; the newest date across all lists,
    // 2026-03-01, wins.
    Json all = {{"user_reviews", Json::array({{{"When", "2026-01-01"}}, "not a map"})},
                {"user_reviews_extended", Json::array({{{"When", "2026-02-01"}}})},
                {"reviews", "not a list"},
                {"extra_reviews", Json::array({{{"When", "2026-03-01"}}, {{"When", "2025-12-01"}}})}};
    // The cap is kRef plus two days: 2026-03-22 10:00:00 sits on it and is kept, while one second
    // later, or 2026-03-25, becomes kRef itself rather than the cap. A serialized string parses
    // like an object, even with a stray invalid byte.
    const Case cases[] = {
        {all, at(2026, 3, 1)},
        {pyjson::dumps(all), at(2026, 3, 1)},
        {raw("reviews", "2026-03-25"), kRef},
        {raw("reviews", "2026-03-21"), at(2026, 3, 21)},
        {raw("reviews", "2026-03-22 10:00:00"), at(2026, 3, 22, 10)},
        {raw("reviews", "2026-03-22 10:00:01"), kRef},
        {std::string("{\"reviews\": [{\"When\": \"2026-01-01\", \"x\": \"\xff\"}]}"), at(2026, 1, 1)},
        {"[1, 2]", std::nullopt},
        {"{not json", std::nullopt},
        {"", std::nullopt},
        {Json{{"reviews", Json::array()}}, std::nullopt},
        {42, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(show(latest_review_date(c.raw, kRef)), show(c.want)) << c.raw.dump();
    // Without a reference the cap is now.
    const DateTime now = now_local();
    const auto far = latest_review_date(raw("reviews", "2999-01-01"));
    ASSERT_TRUE(far.has_value());
    EXPECT_LE(*far - now, chr::seconds(5));
}

TEST_F(Freshness, AgeClassesLabelsAndRelativeTexts) {
    struct Case {
        chr::microseconds age;
        Level level;
        const char* label;
        const char* relative;
    };
    using chr::days;
    using chr::hours;
    // Levels: fresh through 31 days, recent from just past 31 through 92, stale from 93 through
    // 365, old from 366. Labels count days below a week, weeks below 30 days, then months; label
    // and relative text part at 364 days, 12 ay against 11 ay önce, and negative ages read as
    // today.
    const Case cases[] = {
        {days(0), Level::fresh, "Bugün", "Bugün"},
        {-days(3), Level::fresh, "Bugün", "Bugün"},  // a date ahead counts as today
        {days(1), Level::fresh, "1 gün", "1 gün önce"},
        {days(6) + hours(23), Level::fresh, "6 gün", "6 gün önce"},
        {days(7), Level::fresh, "1 hafta", "1 hafta önce"},
        {days(29), Level::fresh, "4 hafta", "4 hafta önce"},
        {days(30), Level::fresh, "1 ay", "1 ay önce"},
        {days(31), Level::fresh, "1 ay", "1 ay önce"},
        {days(31) + hours(1), Level::recent, "1 ay", "1 ay önce"},
        {days(76), Level::recent, "2 ay", "2 ay önce"},
        {days(92), Level::recent, "3 ay", "3 ay önce"},
        {days(93), Level::stale, "3 ay", "3 ay önce"},
        {days(228), Level::stale, "8 ay", "8 ay önce"},
        {days(364), Level::stale, "12 ay", "11 ay önce"},
        {days(365), Level::stale, "12 ay", "1 yıl önce"},
        {days(366), Level::old, "1 yıl+", "1 yıl önce"},
        {days(400), Level::old, "1 yıl+", "1 yıl önce"},
        {days(800), Level::old, "1 yıl+", "2 yıl önce"},
    };
    for (const Case& c : cases) {
        const DateTime date = kRef - c.age;
        SCOPED_TRACE(show(date));
        EXPECT_EQ(freshness_level(date, kRef), c.level);
        EXPECT_EQ(freshness_text(date, kRef), c.label);
        EXPECT_EQ(freshness_badge(date, kRef), std::make_pair(std::string(level_emoji(c.level)), std::string(c.label)));
        EXPECT_EQ(relative_text(date, kRef), c.relative);
    }
    // Without a date the level is unknown, the badge has no emoji and an em dash label, and the
    // relative text is empty.
    EXPECT_EQ(freshness_level(std::nullopt, kRef), Level::unknown);
    EXPECT_EQ(freshness_badge(std::nullopt), std::make_pair(std::string(), std::string("\u2014")));
    EXPECT_EQ(freshness_text(std::nullopt), "\u2014");
    EXPECT_EQ(relative_text(std::nullopt), "");
    EXPECT_EQ(level_color(Level::stale), "#F97316");
    EXPECT_EQ(level_emoji(Level::fresh), "\U0001F7E2");
}

}  // namespace
}  // namespace qv::freshness
