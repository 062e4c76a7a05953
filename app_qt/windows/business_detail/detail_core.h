#pragma once
// The business detail window's pure parts: the payload sent for an AI analysis, the photo addresses of a
// record, the links its values open, the text report and the report file names. No widgets here.
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/freshness/freshness.h"

namespace qv::business_detail {

inline constexpr std::size_t PHOTO_LIMIT = 12;
inline constexpr std::size_t PAYLOAD_REVIEW_TEXT = 300;

// The `business` field of an analysis request: title … email (null when empty), rating, reviews_count and
// at most 8 reviews as {"r": rating, "t": text cut to 300 code points}.
Json ai_business_payload(const Json& record);

// At most 12 photo addresses from raw_data's images (else photos) and thumbnail, each once, in order. Only
// addresses that parse as http(s) URLs with a host are kept.
std::vector<std::string> extract_photos(const Json& record);

// True for an http or https URL with a host.
bool is_web_url(const QUrl& url);
// The website as opened: "https://" in front unless it starts with http:// or https://; invalid when the
// result is not a web URL.
QUrl website_url(std::string_view website);
// "tel:" with the phone's digits and "+" signs only; invalid when none is left.
QUrl tel_url(std::string_view phone);
// The link as stored when it is a web URL, else invalid.
QUrl web_link(std::string_view link);
// Compose links; the whole stored value (two addresses included) travels as the one `to` value.
QUrl gmail_compose_url(const QString& address);
QUrl outlook_compose_url(const QString& address);
QUrl mailto_url(const QString& address);

// "AI_Analiz_<name>_<stamp><extension>" with the title cleaned for a file name.
std::string report_file_name(const Json& record, freshness::DateTime now, std::string_view extension);
// The title as a file-name part: runs of other characters than letters, digits, "_" and "-" become one "_",
// "_" trimmed at both ends, at most 50 characters; "isletme" for an empty title.
std::string file_name_part(std::string_view title);

// The UTF-8 text report with CR LF line ends (also inside the analysis) and no final line break.
std::string text_report(const Json& record, std::string_view analysis, freshness::DateTime now);

// The rating of a record as a number, none when it is missing or unreadable.
std::optional<double> record_rating(const Json& record);
// The review count of a record as an integer, none when it is missing or unreadable.
std::optional<long long> record_reviews_count(const Json& record);
// The rating as shown next to a count: the stored number written as Python would, "" without one.
std::string rating_text(const Json& record);

// "20.03.2026 15:18" and "20-03-2026 15:18".
std::string format_dmy_hm(freshness::DateTime value, char separator);

}  // namespace qv::business_detail
