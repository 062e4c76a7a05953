/*
 * Resolves the program's folders from the environment and the executable's location, makes the
 * per-user folders private on POSIX, and probes network reachability. is_source_tree decides, once
 * per process, whether the executable lies under the build root, and base_dir, binary_path and
 * build_products_dir switch on it. The per-user paths are computed again on every call from
 * LOCALAPPDATA, XDG_DATA_HOME and HOME. check_internet opens a non-blocking TCP connection and
 * waits for it with poll.
 */
#include "app/common/paths.h"

#include "qv_build_paths.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace qv::paths {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// HOME, else the user database's home folder: never a shared folder such as /tmp, where another local
// user could have made the per-user folder first. Without either, a relative path (the working folder).
fs::path home_dir() {
    const std::string home = env("HOME");
    if (!home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no limit, so a fixed 16384-byte buffer is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    // An empty path: the callers' ".local/share" then resolves against the working folder.
    return {};
}

// True when `inner` lies inside `outer` (both absolute, lexically normalised).
bool is_within(const fs::path& inner, const fs::path& outer) {
    // Example: outer /a/b with inner /a/b/c gives "c" (inside); inner /a/x gives "../x" (outside);
    // equal paths give "." and count as inside.
    const fs::path rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

fs::path local_appdata() {
    const std::string v = env("LOCALAPPDATA");
    if (!v.empty()) return v;
    const std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty()) return xdg;
    return home_dir() / ".local" / "share";
}

fs::path qv_appdata() { return local_appdata() / std::string(APP_FOLDER); }

bool make_private_dir(const fs::path& dir) noexcept {
    try {
        std::error_code ec;
        // An error here is not returned; the mkdir below then fails and reports it.
        if (dir.has_parent_path() && dir.parent_path() != dir) fs::create_directories(dir.parent_path(), ec);
        if (::mkdir(dir.c_str(), S_IRWXU) == 0) return true;
        if (errno != EEXIST) return false;
        struct stat st {};
        // lstat does not follow links, so a symlink in place of the folder fails the directory
        // test and is refused.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        // Only the permission bits are compared; chmod runs only when they differ from 0700.
        if ((st.st_mode & 07777) != S_IRWXU && ::chmod(dir.c_str(), S_IRWXU) != 0) return false;
        return true;
    } catch (...) {
        return false;
    }
}

void secure_user_folders() noexcept {
    // Without the top folder there is nothing to secure below it.
    if (!make_private_dir(qv_appdata())) return;
    make_private_dir(data_dir());
    // The messenger sessions ("whatsapp_session", "whatsapp_session_<n>") hold logins.
    try {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(qv_appdata(), ec)) {
            const std::string name = entry.path().filename().string();
            // Symlinked entries are skipped, so no folder outside the per-user folder is narrowed.
            if (name.starts_with("whatsapp_session") && entry.is_directory(ec) && !entry.is_symlink(ec)) {
                make_private_dir(entry.path());
            }
        }
    } catch (...) {
    }
}
fs::path data_dir() { return qv_appdata() / "data"; }
fs::path error_log() { return qv_appdata() / "diag.log"; }

fs::path executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

bool is_source_tree() {
    // Computed on the first call and cached, so later changes to the executable's location are not
    // seen.
    static const bool source_tree = [] {
        const fs::path exe = executable_path();
        // An unreadable /proc/self/exe counts as packaged.
        return !exe.empty() && is_within(exe, fs::path(QV_BINARY_ROOT));
    }();
    return source_tree;
}

fs::path base_dir() {
    if (is_source_tree()) return fs::path(QV_SOURCE_ROOT);
    const fs::path exe = executable_path();
    // Without /proc/self/exe, the working folder stands in as the base.
    return exe.empty() ? fs::current_path() : exe.parent_path();
}

fs::path bundle_dir() { return base_dir(); }
fs::path binary_path() {
    // The engine is a build product: in a source tree it lies in the build folder's bin/.
    if (is_source_tree()) return fs::path(QV_BINARY_ROOT) / "bin" / "mapsvc.dat";
    return bundle_dir() / "bin" / "mapsvc.dat";
}
fs::path build_products_dir() { return is_source_tree() ? fs::path(QV_BINARY_ROOT) : bundle_dir(); }
fs::path assets_dir() { return bundle_dir() / "assets"; }

bool check_internet(double timeout_s, std::string_view host, int port) noexcept {
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    const std::string h(host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        addr_len = sizeof(sockaddr_in6);
    } else {
        return false;  // numeric addresses only: no name lookup
    }
    // Non-blocking, so connect returns at once and the wait is bounded by poll below.
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // Example: 0.5 s gives 500 ms; zero or negative polls without waiting.
        const int ms = timeout_s <= 0 ? 0 : static_cast<int>(timeout_s * 1000.0);
        int rc;
        do {
            rc = ::poll(&p, 1, ms);
        } while (rc < 0 && errno == EINTR);
        if (rc == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writable only means the attempt finished; SO_ERROR tells whether it succeeded.
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace qv::paths
