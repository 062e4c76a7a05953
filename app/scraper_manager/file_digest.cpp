/*
 * Returns the SHA-256 hex digest of a file and memoises it in a process-wide map keyed by path
 * text, size and modification time in nanoseconds. A file that cannot be stat'ed or read yields an
 * empty text and is not cached.
 */
#include "app/scraper_manager/file_digest.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "app/common/crypto.h"

namespace qv::scraper_manager {

namespace {

using Key = std::tuple<std::string, std::uintmax_t, std::int64_t>;

std::mutex& cache_mutex() {
    static std::mutex mu;
    return mu;
}

std::map<Key, std::string>& cache() {
    static std::map<Key, std::string> c;
    return c;
}

}  // namespace

std::string file_sha256(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) return {};
    Key key{path.string(), size,
            std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count()};
    {
        std::lock_guard lock(cache_mutex());
        // The lock is released while hashing, and emplace keeps an entry that a concurrent caller
        // stored first.
        if (auto it = cache().find(key); it != cache().end()) return it->second;
    }
    std::string digest;
    try {
        digest = qv::crypto::sha256_file_hex(path);
    } catch (...) {
        return {};
    }
    std::lock_guard lock(cache_mutex());
    cache().emplace(std::move(key), digest);
    return digest;
}

}  // namespace qv::scraper_manager
