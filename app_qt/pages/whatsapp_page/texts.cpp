/*
 * Turns status, reason and error codes from campaigns and the gateway into text in the user's
 * language and into theme colour names, and formats pause messages, API errors, schedule
 * summaries, times and money. Each lookup searches a small constant table of pairs in order
 * through find. An unknown code comes back as given, or as "sub" for colours, so a new code still
 * shows something. The Turkish texts in the tables are the keys handed to tr at lookup time. Codes
 * that mean the same thing share one named constant, so their texts cannot drift apart.
 */
#include "app_qt/pages/whatsapp_page/texts.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/pacing/pacing.h"

namespace qv::whatsapp_page {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The search is linear and the first match wins. An empty view means "not found" to every caller,
// so no table entry may have an empty text.
std::string_view find(std::span<const Pair> table, std::string_view key) {
    for (const auto& [code, text] : table)
        if (code == key) return text;
    return {};
}

constexpr std::string_view WINDOW_CLOSED = "24 saat penceresi kapalı — şablon kullanın";
constexpr std::string_view NOT_ON_WHATSAPP = "Alıcı WhatsApp'ta kayıtlı değil";
constexpr std::string_view OUTCOME_UNKNOWN =
    "Gönderim sonucu belirsiz — tekrar gönderilmeyecek, durum senkronu bekleniyor";
constexpr std::string_view NETWORK_RETRY = "Ağ hatası — tekrar denenecek";
constexpr std::string_view UNREACHABLE = "Sunucuya ulaşılamadı";
constexpr std::string_view INVALID_KEY = "API anahtarı geçersiz veya iptal edilmiş";
constexpr std::string_view IP_NOT_ALLOWED =
    "Bu IP adresi anahtar için izinli değil — panelden IP beyaz listesini güncelleyin.";
constexpr std::string_view NO_SCOPE = "Bu işlem için anahtar yetkisi yok: {scope}";

// "excluded" has a colour below but no text here, so status_text returns "excluded" unchanged.
constexpr std::array<Pair, 10> STATUS_TEXTS{{
    {"ok", "Hazır"},
    {"queued", "Kuyrukta"},
    {"sending", "Gönderiliyor..."},
    {"sent", "Gönderildi"},
    {"delivered", "Teslim edildi"},
    {"read", "Okundu"},
    {"failed", "Başarısız"},
    {"unknown", "Belirsiz"},
    {"skipped", "Atlandı"},
    {"retry", "Tekrar denenecek"},
}};

constexpr std::array<Pair, 11> STATUS_COLORS{{
    {"ok", "brand"},
    {"queued", "sub"},
    {"sending", "brand"},
    {"sent", "brand"},
    {"delivered", "green"},
    {"read", "green"},
    {"failed", "red"},
    {"unknown", "warn_txt"},
    {"skipped", "warn_txt"},
    {"retry", "warn_txt"},
    {"excluded", "red"},
}};

// "invalid" and "landline" deliberately map to the same text.
constexpr std::array<Pair, 12> REASON_TEXTS{{
    {"invalid", "Hatalı ya da sabit hat numarası"},
    {"landline", "Hatalı ya da sabit hat numarası"},
    {"duplicate", "Listede birden fazla kez geçiyor"},
    {"optout", "Çıkış yapmış"},
    {"excluded", "Hariç Tutuldu"},
    {"recent", "Yakın zamanda gönderildi"},
    {"missing_param", "Değişken alanı boş"},
    {"dup_template", "Aynı şablonu son 7 günde almış"},
    {"overlap", "Yakın zamanda başka kampanya almış"},
    {"blocked", "Engellenmiş ya da çıkış yapmış"},
    {"window_closed", WINDOW_CLOSED},
    {"credit_limit", "Kredi sınırı (kısmi gönderim)"},
}};

// Keys are compared as text. A code that arrives as a JSON integer still matches a numeric key,
// because code_text turns it into its digits first.
constexpr std::array<Pair, 13> ERROR_TEXTS{{
    {"invalid_recipient", NOT_ON_WHATSAPP},
    {"invalid_phone", "Geçersiz numara"},
    {"window_closed", WINDOW_CLOSED},
    {"not_in_24h_window", WINDOW_CLOSED},
    {"meta_outcome_unknown", OUTCOME_UNKNOWN},
    {"stale_inflight", OUTCOME_UNKNOWN},
    {"idempotency_key_conflict", "İstek çakışması (aynı anahtar, farklı içerik)"},
    {"network", NETWORK_RETRY},
    {"network_connect", NETWORK_RETRY},
    {"network_timeout", "Yanıt alınamadı — sonuç belirsiz, tekrar gönderilmeyecek"},
    {"131026", NOT_ON_WHATSAPP},
    {"131021", NOT_ON_WHATSAPP},
    {"131047", WINDOW_CLOSED},
}};

// One pause reason with its title and body. The body may contain {b} or {scope}, which
// done_message fills in.
struct Done {
    std::string_view reason, title, text;
};

constexpr std::string_view TEMPLATE_ERROR = "Şablon Hatası";
constexpr std::string_view TEMPLATE_MISSING = "Şablon onaylı değil / bu numaranın WABA'sında yok";
constexpr std::string_view RATE_TEXT = "Sunucu sürekli hız sınırı döndürüyor — gönderim duraklatıldı.";
constexpr std::string_view MEDIA_ERROR = "Medya Hatası";
constexpr std::string_view AUTH_ERROR = "Yetki Hatası";

constexpr std::array<Done, 27> DONE_TEXTS{{
    {"quiet_hours", "Gönderim Saatleri", "Gönderim saatleri dışında — pencere açılınca kaldığı yerden sürer."},
    {"quality_red", "Numara Kalitesi",
     "Numaranın kalite puanı kırmızı (RED) — gönderim duraklatıldı. Kalite düzelince “Devam Et” ile sürdürün."},
    {"throttled", "Hız Sınırı", RATE_TEXT},
    {"disconnected", "Bağlantı Sorunu",
     "Numaraya ya da sunucuya ulaşılamıyor — gönderim duraklatıldı. Bağlantıyı kontrol edip “Devam Et” ile "
     "sürdürün."},
    {"insufficient_credits", "Kredi Yetersiz", "Kredi yetersiz (bakiye: {b}) — gönderim duraklatıldı"},
    {"payment_required", "Kredi Yetersiz", "Kredi yetersiz (bakiye: {b}) — gönderim duraklatıldı"},
    {"quota_exceeded", "Günlük Limit", "Günlük Meta gönderim limiti doldu — yarın devam edecek"},
    {"template_not_approved", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"template_not_in_waba", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"template_not_found", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"waba_required", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"meta_132015", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"meta_368", TEMPLATE_ERROR, TEMPLATE_MISSING},
    {"number_detached", "Numara Hatası", "Numara hesaptan ayrılmış"},
    {"invalid_api_key", "Bağlantı Hatası", INVALID_KEY},
    {"expired_api_key", "Bağlantı Hatası", INVALID_KEY},
    {"http_401", "Bağlantı Hatası", INVALID_KEY},
    {"insufficient_scope", AUTH_ERROR, NO_SCOPE},
    {"http_403", AUTH_ERROR, NO_SCOPE},
    {"ip_not_allowed", AUTH_ERROR, IP_NOT_ALLOWED},
    {"test_mode_unsupported", "Test Modu", "Bu işlem test anahtarıyla desteklenmiyor."},
    {"network", "Bağlantı Sorunu",
     "Sunucuya art arda ulaşılamadı — gönderim duraklatıldı. İnternet bağlantınızı kontrol edip “Devam Et” ile "
     "sürdürün."},
    {"template_params", TEMPLATE_ERROR,
     "Meta şablon parametrelerini reddetti (132000/132001/132012). Parametre sayısını, dili ve değer biçimini "
     "Şablon & Parametre Eşleme'den kontrol edin."},
    {"media_error", MEDIA_ERROR, "Başlık medyası reddedildi. Dosya türünü/boyutunu veya bağlantıyı kontrol edin."},
    {"media_not_found", MEDIA_ERROR,
     "Başlık medyası bulunamadı (süresi dolmuş olabilir). Şablon & Parametre Eşleme'den yeniden seçin."},
    {"no_media", MEDIA_ERROR, "Başlık medyası yüklenemedi. Şablon & Parametre Eşleme penceresinden kontrol edin."},
    {"rate_limited", "Hız Sınırı", RATE_TEXT},
}};

// A code or message value as text: numbers in their decimal form, null as nothing.
std::string code_text(const Json& value) {
    // Integers use dump and so keep all their digits, for example 404 becomes "404". Floats,
    // booleans, arrays and objects go through pyjson::dumps.
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    return pyjson::dumps(value);
}

// A value as a number: numbers and numeric text (blanks around it allowed); nothing otherwise.
std::optional<double> number_of(const Json& value) {
    // strtod has to consume the whole stripped text. " 12.5 " gives 12.5, while "12,5" stops at
    // the comma and gives nothing. strtod also accepts forms like "inf", which money then rejects
    // through isfinite.
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = pytext::strip(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
}

// Digits grouped by threes with `mark`; the sign stays in front.
std::string grouped(std::string digits, char mark) {
    // A mark goes before each digit whose number of remaining digits is a multiple of three. For
    // "-1234567" with '.': n is 7, so the mark goes before i=1 (6 digits left) and before i=4 (3
    // digits left), giving "-1.234.567". Everything after the sign must be digits.
    std::string sign;
    if (!digits.empty() && digits.front() == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += mark;
        out += digits[i];
    }
    return sign + out;
}

// Pads to two digits with a leading zero, so 7 becomes "07". The values passed in are clock and
// calendar fields.
std::string two(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

struct Stamp {
    std::chrono::year_month_day date;
    int hour = 0, minute = 0, second = 0;
};

// "YYYY-MM-DD HH:MM:SS" exactly, with a real calendar day and clock time.
std::optional<Stamp> read_stamp(std::string_view text) {
    // The layout is checked first: length 19 and the separators at fixed places. Each field must
    // then be all digits, hours, minutes and seconds are range-checked, and date.ok() rejects a
    // day past the month's end, such as day 31 of a 30-day month.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto field = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2),
               s = field(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    return Stamp{date, *h, *mi, *s};
}

}  // namespace

// An unknown status is returned untranslated, exactly as given.
std::string status_text(std::string_view code) {
    const std::string_view text = find(STATUS_TEXTS, code);
    return text.empty() ? std::string(code) : tr(text);
}

// Unknown statuses fall back to the "sub" colour name.
std::string_view status_color(std::string_view code) {
    const std::string_view color = find(STATUS_COLORS, code);
    return color.empty() ? std::string_view("sub") : color;
}

std::string reason_text(std::string_view code) {
    const std::string_view text = find(REASON_TEXTS, code);
    return text.empty() ? std::string(code) : tr(text);
}

// If the code has a table text, that translated text wins. Otherwise the message is used, and
// otherwise the bare code. The result is cut to 160 characters, and it is empty only when both
// code and message are empty.
std::string error_text(const Json& code, const Json& message) {
    const std::string key = code_text(code);
    if (!key.empty())
        if (const std::string_view text = find(ERROR_TEXTS, key); !text.empty()) return pytext::left(tr(text), 160);
    const std::string said = code_text(message);
    return pytext::left(!said.empty() ? said : key, 160);
}

// %g keeps six significant digits: 1234.5 gives "1234.5", but 1234567.0 gives "1.23457e+06".
std::string fmt_g(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// {b} gets the balance through fmt_g, or "-" when there is none; {scope} here is always
// "messages:send". An unknown reason gets the generic title and text, with the code in parentheses
// on a second line unless the code is empty.
DoneMessage done_message(std::string_view reason, std::optional<double> balance) {
    // Older spellings of two reasons.
    if (reason == "no_credit") reason = "insufficient_credits";
    if (reason == "quota") reason = "quota_exceeded";
    for (const Done& done : DONE_TEXTS) {
        if (done.reason != reason) continue;
        return {tr(done.title), tr(done.text, {{"b", balance ? fmt_g(*balance) : std::string("-")},
                                               {"scope", std::string("messages:send")}})};
    }
    std::string text = tr("Gönderim duraklatıldı.");
    if (!reason.empty()) text += "\n(" + std::string(reason) + ")";
    return {tr("Gönderim Duraklatıldı"), text};
}

// No reply means unreachable. Status 0 adds the network error, cut to 120 characters. Either key
// code, or any 401, means an invalid key whatever else the body says. A scope error names the
// required scopes; everything else falls back to the client's own description.
std::string api_error_text(const client::Table& client, const std::optional<client::ApiResponse>& reply) {
    if (!reply) return tr(UNREACHABLE);
    if (reply->status == 0) return tr(UNREACHABLE) + ": " + pytext::left(reply->network_error, 120);
    const std::string code = client.code(*reply);
    if (code == "invalid_api_key" || code == "expired_api_key" || reply->status == 401) return tr(INVALID_KEY);
    if (code == "ip_not_allowed") return tr(IP_NOT_ALLOWED);
    if (code == "insufficient_scope") {
        const Json error = client.error(*reply);
        std::string scope;
        // "required_scope" is tried before "required_scopes", and the first one that gives
        // non-empty text wins. A missing key reads as null, which gives empty text and so moves on
        // to the next key. Array items are joined with ", ".
        for (const char* key : {"required_scope", "required_scopes"}) {
            const Json value = error.value(key, Json());
            if (value.is_array()) {
                for (const Json& item : value) scope += (scope.empty() ? "" : ", ") + code_text(item);
            } else {
                scope = code_text(value);
            }
            if (!scope.empty()) break;
        }
        return tr(NO_SCOPE, {{"scope", scope.empty() ? std::string("?") : scope}});
    }
    return client.describe(*reply);
}

// The hours summary always appears. A start time is added only when start_dt gives one, written as
// day.month.year hours:minutes, with the time of day cut down to whole minutes.
std::string cs_summary(const Json& cs) {
    namespace pacing = whatsapp_api::pacing;
    std::string text = tr("Saatler: {h}", {{"h", pacing::hours_summary(cs)}});
    if (const auto start = pacing::start_dt(cs)) {
        const auto day = std::chrono::floor<std::chrono::days>(*start);
        const std::chrono::year_month_day date{day};
        const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(*start - day)};
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02u.%02u.%04d %02d:%02d", static_cast<unsigned>(date.day()),
                      static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
        text += " · " + tr("Başlangıç: {t}", {{"t", stamp}});
    }
    return text;
}

// Only the first 19 characters are parsed, so a stamp with fractional seconds still reads.
// Unparsable text comes back unchanged. A stamp from today shows as HH:MM:SS; any other day shows
// as DD.MM HH:MM without the year.
std::string fmt_time(std::string_view ts, whatsapp_api::engine::LocalTime now) {
    if (ts.empty()) return {};
    const auto stamp = read_stamp(ts.substr(0, std::min<std::size_t>(ts.size(), 19)));
    if (!stamp) return std::string(ts);
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
    if (stamp->date == today) return two(stamp->hour) + ":" + two(stamp->minute) + ":" + two(stamp->second);
    return two(static_cast<int>(static_cast<unsigned>(stamp->date.day()))) + "." +
           two(static_cast<int>(static_cast<unsigned>(stamp->date.month()))) + " " + two(stamp->hour) + ":" +
           two(stamp->minute);
}

// Compares against the engine's current local time.
std::string fmt_time(std::string_view ts) { return fmt_time(ts, whatsapp_api::engine::local_now()); }

// Null shows "—". Integers are grouped with '.', so 1234567 becomes "1.234.567". Numeric text is
// read as a number, so "1500" becomes "1.500". Values that are not numeric or not finite come back
// as their text.
std::string money(const Json& value) {
    if (value.is_null()) return "—";
    // Exact integers keep every digit.
    if (value.is_number_integer()) return grouped(value.dump(), '.');
    const std::optional<double> v = number_of(value);
    if (!v || !std::isfinite(*v)) return value.is_string() ? value.get<std::string>() : pyjson::dumps(value);
    // A whole value below 1e18 is printed without decimals and grouped with '.', so 2500.0 becomes
    // "2.500". Larger whole values take the two-decimal path.
    if (*v == std::floor(*v) && std::fabs(*v) < 1e18) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.0f", *v);
        return grouped(digits, '.');
    }
    // Fractional values get two decimals, and their integer part is grouped with ',' while the '.'
    // stays as the decimal point, so 1234.5 becomes "1,234.50".
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%.2f", *v);
    const std::string text = fixed;
    const std::size_t dot = text.find('.');
    return grouped(text.substr(0, dot), ',') + text.substr(dot);
}

}  // namespace qv::whatsapp_page
