#pragma once
// Photo thumbnails of a business: third-party addresses, so every connection (each redirect hop too) must
// reach a public address over http(s), the body is capped and the decoder's allocation is bounded.
#include <QImage>
#include <QSize>
#include <chrono>
#include <optional>
#include <string>

namespace qv::business_detail {

struct PhotoFetchOptions {
    std::chrono::milliseconds timeout{10'000};
    std::size_t max_bytes = 10u << 20;
    int max_redirects = 5;
    QSize fit{206, 136};
    // Lets test servers on 127.0.0.1 and ::1 be reached; never set in the program.
    bool allow_loopback = false;
};

// The photo scaled to fit, or none on any failure (refused peer, status other than 200, too large, not an
// image). Safe on any thread; the image is device-independent.
std::optional<QImage> fetch_thumbnail(const std::string& url, const PhotoFetchOptions& options = {});

// The decoded image of `bytes`, or a null image; allocation bounded.
QImage decode_image(const std::string& bytes);

}  // namespace qv::business_detail
