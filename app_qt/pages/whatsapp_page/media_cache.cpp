/*
 * Maps a media URL to a stable file name and downloads it once into the per-user cache folder, so
 * later calls return the existing file without network access. fetch_media checks media_cache_path
 * for a non-empty regular file, then requires https, streams into a sibling ".part" file through
 * download_to, and renames it onto the target only after a whole 200 body. download_to follows
 * redirects itself, one hop at a time, so that each hop's scheme, peer address and time budget are
 * checked. human_size and safe are small helpers the dialogs share; they touch no cache state.
 */
#include "app_qt/pages/whatsapp_page/media_cache.h"

#include <QString>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <system_error>

#include "app/common/crypto.h"
#include "app/common/http.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/email_enricher/fetch.h"
#include "app/file_importer/py_float.h"

namespace fs = std::filesystem;

namespace qv::whatsapp_page {

namespace {

// 24 hex digits keep 96 bits of the SHA-256 in the file name.
constexpr std::size_t kHashDigits = 24;
// Six characters with the dot leaves room for at most five letters or digits after it.
constexpr std::size_t kExtensionChars = 6;  // the dot included

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() >= scheme.size() && pytext::lower(url.substr(0, scheme.size())) == scheme;
}

// The last segment of the URL's path: no scheme, host, query or fragment.
std::string_view last_segment(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const auto path = url.find('/');
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    const auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The segment's extension as os.path.splitext finds it: from the last dot that is not a leading one.
std::string_view extension_of(std::string_view segment) {
    // Examples: ".bashrc" has its only dot before the first other character, so it has no
    // extension; "a.tar.gz" gives ".gz"; "..." gives nothing.
    const auto first = segment.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    const auto dot = segment.rfind('.');
    return dot == std::string_view::npos || dot < first ? std::string_view{} : segment.substr(dot);
}

bool plain_extension(std::string_view ext) {
    // Letters are checked only in lower case, because the caller lowers the text first.
    if (ext.size() < 2 || ext.size() > kExtensionChars || ext[0] != '.') return false;
    for (char c : ext.substr(1))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string cache_extension(std::string_view url) {
    // Example: "photo.JPEG" gives ".jpeg"; "x.webmanifest" is cut to ".webma" and kept; "x.p-g",
    // "x." or no dot at all give ".bin".
    const std::string ext = pytext::left(pytext::lower(extension_of(last_segment(url))), kExtensionChars);
    return plain_extension(ext) ? ext : std::string(".bin");
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

bool cached(const fs::path& file) {
    std::error_code ec;
    // A zero-byte file counts as not cached and is fetched again; an error from either filesystem
    // call also counts as a miss.
    return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// Streams the URL into `part`, following redirects to https only. True when a whole 200 body with at least
// one byte arrived. A link is outside input: every hop connects only to public addresses (the same guard
// as the website e-mail finder's), and the whole fetch ends at the deadline.
bool download_to(const std::string& url, const fs::path& part, const FetchOptions& options) {
    using Steady = std::chrono::steady_clock;
    // One deadline covers every hop, so a chain of slow redirects cannot restart the clock.
    const Steady::time_point end = Steady::now() + options.deadline;
    http::Request request;
    request.url = url;
    request.connect_timeout = options.timeout;
    request.idle_timeout = options.timeout;
    request.follow_redirects = false;  // each hop is checked here
    request.max_body_bytes = options.max_bytes;
    request.ca_file = options.ca_file;
    const bool allow_loopback = options.allow_loopback;
    // The lambda copies the flag by value and is consulted with each peer address the request
    // would connect to.
    request.allow_peer = [allow_loopback](const std::string& address, int) {
        return email_enricher::address_allowed(address, allow_loopback);
    };
    for (int hop = 0;; ++hop) {
        // The time left is recomputed before each hop and becomes that hop's total timeout; once
        // it reaches zero the fetch fails without connecting again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
        if (left.count() <= 0) return false;
        request.total_timeout = left;
        const http::DownloadResult result = http::download(request, part);
        if (!result.ok) return false;
        if (is_redirect(result.status)) {
            // hop starts at 0, so with max_redirects 5 the first five redirects are followed and a
            // sixth ends the fetch.
            if (hop >= options.max_redirects) return false;
            const std::string location = result.header("location");
            if (location.empty()) return false;
            const QUrl next = QUrl(QString::fromStdString(request.url))
                                  .resolved(QUrl(QString::fromStdString(location), QUrl::StrictMode));
            // A redirect to http, to another scheme or to a URL without a host ends the fetch
            // rather than being followed.
            if (!next.isValid() || next.scheme() != QLatin1String("https") || next.host().isEmpty()) return false;
            request.url = next.toString(QUrl::FullyEncoded).toStdString();
            continue;
        }
        // Any other final status, such as 204 or 404, or a 200 with an empty body, is a failure.
        return result.status == 200 && result.file_size > 0;
    }
}

}  // namespace

// Built on each call, so it follows the per-user folder as it is at that moment.
fs::path media_cache() { return paths::qv_appdata() / MEDIA_CACHE_FOLDER; }

fs::path media_cache_path(std::string_view url) {
    // The name depends only on the URL text, so the same URL always maps to the same file and a
    // cache hit needs no download.
    return media_cache() / (crypto::sha256_hex(url).substr(0, kHashDigits) + cache_extension(url));
}

std::optional<fs::path> fetch_media(std::string_view url, const FetchOptions& options) {
    const fs::path target = media_cache_path(url);
    // A hit returns before the scheme check and before the folder is created.
    if (cached(target)) return target;
    if (!starts_https(url)) return std::nullopt;
    fs::create_directories(media_cache());  // the one failure the caller hears of

    fs::path part = target;
    part += ".part";
    bool done = download_to(std::string(url), part, options);
    if (done) {
        std::error_code ec;
        fs::rename(part, target, ec);  // one step: a reader never sees half a file
        // A failed rename is treated like a failed download, so the part file is removed below and
        // none is returned.
        done = !ec;
    }
    if (!done) {
        remove_quietly(part);
        return std::nullopt;
    }
    return target;
}

// Example: 512 gives "512 B", 1536 gives "1.5 KB", "1048576" as text gives "1.0 MB"; null,
// non-numeric text or an infinite value give "".
std::string human_size(const Json& value) {
    std::optional<double> number;
    if (value.is_number()) number = value.get<double>();
    else if (value.is_string()) number = file_importer::py_float(value.get_ref<const std::string&>());
    if (!number || !std::isfinite(*number)) return {};
    static constexpr const char* units[] = {"B", "KB", "MB", "GB"};
    double size = *number;
    std::size_t unit = 0;
    // The loop stops at GB, so 5e12 bytes is shown as about "4656.6 GB" rather than in a larger
    // unit.
    while (size >= 1024 && unit + 1 < std::size(units)) {
        size /= 1024;
        ++unit;
    }
    char text[64];
    // Bytes are shown without decimals; every larger unit is shown with one.
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", size, units[unit]);
    return text;
}

bool safe(const QPointer<QObject>& widget, const std::function<void()>& action) {
    // A QPointer becomes null once its object is destroyed, which is how a closed dialog is
    // detected here.
    if (widget.isNull()) return false;
    // An empty action still counts as run while the widget lives.
    if (action) action();
    return true;
}

}  // namespace qv::whatsapp_page
