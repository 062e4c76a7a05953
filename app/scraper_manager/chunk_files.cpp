/*
 * Keeps the results file of each scrape chunk on disk so an interrupted chunk can resume. A file's
 * name comes from the session id and chunk_key, a hash of the run settings and queries. Beside it
 * sit a resume file listing completed inputs and an offset file that ChunkOffsetWriter rewrites
 * with the read offset and the engine's identity. prepare_chunk_file must run before an engine
 * writes: it ends a recorded surviving engine, takes an exclusive flock, trims a torn last line
 * and checks the data, then resumes at the saved offset or starts empty. The remaining helpers
 * track pending queries and delete files without throwing.
 */
#include "app/scraper_manager/chunk_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <unordered_set>

#include "app/common/crypto.h"
#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/common/pyjson.h"
#include "app/platform/process.h"

namespace fs = std::filesystem;

namespace qv::scraper_manager {

namespace {

// The error_code overload keeps failures, including a missing file, from throwing.
void remove_quietly(const fs::path& p) noexcept {
    std::error_code ec;
    fs::remove(p, ec);
}

// The suffix is added to the full name, so "a.jsonl" becomes "a.jsonl.resume.json" rather than
// replacing the extension.
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

// Cuts a trailing incomplete line; returns the length of the complete data (0 when anything fails).
std::uint64_t repair_tail(const fs::path& results) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(results, ec);
    if (ec) return 0;
    if (size == 0) return 0;
    std::uintmax_t want = std::min<std::uintmax_t>(size, CHUNK_TAIL_REPAIR_BYTES);
    std::string tail(want, '\0');
    {
        std::ifstream in(results, std::ios::binary);
        if (!in) return 0;
        // Seeking to size - want makes the window the file's final bytes.
        in.seekg(static_cast<std::streamoff>(size - want));
        if (!in.read(tail.data(), static_cast<std::streamsize>(want))) return 0;
    }
    if (tail.back() == '\n') return size;
    // With a 1000-byte file, a full window and the last newline at index 899, keep is 900. With no
    // newline and a window covering the whole file, the single partial line goes and keep is 0.
    auto nl = tail.rfind('\n');
    std::uintmax_t keep;
    if (nl != std::string::npos)
        keep = size - want + nl + 1;
    else if (want == size)
        keep = 0;
    else
        return size;  // one line longer than the window: leave it to the engine
    // ::truncate works on the path. In prepare_chunk_file it runs only while the chunk lock is
    // held.
    if (::truncate(results.c_str(), static_cast<off_t>(keep)) != 0) return 0;
    return keep;
}

void remove_all_quietly(const fs::path& p) noexcept {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// True when every complete non-empty line of the first `length` bytes is a JSON object: lines written by two
// engines at once, or blocks of a file that a crash left unwritten, are not.
bool lines_are_objects(const fs::path& results, std::uint64_t length) {
    // Reading stops once `length` bytes are counted. Blank lines are skipped, and a first
    // non-blank character other than '{' rejects the file before any parse; a run of NUL bytes
    // fails there.
    std::ifstream in(results, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::uint64_t read = 0;
    while (read < length && std::getline(in, line)) {
        // getline sets eof only when the last line had no newline, so that unterminated line is
        // never checked.
        if (in.eof()) break;  // an unterminated last line is the engine's to finish
        // The +1 counts the newline that getline consumed but did not store.
        read += line.size() + 1;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        if (line[first] != '{') return false;
        const auto parsed = qv::pyjson::try_loads(line);
        if (!parsed || !parsed->is_object()) return false;
    }
    return true;
}

std::optional<std::int64_t> json_integer(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
    // values; values above INT64_MAX are clamped to it. Floats and strings give nothing.
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The saved offset as stored (negative or missing: 0).
std::uint64_t saved_offset(const fs::path& offset_file) {
    // A missing, unreadable or malformed offset file gives 0, meaning the engine resumes from the
    // start.
    auto text = qv::fileio::read_file(offset_file);
    if (!text) return 0;
    auto j = qv::pyjson::try_loads(*text);
    if (!j || !j->is_object()) return 0;
    auto it = j->find("offset");
    if (it == j->end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, it->get<std::int64_t>()));
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Floats are truncated. Values outside 0 to about 1.8e19 give 0, which keeps the cast
        // within uint64's range.
        return d > 0 && d < 1.8e19 ? static_cast<std::uint64_t>(d) : 0;
    }
    return 0;
}

}  // namespace

std::string chunk_key(const ChunkSettings& s, const std::vector<std::string>& chunk) {
    // Every setting, including the proxies, enters the hash, and the queries follow in order.
    // Changing any one of them, or reordering the queries, gives a new key and so a new file. The
    // key is the first 16 characters of crypto::sha1_hex.
    std::string text = std::to_string(s.session_id) + "|" + s.engine + "|" + std::to_string(s.depth) + "|" + s.lang +
                       "|" + s.geo + "|" + s.grid_bbox + "|" + s.grid_cell + "|" + s.proxies + "\n";
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (i) text += '\n';
        text += chunk[i];
    }
    return qv::crypto::sha1_hex(text).substr(0, 16);
}

fs::path chunk_dir() { return qv::paths::qv_appdata() / "chunks"; }

fs::path chunk_results_path(const fs::path& dir, std::int64_t session_id, std::string_view key) {
    // Session 7 with key "ab12" gives "s7_ab12.jsonl"; drop_session_chunks relies on this "s<id>_"
    // prefix.
    return dir / ("s" + std::to_string(session_id) + "_" + std::string(key) + ".jsonl");
}

ChunkSidePaths chunk_side_paths(const fs::path& results) {
    return {with_suffix(results, ".resume.json"), with_suffix(results, ".qv.json")};
}

std::optional<EngineRecord> recorded_engine(const fs::path& offset_file) {
    auto text = qv::fileio::read_file(offset_file);
    if (!text) return std::nullopt;
    auto j = qv::pyjson::try_loads(*text);
    if (!j || !j->is_object()) return std::nullopt;
    const auto pid = json_integer(*j, "engine_pid");
    const auto start = json_integer(*j, "engine_start");
    // Both fields must be present integers. A pid of 1 or less, one above INT32_MAX, or a start of
    // 0 or less yields no record, so end_process_group is never called with such a pid.
    if (!pid || !start || *pid <= 1 || *pid > INT32_MAX || *start <= 0) return std::nullopt;
    return EngineRecord{static_cast<int>(*pid), static_cast<std::uint64_t>(*start)};
}

ChunkLock::~ChunkLock() {
    // Closing the descriptor also releases the flock taken on it.
    if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so only one object ever closes the descriptor.
ChunkLock::ChunkLock(ChunkLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ChunkLock& ChunkLock::operator=(ChunkLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ChunkLock lock_chunk_file(const fs::path& results, std::chrono::milliseconds wait) {
    // O_NOFOLLOW makes opening a symlink fail. A missing file returns an unheld lock. flock does
    // not need write access, so a read-only descriptor is enough.
    const int fd = ::open(results.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    ChunkLock lock(fd);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // It retries every 20 ms until the deadline, so a wait of 0 makes exactly one attempt.
        // EINTR is retried, and any other error gives up at once.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) return {};
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

[[noreturn]] void throw_chunk_error(const char* what, const fs::path& results, std::errc code) {
    // Each failure is raised as fs::filesystem_error, so callers catch one type for both errors.
    throw fs::filesystem_error(what, results, std::make_error_code(code));
}

PreparedChunk fresh_chunk(const fs::path& results, bool restarted) {
    const auto side = chunk_side_paths(results);
    // The side files go first, so a stale offset or resume list can never pair with the new empty
    // file; remove_all also clears a folder standing in their place.
    remove_all_quietly(side.resume);
    remove_all_quietly(side.offset);
    {
        std::ofstream create(results, std::ios::binary | std::ios::trunc);
        if (!create) throw_chunk_error("cannot create the chunk file", results, std::errc::io_error);
    }
    // Zero wait: if another process already holds the fresh file, this throws instead of blocking.
    ChunkLock lock = lock_chunk_file(results, std::chrono::milliseconds(0));
    if (!lock.held()) throw_chunk_error("cannot lock the new chunk file", results, std::errc::device_or_resource_busy);
    return {results, 0, false, restarted, std::move(lock)};
}

}  // namespace

PreparedChunk prepare_chunk_file(const fs::path& results, std::chrono::milliseconds lock_wait) {
    // Missing parent folders are created, and a failure here throws.
    if (results.has_parent_path()) fs::create_directories(results.parent_path());
    const auto side = chunk_side_paths(results);
    std::error_code ec;
    // symlink_status describes a link itself rather than its target, so a link at this path takes
    // the removal branch below.
    const fs::file_status status = fs::symlink_status(results, ec);
    // A missing file starts fresh with restarted false, unlike the replacement cases below, which
    // report restarted true.
    if (ec || !fs::exists(status)) return fresh_chunk(results, false);
    if (!fs::is_regular_file(status)) {
        fs::remove_all(results);  // a folder or link in its place: throws when it cannot go
        return fresh_chunk(results, true);
    }
    // An engine of an earlier run of the program may have survived it and still write the file.
    if (const auto engine = recorded_engine(side.offset)) platform::end_process_group(engine->pid, engine->start_time);
    // The lock is only tried after any recorded engine has been ended, so a surviving writer does
    // not hold it for the whole wait.
    ChunkLock lock = lock_chunk_file(results, lock_wait);
    if (!lock.held()) throw_chunk_error("the chunk file is still written by another process", results,
                                        std::errc::device_or_resource_busy);
    // The tail is repaired under the lock, so no other holder of the lock writes while it is
    // trimmed.
    const std::uint64_t data_len = repair_tail(results);
    const std::uint64_t offset = saved_offset(side.offset);
    // A saved offset beyond the repaired data (for example 5000 against 4096 bytes left after
    // trimming) or any non-object line discards the file. The old descriptor is closed before the
    // file is removed and recreated, and fresh_chunk locks the new file.
    if (offset > data_len || !lines_are_objects(results, data_len)) {
        lock = ChunkLock();
        remove_quietly(results);
        return fresh_chunk(results, true);
    }
    // The lock moves into the result and stays held for as long as the returned object owns it.
    return {results, offset, true, false, std::move(lock)};
}

// Only a reference to the clock is kept, so the clock must outlive the writer.
ChunkOffsetWriter::ChunkOffsetWriter(qv::Clock& clock) : clock_(clock) {}

void ChunkOffsetWriter::set_target(std::optional<fs::path> offset_file) {
    std::lock_guard lock(mu_);
    // Set under the same mutex as save, so a save sees either the old target or the new one, never
    // a mix.
    target_ = std::move(offset_file);
}

void ChunkOffsetWriter::set_engine(std::optional<EngineRecord> engine) {
    std::lock_guard lock(mu_);
    engine_ = engine;
}

bool ChunkOffsetWriter::save(std::uint64_t offset, bool force) noexcept {
    try {
        std::lock_guard lock(mu_);
        if (!target_) return false;
        auto now = clock_.monotonic();
        // Writes are throttled to one per OFFSET_SAVE_INTERVAL unless forced, and the first call
        // always writes. A throttled call returns false, just like a failure.
        if (!force && last_ && now - *last_ < OFFSET_SAVE_INTERVAL) return false;
        // last_ is updated before writing, so a failed write still starts a new interval.
        last_ = now;
        Json doc = Json::object();
        doc["offset"] = offset;
        if (engine_) {
            // The engine fields are what recorded_engine reads back when the next
            // prepare_chunk_file ends a surviving engine.
            doc["engine_pid"] = engine_->pid;
            doc["engine_start"] = engine_->start_time;
        }
        std::string text = qv::pyjson::dumps(doc);
        // The text goes to a .tmp file and is then renamed over the target. On POSIX a rename
        // within one folder replaces the file in one step, so a reader sees the old file or the
        // new one whole.
        fs::path tmp = with_suffix(*target_, ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) return false;
        }
        std::error_code ec;
        fs::rename(tmp, *target_, ec);
        return !ec;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> completed_inputs(const fs::path& resume_file) {
    std::vector<std::string> out;
    auto text = qv::fileio::read_file(resume_file);
    if (!text) return out;
    auto j = qv::pyjson::try_loads(*text);
    if (!j || !j->is_object()) return out;
    auto it = j->find("completed_inputs");
    if (it == j->end() || !it->is_array()) return out;
    // Non-string entries are kept as their pyjson::text_form text. A missing or malformed file
    // gives an empty list.
    for (const auto& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : qv::pyjson::text_form(v));
    return out;
}

void drop_chunk_files(const std::optional<fs::path>& results) noexcept {
    // An empty optional does nothing. Each of the three files is removed on its own, so one
    // failure does not stop the others.
    if (!results) return;
    try {
        auto side = chunk_side_paths(*results);
        remove_quietly(*results);
        remove_quietly(side.resume);
        remove_quietly(side.offset);
    } catch (...) {
    }
}

void drop_session_chunks(const fs::path& dir, std::int64_t session_id) noexcept {
    try {
        const std::string prefix = "s" + std::to_string(session_id) + "_";
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            // The trailing underscore in the prefix keeps session 7 from matching "s70_" files.
            // Side files and .tmp files share the prefix and go too.
            std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) == 0) remove_quietly(it->path());
        }
    } catch (...) {
    }
}

void purge_old_chunk_files(const fs::path& dir, std::chrono::system_clock::time_point now, int max_age_days) noexcept {
    try {
        // Seven days gives a limit of 604,800 seconds.
        const auto limit = std::chrono::seconds(static_cast<std::int64_t>(max_age_days) * 86'400);
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code tec;
            auto mtime = fs::last_write_time(it->path(), tec);
            if (tec) continue;
            // Age comes from the modification time. Entries whose time cannot be read are skipped,
            // and any entry in the folder may be removed, not only chunk files.
            auto modified = std::chrono::file_clock::to_sys(mtime);
            if (now - modified > limit) remove_quietly(it->path());
        }
    } catch (...) {
    }
}

void advance_after_chunk(ResumeProgress& progress, const std::vector<std::string>& chunk, bool skipped_now) {
    // Queries already marked skipped are not counted again, and completed never exceeds
    // query_count.
    std::unordered_set<std::string> skipped(progress.skipped.begin(), progress.skipped.end());
    std::vector<std::string> fresh;
    for (const auto& q : chunk)
        if (!skipped.count(q)) fresh.push_back(q);
    progress.completed = std::min(progress.query_count, progress.completed + fresh.size());
    if (skipped_now) {
        // Newly skipped queries are appended. When the chunk ran normally, every one of its
        // queries leaves the skipped list instead. With skipped {b}, chunk {a,b} and skipped_now
        // false, completed grows by 1 and skipped becomes empty.
        progress.skipped.insert(progress.skipped.end(), fresh.begin(), fresh.end());
    } else {
        std::unordered_set<std::string> done(chunk.begin(), chunk.end());
        std::erase_if(progress.skipped, [&](const std::string& q) { return done.count(q) > 0; });
    }
}

PendingStart initial_pending(const std::vector<std::string>& queries, std::int64_t resume_completed,
                             const std::vector<std::string>& stored_skipped) {
    PendingStart start;
    start.progress.query_count = queries.size();
    // A negative stored count becomes 0. A count above the list size is kept as given, and in that
    // case no unstarted queries are pending.
    std::size_t done = static_cast<std::size_t>(std::max<std::int64_t>(0, resume_completed));
    start.progress.completed = done;
    std::unordered_set<std::string> known(queries.begin(), queries.end());
    // Stored skipped queries that are not in the current plan are dropped.
    for (const auto& q : stored_skipped)
        if (known.count(q)) start.progress.skipped.push_back(q);
    std::unordered_set<std::string> skipped(start.progress.skipped.begin(), start.progress.skipped.end());
    start.pending = start.progress.skipped;
    // Skipped queries are retried first, then every query from index `done` onward that is not
    // skipped. With queries [a,b,c,d], done 2 and skipped [a], pending is [a,c,d].
    for (std::size_t i = std::min(done, queries.size()); i < queries.size(); ++i)
        if (!skipped.count(queries[i])) start.pending.push_back(queries[i]);
    return start;
}

}  // namespace qv::scraper_manager
