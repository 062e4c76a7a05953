/*
 * Reads one business record (a JSON object) into the pieces the detail window needs, with no
 * widgets involved: field text, numeric rating and count, the payload sent for an AI analysis,
 * photo addresses taken from raw_data, the links that phone, website and mail values open, and the
 * plain-text report with its file name. The readers accept both JSON numbers and numeric strings,
 * so a loosely typed record still yields a rating or a count. Each link builder returns an empty,
 * invalid QUrl rather than a partial one, so callers only test validity. The report functions take
 * the current time as an argument instead of reading the clock.
 */
#include "app_qt/windows/business_detail/detail_core.h"

#include <QUrlQuery>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/review_records.h"

namespace qv::business_detail {

namespace {

// The text fields copied into the AI payload, in the order they are written there; the text report
// uses its own label table.
constexpr std::string_view TEXT_FIELDS[] = {"title", "category", "address", "phone", "website", "email"};

// A missing key and a JSON null both give ""; a non-string value, such as a phone stored as a
// number, is rendered with pyjson::text_form so it still shows.
std::string field_text(const Json& record, std::string_view key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// A JSON number is taken as is; a string counts only if, after strip, from_chars consumes every
// character: " 4.5 " gives 4.5, while "4,5" or "4.5 stars" give none because the end pointer stops
// early.
std::optional<double> number_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = pytext::strip(value.get<std::string>());
    double out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return out;
}

// A plain prefix test, so "https" passes as well; whether the address is really usable is left to
// is_web_url inside extract_photos' add.
bool starts_with_http(std::string_view text) { return text.substr(0, 4) == "http"; }

}  // namespace

// A present key holding null or non-numeric text gives none, exactly like a missing key.
std::optional<double> record_rating(const Json& record) {
    const auto it = record.find("rating");
    if (it == record.end()) return std::nullopt;
    return number_of(*it);
}

// Integers pass straight through; other numbers and numeric strings are accepted only when
// integral: 12, 12.0 and "12" give 12, while "12.5" gives none because the round trip through long
// long changes the value.
std::optional<long long> record_reviews_count(const Json& record) {
    const auto it = record.find("reviews_count");
    if (it == record.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    const auto number = number_of(*it);
    if (!number || *number != static_cast<double>(static_cast<long long>(*number))) return std::nullopt;
    return static_cast<long long>(*number);
}

// A number is shown in its stored form; a string is shown stripped, but only when it reads as a
// number, so " 4.5" shows "4.5" and "n/a" shows "".
std::string rating_text(const Json& record) {
    const auto it = record.find("rating");
    if (it == record.end() || it->is_null()) return {};
    if (it->is_number()) return pyjson::text_form(*it);
    return record_rating(record) ? pytext::strip(it->get<std::string>()) : std::string();
}

// Text fields travel only when pyjson::truthy holds, so empty strings go out as null. Rating and
// reviews_count are copied only when they already are a number or an integer, never converted from
// strings. Reviews keep export_manager::extract_reviews' order and stop after 30 entries, each as
// {"r": rating, "t": text cut by pytext::left to PAYLOAD_REVIEW_TEXT}.
Json ai_business_payload(const Json& record) {
    Json payload = Json::object();
    for (const std::string_view key : TEXT_FIELDS) {
        const auto it = record.find(key);
        payload[std::string(key)] = (it == record.end() || !pyjson::truthy(*it)) ? Json() : *it;
    }
    const auto rating = record.find("rating");
    payload["rating"] = (rating != record.end() && rating->is_number()) ? *rating : Json();
    const auto count = record.find("reviews_count");
    payload["reviews_count"] = (count != record.end() && count->is_number_integer()) ? *count : Json();
    Json reviews = Json::array();
    for (const auto& review : export_manager::extract_reviews(record)) {
        if (reviews.size() >= 30) break;
        reviews.push_back(Json{{"r", review.rating}, {"t", pytext::left(review.text, PAYLOAD_REVIEW_TEXT)}});
    }
    payload["reviews"] = std::move(reviews);
    return payload;
}

// The host test rejects strings that parse as valid http(s) URLs but name no host, for example
// "http:foo".
bool is_web_url(const QUrl& url) {
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

// raw_data may be an object or a JSON string that parses to one; any other form leaves raw empty,
// and the function then returns no addresses.
std::vector<std::string> extract_photos(const Json& record) {
    Json raw = Json::object();
    const auto it = record.find("raw_data");
    if (it != record.end()) {
        if (it->is_object()) {
            raw = *it;
        } else if (it->is_string()) {
            if (auto parsed = pyjson::try_loads(it->get<std::string>()); parsed && parsed->is_object()) raw = *parsed;
        }
    }
    std::vector<std::string> out;
    // Adds an address only if it parses in StrictMode as an http(s) URL with a host and is not
    // already present; duplicates are found by exact string comparison, so the first occurrence
    // fixes the position.
    const auto add = [&out](const std::string& address) {
        if (address.empty() || !is_web_url(QUrl(QString::fromStdString(address), QUrl::StrictMode))) return;
        for (const auto& seen : out) {
            if (seen == address) return;
        }
        out.push_back(address);
    };
    const Json* list = nullptr;
    // "images" is used only when it is a non-empty array; an empty or non-array "images" falls
    // through to "photos". contains is tested first, so operator[] never inserts a key here.
    if (raw.contains("images") && raw["images"].is_array() && !raw["images"].empty()) {
        list = &raw["images"];
    } else if (raw.contains("photos") && raw["photos"].is_array()) {
        list = &raw["photos"];
    }
    if (list) {
        for (const Json& entry : *list) {
            if (entry.is_object()) {
                // The first truthy key among image, url, link, src and href decides the entry; if
                // its value does not start with "http", the entry is skipped and the later keys
                // are not tried, because of the break.
                for (const char* key : {"image", "url", "link", "src", "href"}) {
                    const auto value = entry.find(key);
                    if (value != entry.end() && pyjson::truthy(*value)) {
                        const std::string text =
                            value->is_string() ? value->get<std::string>() : pyjson::text_form(*value);
                        if (starts_with_http(text)) add(text);
                        break;
                    }
                }
            } else if (entry.is_string() && starts_with_http(entry.get<std::string>())) {
                add(entry.get<std::string>());
            }
        }
    }
    // The thumbnail is added after the list, so it comes last unless the list already held the
    // same address.
    const auto thumb = raw.find("thumbnail");
    if (thumb != raw.end() && thumb->is_string() && starts_with_http(thumb->get<std::string>())) {
        add(thumb->get<std::string>());
    }
    // The cap applies after deduplication, so up to PHOTO_LIMIT distinct addresses are kept, in
    // the order they were first seen.
    if (out.size() > PHOTO_LIMIT) out.resize(PHOTO_LIMIT);
    return out;
}

QUrl website_url(std::string_view website) {
    const std::string text = pytext::strip(website);
    if (text.empty()) return {};
    QString address = QString::fromStdString(text);
    if (!address.startsWith("http://") && !address.startsWith("https://")) address.prepend("https://");
    const QUrl url(address, QUrl::StrictMode);
    return is_web_url(url) ? url : QUrl();
}

// Keeps ASCII digits and every "+", dropping spaces, dashes and brackets: "+90 (212) 555-01-02"
// becomes "tel:+902125550102"; text with no digit at all gives an invalid URL.
QUrl tel_url(std::string_view phone) {
    std::string digits;
    for (const char ch : phone) {
        if ((ch >= '0' && ch <= '9') || ch == '+') digits += ch;
    }
    if (digits.empty()) return {};
    return QUrl(QString::fromStdString("tel:" + digits));
}

// Unlike website_url, nothing is prefixed, so a stored link without an http or https scheme and a
// host comes back invalid.
QUrl web_link(std::string_view link) {
    const QUrl url(QString::fromStdString(pytext::strip(link)), QUrl::StrictMode);
    return is_web_url(url) ? url : QUrl();
}

namespace {

QUrl compose_url(const QString& base, const QString& fixed_query, const QString& address) {
    QUrl url(base);
    // Percent-encoded by hand: QUrlQuery would leave "+" as is, which web mail reads as a blank.
    url.setQuery(fixed_query + "&to=" + QString::fromLatin1(QUrl::toPercentEncoding(address)), QUrl::StrictMode);
    return url;
}

}  // namespace

QUrl gmail_compose_url(const QString& address) {
    return compose_url("https://mail.google.com/mail/", "view=cm&fs=1", address);
}

QUrl outlook_compose_url(const QString& address) {
    return compose_url("https://outlook.live.com/owa/", "path=%2Fmail%2Faction%2Fcompose", address);
}

QUrl mailto_url(const QString& address) {
    QUrl url;
    url.setScheme("mailto");
    url.setPath(QString::fromLatin1(QUrl::toPercentEncoding(address, "@")), QUrl::StrictMode);
    return url;
}

// floor<days> splits the time point into a calendar date and a time of day; seconds are cut off,
// not rounded, so 15:18:59 prints as "15:18". No time-zone conversion happens here; the value is
// printed as it stands.
std::string format_dmy_hm(freshness::DateTime value, char separator) {
    using namespace std::chrono;
    const auto day = floor<days>(value);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(value - day)};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u%c%02u%c%04d %02d:%02d", static_cast<unsigned>(ymd.day()), separator,
                  static_cast<unsigned>(ymd.month()), separator, static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return buf;
}

// Works on code points, so a letter made of several UTF-8 bytes is one character tested by
// is_alnum: "Café & Bar!" gives "Café_Bar", since " & " collapses to one "_" and the trailing "_"
// from "!" is trimmed.
std::string file_name_part(std::string_view title) {
    const std::u32string text = pytext::to_u32(pytext::strip(title));
    std::u32string out;
    bool in_run = false;
    for (const char32_t cp : text) {
        if (pytext::is_alnum(cp) || cp == U'_' || cp == U'-') {
            out += cp;
            in_run = false;
        } else if (!in_run) {
            out += U'_';
            in_run = true;
        }
    }
    const auto first = out.find_first_not_of(U'_');
    // A title made only of separators, such as "!!!", leaves nothing but "_" and gives "".
    if (first == std::u32string::npos) return {};
    out = out.substr(first, out.find_last_not_of(U'_') - first + 1);
    return pytext::left(pytext::from_u32(out), 50);
}

// The "isletme" fallback applies only to an empty title; a title of separators alone reaches
// file_name_part and adds an empty name part.
std::string report_file_name(const Json& record, freshness::DateTime now, std::string_view extension) {
    std::string title = field_text(record, "title");
    if (title.empty()) title = "isletme";
    using namespace std::chrono;
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(now - day)};
    char stamp[32];
    // The stamp is YYYYMMDD_HHMMSS, so names sort by time and two reports of one business saved in
    // different seconds get different names.
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u_%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return "AI_Analiz_" + file_name_part(title) + "_" + stamp + std::string(extension);
}

std::string text_report(const Json& record, std::string_view analysis, freshness::DateTime now) {
    const std::string rule(60, '=');
    // Pads a label with spaces to 10 code points, counted by pytext::length, so the colons line
    // up; longer labels are left unpadded.
    const auto label = [](std::string text) {
        const std::size_t n = pytext::length(text);
        if (n < 10) text.append(10 - n, ' ');
        return text;
    };
    // A missing or non-integral count is printed as 0.
    const long long count = record_reviews_count(record).value_or(0);
    std::vector<std::string> lines = {rule, qv::tr("AI İŞLETME ANALİZ RAPORU"), rule};
    const std::pair<std::string_view, std::string> LABELS[] = {
        {"title", qv::tr("İşletme")}, {"category", qv::tr("Kategori")}, {"address", qv::tr("Adres")},
        {"phone", qv::tr("Telefon")}, {"website", qv::tr("Website")},   {"email", qv::tr("E-posta")}};
    for (const auto& [field, name] : LABELS) lines.push_back(label(name) + ": " + field_text(record, field));
    lines.push_back(label(qv::tr("Puan")) + ": " + rating_text(record) + " (" +
                    qv::tr("{n} yorum", {{"n", std::to_string(count)}}) + ")");
    lines.push_back(label(qv::tr("Tarih")) + ": " + format_dmy_hm(now, '-'));
    lines.push_back(rule);
    // The empty entry adds one more CR LF, leaving a blank line between the header block and the
    // analysis text.
    lines.emplace_back();
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    // Line feeds inside the analysis become CR LF; pairs that already are stay as they are.
    for (std::size_t i = 0; i < analysis.size(); ++i) {
        // "a\nb" becomes "a\r\nb", "a\r\nb" stays unchanged, and a lone "\r" is copied as it is.
        if (analysis[i] == '\n' && (i == 0 || analysis[i - 1] != '\r')) out += '\r';
        out += analysis[i];
    }
    return out;
}

}  // namespace qv::business_detail
