/*
 * Downloads one photo and turns it into a scaled thumbnail, following redirects by hand so that
 * every hop goes through the same URL and peer checks. fetch_thumbnail builds one http::Request
 * per hop, whose allow_peer callback lets email_enricher::address_allowed judge each address the
 * connection reaches, with loopback allowed only through options. Only a final 200 response is
 * passed to decode_image, which bounds QImageReader's allocations and decodes the bytes without
 * copying them first.
 */
#include "app_qt/windows/business_detail/photo_fetch.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QUrl>
#include <mutex>

#include "app/common/http.h"
#include "app/email_enricher/fetch.h"
#include "app_qt/windows/business_detail/detail_core.h"

namespace qv::business_detail {

namespace {

constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
constexpr const char* ACCEPT = "image/avif,image/webp,image/png,image/*,*/*;q=0.8";
// A thumbnail never needs more; a crafted header cannot make the decoder reserve gigabytes.
constexpr int DECODE_LIMIT_MB = 64;

}  // namespace

QImage decode_image(const std::string& bytes) {
    static std::once_flag limit_once;
    // call_once sets the limit exactly once even when several threads decode at the same time; the
    // limit is process-wide, so it also holds for every other QImageReader in the program.
    std::call_once(limit_once, [] { QImageReader::setAllocationLimit(DECODE_LIMIT_MB); });
    // fromRawData borrows the string's bytes without copying; the buffer and reader live only
    // inside this function, while `bytes` is still alive.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is detected from the bytes, not from the address or a content type.
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    return image.copy();  // detached from the borrowed bytes
}

std::optional<QImage> fetch_thumbnail(const std::string& url, const PhotoFetchOptions& options) {
    std::string current = url;
    const bool allow_loopback = options.allow_loopback;
    // Hop 0 is the first request, so max_redirects = 5 allows six requests; a redirect on the last
    // one leaves the loop and returns none.
    for (int hop = 0; hop <= options.max_redirects; ++hop) {
        // Checked again on every hop because a Location header can point to another scheme or to
        // an address without a host.
        if (!is_web_url(QUrl(QString::fromStdString(current), QUrl::StrictMode))) return std::nullopt;
        http::Request request;
        request.url = email_enricher::quote_unsafe(current);
        request.headers = {{"User-Agent", USER_AGENT}, {"Accept", ACCEPT}};
        request.connect_timeout = options.timeout;
        request.idle_timeout = options.timeout;
        request.max_body_bytes = options.max_bytes;
        request.allow_peer = [allow_loopback](const std::string& address, int) {
            return email_enricher::address_allowed(address, allow_loopback);
        };
        const http::Result result = http::perform(request);
        if (!result.ok) return std::nullopt;
        if (result.status >= 300 && result.status < 400) {
            current = email_enricher::resolve_redirect(current, result.header("location"));
            // An empty result from resolve_redirect, for example a missing or unusable Location,
            // ends the fetch.
            if (current.empty()) return std::nullopt;
            continue;
        }
        if (result.status != 200) return std::nullopt;
        const QImage image = decode_image(result.body);
        if (image.isNull()) return std::nullopt;
        // Keeps the aspect ratio inside `fit`: 1000×500 scaled into 206×136 becomes 206×103.
        return image.scaled(options.fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return std::nullopt;
}

}  // namespace qv::business_detail
