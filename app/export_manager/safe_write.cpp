/*
 * Implements the POSIX file operations behind export writing, and the writing steps built on them.
 * check_writable probes the target before any work: an existing target gets a write-access test
 * and a read-write open, then a uniquely named file is created and removed in its folder.
 * AtomicTarget creates its temporary file beside the target when constructed, and the writer fills
 * that file through its path. commit renames the file over the target; without a commit the
 * destructor deletes it. Every operation goes through the FileOps reference, which must outlive
 * the AtomicTarget holding it. tick and check_cancel poll for cancellation before progress is
 * reported.
 */
#include "app/export_manager/safe_write.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/export_manager/export_errors.h"

namespace fs = std::filesystem;

namespace qv::export_manager {

namespace {

// Must run right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::string folder_text() { return qv::tr("Bu klasöre yazılamıyor. Başka bir klasör seçin."); }
std::string locked_text() { return qv::tr("Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin."); }
std::string read_only_text() { return qv::tr("Dosya salt okunur. Başka bir ad ya da klasör seçin."); }

// Eight characters from a 37-symbol alphabet, drawn from a generator private to each thread.
std::string random_part() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string s(8, 'x');
    for (char& ch : s) ch = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

class PosixOutput final : public OutputFile {
public:
    PosixOutput(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixOutput() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void write(std::string_view bytes) override {
        if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "write " + path_.string());
        // ::write may write fewer bytes than asked, so it loops; an EINTR interruption is retried.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(last_error(), "write " + path_.string());
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close() override {
        if (fd_ < 0) return;
        const int fd = fd_;
        // fd_ is cleared before closing, so neither the destructor nor a later call closes the
        // descriptor again. An EINTR from close is treated as closed.
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throw std::system_error(last_error(), "close " + path_.string());
    }

private:
    int fd_;
    fs::path path_;
};

}  // namespace

// ---- FileOps ---------------------------------------------------------------------------------------

std::error_code FileOps::check_access(const fs::path& file) const {
    return ::access(file.c_str(), W_OK) == 0 ? std::error_code{} : last_error();
}

std::error_code FileOps::open_read_write(const fs::path& file) const {
    // The descriptor is closed at once; only the open's error matters.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return last_error();
    ::close(fd);
    return {};
}

std::error_code FileOps::create_unique(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                       fs::path& created) const {
    // Tries up to 100 names. EEXIST moves on to a new name, any other error returns at once, and
    // 100 collisions give file_exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / (std::string(prefix) + random_part() + std::string(suffix));
        // Mode 0666 under the umask: the file becomes the export itself.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            created = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code FileOps::rename_over(const fs::path& from, const fs::path& to) const {
    std::error_code ec;
    // On POSIX, fs::rename replaces an existing target.
    fs::rename(from, to, ec);
    return ec;
}

std::error_code FileOps::remove(const fs::path& file) const {
    std::error_code ec;
    fs::remove(file, ec);
    return ec;
}

std::unique_ptr<OutputFile> FileOps::open_output(const fs::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(last_error(), "open " + file.string());
    return std::make_unique<PosixOutput>(fd, file);
}

const FileOps& real_file_ops() {
    static const FileOps ops;
    return ops;
}

// ---- probe -----------------------------------------------------------------------------------------

void check_writable(const fs::path& path, const FileOps& ops) {
    // Made absolute so that parent_path names a real folder even for a bare "out.xlsx".
    const fs::path target = fs::absolute(path);
    std::error_code ec;
    // An error from exists counts as "absent"; the folder probe below then decides.
    if (fs::exists(target, ec)) {
        if (ops.check_access(target)) throw ExportTargetError(read_only_text());
        // Another program holding the file open refuses the open; other failures are left to the write.
        if (is_permission(ops.open_read_write(target))) throw ExportTargetError(locked_text());
    }
    fs::path probe;
    // A missing or protected folder fails here, as does a probe that cannot be removed.
    if (ops.create_unique(target.parent_path(), "~qv_", ".tmp", probe)) throw ExportTargetError(folder_text());
    if (ops.remove(probe)) throw ExportTargetError(folder_text());
}

// ---- atomic target ---------------------------------------------------------------------------------

std::string detail::temp_prefix(const fs::path& target) {
    // Appended in place: GCC 12 misreads `"~" + std::string` at -O2 as a memcpy of unbounded size.
    std::string prefix(1, '~');
    // The stem is cut to 40 characters: "report.xlsx" gives "~report_", and the file becomes
    // "~report_k3x9_a0q.tmp.xlsx".
    prefix += pytext::left(target.stem().string(), 40);
    prefix += '_';
    return prefix;
}

AtomicTarget::AtomicTarget(const fs::path& target, const FileOps& ops) : ops_(ops), target_(fs::absolute(target)) {
    // The temporary file lives in the target's folder, so the final rename stays within one file
    // system.
    if (ops_.create_unique(target_.parent_path(), detail::temp_prefix(target_), ".tmp" + target_.extension().string(),
                           temp_))
        throw ExportTargetError(folder_text());
}

AtomicTarget::~AtomicTarget() {
    if (!committed_) discard();
}

void AtomicTarget::discard() noexcept {
    // Removal errors are ignored. Clearing temp_ makes a later commit throw logic_error instead of
    // renaming a missing file.
    try {
        if (!temp_.empty()) ops_.remove(temp_);  // a failure to delete is ignored
    } catch (...) {
    }
    temp_.clear();
}

void AtomicTarget::commit() {
    // A second commit does nothing.
    if (committed_) return;
    if (temp_.empty()) throw std::logic_error("AtomicTarget::commit after a failed commit");
    if (const std::error_code ec = ops_.rename_over(temp_, target_)) {
        // The temporary file is removed before throwing, so a failed commit leaves the target
        // untouched and no leftover file.
        discard();
        if (is_permission(ec)) throw ExportTargetError(locked_text());
        throw std::system_error(ec, "rename " + temp_.string() + " -> " + target_.string());
    }
    committed_ = true;
}

// ---- tick ------------------------------------------------------------------------------------------

void check_cancel(const CancelProbe& cancel) {
    // An empty probe means the export cannot be cancelled.
    if (cancel && cancel()) throw ExportCancelled();
}

void tick(std::int64_t i, std::int64_t n, const Progress& progress, const CancelProbe& cancel, std::int64_t every) {
    // An `every` of 0 or less disables the step. With 500, records 500, 1000 and so on trigger it;
    // an i of 0 would trigger it too.
    if (every <= 0 || i % every != 0) return;
    // Cancellation is checked before reporting, so a cancelled export reports no further progress.
    check_cancel(cancel);
    if (progress) progress(i, n);
}

}  // namespace qv::export_manager
