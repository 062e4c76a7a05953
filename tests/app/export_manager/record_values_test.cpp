/*
 * Tests the conversions the export layer applies before writing a record: which columns are used
 * and in what order, where coordinates are found, how zeros, dates and numbers turn into cell
 * text, and how reviews are pulled from the stored raw JSON, de-duplicated, ordered, summarised
 * and averaged. The fixture pins TZ to Europe/Istanbul for every test and restores the caller's
 * value afterwards, so local dates are the same on any machine. TearDown also reloads Turkish, so
 * a test that switches language cannot leak into the next one. Expected texts are therefore
 * Turkish unless a test calls use_language.
 */
#include "app/export_manager/record_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/common/i18n.h"
#include "app/export_manager/columns.h"
#include "app/export_manager/review_records.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::export_manager {
namespace {

using freshness::DateTime;

class RecordValues : public ::testing::Test {
protected:
    void SetUp() override {
        // Keep the caller's TZ so TearDown can put it back; an unset TZ leaves old_tz_ empty.
        if (const char* old = std::getenv("TZ")) old_tz_ = old;
        ::setenv("TZ", "Europe/Istanbul", 1);
        ::tzset();
    }
    void TearDown() override {
        if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        // Undoes any use_language call made during the test.
        i18n::load("tr", locales_.path());
    }
    // A language without a catalogue: texts stay Turkish, the code changes.
    void use_language(const char* code) { i18n::load(code, locales_.path()); }

private:
    // Empty when TZ was unset before the test, which makes TearDown unset it again.
    std::optional<std::string> old_tz_;
    qv::test::TempDir locales_;
};

// Dereferences make_local's optional, so it must only be given valid dates; the time is local to
// the fixture's zone.
DateTime at(int y, unsigned mo, unsigned d, unsigned h = 0) { return *freshness::make_local(y, mo, d, h); }

TEST_F(RecordValues, ColumnsNormaliseToCanonicalOrder) {
    struct Case {
        std::optional<Keys> given;
        std::optional<Keys> fallback;
        Keys want;
    };
    const Keys all = COLUMN_KEYS;
    // Known keys are kept once each and put in COLUMN_KEYS order, while unknown keys are dropped
    // and matching is case-sensitive ("Title" is unknown). If nothing usable is left, or the list
    // is empty, the fallback is used, and all columns when there is no fallback. For example
    // {"place_id", "avg5", "latitude"} comes back as latitude, avg5, place_id.
    const Case cases[] = {
        {Keys{"email", "title", "email", "nope"}, std::nullopt, {"title", "email"}},
        {Keys{"nope", "Title"}, std::nullopt, all},
        {Keys{"nope"}, PDF_DEFAULT_COLUMNS, PDF_DEFAULT_COLUMNS},
        {Keys{}, XML_DEFAULT_COLUMNS, XML_DEFAULT_COLUMNS},
        {std::nullopt, std::nullopt, all},
        {Keys{"place_id", "avg5", "latitude"}, std::nullopt, {"latitude", "avg5", "place_id"}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_columns(c.given, c.fallback), c.want);
    // The Json overload skips non-string entries such as 5 and null; a value that is not an array
    // yields every column.
    EXPECT_EQ(normalize_columns(Json::array({5, "phone", Json(), "title"})), (Keys{"title", "phone"}));
    EXPECT_EQ(normalize_columns(Json("title")), all);

    // COLUMN_KEYS mirrors COLUMNS entry for entry, in the same order.
    ASSERT_EQ(all.size(), COLUMNS.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], COLUMNS[i].key);
    // The XML default is every column except review_summary.
    Keys xml = all;
    xml.erase(std::find(xml.begin(), xml.end(), "review_summary"));
    EXPECT_EQ(XML_DEFAULT_COLUMNS, xml);
    EXPECT_EQ(PDF_DEFAULT_COLUMNS.back(), "email");
    // The PDF width weights of the default PDF columns add up to one.
    double weights = 0;
    for (const std::string& k : PDF_DEFAULT_COLUMNS) weights += column_spec(k)->pdf_weight;
    EXPECT_NEAR(weights, 1.0, 1e-9);
    // pdf_keys keeps order and drops keys the PDF leaves out, such as place_id.
    EXPECT_EQ(pdf_keys({"title", "place_id", "email"}), (Keys{"title", "email"}));
    // A freshness column needs review data; title and place_id do not.
    EXPECT_TRUE(needs_reviews({"title", "freshness"}));
    EXPECT_FALSE(needs_reviews({"title", "place_id"}));
    // Headers come from the loaded catalogue; an unknown key gets an empty header.
    EXPECT_EQ(column_header("avg5"), "Son 5 Yorum Puanı");
    EXPECT_EQ(pdf_column_header("reviews_count"), "Yorum");
    EXPECT_EQ(column_header("nope"), "");
}

TEST_F(RecordValues, CoordinatesFallBackIntoTheRawRecord) {
    struct Case {
        Json record;
        const char* axis;
        Json want;
    };
    // The record's own value wins unless it is an empty string or null; a stored 0 is kept.
    // Otherwise raw_data, whether a JSON string or an object, is searched under alias keys, and
    // numeric strings become doubles. An alias with a non-numeric value is passed over for the
    // next one, so "abc" under latitude yields lat's 40. When nothing usable is found the result
    // is "", and a record that is not an object also gives "".
    const Case cases[] = {
        {{{"longitude", ""}, {"raw_data", R"({"title": "x", "longtitude": 28.97})"}}, "longitude", 28.97},
        {{{"longitude", Json()}, {"raw_data", R"({"lng" : "-73.98", "longitude": 1.5})"}}, "longitude", -73.98},
        {{{"latitude", 0}, {"raw_data", R"({"latitude": 41.1})"}}, "latitude", 0},
        {{{"latitude", Json()}, {"raw_data", R"({"lat":41.0123})"}}, "latitude", 41.0123},
        {{{"raw_data", R"({"latitude": "abc", "lat": 40})"}}, "latitude", 40.0},
        {{{"raw_data", R"({"latitude": 41.5})"}}, "longitude", ""},
        {{{"raw_data", Json{{"longtitude", "29.5"}}}}, "longitude", 29.5},
        {{{"raw_data", Json{{"longitude", "x"}, {"longtitude", 29}}}}, "longitude", 29.0},
        {{{"raw_data", Json{{"latitude", Json()}}}}, "latitude", ""},
        {{{"raw_data", ""}}, "latitude", ""},
        {Json::array(), "latitude", ""},
    };
    // On failure, print the record and axis so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(coord(c.record, c.axis), c.want) << c.record.dump() << " " << c.axis;
}

TEST_F(RecordValues, ZerosAreEmptyExceptCoordinatesAndInPdf) {
    const Json record = {{"title", "Kafe"}, {"rating", 0}, {"reviews_count", 0}, {"latitude", 0},
                         {"longitude", 29.5}, {"email", Json()}, {"raw_data", ""}};
    const Keys keys = {"title", "rating", "reviews_count", "email", "latitude", "longitude", "phone"};
    // Ordinary rows show zero rating, zero count, null email and a missing key (phone) as empty
    // strings, but a zero latitude stays 0.
    EXPECT_EQ(row_values(record, keys, {}, std::nullopt),
              (std::vector<Json>{"Kafe", "", "", "", 0, 29.5, ""}));
    // With the fifth argument set, zeros and null pass through as found; a missing key is still
    // "".
    EXPECT_EQ(row_values(record, keys, {}, std::nullopt, true),
              (std::vector<Json>{"Kafe", 0, 0, Json(), 0, 29.5, ""}));
}

TEST_F(RecordValues, ReviewDatesAndFreshnessColumns) {
    const DateTime now = at(2026, 3, 20, 10);
    const Json record = {{"title", "x"}};
    const Keys keys = {"last_review", "freshness", "avg5"};
    // With no latest review date, last_review is empty and freshness is a dash; avg5 is empty
    // because the record has no raw reviews.
    EXPECT_EQ(row_values(record, keys, {}, std::nullopt, false, now), (std::vector<Json>{"", "\u2014", ""}));
    // From 3 Jan to 20 Mar is two months and seventeen days, which reads as "2 ay", whole months
    // only; the date prints as dd.mm.yyyy.
    EXPECT_EQ(row_values(record, keys, {}, at(2026, 1, 3), false, now), (std::vector<Json>{"03.01.2026", "2 ay", ""}));
}

TEST_F(RecordValues, HintAndTextHelpers) {
    struct Case {
        const char* text;
        bool hint;
    };
    // A hint needs an exact, closed, quoted key (user_reviews, extra_reviews or reviews) and a
    // colon, then a list whose first item is an object. Whitespace and newlines may sit between
    // these parts. An empty list, a list of strings, my_reviews, or the name inside a longer
    // string value all fail.
    const Case cases[] = {
        {R"({"user_reviews": [{"a": 1}]})", true},
        {R"({"extra_reviews"  :  [ {"a": 1}]})", true},
        {"{\"reviews\":\n[\n{}]}", true},
        {R"({"reviews": []})", false},
        {R"({"reviews": ["x"]})", false},
        {R"({"my_reviews": [{"a": 1}]})", false},
        {R"({"title": "user_reviews: [{"})", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(reviews_hint(c.text), c.hint) << c.text;

    // Control characters other than tab, newline and carriage return are dropped, as are U+FFFE
    // and U+FFFF; the multibyte ç survives.
    EXPECT_EQ(xml_safe(std::string("a\x01\x08\tb\x0b\x0c\n\x0e\x1f\r") + "\xEF\xBF\xBE\xEF\xBF\xBF" + "ç"),
              "a\tb\n\rç");
    // An invalid UTF-8 byte becomes the replacement character U+FFFD.
    EXPECT_EQ(xml_safe("a\xff"), "a\uFFFD");

    struct Text {
        Json value;
        const char* want;
    };
    // A whole-valued double keeps ".0" while an integer does not; null gives "" and true gives
    // "True".
    const Text texts[] = {{4.0, "4.0"}, {4.5, "4.5"}, {41.0123, "41.0123"}, {120, "120"}, {"x", "x"}, {Json(), ""},
                          {true, "True"}};
    for (const Text& t : texts) EXPECT_EQ(value_text(t.value), t.want);

    struct Num {
        Json value;
        std::optional<double> want;
    };
    // A comma decimal and surrounding spaces are accepted. Zero, negatives, words, booleans, null
    // and infinity all give no number, so only positive finite values count.
    const Num nums[] = {{"4,5", 4.5}, {5, 5.0}, {" 3.5 ", 3.5}, {0, std::nullopt}, {"-1", std::nullopt},
                        {"beş", std::nullopt}, {true, std::nullopt}, {Json(), std::nullopt}, {"inf", std::nullopt}};
    for (const Num& n : nums) EXPECT_EQ(num(n.value), n.want) << n.value.dump();
}

// Each field given as an empty string or null is left out, so tests can build sparse entries; the
// date goes under "When".
Json review(const char* name, const char* text, Json rating, const char* when) {
    Json r = Json::object();
    if (*name) r["name"] = name;
    if (*text) r["text"] = text;
    if (!rating.is_null()) r["rating"] = rating;
    if (*when) r["When"] = when;
    return r;
}

TEST_F(RecordValues, ReviewExtraction) {
    // Covers a non-map list entry and a non-list value, which are both skipped, and an upper-cased
    // copy of Ayşe's review, which is dropped as a duplicate. Also covers an entry with no name,
    // text, rating or date, which is dropped, and alternative key names whose values get trimmed.
    const Json raw = {
        {"user_reviews",
         Json::array({review("Ayşe", "Çok iyi bir yer, tavsiye ederim.", 5, "2026-7-3"), "not a map",
                      review("", "", 4, "2 ay önce")})},
        {"user_reviews_extended", "not a list"},
        {"reviews", Json::array({review("AYŞE", "ÇOK IYI BIR YER, TAVSIYE EDERIM.", 5, "dün"),  // duplicate
                                 review("", "", Json(), "")})},                                    // nothing in it
        {"extra_reviews", Json::array({{{"Name", " Mehmet "},
                                        {"Description", " Güzel "},
                                        {"stars", 0},
                                        {"published_at", "2026-03-18T09:00:00Z"},
                                        {"reply_text", "Teşekkürler"},
                                        {"reply_published_at", "2026-03-19"},
                                        {"language", "tr"},
                                        {"review_id", "r1"}}})}};
    // The second argument is the stored time that relative dates such as "2 ay önce" are counted
    // back from.
    const std::vector<Review> reviews = reviews_from_dict(raw, "2026-03-20 10:00:00");
    ASSERT_EQ(reviews.size(), 3u);
    EXPECT_EQ(reviews[0].author, "Ayşe");
    // precise marks a date read as a calendar date; the unpadded "2026-7-3" still parses to
    // 03.07.2026.
    EXPECT_TRUE(reviews[0].precise);
    EXPECT_EQ(reviews[0].date, "03.07.2026");
    EXPECT_EQ(reviews[1].author, "");
    EXPECT_EQ(reviews[1].rating, 4);
    EXPECT_FALSE(reviews[1].precise);
    EXPECT_EQ(reviews[1].date, "2 ay önce");
    // A month counts as 30 days here: 60 days before 20 Mar 10:00 is 19 Jan 10:00.
    EXPECT_EQ(reviews[1].dt, at(2026, 1, 19, 10));
    const Review& m = reviews[2];
    EXPECT_EQ(m.author, "Mehmet");
    EXPECT_EQ(m.text, "Güzel");
    EXPECT_EQ(m.rating, 0);  // stars as found
    EXPECT_TRUE(m.precise);
    EXPECT_EQ(m.date, "18.03.2026");
    EXPECT_EQ(m.reply, "Teşekkürler");
    // A date without a time lands on local midnight.
    EXPECT_EQ(m.reply_dt, at(2026, 3, 19));
    EXPECT_EQ(m.language, "tr");
    EXPECT_EQ(m.review_id, "r1");

    // The summary leaves out the rating-only review but counts it in its tail.
    EXPECT_EQ(short_review_summary(reviews),
              "\u2B505 - Ayşe: Çok iyi bir yer, tavsiye ederim.  ||  Mehmet: Güzel  (+1 yorum daha)");
    // The entries are joined by "  ||  ", and Mehmet's 0 rating gets no star part; an empty list
    // gives an empty summary.
    EXPECT_EQ(short_review_summary({}), "");
    // The star part is the rating's whole part, digit for digit, whatever its size or sign.
    const struct {
        Json rating;
        const char* summary;
    } stars[] = {
        {4.9, "\u2B504 - A: t"},
        {"-0.5", "\u2B500 - A: t"},
        {1e30, "\u2B501000000000000000019884624838656 - A: t"},
        {"-8.5e22", "\u2B50-84999999999999997902848 - A: t"},
        {"1e400", "A: t"},
    };
    for (const auto& s : stars) {
        Review one;
        one.author = "A";
        one.text = "t";
        one.rating = s.rating;
        EXPECT_EQ(short_review_summary({one}), s.summary) << s.rating;
    }
    // Without newest first the walk stops at the limit.
    EXPECT_EQ(reviews_from_dict(raw, "2026-03-20 10:00:00", 1).size(), 1u);
}

TEST_F(RecordValues, NewestFirstKeepsTheNewestDatedAndUndatedLast) {
    Json list = Json::array();
    list.push_back(review("undated", "a", 1, ""));
    for (int day = 1; day <= 9; ++day)
        list.push_back(review(qv::test::numbered("r", day).c_str(), "t", 5, qv::test::numbered("2026-01-0", day).c_str()));
    const Json raw = {{"reviews", list}};
    std::vector<std::string> authors;
    // Newest first with a limit of 8 sorts the nine dated reviews descending and keeps eight, so
    // the undated one falls off the end.
    for (const Review& r : reviews_from_dict(raw, Json(), 8, true)) authors.push_back(r.author);
    EXPECT_EQ(authors, (std::vector<std::string>{"r9", "r8", "r7", "r6", "r5", "r4", "r3", "r2"}));
    authors.clear();
    // Without sorting, document order is kept and the first eight are taken, the undated one
    // included.
    for (const Review& r : reviews_from_dict(raw, Json(), 8, false)) authors.push_back(r.author);
    EXPECT_EQ(authors, (std::vector<std::string>{"undated", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}));
    authors.clear();
    const Json few = {{"reviews", Json::array({review("u1", "a", 1, ""), review("d", "t", 5, "2026-01-01"),
                                               review("u2", "a", 1, "")})}};
    // Undated reviews follow the dated ones and keep their order among themselves.
    for (const Review& r : reviews_from_dict(few, Json(), 8, true)) authors.push_back(r.author);
    EXPECT_EQ(authors, (std::vector<std::string>{"d", "u1", "u2"}));
}

TEST_F(RecordValues, MeanOfTheNewestRatingsFollowsTheLanguage) {
    const Json raw = {{"reviews", Json::array({review("a", "x", 5, "2026-03-03"), review("b", "x", 4, "2026-03-02"),
                                               review("c", "x", "4,5", "2026-03-01")})}};
    const Json record = {{"raw_data", pyjson::dumps(raw)}, {"created_at", "2026-03-20 10:00:00"}};
    // The mean of 5, 4 and "4,5" is 4.5, written with a decimal comma in Turkish.
    EXPECT_EQ(recent_rating_text(record), "4,5/5");
    use_language("en");
    // Only the language code changed, yet the separator follows it.
    EXPECT_EQ(recent_rating_text(record), "4.5/5");
    EXPECT_EQ(recent_rating_text({{"raw_data", R"({"reviews": [{"name": "x", "rating": "yok"}]})"}}), "");
    EXPECT_EQ(avg_text(std::nullopt), "");
    // Only the first five count, even when one of them has no usable rating.
    std::vector<Review> six(6);
    // The ratings are 4, 4, "-", 4, 4, 1. The first five are taken, "-" is skipped, and the mean
    // of the four 4s is 4.0, so the sixth rating never counts.
    for (std::size_t k = 0; k < six.size(); ++k) six[k].rating = k == 2 ? Json("-") : Json(k == 5 ? 1 : 4);
    EXPECT_EQ(recent_rating_avg(six), 4.0);
}

TEST_F(RecordValues, BusinessReviewsParseOnceAndOnlyWithAReviewList) {
    const Json with = {{"raw_data", R"({"reviews": [{"name": "a", "When": "2026-03-25"}, {"name": "b", "When": "2025-01-01"}]})"},
                       {"created_at", "2026-03-20 10:00:00"}};
    // The latest review date of 25 Mar lies after created_at, so it is capped at 20 Mar 10:00.
    const auto [reviews, latest] = business_reviews(with);
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0].author, "a");
    EXPECT_EQ(latest, at(2026, 3, 20, 10));  // capped at the stored time
    EXPECT_TRUE(business_reviews({{"raw_data", R"({"reviews": []})"}}).first.empty());
    // Unparseable raw_data gives no latest date even though it looks like it holds a review list.
    EXPECT_FALSE(business_reviews({{"raw_data", "{broken \"reviews\": [{"}}).second.has_value());
    // raw_data that is a number rather than text or an object yields no reviews.
    EXPECT_TRUE(extract_reviews({{"raw_data", 5}}).empty());
}

}  // namespace
}  // namespace qv::export_manager
