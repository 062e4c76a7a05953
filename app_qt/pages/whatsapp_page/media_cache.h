#pragma once
// The download cache of header-media previews: a template's stored media link is fetched once into a
// per-user folder and shown from there. Also the size text and the guard for late results that the
// tab's dialogs share.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::whatsapp_page {

// The cache folder's name inside the per-user folder.
inline constexpr std::string_view MEDIA_CACHE_FOLDER = "wa_media_cache";
// Largest preview downloaded, in bytes (6 MiB).
inline constexpr std::uint64_t MEDIA_MAX_BYTES = 6'291'456;

// The cache folder, MEDIA_CACHE: <per-user folder>/wa_media_cache. Follows LOCALAPPDATA at the call.
std::filesystem::path media_cache();

// The cache file of a URL: the first 24 hex digits of the SHA-256 of the URL, then the extension of the
// last segment of the URL's path (query and fragment ignored), cut to 6 characters with its dot and
// lower-cased, kept only when it is "." and 1 to 5 letters or digits, else ".bin". Always a plain name
// inside media_cache(), whatever the URL holds.
std::filesystem::path media_cache_path(std::string_view url);

struct FetchOptions {
    std::uint64_t max_bytes = MEDIA_MAX_BYTES;
    std::chrono::milliseconds timeout{15'000};  // to connect, and between two pieces of data
    int max_redirects = 5;                      // each only to https
    std::string ca_file;                        // trust anchors (PEM) instead of the system store
    // The whole fetch, redirects included: a server that drips its bytes cannot hold it longer.
    std::chrono::milliseconds deadline{60'000};
    // Loopback addresses are refused like private, link-local and metadata ones; tests allow loopback.
    bool allow_loopback = false;
};

// The cached file of the URL, downloading it first when it is not cached yet (https only, certificates
// checked, status 200 only, at most `max_bytes`). None on any failure; a failed download leaves no ".part"
// file behind. Throws std::filesystem::filesystem_error only when the cache folder cannot be created.
std::optional<std::filesystem::path> fetch_media(std::string_view url, const FetchOptions& options = {});

// A size in bytes (a number or numeric text) as "512 B", "1.5 KB", "1.0 MB", "3.2 GB"; "" when the value
// is not a finite number.
std::string human_size(const Json& value);

// Runs the action only while `widget` still exists: a background result that arrives after its dialog
// closed is dropped. True when the action ran; the action's own errors reach the caller.
bool safe(const QPointer<QObject>& widget, const std::function<void()>& action);

}  // namespace qv::whatsapp_page
