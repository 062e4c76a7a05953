/*
 * Checks the helpers that turn WhatsApp page data into the strings and colour names the page
 * shows. The data covers delivery status codes, reason codes, error codes, campaign-end codes, API
 * responses, schedule settings, timestamps and money values. Each test pins exact output for fixed
 * inputs, so any change of wording, rounding or format fails here. Unknown codes mostly fall back
 * to the code itself, and the cases pin that fallback too. ApiErrorTexts takes its fallback text
 * from the scripted gateway's client table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_qt/pages/whatsapp_page/texts.h"
#include "tests/app/whatsapp_api/scripted_gateway.h"

namespace qv::whatsapp_page {
namespace {

using std::chrono::local_days;

// An unknown code such as "excluded" comes back unchanged as its text yet can still get its own
// colour, and an empty code maps to empty text with "sub".
TEST(WhatsAppTexts, StatusTextsAndColours) {
    struct Case {
        std::string code, text, color;
    };
    const Case cases[] = {
        {"ok", "Hazır", "brand"},
        {"sending", "Gönderiliyor...", "brand"},  // three dots: the running campaign's own text has none
        {"delivered", "Teslim edildi", "green"},
        {"failed", "Başarısız", "red"},
        {"retry", "Tekrar denenecek", "warn_txt"},
        {"excluded", "excluded", "red"},  // a colour only
        {"paused_by_hand", "paused_by_hand", "sub"},
        {"", "", "sub"},
    };
    for (const Case& c : cases) {
        // Streaming the code into the failure message names the row that failed, which the loop
        // would otherwise hide.
        EXPECT_EQ(status_text(c.code), c.text) << c.code;
        EXPECT_EQ(status_color(c.code), c.color) << c.code;
    }
}

TEST(WhatsAppTexts, ReasonTexts) {
    EXPECT_EQ(reason_text("landline"), "Hatalı ya da sabit hat numarası");
    EXPECT_EQ(reason_text("window_closed"), "24 saat penceresi kapalı — şablon kullanın");
    // Unknown reasons come back as given, and the empty reason stays empty.
    EXPECT_EQ(reason_text("no_phone"), "no_phone");
    EXPECT_EQ(reason_text(""), "");
}

// The code is looked up first, as an int or as a string, and a table hit ignores the message.
// Without a hit the message is used, cut to 160 characters, and without a message the code itself
// is used.
TEST(WhatsAppTexts, ErrorTextPrefersTheTableThenTheMessageThenTheCode) {
    const std::string long_message(300, 'x');
    EXPECT_EQ(error_text(131047), "24 saat penceresi kapalı — şablon kullanın");
    EXPECT_EQ(error_text("131026", "ignored"), "Alıcı WhatsApp'ta kayıtlı değil");
    EXPECT_EQ(error_text("network_timeout"), "Yanıt alınamadı — sonuç belirsiz, tekrar gönderilmeyecek");
    // A 300-character message is cut to its first 160 characters.
    EXPECT_EQ(error_text("odd_code", long_message), std::string(160, 'x'));
    EXPECT_EQ(error_text("odd_code"), "odd_code");
    EXPECT_EQ(error_text(nullptr, "kendi iletisi"), "kendi iletisi");
    EXPECT_EQ(error_text(nullptr), "");
    // The cut counts characters, never splitting one.
    const std::string turkish = "ş" + std::string(170, 'a');
    EXPECT_EQ(error_text(nullptr, turkish), "ş" + std::string(159, 'a'));
}

// The three credit codes share one text that embeds the balance, with "-" when none is passed.
TEST(WhatsAppTexts, DoneMessages) {
    EXPECT_EQ(done_message("no_credit"),
              (DoneMessage{"Kredi Yetersiz", "Kredi yetersiz (bakiye: -) — gönderim duraklatıldı"}));
    EXPECT_EQ(done_message("payment_required", 40.0).text, "Kredi yetersiz (bakiye: 40) — gönderim duraklatıldı");
    EXPECT_EQ(done_message("insufficient_credits", 12.5).text,
              "Kredi yetersiz (bakiye: 12.5) — gönderim duraklatıldı");
    // The balance is printed with six significant digits as a default stream would print it, so
    // 40.0 shows "40" and 1234567 shows "1.23457e+06".
    EXPECT_EQ(done_message("insufficient_credits", 1234567).text,
              "Kredi yetersiz (bakiye: 1.23457e+06) — gönderim duraklatıldı");
    EXPECT_EQ(done_message("quota").title, "Günlük Limit");
    EXPECT_EQ(done_message("http_403"),
              (DoneMessage{"Yetki Hatası", "Bu işlem için anahtar yetkisi yok: messages:send"}));
    EXPECT_EQ(done_message("meta_368").text, "Şablon onaylı değil / bu numaranın WABA'sında yok");
    // The empty code gives only the generic pause text, while an unknown code adds itself in
    // parentheses on a second line.
    EXPECT_EQ(done_message(""), (DoneMessage{"Gönderim Duraklatıldı", "Gönderim duraklatıldı."}));
    EXPECT_EQ(done_message("user_stop"), (DoneMessage{"Gönderim Duraklatıldı", "Gönderim duraklatıldı.\n(user_stop)"}));
}

// Builds a response with the given status and body; method and path are fixed so the table's
// describe() has request details to use.
client::ApiResponse reply(int status, Json body = Json::object()) {
    client::ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    r.method = "GET";
    r.path = "/me";
    return r;
}

TEST(WhatsAppTexts, ApiErrorTexts) {
    const client::Table& t = whatsapp_api::test::client_table();
    // No response at all means the server could not be reached.
    EXPECT_EQ(api_error_text(t, std::nullopt), "Sunucuya ulaşılamadı");
    client::ApiResponse down = reply(0);
    down.network_error = std::string(200, 'e');
    // A status-0 response appends its network error, cut from 200 to 120 characters.
    EXPECT_EQ(api_error_text(t, down), "Sunucuya ulaşılamadı: " + std::string(120, 'e'));
    EXPECT_EQ(api_error_text(t, reply(401)), "API anahtarı geçersiz veya iptal edilmiş");
    EXPECT_EQ(api_error_text(t, reply(400, {{"error", {{"code", "expired_api_key"}}}})),
              "API anahtarı geçersiz veya iptal edilmiş");
    EXPECT_EQ(api_error_text(t, reply(403, {{"error", {{"code", "ip_not_allowed"}}}})),
              "Bu IP adresi anahtar için izinli değil — panelden IP beyaz listesini güncelleyin.");
    // The scope comes from "required_scope", or from "required_scopes" joined with ", ", and "?"
    // stands in when both are missing.
    EXPECT_EQ(api_error_text(t, reply(403, {{"error", {{"code", "insufficient_scope"}, {"required_scope", "templates:read"}}}})),
              "Bu işlem için anahtar yetkisi yok: templates:read");
    EXPECT_EQ(api_error_text(t, reply(403, {{"error", {{"code", "insufficient_scope"},
                                                    {"required_scopes", {"a:read", "b:write"}}}}})),
              "Bu işlem için anahtar yetkisi yok: a:read, b:write");
    EXPECT_EQ(api_error_text(t, reply(403, {{"error", {{"code", "insufficient_scope"}}}})),
              "Bu işlem için anahtar yetkisi yok: ?");
    const client::ApiResponse other = reply(500, {{"error", {{"code", "boom"}, {"message", "down"}}}});
    // Anything not matched above falls through to the client table's own description.
    EXPECT_EQ(api_error_text(t, other), t.describe(other));
}

TEST(WhatsAppTexts, ScheduleSummary) {
    // With no settings the default hours show and weekends are excluded. start_at is shown as
    // day.month.year hours:minutes, dropping the seconds.
    EXPECT_EQ(cs_summary(Json::object()), "Saatler: 09:00–18:00 · hafta sonu hariç");
    EXPECT_EQ(cs_summary({{"start_at", "2025-03-05 09:30:00"}, {"send_weekends", true}}),
              "Saatler: 09:00–18:00 · hafta sonu dahil · Başlangıç: 05.03.2025 09:30");
}

TEST(WhatsAppTexts, TimesOfTodayAndOtherDays) {
    using namespace std::chrono;
    // "now" is 2025-03-05 15:04. A timestamp from that day shows its time with seconds, and one
    // from another day shows "dd.mm hh:mm".
    const whatsapp_api::engine::LocalTime now =
        local_days{year{2025} / 3 / 5} + hours{15} + minutes{4};
    struct Case {
        std::string ts, shown;
    };
    // Only the first 19 characters are parsed. Text that is not a valid date, or not a timestamp
    // at all, is returned unchanged.
    const Case cases[] = {
        {"2025-03-05 09:07:02", "09:07:02"},
        {"2025-03-04 23:59:59", "04.03 23:59"},
        {"2025-03-05 09:07:02.123456", "09:07:02"},  // fractions and zones after the 19th character
        {"2025-03-05 09:07:02+03:00", "09:07:02"},
        {"2025-02-30 10:00:00", "2025-02-30 10:00:00"},  // no such day
        {"dün", "dün"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt_time(c.ts, now), c.shown) << c.ts;
}

TEST(WhatsAppTexts, Money) {
    struct Case {
        Json value;
        std::string shown;
    };
    // Integers, and doubles with no fraction such as 40.0, are grouped with dots. Fractional
    // values get two decimals and comma grouping. Numeric strings are trimmed and formatted, other
    // strings are returned unchanged, and null shows a dash.
    const Case cases[] = {
        {0, "0"},
        {1234, "1.234"},
        {1234567, "1.234.567"},
        {-1234, "-1.234"},
        {40.0, "40"},
        {1234.5, "1,234.50"},
        {0.5, "0.50"},
        {"1234", "1.234"},
        {" 12.25 ", "12.25"},
        {"abc", "abc"},
        {"nan", "nan"},
        {nullptr, "—"},
        {std::int64_t{9007199254740993}, "9.007.199.254.740.993"},
    };
    for (const Case& c : cases) EXPECT_EQ(money(c.value), c.shown) << c.value.dump();
}

}  // namespace
}  // namespace qv::whatsapp_page
