#pragma once
// Reading zip archives (libzip) with caps: entry listing, whole members into memory, members streamed
// to a file. Nothing here decides whether an entry name is safe: callers check names first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;

namespace qv::zip_archive {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A member passed the cap it was read with: the archive may be sound, only larger than the reader takes.
class MemberTooLarge : public Error {
public:
    using Error::Error;
};

struct Entry {
    std::string name;          // as stored (UTF-8 when flagged, else as read)
    std::uint64_t size = 0;    // uncompressed size the archive declares
    bool directory = false;    // the name ends with "/"
    bool symlink = false;      // made on a Unix system with the link file type
    std::uint32_t unix_mode = 0;  // permission and type bits when made on a Unix system, else 0
};

class Archive {
public:
    // Opens read-only; throws Error with the cause when the file is missing or not a zip archive.
    explicit Archive(const std::filesystem::path& path);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    std::uint64_t size() const;
    Entry entry(std::uint64_t index) const;
    // The index of a member by exact name, or -1.
    std::int64_t find(std::string_view name) const;
    // The member's bytes; throws Error when it cannot be read or passes `cap` bytes.
    std::string read(std::uint64_t index, std::uint64_t cap) const;
    // Hands the member to `sink` in blocks of up to 1 MiB and returns the byte count; throws Error when it
    // cannot be read or passes `cap` bytes (counted on what arrives, not on what the archive declares).
    std::uint64_t stream(std::uint64_t index, std::uint64_t cap,
                         const std::function<void(std::string_view)>& sink) const;
    // Streams the member into `target` (created or truncated) in 1 MiB blocks and returns the bytes
    // written; throws Error when reading or writing fails or more than `cap` bytes arrive.
    std::uint64_t extract_to(std::uint64_t index, const std::filesystem::path& target, std::uint64_t cap) const;

private:
    zip* archive_ = nullptr;
};

}  // namespace qv::zip_archive
