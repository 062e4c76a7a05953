/*
 * Reads zip archives through libzip with a cap on each member's size. The constructor opens the
 * archive read-only and the destructor discards it, so nothing is written back. read, stream and
 * extract_to all go through pump, which opens the member, reads it in 1 MiB blocks and throws
 * MemberTooLarge once the running total passes the cap; the three differ only in where each block
 * goes: a string, a caller's callback or a stdio file.
 */
#include "app/zip_archive/zip_archive.h"

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::zip_archive {

namespace {

// Closes a member opened by pump when its handle goes away, including when pump throws in the
// middle of a read.
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using MemberHandle = std::unique_ptr<zip_file_t, FileCloser>;

struct StdioCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// 1 MiB per read; pump allocates one buffer of this size on each call.
constexpr std::size_t kBlock = 1 << 20;

// Reads the member block by block, handing each block to `sink`; checks the cap on what really
// arrives, not on what the archive declares.
template <typename Sink>
std::uint64_t pump(zip* archive, std::uint64_t index, std::uint64_t cap, Sink&& sink) {
    MemberHandle member(zip_fopen_index(archive, index, 0));
    if (!member) throw Error(std::string("cannot open member: ") + zip_strerror(archive));
    std::vector<char> buffer(kBlock);
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
        if (n < 0) throw Error(std::string("cannot read member: ") + zip_file_strerror(member.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // The cap is checked before the sink sees the block, so an oversized block is never
        // delivered. If reads return 600 bytes each and the cap is 1000, the second read makes the
        // total 1200 and throws with only 600 bytes delivered.
        if (total > cap) throw MemberTooLarge("member larger than " + std::to_string(cap) + " bytes");
        sink(buffer.data(), static_cast<std::size_t>(n));
    }
    return total;
}

}  // namespace

Archive::Archive(const std::filesystem::path& path) {
    int code = 0;
    // On failure libzip leaves only a numeric code; it is turned into text through a temporary
    // zip_error_t, which must be finalised.
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive_ == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error(path.filename().string() + ": " + message);
    }
}

Archive::~Archive() {
    // zip_discard closes the archive without writing anything back.
    if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t Archive::size() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    // A negative count from libzip is reported as an empty archive.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Entry Archive::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // A stat record without a name counts as an unreadable entry.
    if (zip_stat_index(archive_, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
        throw Error(std::string("cannot read entry: ") + zip_strerror(archive_));
    }
    Entry e;
    e.name = st.name;
    e.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    e.directory = !e.name.empty() && e.name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        // Unix archivers keep st_mode in the upper 16 bits. For example, 0xA1FF0000 gives 0xA1FF:
        // the link type with permissions 0777.
        e.unix_mode = attributes >> 16;
        e.symlink = (e.unix_mode & S_IFMT) == S_IFLNK;
    }
    return e;
}

std::int64_t Archive::find(std::string_view name) const {
    const std::string key(name);
    return zip_name_locate(archive_, key.c_str(), ZIP_FL_ENC_GUESS);
}

std::string Archive::read(std::uint64_t index, std::uint64_t cap) const {
    std::string out;
    pump(archive_, index, cap, [&](const char* data, std::size_t n) { out.append(data, n); });
    return out;
}

std::uint64_t Archive::stream(std::uint64_t index, std::uint64_t cap,
                              const std::function<void(std::string_view)>& sink) const {
    return pump(archive_, index, cap, [&](const char* data, std::size_t n) { sink(std::string_view(data, n)); });
}

std::uint64_t Archive::extract_to(std::uint64_t index, const std::filesystem::path& target, std::uint64_t cap) const {
    // The target is opened before anything is read, so it is created or truncated even when the
    // member then fails or passes the cap.
    std::unique_ptr<std::FILE, StdioCloser> file(std::fopen(target.c_str(), "wb"));
    if (!file) throw Error("cannot create " + target.string() + ": " + std::strerror(errno));
    const std::uint64_t total = pump(archive_, index, cap, [&](const char* data, std::size_t n) {
        if (std::fwrite(data, 1, n, file.get()) != n) {
            throw Error("cannot write " + target.string() + ": " + std::strerror(errno));
        }
    });
    // release() hands the FILE to fclose here so that a failing close is reported; on the throwing
    // paths above, the unique_ptr closes it instead.
    if (std::fclose(file.release()) != 0) throw Error("cannot write " + target.string() + ": " + std::strerror(errno));
    return total;
}

}  // namespace qv::zip_archive
