/*
 * Reads whole files, replaces files atomically and appends to log files, all through POSIX
 * descriptors. atomic_write writes into a uniquely named sibling through Fd and write_all, forces
 * it to disk, then renames it over the destination, and removes the temporary before throwing
 * through fail on any error. read_file and append_file report failure through their return values
 * instead of throwing.
 */
#include "app/common/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace qv::fileio {

namespace {

// Closes a descriptor on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Sets fd_ to -1 after closing so the destructor never closes the same number again, and
    // returns close's result so atomic_write can catch a late write error before renaming.
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The default argument is evaluated at each call, so err is the errno of the failing call unless
// the caller passes a value saved before remove could change errno.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err = errno) {
    throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// A short write only advances the view and an interrupted one is retried; any other error returns
// false with errno still set.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char& ch : s) ch = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

void atomic_write(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) throw std::system_error(ec, "cannot create folder " + path.parent_path().string());
    }
    // For "cfg/a.json" this gives a sibling such as "cfg/a.json.k3x9a0qz.tmp", kept in the same
    // folder so the rename stays within one file system.
    const std::filesystem::path tmp = path.string() + "." + random_suffix() + ".tmp";
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0) fail("cannot create", tmp);
        // The data is flushed to disk before the rename, so the destination name never points at
        // bytes that are still only cached.
        if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            const int err = errno;
            fd.close();
            std::filesystem::remove(tmp, ec);
            fail("cannot write", tmp, err);
        }
        if (fd.close() != 0) {
            const int err = errno;
            std::filesystem::remove(tmp, ec);
            fail("cannot close", tmp, err);
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::filesystem::remove(tmp, ec);
        fail("cannot replace", path, err);
    }
}

// Any exception, such as an allocation failure while building paths, becomes false to keep the
// noexcept promise; a folder creation error is ignored because open then fails.
bool append_file(const std::filesystem::path& path, std::string_view bytes) noexcept {
    try {
        std::error_code ec;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        // Appended files are the diagnostic logs of the per-user folder: for this user only.
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (fd.get() < 0) return false;
        const bool ok = write_all(fd.get(), bytes);
        return fd.close() == 0 && ok;
    } catch (...) {
        return false;
    }
}

}  // namespace qv::fileio
