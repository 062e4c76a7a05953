// Campaign pacing: settings map, speeds, ceiling, validation, window, duration estimate and texts.
#include "app/whatsapp_api/pacing/pacing.h"

#include <gtest/gtest.h>

#include "app/common/i18n.h"
#include "istanbul_time.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_api::pacing {
namespace {

using namespace std::chrono;

// This builds a zoneless wall-clock time on local_days, compared as is with the results of
// estimate and start_dt.
LocalTime at(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return local_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} + hours{h} +
           minutes{mi} + seconds{s};
}

// The optional returned by fmt_local is dereferenced, so every time passed here must be one it can
// format.
std::string stamp(LocalTime t) { return *engine::fmt_local(t); }

// This is a shallow merge: each key in changes replaces the one in cs.
Json with(Json cs, const Json& changes) {
    for (const auto& [k, v] : changes.items()) cs[k] = v;
    return cs;
}

// Null input gives the full defaults of 15 keys. Unknown choices are mended: speed to "normal",
// mode to "gap" and unit to "sn". Keys outside the known set, such as "_ceiling", are dropped, and
// an empty window_end is mended to "20:00".
TEST(PacingSettings, NormalizeKeepsKnownKeysAndMendsChoices) {
    EXPECT_EQ(normalize(Json()), defaults());
    EXPECT_EQ(defaults().size(), 15u);
    const Json cs = normalize({{"speed", "turbo"}, {"manual_mode", "x"}, {"manual_unit", "saat"}, {"_ceiling", 60},
                               {"window_end", ""}, {"manual_min", "abc"}, {"daily_cap", 300}});
    EXPECT_EQ(cs["speed"], "normal");
    EXPECT_EQ(cs["manual_mode"], "gap");
    EXPECT_EQ(cs["manual_unit"], "sn");
    EXPECT_FALSE(cs.contains("_ceiling"));
    EXPECT_EQ(cs["window_start"], "09:00");
    EXPECT_EQ(cs["window_end"], "20:00");
    EXPECT_EQ(cs["manual_min"], "abc");  // not checked here; validate rejects it
    EXPECT_EQ(cs["daily_cap"], 300);
}

TEST(PacingSettings, MigrateLegacy) {
    // Without a legacy window, a rate of 60 and a cap of 0 still give exactly the defaults.
    EXPECT_EQ(migrate_legacy(60, Json(), 0), defaults());
    // A disabled legacy window is ignored entirely, including its start time, and a negative cap
    // is ignored too.
    EXPECT_EQ(migrate_legacy(std::nullopt, {{"enabled", false}, {"start", "07:00"}}, -3), defaults());
    // An enabled window turns the old rate into manual rate mode. All seven days give
    // send_weekends true, and the old edges and cap carry over.
    const Json cs = migrate_legacy(
        30, {{"enabled", true}, {"days", {0, 1, 2, 3, 4, 5, 6}}, {"start", "08:00"}, {"end", "20:00"}}, 500);
    EXPECT_EQ(cs, with(defaults(), {{"speed", "manuel"}, {"manual_mode", "rate"}, {"manual_rate", 30},
                                    {"window_start", "08:00"}, {"window_end", "20:00"}, {"send_weekends", true},
                                    {"daily_cap", 500}}));
    // Saturday alone is no weekend; missing edges fall back to the old defaults.
    const Json saturday = migrate_legacy(std::nullopt, {{"enabled", true}, {"days", {0, 5}}}, 0);
    // In days {0, 5}, 5 is Saturday. Saturday without Sunday leaves weekends off.
    EXPECT_EQ(saturday["send_weekends"], false);
    EXPECT_EQ(saturday["window_start"], "09:00");
    EXPECT_EQ(saturday["window_end"], "18:00");
}

TEST(PacingCeiling, FromNumberThroughput) {
    struct Case {
        Json numbers;
        std::vector<std::string> pnids;
        int want;
        const char* what;
    };
    // The ceiling is messages per second times 60, and the smallest value over the chosen ids
    // wins. An empty id list takes every number. Without a usable figure the ceiling is 100. That
    // covers no numbers, no match, an object with only "level", and a zero. An mps of "0.5" given
    // as text yields 30, and numeric id 7 matches "7".
    const Case cases[] = {
        {Json::array(), {}, 100, "no numbers"},
        {Json::array({{{"phone_number_id", "1"}, {"throughput", 1}}}), {"2"}, 100, "none matching"},
        {Json::array({{{"phone_number_id", "1"}, {"connection_type", "Coexistence"}}}), {}, 100, "coexistence 480"},
        {Json::array({{{"phone_number_id", "1"}, {"throughput", {{"level", "HIGH"}}}}}), {}, 100, "HIGH is unknown"},
        {Json::array({{{"phone_number_id", "1"}, {"throughput", 1}}}), {}, 60, "1 per second"},
        {Json::array({{{"phone_number_id", 7}, {"throughput", {{"mps", "0.5"}}}},
                      {{"phone_number_id", "8"}, {"throughput", 1}}}),
         {"7", "8"}, 30, "the smallest, ids compared as text"},
        {Json::array({{{"phone_number_id", "1"}, {"throughput", 1}}, {{"phone_number_id", "2"}, {"throughput", 0.2}}}),
         {"1"}, 60, "only the chosen number"},
        {Json::array({{{"phone_number_id", "1"}, {"throughput", 0}}}), {}, 100, "zero counts as unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(number_ceiling(c.numbers, c.pnids), c.want) << c.what;
}

TEST(PacingPlan, ResolveSpeeds) {
    using M = Plan::Mode;
    struct Case {
        Json cs;
        int ceiling;
        Plan want;
        const char* what;
    };
    const Json manual_gap = {{"speed", "manuel"}, {"manual_mode", "gap"}};
    const Json manual_rate = {{"speed", "manuel"}, {"manual_mode", "rate"}};
    // Plan fields are mode, shortest gap, longest gap and rate. Presets keep their fixed gaps even
    // at a ceiling of 1. Rate presets take the ceiling. A manual rate is clamped into the range 1
    // to ceiling. "dk" multiplies by 60, turning 2–5 into 120–300. The shortest gap is raised to
    // 60/ceiling, which is 0.6 s at 100. A longest gap below the shortest is lifted to it.
    const Case cases[] = {
        {{{"speed", "cok_yavas"}}, 100, {M::gap, 60, 120, 1}, "slowest preset"},
        {{{"speed", "normal"}}, 1, {M::gap, 5, 10, 1}, "presets ignore the ceiling"},
        {{{"speed", "hizli"}}, 100, {M::rate, 0, 0, 100}, "hizli at 100"},
        {{{"speed", "en_hizli"}}, 100, {M::rate, 0, 0, 100}, "en_hizli at 100"},
        {{{"speed", "hizli"}}, 60, {M::rate, 0, 0, 60}, "hizli at 60"},
        {with(manual_rate, {{"manual_rate", 0}}), 100, {M::rate, 0, 0, 1}, "rate 0 gives 1"},
        {with(manual_rate, {{"manual_rate", 150}}), 100, {M::rate, 0, 0, 100}, "rate cut to the ceiling"},
        {with(manual_gap, {{"manual_min", 2}, {"manual_max", 5}, {"manual_unit", "dk"}}), 100, {M::gap, 120, 300, 1},
         "minutes"},
        {with(manual_gap, {{"manual_min", 0.2}}), 100, {M::gap, 0.6, 0.6, 1}, "raised to 60 / ceiling"},
        {with(manual_gap, {{"manual_min", 8}, {"manual_max", 3}}), 100, {M::gap, 8, 8, 1}, "longest raised"},
        {with(manual_gap, {{"manual_min", ""}}), 100, {M::gap, 1, 1, 1}, "empty shortest gives 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(c.cs, c.ceiling), c.want) << c.what;
}

TEST(PacingPlan, ValidateMessages) {
    const Json manual_gap = {{"speed", "manuel"}, {"manual_mode", "gap"}};
    const Json manual_rate = {{"speed", "manuel"}, {"manual_mode", "rate"}};
    struct Case {
        Json cs;
        std::optional<std::string> want;
    };
    // Non-manual speeds skip the manual fields, so "x" passes under en_hizli. Numbers given as
    // text are accepted. Unlike resolve, validate rejects a gap of 0.2 s or of 70 minutes instead
    // of adjusting it, and names the 100 ceiling when the rate exceeds it.
    const Case cases[] = {
        {{{"speed", "en_hizli"}, {"manual_min", "x"}}, std::nullopt},
        {with(manual_rate, {{"manual_rate", "abc"}}), "Dakikada kaç mesaj gönderileceğini girin (en az 1)."},
        {with(manual_rate, {{"manual_rate", 150}}),
         "Bu numara için en yüksek hız dakikada 100 mesaj. Daha küçük bir değer girin."},
        {with(manual_rate, {{"manual_rate", "100"}}), std::nullopt},
        {with(manual_gap, {{"manual_min", 70}, {"manual_unit", "dk"}}),
         "Mesajlar arası bekleme 1 saniye ile 60 dakika arasında olmalı."},
        {with(manual_gap, {{"manual_min", 0.2}}), "Mesajlar arası bekleme 1 saniye ile 60 dakika arasında olmalı."},
        {with(manual_gap, {{"manual_min", 10}, {"manual_max", "on"}}), "Geçersiz manuel hız biçimi."},
        {with(manual_gap, {{"manual_min", 10}, {"manual_max", 5}}), "En çok bekleme, en az beklemeden küçük olamaz."},
        {with(manual_gap, {{"manual_min", 30}, {"manual_max", 61}, {"manual_unit", "dk"}}),
         "En çok bekleme 60 dakikayı geçemez."},
        {with(manual_gap, {{"manual_min", "10"}, {"manual_max", "20"}}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(validate(c.cs, 100), c.want) << c.cs.dump();
}

TEST(PacingPlan, WaitsAndRates) {
    const Plan normal = resolve({{"speed", "normal"}}, 100);
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200; ++i) {
        // With jitter, every draw of the normal preset stays within its 5–10 s range. The fixed
        // seed makes the run repeatable.
        const double g = next_gap(normal, true, &rng);
        EXPECT_GE(g, 5);
        EXPECT_LE(g, 10);
    }
    // Without jitter the gap is the midpoint, (5+10)/2. A rate of 30 gives 60/30 = 2 s, and a rate
    // of 0 is treated as one per minute.
    EXPECT_DOUBLE_EQ(next_gap(normal, false, &rng), 7.5);
    EXPECT_DOUBLE_EQ(next_gap({Plan::Mode::gap, 5, 5, 1}, true, &rng), 5);
    EXPECT_DOUBLE_EQ(next_gap({Plan::Mode::rate, 0, 0, 30}, true, &rng), 2);
    EXPECT_DOUBLE_EQ(avg_gap({Plan::Mode::rate, 0, 0, 0}), 60);
    // per_minute adds a 0.3 s send cost to gap modes: 60/(7.5+0.3) ≈ 7.69. slow gives 60/30.3 ≈
    // 1.98, and very slow gives 60/90.3 ≈ 0.66.
    EXPECT_NEAR(per_minute(normal), 7.69, 0.005);
    EXPECT_NEAR(per_minute(resolve({{"speed", "yavas"}}, 100)), 1.98, 0.005);
    EXPECT_NEAR(per_minute(resolve({{"speed", "cok_yavas"}}, 100)), 0.66, 0.005);
}

TEST(PacingWindow, ScheduleStartAndLength) {
    // send_weekends adds days 5 and 6. Without settings, the schedule is Monday to Friday,
    // 09:00–18:00.
    EXPECT_EQ(window_schedule({{"send_weekends", true}})["days"], Json::array({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(window_schedule(Json()),
              (Json{{"enabled", true}, {"days", {0, 1, 2, 3, 4}}, {"start", "09:00"}, {"end", "18:00"}}));
    struct Length {
        const char* start;
        const char* end;
        std::int64_t want;
    };
    // A window that wraps past midnight counts through it: 22:00–06:00 is 8 h. Equal edges mean a
    // whole day. An unreadable start falls back to 09:00, so "abc" to 10:00 is 3600 s.
    for (const Length& c : {Length{"22:00", "06:00", 28800}, Length{"09:00", "09:00", 86400},
                            Length{"09:00", "18:30", 34200}, Length{"abc", "10:00", 3600}})
        EXPECT_EQ(window_seconds({{"window_start", c.start}, {"window_end", c.end}}), c.want) << c.start;
    struct Start {
        const char* text;
        std::optional<LocalTime> want;
    };
    // start_dt trims spaces, drops fractions of a second and accepts a "T" separator. An
    // impossible date such as 02-30, a word, or an empty text gives no start.
    for (const Start& c : {Start{"", std::nullopt}, Start{"  2025-03-04 08:30  ", at(2025, 3, 4, 8, 30)},
                           Start{"2025-03-04 08:30:15.123", at(2025, 3, 4, 8, 30, 15)},
                           Start{"2025-03-04T08:30", at(2025, 3, 4, 8, 30)}, Start{"2025-02-30 08:30", std::nullopt},
                           Start{"yarın", std::nullopt}})
        EXPECT_EQ(start_dt({{"start_at", c.text}}), c.want) << c.text;
}

class PacingEstimate : public ::testing::Test {
    // This holds TZ at Europe/Istanbul for each test and restores the previous value afterwards,
    // so local stamps do not depend on the machine's zone.
    test::ScopedIstanbulTime tz_;
};

// 2025-03-03 is a Monday.
TEST_F(PacingEstimate, WorkedExamples) {
    const Json cs = defaults();
    // 100 × 7.8 s = 780 s, so the run ends at 10:13. The 9 h window holds 32400/7.8 = 4153.8,
    // floored to 4153 messages a day.
    const Estimate small = estimate(100, cs, 100, std::nullopt, at(2025, 3, 3, 10));
    EXPECT_EQ(small.days, 1);
    EXPECT_NEAR(small.active_sec, 780, 1e-6);
    EXPECT_EQ(stamp(small.finish), "2025-03-03 10:13:00");
    EXPECT_FALSE(small.reason);
    EXPECT_EQ(small.per_day, 4153);
    EXPECT_NEAR(small.per_min, 7.692, 0.001);

    // Monday runs 10:00–18:00 and sends 28800/7.8 → 3692, and Tuesday sends 4153. The remaining
    // 2155 × 7.8 s = 16809 s = 4h40m9s, ending Wednesday at 13:40:09.
    const Estimate big = estimate(10000, cs, 100, std::nullopt, at(2025, 3, 3, 10));
    EXPECT_EQ(big.days, 3);
    EXPECT_EQ(stamp(big.finish), "2025-03-05 13:40:09");
    EXPECT_EQ(big.reason, "speed");
    EXPECT_NEAR(big.active_sec, 10000 * 7.8, 1e-6);

    // Friday's last hour sends 3600/7.8 → 461. The weekend is skipped, and the other 539 × 7.8 s ≈
    // 4204 s end Monday at 10:10:04.
    const Estimate weekend = estimate(1000, cs, 100, std::nullopt, at(2025, 3, 7, 17));
    EXPECT_EQ(weekend.days, 2);
    EXPECT_EQ(stamp(weekend.finish), "2025-03-10 10:10:04");
}

TEST_F(PacingEstimate, Edges) {
    // With zero recipients the estimate counts one day and finishes at the given now.
    const Estimate none = estimate(0, defaults(), 100, std::nullopt, at(2025, 3, 3, 10));
    EXPECT_EQ(none.days, 1);
    EXPECT_EQ(none.active_sec, 0);
    EXPECT_EQ(none.finish, at(2025, 3, 3, 10));
    EXPECT_FALSE(none.reason);

    // A start in the future moves everything; before the window, the day starts when the window opens.
    const Estimate later = estimate(100, with(defaults(), {{"start_at", "2025-03-04 08:00"}}), 100, std::nullopt,
                                    at(2025, 3, 3, 10));
    EXPECT_EQ(stamp(later.finish), "2025-03-04 09:13:00");
    // A "now" with a fraction of a second before the window still sends that same day.
    const Estimate early =
        estimate(100, defaults(), 100, std::nullopt, at(2025, 3, 3, 8) + std::chrono::milliseconds{300});
    EXPECT_EQ(early.days, 1);
    EXPECT_EQ(stamp(early.finish), "2025-03-03 09:13:00");

    // Caps: the settings' own cap names itself, any other is the tier's.
    const Json capped = with(defaults(), {{"daily_cap", 500}});
    // 1200 recipients at 500 a day need three days, 500 + 500 + 200.
    const Estimate own = estimate(1200, capped, 100, 500, at(2025, 3, 3, 10));
    EXPECT_EQ(own.reason, "daily_cap");
    EXPECT_EQ(own.days, 3);
    EXPECT_EQ(own.per_day, 500);
    // A cap of 250 that differs from the settings' own 500 is reported as the tier.
    EXPECT_EQ(estimate(1200, capped, 100, 250, at(2025, 3, 3, 10)).reason, "tier");
    // A cap that this day's window never reaches is no reason.
    EXPECT_EQ(estimate(4000, defaults(), 100, 4000, at(2025, 3, 3, 10)).reason, "speed");

    // Rate mode uses no send overhead; over-midnight windows count from midnight on the following days.
    const Estimate fast = estimate(6000, {{"speed", "en_hizli"}, {"window_start", "22:00"}, {"window_end", "02:00"},
                                          {"send_weekends", true}},
                                   100, std::nullopt, at(2025, 3, 3, 22));
    EXPECT_NEAR(fast.active_sec, 6000 * 0.6, 1e-6);
    EXPECT_EQ(fast.per_day, 24000);
    EXPECT_EQ(stamp(fast.finish), "2025-03-03 23:00:00");

    // The simulation stops after 400 days.
    const Estimate endless = estimate(1'000'000, {{"speed", "cok_yavas"}}, 100, std::nullopt, at(2025, 3, 3, 10));
    EXPECT_EQ(endless.days, 400);
}

class PacingTexts : public ::testing::Test {
protected:
    // Turkish is reloaded after each test, so later tests that expect Turkish text, such as
    // ValidateMessages, are not left in English.
    void TearDown() override { i18n::load("tr", locales()); }
    static std::filesystem::path locales() { return std::filesystem::path(QV_TEST_SOURCE_DIR) / ".." / "locales"; }
    void use(const char* code) { i18n::load(code, locales()); }
};

TEST_F(PacingTexts, Numbers) {
    struct Case {
        double x;
        const char* tr;
        const char* en;
    };
    // The flag picks Turkish separators: a comma for decimals and a dot for thousands, with
    // English the reverse. The cases show which values keep one decimal and which are rounded
    // whole, for example 9.7 and 9.8.
    for (const Case& c : {Case{7.69, "7,7", "7.7"}, Case{1.98, "2", "2"}, Case{0.66, "0,7", "0.7"},
                          Case{1234.4, "1.234", "1,234"}, Case{12.5, "12", "12"}, Case{9.8, "10", "10"},
                          Case{9.7, "9,7", "9.7"}, Case{2.75, "3", "3"}, Case{0, "0", "0"}}) {
        EXPECT_EQ(detail::fmt_num(c.x, true), c.tr) << c.x;
        EXPECT_EQ(detail::fmt_num(c.x, false), c.en) << c.x;
    }
    // Without the flag, fmt_num follows the loaded locale, so the same 1234.4 flips between the
    // two forms.
    use("en");
    EXPECT_EQ(fmt_num(1234.4), "1,234");
    use("tr");
    EXPECT_EQ(fmt_num(1234.4), "1.234");
}

TEST_F(PacingTexts, TurkishTexts) {
    use("tr");
    // Under a minute shows seconds, but 59.2 s is shown as 1 minute. Negative and zero durations
    // give 0 seconds, and hours carry their leftover minutes.
    for (const auto& [sec, want] : std::vector<std::pair<double, std::string>>{
             {59.2, "1 dakika"}, {780, "13 dakika"}, {3600, "1 saat"}, {3660, "1 saat 1 dakika"}, {0, "0 saniye"},
             {-5, "0 saniye"}, {59, "59 saniye"}})
        EXPECT_EQ(fmt_duration(sec), want) << sec;

    const Json manual_gap = {{"speed", "manuel"}, {"manual_mode", "gap"}};
    struct Gap {
        Json cs;
        const char* want;
    };
    // Gap ranges use an en dash, and equal ends show one value. The unit stays as given, so 90–150
    // s is not turned into minutes. Fractions keep a point even in Turkish: 0.6 and 7.5.
    for (const Gap& c : {Gap{{{"speed", "normal"}}, "mesaj arası 5–10 sn"},
                         Gap{{{"speed", "cok_yavas"}}, "mesaj arası 60–120 sn"},
                         Gap{with(manual_gap, {{"manual_min", 2}, {"manual_max", 5}, {"manual_unit", "dk"}}),
                             "mesaj arası 2–5 dk"},
                         Gap{with(manual_gap, {{"manual_min", 1}, {"manual_unit", "dk"}}), "mesaj arası 1 dk"},
                         Gap{with(manual_gap, {{"manual_min", 90}, {"manual_max", 150}}), "mesaj arası 90–150 sn"},
                         Gap{with(manual_gap, {{"manual_min", 0.2}}), "mesaj arası 0.6 sn"},
                         Gap{with(manual_gap, {{"manual_min", 5}, {"manual_max", 7.5}}), "mesaj arası 5–7.5 sn"},
                         Gap{{{"speed", "en_hizli"}}, "dakikada 100 mesaj"}})
        EXPECT_EQ(gap_text(resolve(c.cs, 100)), c.want) << c.cs.dump();

    // An unknown speed key is returned as its own label.
    EXPECT_EQ(speed_label("turbo"), "turbo");
    EXPECT_EQ(speed_label("cok_yavas"), "Çok yavaş");
    // The strip joins the label, the gap text, the per-minute rate from fmt_num ("7,7") and the
    // duration from estimate for the given count: 100 × 7.8 s = 13 minutes.
    EXPECT_EQ(strip_text({{"speed", "normal"}}, 100, 100),
              "Normal: mesaj arası 5–10 sn (dakikada ~7,7). 100 kişi için yaklaşık 13 dakika. Kesin hesap onay adımında.");
    EXPECT_EQ(strip_text({{"speed", "hizli"}}, 100, 6000),
              "Hızlı: dakikada 100 mesaj. 6000 kişi için yaklaşık 1 saat. Kesin hesap onay adımında.");
    // With no settings the summary uses the normal preset. Jitter, on by default, decides between
    // random and fixed wait.
    EXPECT_EQ(speed_summary(Json(), 100), "Normal · mesaj arası 5–10 sn · rastgele bekleme");
    EXPECT_EQ(speed_summary({{"jitter", false}}, 100), "Normal · mesaj arası 5–10 sn · sabit bekleme");
    EXPECT_EQ(speed_summary(with(manual_gap, {{"manual_min", 5}, {"manual_max", 5}}), 100),
              "Manuel · mesaj arası 5 sn");
    EXPECT_EQ(hours_summary(Json()), "09:00–18:00 · hafta sonu hariç");
    EXPECT_EQ(hours_summary({{"send_weekends", true}, {"window_start", "22:00"}, {"window_end", "06:00"}}),
              "22:00–06:00 · hafta sonu dahil");
    // By default the repeat guard is on and the overlap guard covers 7 days. overlap_days changes
    // the figure, as the English case shows with 3.
    EXPECT_EQ(protections_summary(Json()), "Tekrar koruması açık · Çakışma koruması 7 gün");
    EXPECT_EQ(protections_summary({{"dup_guard", false}, {"overlap_guard", false}}),
              "Tekrar koruması kapalı · Çakışma koruması kapalı");
}

TEST_F(PacingTexts, EnglishTexts) {
    use("en");
    // In English, a duration of one hour and one minute uses the short forms "h" and "min".
    EXPECT_EQ(fmt_duration(3660), "1 h 1 min");
    EXPECT_EQ(fmt_duration(30), "30 seconds");
    EXPECT_EQ(gap_text(resolve({{"speed", "manuel"}, {"manual_min", 0.2}}, 100)), "0.6 s between messages");
    EXPECT_EQ(strip_text({{"speed", "normal"}}, 100, 100),
              "Normal: 5–10 s between messages (~7.7 per minute). About 13 min for 100 recipients. "
              "The exact figure comes at the confirmation step.");
    EXPECT_EQ(speed_summary({{"speed", "yavas"}}, 100), "Slow · 20–40 s between messages · random wait");
    EXPECT_EQ(hours_summary(Json()), "09:00–18:00 · weekends excluded");
    EXPECT_EQ(protections_summary({{"overlap_days", 3}}), "Repeat guard on · Overlap guard 3 days");
    // The ceiling passed in, here 60, is the figure named in the message.
    EXPECT_EQ(validate({{"speed", "manuel"}, {"manual_mode", "rate"}, {"manual_rate", 80}}, 60),
              "The highest speed for this number is 60 messages per minute. Enter a smaller value.");
}

}  // namespace
}  // namespace qv::whatsapp_api::pacing

namespace qv::whatsapp_api::pacing {
namespace {

// The estimate's fast window must answer exactly as the engine's window functions.
TEST(PacingWindow, FastWindowMatchesTheEngine) {
    // These schedules include wrapping windows, equal edges, unreadable edges, day entries given
    // as 6.0 and "5", and an empty day list, so both implementations meet every odd input.
    const Json schedules[] = {
        window_schedule(Json()),
        window_schedule({{"window_start", "22:00"}, {"window_end", "06:00"}}),
        window_schedule({{"window_start", "08:30"}, {"window_end", "08:30"}, {"send_weekends", true}}),
        window_schedule({{"window_start", "23:59"}, {"window_end", "00:01"}, {"send_weekends", true}}),
        window_schedule({{"window_start", "25:00"}, {"window_end", "x"}}),
        Json{{"enabled", true}, {"days", {2, 6.0, "5"}}, {"start", "13:15"}, {"end", "02:45"}},
        Json{{"enabled", true}, {"days", Json::array()}, {"start", "09:00"}, {"end", "18:00"}},
    };
    std::mt19937_64 rng(7);
    // Offsets range up to 21 days in milliseconds, which gives three weeks of instants from 1
    // March with sub-second parts.
    std::uniform_int_distribution<std::int64_t> offset(0, 21LL * 24 * 3600 * 1000);
    const LocalTime origin = local_days{year{2025} / 3 / 1};
    for (const Json& schedule : schedules) {
        const detail::DayWindow fast(schedule);
        // The engine's search is slow when no day is listed: few samples suffice there.
        const int samples = schedule["days"].empty() ? 5 : 250;
        for (int i = 0; i < samples; ++i) {
            LocalTime t = origin + milliseconds{offset(rng)};
            // Every third sample is floored to a whole minute, so window edges such as 09:00:00
            // are hit exactly.
            if (i % 3 == 0) t = floor<minutes>(t);
            ASSERT_EQ(fast.inside(t), engine::in_window(schedule, t)) << schedule.dump() << " " << stamp(t);
            // The second check must agree on the wait in seconds as well, not only on whether the
            // window is open.
            ASSERT_EQ(fast.seconds_until(t), engine::seconds_until_window(schedule, t))
                << schedule.dump() << " " << stamp(t);
        }
    }
}

}  // namespace
}  // namespace qv::whatsapp_api::pacing
