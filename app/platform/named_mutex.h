#pragma once
// The program's named mutex: a lock file in the per-user folder held with flock. Its owner is the
// first running copy of the program; a second copy starts normally but does not own it.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::platform {

inline constexpr std::string_view DEFAULT_MUTEX_NAME = "QuorvaneMutex";

// QV_MUTEX_NAME when set and not empty, else "QuorvaneMutex".
std::string mutex_name();

// The lock file that stands for a mutex name: <per-user folder>/<name>.lock, with every character
// outside [A-Za-z0-9._-] replaced by "_" (a Windows name such as "Local\\X" stays one plain file name).
std::filesystem::path mutex_lock_path(std::string_view name);

// Holds the named mutex while it lives. Construction never throws: when the lock is taken by another
// holder (this or another process) or the file cannot be made, owns() is false.
class NamedMutex {
public:
    explicit NamedMutex(std::string_view name = mutex_name());
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;

    bool owns() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    // Why the mutex is not owned ("" when it is).
    const std::string& error() const { return error_; }
    // True when another holder has it (not merely a file that could not be made).
    bool held_elsewhere() const { return held_elsewhere_; }

private:
    void release() noexcept;

    std::filesystem::path path_;
    std::string error_;
    bool held_elsewhere_ = false;
    int fd_ = -1;
};

// The process's own hold on the named mutex of the current per-user folder. The first call takes it
// (start-up calls this; init_db does when start-up has not) and it is kept until the process ends.
// True when this process owns it: it is the first running copy.
bool first_copy() noexcept;

}  // namespace qv::platform
