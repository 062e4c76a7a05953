/*
 * Deletes this user's stale engine leftovers from a folder, one directory entry at a time.
 * leftover_kind picks an entry by name alone. The sweep then checks its owner, its type and its
 * age before removing it. Any failure skips the entry, or ends the sweep, and is never reported.
 */
#include "app/scraper_manager/temp_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace qv::scraper_manager {

namespace {

enum class Kind { None, File, Folder };

Kind leftover_kind(std::string_view name) {
    // Both tests need a name strictly longer than the pattern, so a bare "pelx_out_" or
    // "qv_selftest_" is no leftover.
    auto starts = [&](std::string_view p) { return name.size() > p.size() && name.substr(0, p.size()) == p; };
    auto ends = [&](std::string_view s) { return name.size() > s.size() && name.substr(name.size() - s.size()) == s; };
    if ((starts("pelx_queries_") && ends(".txt")) || (starts("pelx_out_") && ends(".jsonl"))) return Kind::File;
    if (starts("qv_selftest_")) return Kind::Folder;
    return Kind::None;
}

}  // namespace

std::size_t sweep_temp_leftovers(const fs::path& dir, std::chrono::system_clock::time_point now,
                                 std::chrono::seconds max_age) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        // The first iteration error ends the loop, and the count so far is returned.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path path = it->path();
            const Kind kind = leftover_kind(path.filename().string());
            if (kind == Kind::None) continue;
            struct stat st {};
            // lstat does not follow links, so a link is no regular file or folder for the next
            // check and stays in place.
            if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
            if (kind == Kind::File ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
            const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
            // Only whole seconds of the modification time count. An entry exactly `max_age` old is
            // kept.
            if (now - modified <= max_age) continue;
            std::error_code rec;
            // A folder counts as removed when remove_all deleted at least one entry.
            if (kind == Kind::File ? fs::remove(path, rec) : fs::remove_all(path, rec) > 0) ++removed;
        }
    } catch (...) {
    }
    return removed;
}

std::size_t sweep_temp_leftovers() noexcept {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return 0;
    return sweep_temp_leftovers(dir, std::chrono::system_clock::now());
}

}  // namespace qv::scraper_manager
