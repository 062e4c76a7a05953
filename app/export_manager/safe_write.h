#pragma once
// Safe writing of export files: a cheap probe of the target before any heavy work, a temporary file in the
// target's folder that replaces the target in one step only when complete, and the per-record progress and
// cancel step of a writer's loop.
//
// Every file operation goes through FileOps, so tests can make the operating system refuse (a read-only or
// locked file, a protected folder, a full disk) where the test machine itself never would.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::export_manager {

// Progress of a long operation: (done, total) in the caller's units.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
// True once the user asked to cancel.
using CancelProbe = std::function<bool()>;

// Records between two cancel checks and progress reports.
inline constexpr std::int64_t TICK_ROWS = 500;  // xlsx, XML, CSV
inline constexpr std::int64_t TICK_PDF = 200;

// A file being written; close() must be called to keep what was written.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Writes all bytes; throws std::system_error with the cause (ENOSPC on a full disk).
    virtual void write(std::string_view bytes) = 0;
    // Flushes and closes; throws std::system_error like write. Later calls do nothing.
    virtual void close() = 0;
};

// The file operations of safe writing. The base class does them for real; a test derives and overrides
// the operation it makes fail.
class FileOps {
public:
    virtual ~FileOps() = default;
    // Whether the operating system lets this process write the existing file: an empty code when it does.
    virtual std::error_code check_access(const std::filesystem::path& file) const;
    // Opens the existing file for reading and writing and closes it at once.
    virtual std::error_code open_read_write(const std::filesystem::path& file) const;
    // Creates a new empty file folder/<prefix><random><suffix> that did not exist, closed; its path in `created`.
    virtual std::error_code create_unique(const std::filesystem::path& folder, std::string_view prefix,
                                          std::string_view suffix, std::filesystem::path& created) const;
    // Renames `from` over `to`, replacing an existing file in one step.
    virtual std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) const;
    virtual std::error_code remove(const std::filesystem::path& file) const;
    // Opens the file for writing from its start (created or truncated); throws std::system_error.
    virtual std::unique_ptr<OutputFile> open_output(const std::filesystem::path& file) const;
};

// The real file operations; shared and stateless.
const FileOps& real_file_ops();

// Returns when the target can be written, else throws ExportTargetError with the text for the user:
// read-only file, file locked by another program, or a folder that cannot be written (missing included).
void check_writable(const std::filesystem::path& path, const FileOps& ops = real_file_ops());

// A temporary file beside the target ("~" + the first 40 characters of the stem + "_" + random + ".tmp" +
// the target's extension), handed to the writer. commit() moves it over the target; without a successful
// commit the destructor deletes it and the target stays as it was.
class AtomicTarget {
public:
    // Creates the temporary file; throws ExportTargetError with the folder text when it cannot.
    explicit AtomicTarget(const std::filesystem::path& target, const FileOps& ops = real_file_ops());
    ~AtomicTarget();
    AtomicTarget(const AtomicTarget&) = delete;
    AtomicTarget& operator=(const AtomicTarget&) = delete;

    // The absolute target path.
    const std::filesystem::path& target() const { return target_; }
    // Where the writer writes.
    const std::filesystem::path& temp_path() const { return temp_; }
    // Replaces the target with the temporary file. A permission error throws ExportTargetError with the
    // locked-file text, any other failure std::system_error; either way the temporary file is deleted.
    void commit();
    bool committed() const { return committed_; }

private:
    void discard() noexcept;

    const FileOps& ops_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

// The per-record step of a writer's loop, i counting records from 1: when i is a multiple of `every`, asks
// the cancel probe (throwing ExportCancelled) and then reports (i, n). Does nothing at any other i.
void tick(std::int64_t i, std::int64_t n, const Progress& progress, const CancelProbe& cancel,
          std::int64_t every = TICK_ROWS);

// Asks the cancel probe, when there is one, and throws ExportCancelled when it answers true.
void check_cancel(const CancelProbe& cancel);

namespace detail {
// The temporary file name for a target stem and extension, with the random part given.
std::string temp_prefix(const std::filesystem::path& target);
}  // namespace detail

}  // namespace qv::export_manager
