/*
 * Table-driven checks for three contact helpers: EmailManager::fmt, which fills brace placeholders
 * in a template from a contact JSON object; primary_email, which picks one address out of a field;
 * and email::is_sendable_address, a strict check on an address before it is sent. Each table is a
 * value-parameterised gtest suite. The fmt suite names each case so that a failure points at the
 * rule that broke. Contacts are written as JSON text and parsed by map.
 */
#include <gtest/gtest.h>

#include "app/email_manager/email_manager.h"

namespace qv {
namespace {

// Parses JSON text. The text "null" yields a null value, which the missing-contact case passes as
// its contact.
Json map(const char* text) { return pyjson::loads(text); }

struct FmtCase {
    const char* name;
    const char* tmpl;
    const char* contact;  // JSON text, "null" for none
    const char* expected;
};

class FmtTable : public testing::TestWithParam<FmtCase> {};

TEST_P(FmtTable, FillsAsExpected) {
    const FmtCase& c = GetParam();
    // fmt takes the template and the parsed contact and returns the filled text, which must match
    // the expected string exactly.
    EXPECT_EQ(EmailManager::fmt(c.tmpl, map(c.contact)), c.expected);
}

// The cases fix these rules. An empty placeholder also takes the blank before it when punctuation
// follows, so "Merhaba {isim}, ..." becomes "Merhaba, ...". A title fills both isim and firma.
// Rating 0 fills puan, while rating, raw_data and id are never filled. A whole real rating keeps
// its ".0". Unknown ASCII keys vanish, while non-ASCII or spaced braces stay. A value that is
// itself a placeholder is filled later or removed. Custom keys fill in map order. Only blanks and
// tabs before a mark are dropped, and the result is trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtTable,
    testing::Values(
        FmtCase{"empty_template", "", R"({"title":"A"})", ""},
        FmtCase{"missing_contact", "Merhaba {isim}!", "null", "Merhaba!"},
        FmtCase{"name_falls_away_before_comma", "Merhaba {isim}, nasılsınız?", R"({"phone":"1"})",
                "Merhaba, nasılsınız?"},
        FmtCase{"title_fills_isim_and_firma", "{isim} / {firma}", R"({"title":"Kuzu Et"})", "Kuzu Et / Kuzu Et"},
        FmtCase{"contact_isim_wins_over_firma", "{isim} @ {firma}", R"({"isim":"Ayşe","firma":"Kuzu Et"})",
                "Ayşe @ Kuzu Et"},
        FmtCase{"zero_rating_fills_puan_not_rating", "[{puan}][{rating}]", R"({"rating":0})", "[0][]"},
        FmtCase{"real_four_keeps_point", "{puan} {yorum}", R"({"rating":4.0,"reviews_count":12})", "4.0 12"},
        FmtCase{"real_four_and_a_half", "{puan}", R"({"rating":4.5})", "4.5"},
        FmtCase{"unknown_ascii_removed_others_kept", "a {sehir} b {şehir} c { sehir }", R"({})",
                "a b {şehir} c { sehir }"},
        FmtCase{"never_filled_keys_removed", "x{raw_data}y{id}z", R"({"id":7,"raw_data":"R"})", "xyz"},
        FmtCase{"line_starting_with_full_stop_kept", "Merhaba\n.", R"({})", "Merhaba\n."},
        FmtCase{"lines_starting_with_marks_kept", "Fiyat\n, ek\n! Not\r\n? Soru", R"({})",
                "Fiyat\n, ek\n! Not\r\n? Soru"},
        FmtCase{"blanks_before_break_then_mark", "Son  \n  .", R"({})", "Son \n."},
        FmtCase{"tab_and_blanks_before_marks", "a \t, b\t! c ?", R"({})", "a, b! c?"},
        FmtCase{"other_white_space_before_mark_kept", "a\u00a0.", R"({})", "a\u00a0."},
        FmtCase{"blanks_then_tab", "a  \tb", R"({})", "a \tb"},
        FmtCase{"only_empty_placeholders", "{isim} {firma} {telefon}", R"({})", ""},
        FmtCase{"inserted_placeholder_filled_later", "{isim}", R"({"isim":"{firma}","firma":"X"})", "X"},
        FmtCase{"inserted_placeholder_without_source_removed", "<{isim}>", R"({"isim":"{firma}"})", "<>"},
        FmtCase{"custom_key_in_map_order", "{Şehir} {b} {a}", R"({"b":"2","a":"1","Şehir":"İzmir"})",
                "İzmir 2 1"},
        FmtCase{"alias_reaches_inserted_canonical", "{notes}", R"({"notes":"{telefon}","phone":"555"})", "555"},
        FmtCase{"email_from_mail", "{email}", R"({"mail":"a@b.co"})", "a@b.co"},
        FmtCase{"null_and_empty_values", "[{x}][{y}]", R"({"x":null,"y":""})", "[][]"},
        FmtCase{"trimmed_ends", "  {isim}  Bey  ", R"({"title":"Ali"})", "Ali Bey"}),
    [](const testing::TestParamInfo<FmtCase>& info) { return info.param.name; });

struct PrimaryCase {
    const char* raw;
    const char* expected;
};

class PrimaryTable : public testing::TestWithParam<PrimaryCase> {};

TEST_P(PrimaryTable, PicksTheUsableAddress) {
    // The raw field is passed as a string_view, the text form of the call; the Json form is
    // checked below.
    EXPECT_EQ(primary_email(std::string_view(GetParam().raw)), GetParam().expected) << GetParam().raw;
}

// The cases show that entries split at commas or semicolons are trimmed and the first usable one
// wins. An entry with no @, a localhost domain or an empty label after the @ is skipped. This
// check is looser than is_sendable_address: it keeps an inner blank and a trailing dot.
INSTANTIATE_TEST_SUITE_P(Cases, PrimaryTable,
                         testing::Values(PrimaryCase{"", ""}, PrimaryCase{"info; a@b.co", "a@b.co"},
                                         PrimaryCase{"x@localhost, a@b.co", "a@b.co"},
                                         PrimaryCase{"no address here", ""},
                                         PrimaryCase{"ad @b.co", "ad @b.co"},
                                         PrimaryCase{"  a@b.co  ;c@d.co", "a@b.co"},
                                         PrimaryCase{"a@.bc,x@y.z", "x@y.z"},
                                         PrimaryCase{"a@bc.", "a@bc."}));

// A null or a number yields an empty result, while a JSON string is handled as text.
TEST(PrimaryEmail, ValuesThatAreNotText) {
    EXPECT_EQ(primary_email(Json(nullptr)), "");
    EXPECT_EQ(primary_email(Json(0)), "");
    EXPECT_EQ(primary_email(Json("a@b.co")), "a@b.co");
}

struct AddressCase {
    std::string address;
    bool ok;
};

class AddressTable : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, StrictCheck) {
    // The address is streamed on failure so the failing case is visible even for strings that
    // render poorly.
    EXPECT_EQ(email::is_sendable_address(GetParam().address), GetParam().ok) << GetParam().address;
}

// Only letters, digits and . + _ - before the @ and a dotted domain with non-empty labels pass.
// Line breaks, tabs, angle brackets, parentheses, quotes, backslashes, punctuation separators, IP
// literals, non-ASCII letters, DEL and an embedded NUL all fail, the NUL being kept by the
// 8-length string constructor. The last two cases fix the length bound: 64 + 1 + 185 + 4 = 254
// characters pass and 255 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressTable,
    testing::Values(AddressCase{"ali@firma.com.tr", true}, AddressCase{"a.b+c_d-e@x.io", true},
                    AddressCase{"a@b.c", true}, AddressCase{"", false}, AddressCase{"@b.co", false},
                    AddressCase{"a@b", false}, AddressCase{"a@.bc", false}, AddressCase{"a@bc.", false},
                    AddressCase{"a@b@c.co", false}, AddressCase{"a b@c.co", false},
                    AddressCase{"a@c.co\r\nRCPT TO:<x@y.z>", false}, AddressCase{"a@c.co\n", false},
                    AddressCase{"a\t@c.co", false}, AddressCase{"<a@c.co>", false}, AddressCase{"a@c.co>", false},
                    AddressCase{"a(b)@c.co", false}, AddressCase{"a@[1.2.3.4]", false},
                    AddressCase{"a,b@c.co", false}, AddressCase{"a;b@c.co", false}, AddressCase{"a:b@c.co", false},
                    AddressCase{"\"a\"@c.co", false}, AddressCase{"a\\b@c.co", false},
                    AddressCase{"şule@c.co", false}, AddressCase{std::string("a\0b@c.co", 8), false},
                    AddressCase{"a@c.co\x7f", false}, AddressCase{std::string(64, 'a') + "@" + std::string(185, 'b') + ".com", true},
                    AddressCase{std::string(64, 'a') + "@" + std::string(186, 'b') + ".com", false}));

}  // namespace
}  // namespace qv
