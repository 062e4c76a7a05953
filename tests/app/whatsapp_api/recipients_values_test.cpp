// Phone numbers and the variables of recipient rows.
#include <gtest/gtest.h>

#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_api::recipients {
namespace {

// One normalization expectation. An empty e164 means the number must be invalid, and mobile is
// nullopt when the type is unknown or the number is invalid.
struct PhoneCase {
    const char* raw;
    const char* cc;
    const char* e164;
    std::optional<bool> mobile;
};

// Validity is not listed per case; it is derived from whether an e164 is expected.
void check(const PhoneCase& c) {
    const Phone p = normalize(c.raw, c.cc);
    EXPECT_EQ(p.e164, c.e164) << c.raw;
    EXPECT_EQ(p.valid, std::string_view(c.e164) != "") << c.raw;
    EXPECT_EQ(p.mobile, c.mobile) << c.raw;
}

// Values as Debian's libphonenumber metadata gives them.
TEST(RecipientPhones, NormalizeWithTheLibrary) {
    // When a cell holds several numbers separated by "/" or ";", only the first is used. The
    // country code argument is cleaned of "+" and spaces. An empty country code still yields 90
    // here. A dash with spaces around it makes the number invalid.
    const PhoneCase cases[] = {
        {"0532 123 45 67", "90", "905321234567", true},
        {"5321234567", "90", "905321234567", true},
        {"905321234567", "90", "905321234567", true},
        {"+90 532 123 45 67", "90", "905321234567", true},
        {"0090 532 123 45 67", "90", "905321234567", true},
        {"532-123-4567", "90", "905321234567", true},
        {"0532 123 45 67 / 0212 000 00 00", "90", "905321234567", true},
        {"  0532 123 45 67; 0533 000 00 00", "90", "905321234567", true},
        {"0212 345 67 89", "90", "902123456789", false},
        {"+44 7911 123456", "90", "447911123456", true},
        {"07911 123456", "44", "447911123456", true},
        {"5321234567", "+90 ", "905321234567", true},
        {"5321234567", "", "905321234567", true},
        {"12345", "90", "", std::nullopt},
        {"0532 - 123 45 67", "90", "", std::nullopt},
        {"telefon yok", "90", "", std::nullopt},
        {"", "90", "", std::nullopt},
    };
    for (const PhoneCase& c : cases) check(c);
    // The raw field keeps the input with the surrounding spaces trimmed.
    EXPECT_EQ(normalize("  0532 123 45 67 ").raw, "0532 123 45 67");
}

TEST(RecipientPhones, NormalizeWithoutTheLibrary) {
    // The plain rule still tells 0532 (mobile) from 0212 (fixed) for country 90. It leaves the
    // type of a foreign number unknown (nullopt), and it formats only as "+" followed by the
    // digits.
    const detail::WithoutPhoneLibrary plain;
    const PhoneCase cases[] = {
        {"0532 123 45 67", "90", "905321234567", true},
        {"0212 345 67 89", "90", "902123456789", false},
        {"+44 1234567890", "90", "441234567890", std::nullopt},
        {"12345", "90", "", std::nullopt},
        {"telefon yok", "90", "", std::nullopt},
    };
    for (const PhoneCase& c : cases) check(c);
    EXPECT_EQ(pretty("905321234567"), "+905321234567");
}

TEST(RecipientPhones, PlusFormAndPretty) {
    struct Case {
        const char* raw;
        const char* cc;
        const char* want;
    };
    // legacy_normalize only reshapes digits and never checks length, so "+90 (532) 1" gives
    // "+905321". A "00" prefix becomes "+", and a leading 0 is replaced by the country code, as in
    // 030 1234 with 49 giving "+49301234". Bare national digits get the country code, digits
    // already starting with a code are kept, and text with no digits gives "".
    for (const Case& c : {Case{"", "90", ""}, Case{"abc", "90", ""}, Case{"+90 (532) 1", "90", "+905321"},
                          Case{"0049 30 1234", "90", "+49301234"}, Case{"030 1234", "49", "+49301234"},
                          Case{"905321234567", "90", "+905321234567"}, Case{"4930123456789", "90", "+4930123456789"},
                          Case{"5321234567", "90", "+905321234567"}})
        EXPECT_EQ(legacy_normalize(c.raw, c.cc), c.want) << c.raw;
    // With the library present, pretty groups the digits by the national format.
    EXPECT_EQ(pretty("905321234567"), "+90 532 123 45 67");
    EXPECT_EQ(pretty(""), "");
}

// A campaign row keeps the raw text of a number skipped as invalid; that text is shown as typed.
TEST(RecipientPhones, AStoredNumberIsShownFormattedOnlyWhenItIsOne) {
    // Stored text that is a valid e164 string is shown formatted. Anything else, including short
    // digit strings and already formatted text, is shown unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"905321234567", "+90 532 123 45 67"}, {"441234567890", "+44 1234 567890"},
        {"12345", "12345"},                     {"0532 12", "0532 12"},
        {"telefon yok", "telefon yok"},         {"+90 532 123 45 67", "+90 532 123 45 67"},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases) EXPECT_EQ(shown_number(stored), shown) << stored;
}

// flatten merges the JSON in raw_data into the row. A non-empty value already on the row wins,
// while the empty title is replaced by the raw "Kafe". Raw keys are trimmed. Scalars are turned
// into text, with true as "True", 12 as "12", 5.0 as "5.0" and null as "". Arrays, objects and
// place_id are left out.
TEST(RecipientValues, FlattenAndLookups) {
    const Json row = {{"title", ""},
                      {"phone", "0532 123 45 67"},
                      {"rating", 4.0},
                      {"raw_data", R"( {"title": "Kafe", "reviews": [1, 2], "place_id": "x", " sehir ": "İzmir",
                                       "rating": 3.5, "open": true, "count": 12, "score": 5.0, "none": null,
                                       "about": {"a": 1}})"}};
    const Json flat = flatten(row);
    EXPECT_EQ(flat["title"], "Kafe");
    EXPECT_EQ(flat["rating"], 4.0);  // the row's own value wins
    EXPECT_EQ(flat["sehir"], "İzmir");
    EXPECT_EQ(flat["open"], "True");
    EXPECT_EQ(flat["count"], "12");
    EXPECT_EQ(flat["score"], "5.0");
    EXPECT_EQ(flat["none"], "");
    EXPECT_FALSE(flat.contains("reviews"));
    EXPECT_FALSE(flat.contains("place_id"));
    EXPECT_FALSE(flat.contains("about"));
    // When raw_data is not valid JSON, the row is returned unchanged, raw_data included.
    EXPECT_EQ(flatten({{"raw_data", "{broken"}, {"a", 1}}), (Json{{"raw_data", "{broken"}, {"a", 1}}));

    struct Case {
        Json row;
        const char* key;
        const char* want;
    };
    // Lookups go through aliases. "firma" and "isim" prefer a non-blank title, trimmed, and isim
    // falls back to firma. phone and telefon read each other, with phone first, and rating reads
    // puan. A null value or an empty key gives "".
    const Case cases[] = {
        {{{"title", "Kafe"}, {"firma", "Other"}}, "firma", "Kafe"},
        {{{"title", "   "}, {"firma", "Other"}}, "firma", "Other"},
        {{{"title", " Kafe "}, {"isim", "Ali"}}, "isim", "Kafe"},
        {{{"firma", "Firma"}}, "isim", "Firma"},
        {{{"telefon", "0532"}}, "phone", "0532"},
        {{{"phone", "0533"}, {"telefon", "0532"}}, "telefon", "0533"},
        {{{"puan", 4.5}}, "rating", "4.5"},
        {{{"sehir", "İzmir"}}, "sehir", "İzmir"},
        {{{"sehir", nullptr}}, "sehir", ""},
        {{{"sehir", "x"}}, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(get_value(c.row, c.key), c.want) << c.row.dump() << " " << c.key;
    // display_name falls back to isim when the row has neither title nor firma.
    EXPECT_EQ(display_name({{"isim", "Ali"}}), "Ali");
}

TEST(RecipientValues, ColumnsOffered) {
    // columns_of renames keys to the names offered (phone to telefon, title to firma) and drops
    // _ref and id. It lists the columns in a fixed order, not in row order; the second argument
    // limits the scan to the first row, so email and ilce disappear.
    const std::vector<Json> rows = {{{"phone", "1"}, {"title", "a"}, {"website", "w"}, {"sehir", "s"}, {"_ref", "1"}},
                                    {{"id", 1}, {"email", "e"}, {"firma", "f"}, {"ilce", "i"}}};
    EXPECT_EQ(columns_of(rows), (std::vector<std::string>{"telefon", "firma", "website", "email", "sehir", "ilce"}));
    EXPECT_EQ(columns_of(rows, 1), (std::vector<std::string>{"telefon", "firma", "website", "sehir"}));
}

TEST(RecipientValues, ParametersAndFreeText) {
    const Json row = {{"title", "Kafe"}, {"note", "a\r\nb      c"}, {"long", std::string(1500, 'x')},
                      {"adres", "Çarşı"}, {"sehir", "İzmir"}};
    struct Case {
        Json source;
        std::string want;
    };
    // A null source gives "". Column text is joined onto one line, as the note case shows, and is
    // cut to 1000 characters. Const text is trimmed but keeps its inner newline. column_fallback
    // uses its text when the column is missing, but plain column ignores text and gives "".
    const Case cases[] = {
        {Json(), ""},
        {{{"column", "note"}}, "a b   c"},
        {{{"kind", "column"}, {"column", "long"}}, std::string(1000, 'x')},
        {{{"kind", "const"}, {"text", " line\nbreak "}}, "line\nbreak"},
        {{{"kind", "column_fallback"}, {"column", "missing"}, {"text", " Merhaba "}}, "Merhaba"},
        {{{"kind", "column"}, {"column", "missing"}, {"text", "unused"}}, ""},
        {{{"column", "adres"}}, "Çarşı"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve(row, c.source), c.want) << c.source.dump();
    // 999 x's plus the two-byte "ş" make 1000 characters in 1001 bytes; the result is not cut, so
    // the limit counts characters, not bytes.
    EXPECT_EQ(resolve({{"t", std::string(999, 'x') + "ş"}}, {{"column", "t"}}).size(), 999u + 2u);

    // A button keeps its given index, and one without an index gets 0. The header, which is not
    // mapped, becomes an empty array.
    const ResolvedParams complete = resolve_params(
        row, {{"body", {{{"column", "firma"}}, {{"kind", "const"}, {"text", "x"}}}},
              {"buttons", {{{"index", 1}, {"source", {{"column", "sehir"}}}}, {{"source", {{"column", "adres"}}}}}}});
    EXPECT_FALSE(complete.missing);
    EXPECT_EQ(complete.params, (Json{{"header", Json::array()},
                                     {"body", {"Kafe", "x"}},
                                     {"buttons", {{{"index", 1}, {"value", "İzmir"}}, {{"index", 0}, {"value", "Çarşı"}}}}}));
    // One body parameter resolving to an empty value is enough to set missing.
    EXPECT_TRUE(resolve_params(row, {{"body", {{{"column", "firma"}}, {{"column", "missing"}}}}}).missing);
    // A null mapping resolves nothing and is not missing.
    EXPECT_FALSE(resolve_params(row, Json()).missing);

    struct Text {
        const char* text;
        const char* want;
    };
    // Known placeholders are filled and unknown names such as {bilinmeyen} or {Çay_1} are removed.
    // Text in braces that the examples leave untouched, such as {1x} or "{ x}", stays as written.
    // Space before punctuation is removed, runs of spaces and tabs collapse, and text of only
    // spaces becomes "".
    for (const Text& c : {Text{"Merhaba {firma} , {bilinmeyen}!", "Merhaba Kafe,!"}, Text{"   ", ""},
                          Text{"{1x} ve {sehir}", "{1x} ve İzmir"}, Text{"{isim}\n{şube adı} .", "Kafe\n."},
                          Text{"{ x} {Çay_1}", "{ x}"}, Text{"a\t\t b  ?", "a b?"}})
        EXPECT_EQ(fmt_freeform(c.text, row), c.want) << c.text;
}

}  // namespace
}  // namespace qv::whatsapp_api::recipients
