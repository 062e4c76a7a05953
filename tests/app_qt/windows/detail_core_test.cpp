/*
 * Pins down the pure helpers behind the business detail view: the payload sent to the AI, photo
 * addresses taken from the raw scraped JSON, the phone, website, web and mail links the view may
 * open, report file names, and the exact bytes of the plain-text report. Each test builds a record
 * as a Json object and compares a helper's output with fixed expectations. Most records come from
 * record_with_raw, which stores the raw map serialized in a raw_data string. No test here touches
 * the network or the disk.
 */
#include "app_qt/windows/business_detail/detail_core.h"

#include <gtest/gtest.h>

#include <QUrlQuery>
#include <string>

#include "app/common/pyjson.h"
#include "app/common/pytext.h"

namespace {

namespace bd = qv::business_detail;
using qv::Json;

// The raw map is serialized with pyjson::dumps because the helpers read raw_data as JSON text, not
// as a nested object. The title and created_at columns give every record the same base fields.
Json record_with_raw(const Json& raw) {
    return Json{{"title", "Kafe"}, {"raw_data", qv::pyjson::dumps(raw)}, {"created_at", "2026-03-20 10:00:00"}};
}

// Twenty reviews whose ratings cycle 5, 4, 3, 2, 1 and whose texts are far over 300 characters, so
// both the review-count bound and the text-length bound are reached.
TEST(AiBusinessPayload, KeepsOrderNullsEmptiesAndBoundsReviews) {
    Json reviews = Json::array();
    for (int i = 0; i < 20; ++i) {
        reviews.push_back(Json{{"Name", "Kişi " + std::to_string(i)}, {"Rating", 5 - i % 5},
                               {"Description", "yorum " + std::to_string(i) + std::string(500, 'x')}});
    }
    Json record = record_with_raw(Json{{"user_reviews", reviews}});
    record["category"] = "";
    record["address"] = nullptr;
    record["phone"] = "+90 212";
    record["rating"] = 4.5;
    record["reviews_count"] = 120;
    const Json payload = bd::ai_business_payload(record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    // The keys come out in a fixed order, and website and email are present although the record
    // never set them. The test relies on Json keeping insertion order, since a key-sorted object
    // would start with address.
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "category", "address", "phone", "website", "email", "rating",
                                              "reviews_count", "reviews"}));
    EXPECT_EQ(payload["title"], "Kafe");
    EXPECT_TRUE(payload["category"].is_null());  // empty text goes as null
    EXPECT_TRUE(payload["address"].is_null());
    EXPECT_TRUE(payload["website"].is_null());   // missing column
    EXPECT_EQ(payload["rating"], 4.5);
    EXPECT_EQ(payload["reviews_count"], 120);
    // Only the first 8 of the 20 reviews are sent, each as a compact object with r for the rating
    // and t for the text.
    ASSERT_EQ(payload["reviews"].size(), 8u);
    EXPECT_EQ(payload["reviews"][0]["r"], 5);
    // Review 0 is "yorum 0" (7 characters) plus 500 x, so 507 code points, cut to 300;
    // pytext::length counts code points, not bytes.
    EXPECT_EQ(qv::pytext::length(payload["reviews"][0]["t"].get<std::string>()), 300u);
    // The 12-character prefix shows that r is written before t and that pyjson::dumps puts a space
    // after each colon and comma.
    EXPECT_EQ(qv::pyjson::dumps(payload["reviews"][0]).substr(0, 12), R"({"r": 5, "t")");

    // A record with no title and no raw_data: a null rating and a non-numeric reviews_count both
    // go as null, and absent reviews give an empty array rather than null.
    const Json bare = bd::ai_business_payload(Json{{"rating", nullptr}, {"reviews_count", "x"}});
    EXPECT_TRUE(bare["rating"].is_null());
    EXPECT_TRUE(bare["reviews_count"].is_null());
    EXPECT_EQ(bare["reviews"], Json::array());
}

TEST(AiBusinessPayload, CutsTextsByCodePointsNotBytes) {
    // 299 letters and then a character outside the basic plane: the cut keeps it whole.
    const std::string text = std::string(299, 'a') + "\U0001F600" + "tail";
    const Json record = record_with_raw(Json{{"user_reviews", Json::array({Json{{"Name", "A"}, {"Description", text}}})}});
    const std::string sent = bd::ai_business_payload(record)["reviews"][0]["t"];
    // Cutting at byte 300 would split the four-byte character; counting code points keeps it whole
    // as the 300th and drops "tail".
    EXPECT_EQ(sent, std::string(299, 'a') + "\U0001F600");
    EXPECT_TRUE(qv::pytext::is_valid_utf8(sent));
}

TEST(ExtractPhotos, TakesAddressesFromEveryEntryForm) {
    struct Case {
        const char* name;
        Json raw;
        std::vector<std::string> expected;
    };
    Json twelve_plus = Json::array();
    for (int i = 0; i < 14; ++i) twelve_plus.push_back("https://img.example/" + std::to_string(i) + ".jpg");
    std::vector<std::string> first_twelve;
    for (int i = 0; i < 12; ++i) first_twelve.push_back("https://img.example/" + std::to_string(i) + ".jpg");
    // Each case gives the raw map and the addresses expected, in order. List entries may be
    // strings or maps (src, or url after an empty image), repeats are kept once, photos is read
    // when images is absent, and the thumbnail is added only if it is not already listed. Ftp,
    // scheme-relative and non-string entries are dropped, and so are texts that start with http
    // but have no host.
    const std::vector<Case> cases = {
        {"no raw data", Json(), {}},
        {"maps with only src, duplicates once",
         Json{{"images", Json::array({Json{{"src", "https://a.example/1.jpg"}}, Json{{"src", "https://a.example/1.jpg"}},
                                      Json{{"image", ""}, {"url", "https://a.example/2.jpg"}}})}},
         {"https://a.example/1.jpg", "https://a.example/2.jpg"}},
        {"texts not starting with http skipped",
         Json{{"images", Json::array({"ftp://x/1.jpg", "//cdn/2.jpg", "https://b.example/3.jpg", 5})}},
         {"https://b.example/3.jpg"}},
        {"photos when no images, thumbnail appended once",
         Json{{"photos", Json::array({"https://c.example/1.jpg"})}, {"thumbnail", "https://c.example/t.jpg"}},
         {"https://c.example/1.jpg", "https://c.example/t.jpg"}},
        {"thumbnail already listed", Json{{"images", Json::array({"https://d.example/t.jpg"})}, {"thumbnail", "https://d.example/t.jpg"}},
         {"https://d.example/t.jpg"}},
        {"only a thumbnail", Json{{"thumbnail", "http://e.example/t.png"}}, {"http://e.example/t.png"}},
        {"starts with http but no host", Json{{"images", Json::array({"http:", "https:///x.jpg", "httpfoo"})}}, {}},
        {"at most twelve", Json{{"images", twelve_plus}}, first_twelve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "no raw data" case builds a record with no raw_data column at all, rather than one
        // holding a serialized null.
        Json record = c.raw.is_null() ? Json{{"title", "x"}} : record_with_raw(c.raw);
        EXPECT_EQ(bd::extract_photos(record), c.expected);
    }
    // raw_data that does not parse as JSON gives no photos instead of an exception.
    EXPECT_TRUE(bd::extract_photos(Json{{"raw_data", "{not json"}}).empty());
}

TEST(DetailLinks, OpenOnlyWhatIsSafe) {
    // Only the leading + and the digits are kept, so "+90 (212) 555-12 34" becomes
    // tel:+902125551234; a value with no digits gives an invalid QUrl.
    EXPECT_EQ(bd::tel_url("+90 (212) 555-12 34").toString(), "tel:+902125551234");
    EXPECT_FALSE(bd::tel_url("yok").isValid());
    EXPECT_EQ(bd::website_url("ornek.com/menu").toString(), "https://ornek.com/menu");
    EXPECT_EQ(bd::website_url("http://ornek.com").toString(), "http://ornek.com");
    EXPECT_EQ(bd::website_url("https://ornek.com").toString(), "https://ornek.com");
    EXPECT_FALSE(bd::website_url("javascript:alert(1)").isValid());
    EXPECT_FALSE(bd::website_url("").isValid());
    // web_link accepts only http and https: script, file and lookalike schemes such as httpx are
    // refused. A long maps address full of !, @ and : passes through unchanged.
    EXPECT_FALSE(bd::web_link("javascript:alert(1)").isValid());
    EXPECT_FALSE(bd::web_link("file:///etc/passwd").isValid());
    EXPECT_FALSE(bd::web_link("httpx://maps.google.com").isValid());
    const std::string maps = "https://www.google.com/maps/place/Kafe/@41.0,29.0,17z/data=!3m1!4b1!4m6!3m5!1s0x0:0x1!8m2";
    EXPECT_EQ(bd::web_link(maps).toString().toStdString(), maps);
}

TEST(DetailLinks, MailLinksCarryTheWholeValueAsOneRecipient) {
    // If the value were pasted into the query unescaped, &su=x would add a subject field; the test
    // checks that the whole value lands in the single to item.
    const QUrl injected = bd::gmail_compose_url("a@b.com&su=x");
    const QUrlQuery query(injected);
    EXPECT_EQ(query.queryItemValue("view"), "cm");
    EXPECT_EQ(query.queryItemValue("to", QUrl::FullyDecoded), "a@b.com&su=x");
    EXPECT_FALSE(query.hasQueryItem("su"));

    // Two addresses joined by "; " still form one to value, and the + inside c+d is
    // percent-encoded.
    const QUrl two = bd::gmail_compose_url("a@b.com; c+d@e.com");
    EXPECT_EQ(two.host(), "mail.google.com");
    EXPECT_EQ(QUrlQuery(two).queryItemValue("to", QUrl::FullyDecoded), "a@b.com; c+d@e.com");
    EXPECT_NE(two.toString(QUrl::FullyEncoded).indexOf("c%2Bd"), -1);  // "+" never reads as a blank

    // The Outlook web form nests its compose target in a path query item under /owa/ and keeps the
    // same one-recipient rule.
    const QUrl outlook = bd::outlook_compose_url("a@b.com&su=x");
    EXPECT_EQ(outlook.path(), "/owa/");
    EXPECT_EQ(QUrlQuery(outlook).queryItemValue("path", QUrl::FullyDecoded), "/mail/action/compose");
    EXPECT_EQ(QUrlQuery(outlook).queryItemValue("to", QUrl::FullyDecoded), "a@b.com&su=x");

    // For mailto the whole value becomes the path, so a ?cc= inside it is not read as a query and
    // adds no copy recipient.
    const QUrl mail = bd::mailto_url("a@b.com?cc=evil@x.com");
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_FALSE(mail.hasQuery());
    EXPECT_EQ(mail.path(QUrl::FullyDecoded), "a@b.com?cc=evil@x.com");
}

TEST(ReportFiles, NamesAreCleanedTitlesWithAStamp) {
    const auto now = *qv::freshness::make_local(2026, 3, 20, 15, 18, 25);
    // The title is cleaned for use in a file name: " & " and " / " collapse to single underscores
    // while accented letters stay. The stamp is the date and then the time of now, with no
    // separators.
    EXPECT_EQ(bd::report_file_name(Json{{"title", "Café & Bar / İstanbul"}}, now, ".txt"),
              "AI_Analiz_Café_Bar_İstanbul_20260320_151825.txt");
    // An empty title falls back to the word isletme.
    EXPECT_EQ(bd::report_file_name(Json{{"title", ""}}, now, ".pdf"), "AI_Analiz_isletme_20260320_151825.pdf");
    // Blanks and underscores are trimmed from both ends, but inner runs such as -- are kept.
    EXPECT_EQ(bd::file_name_part("  __a--b__  "), "a--b");
    // Eighty two-byte letters are cut to 50 code points, not 50 bytes.
    EXPECT_EQ(qv::pytext::length(bd::file_name_part([] { std::string s; for (int i = 0; i < 80; ++i) s += "ş"; return s; }())), 50u);
}

TEST(TextReport, MatchesTheGoldenBytes) {
    const auto now = *qv::freshness::make_local(2026, 3, 20, 15, 18);
    const Json record{{"title", "Café & Bar"}, {"category", "Kafe"}, {"address", "Moda Cd. 1, Kadıköy"},
                      {"phone", "+90 216 000 00 00"}, {"website", ""}, {"email", "info@cafe.example"},
                      {"rating", 4.5}, {"reviews_count", 12}};
    // The expected text uses CRLF line ends, rules of = signs, and labels padded to ten columns
    // before the colon. The rating prints as "rating (count yorum)" and the date as day-month-year
    // with hours and minutes; an empty website still gets its line.
    const std::string expected =
        "============================================================\r\n"
        "AI İŞLETME ANALİZ RAPORU\r\n"
        "============================================================\r\n"
        "İşletme   : Café & Bar\r\n"
        "Kategori  : Kafe\r\n"
        "Adres     : Moda Cd. 1, Kadıköy\r\n"
        "Telefon   : +90 216 000 00 00\r\n"
        "Website   : \r\n"
        "E-posta   : info@cafe.example\r\n"
        "Puan      : 4.5 (12 yorum)\r\n"
        "Tarih     : 20-03-2026 15:18\r\n"
        "============================================================\r\n"
        "\r\n"
        "# Özet\r\nSatır iki\r\n\r\nson";
    // The analysis body mixes \n, \r\n and \r\n\n, and every line end comes out as \r\n; nothing
    // is added after the final "son".
    EXPECT_EQ(bd::text_report(record, "# Özet\nSatır iki\r\n\nson", now), expected);

    // An empty record prints blank values, an empty rating with a count of 0, and the body's
    // trailing \n becomes a final \r\n.
    const std::string bare = bd::text_report(Json::object(), "x\n", now);
    EXPECT_NE(bare.find("Puan      :  (0 yorum)\r\n"), std::string::npos);
    EXPECT_TRUE(bare.ends_with("\r\nx\r\n"));
}

}  // namespace
