#include "app/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/common/paths.h"

namespace qv::platform {

namespace {

constexpr std::size_t kMaxNameBytes = 120;

bool is_safe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

std::string mutex_name() {
    const char* value = std::getenv("QV_MUTEX_NAME");
    if (value == nullptr || *value == '\0') return std::string(DEFAULT_MUTEX_NAME);
    return value;
}

std::filesystem::path mutex_lock_path(std::string_view name) {
    std::string file;
    for (char c : name.substr(0, kMaxNameBytes)) file.push_back(is_safe(c) ? c : '_');
    // A leading dot would hide the file, and "." / ".." are no file names at all.
    if (file.empty() || file.front() == '.') file.insert(file.begin(), '_');
    return paths::qv_appdata() / (file + ".lock");
}

NamedMutex::NamedMutex(std::string_view name) {
    try {
        path_ = mutex_lock_path(name);
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        // Close-on-exec: a child such as the map engine must not keep the lock after the program ends.
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error_ = "cannot open " + path_.string() + ": " + std::strerror(errno);
            return;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            held_elsewhere_ = errno == EWOULDBLOCK;
            error_ = held_elsewhere_ ? "held by another copy" : std::string("cannot lock: ") + std::strerror(errno);
            ::close(fd);
            return;
        }
        fd_ = fd;
    } catch (const std::exception& e) {
        error_ = e.what();
    }
}

NamedMutex::~NamedMutex() { release(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : path_(std::move(other.path_)),
      error_(std::move(other.error_)),
      held_elsewhere_(other.held_elsewhere_),
      fd_(std::exchange(other.fd_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        held_elsewhere_ = other.held_elsewhere_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void NamedMutex::release() noexcept {
    // Closing the descriptor drops the lock; the file stays so that no other copy races on its inode.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool first_copy() noexcept {
    // One hold per lock file: the per-user folder is fixed for a running program, so this is taken once.
    static std::mutex guard;
    static std::map<std::filesystem::path, NamedMutex> held;
    try {
        const std::string name = mutex_name();
        const std::filesystem::path path = mutex_lock_path(name);
        std::lock_guard lock(guard);
        auto it = held.find(path);
        if (it == held.end()) it = held.emplace(path, NamedMutex(name)).first;
        return it->second.owns();
    } catch (...) {
        return false;
    }
}

}  // namespace qv::platform
