#pragma once
// Persistent chunk files and the resume bookkeeping of a session.
//
// A chunk run by the current engine with "-resume" keeps its results in chunks/s<session>_<key>.jsonl,
// beside the engine's own side file (<file>.resume.json) and our offset file (<file>.qv.json) that says
// how far the results have been processed. The session keeps the processed prefix of its query list and
// the queries skipped for a later try.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"

namespace qv::scraper_manager {

inline constexpr int CHUNK_FILE_MAX_AGE_DAYS = 14;
inline constexpr std::uintmax_t CHUNK_TAIL_REPAIR_BYTES = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds OFFSET_SAVE_INTERVAL{1000};

// Everything that changes what a chunk's engine run produces.
struct ChunkSettings {
    std::int64_t session_id = 0;
    std::string engine = "current";
    int depth = 10;
    std::string lang = "tr";
    std::string geo;
    std::string grid_bbox;
    std::string grid_cell;
    std::string proxies;
};

// The first 16 hex digits of the SHA-1 of the settings line and the chunk's queries.
std::string chunk_key(const ChunkSettings& settings, const std::vector<std::string>& chunk);

// <per-user folder>/chunks
std::filesystem::path chunk_dir();
std::filesystem::path chunk_results_path(const std::filesystem::path& dir, std::int64_t session_id,
                                         std::string_view key);

struct ChunkSidePaths {
    std::filesystem::path resume;  // the engine's side file
    std::filesystem::path offset;  // our offset file
};
ChunkSidePaths chunk_side_paths(const std::filesystem::path& results);

inline constexpr std::chrono::milliseconds CHUNK_LOCK_WAIT{5000};

// The engine process that writes a chunk file, as the offset file records it while the engine runs.
struct EngineRecord {
    int pid = 0;
    std::uint64_t start_time = 0;  // platform::process_start_time of that pid
};
// The engine recorded in an offset file; none when there is none or the file cannot be read.
std::optional<EngineRecord> recorded_engine(const std::filesystem::path& offset_file);

// The one-writer lock of a chunk file: an exclusive flock on the file itself. The runner takes it before
// the engine starts and hands it to the engine, so it lasts exactly as long as a writer may live.
class ChunkLock {
public:
    ChunkLock() = default;
    explicit ChunkLock(int fd) : fd_(fd) {}
    ~ChunkLock();
    ChunkLock(ChunkLock&& other) noexcept;
    ChunkLock& operator=(ChunkLock&& other) noexcept;
    ChunkLock(const ChunkLock&) = delete;
    ChunkLock& operator=(const ChunkLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Takes the lock of an existing chunk file, waiting up to `wait` for another holder to let go; an empty
// lock when it stays taken or the file cannot be opened.
ChunkLock lock_chunk_file(const std::filesystem::path& results, std::chrono::milliseconds wait);

struct PreparedChunk {
    std::filesystem::path results;
    std::uint64_t start_offset = 0;
    bool had_results = false;  // the chunk file existed from an earlier run
    bool restarted = false;    // its state was damaged: it starts afresh, without the engine's side file
    ChunkLock lock;            // held; to be handed to the engine
};

// Creates the folder and the chunk file as needed and takes the chunk file's lock. A new chunk file starts
// empty with no stale side files. An existing one is first freed of a surviving engine of an earlier run
// (the one its offset file records), then loses a trailing incomplete line and is read from its saved
// offset. A damaged state (a path that is no file, an offset beyond the data, a line that is not a JSON
// object) starts the chunk afresh: all three files are replaced, so the engine runs every query again.
// Throws std::filesystem::filesystem_error when the folder or a file cannot be made, or when another
// writer keeps the lock beyond `lock_wait`.
PreparedChunk prepare_chunk_file(const std::filesystem::path& results,
                                 std::chrono::milliseconds lock_wait = CHUNK_LOCK_WAIT);

// Writes the offset file of the current chunk at most once per interval, unless forced. Safe to call from
// the output watcher and the run thread at once; the last write wins.
class ChunkOffsetWriter {
public:
    explicit ChunkOffsetWriter(qv::Clock& clock = qv::system_clock());

    // The offset file of a persistent chunk, or none for a chunk without one.
    void set_target(std::optional<std::filesystem::path> offset_file);
    // The engine that writes the chunk file now, recorded with every later write; none once it has ended.
    void set_engine(std::optional<EngineRecord> engine);

    // Writes {"offset": offset} (with "engine_pid" and "engine_start" while an engine is set) through
    // "<offset file>.tmp"; returns whether it wrote. Failures are ignored.
    bool save(std::uint64_t offset, bool force = false) noexcept;

private:
    qv::Clock& clock_;
    std::mutex mu_;
    std::optional<std::filesystem::path> target_;
    std::optional<EngineRecord> engine_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The processed bytes of a chunk file: up to the start of the incomplete line, at least 0.
inline std::uint64_t processed_offset(std::uint64_t byte_offset, std::size_t partial_len) {
    return byte_offset > partial_len ? byte_offset - partial_len : 0;
}

// The engine's list of finished inputs from its side file; empty when missing or unreadable.
std::vector<std::string> completed_inputs(const std::filesystem::path& resume_file);

// Deletes a chunk file with its two side files; failures are ignored.
void drop_chunk_files(const std::optional<std::filesystem::path>& results) noexcept;
// Deletes every file of one session ("s<id>_*") in the folder.
void drop_session_chunks(const std::filesystem::path& dir, std::int64_t session_id) noexcept;
// Deletes files of any session last modified more than max_age_days before `now`.
void purge_old_chunk_files(const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
                           int max_age_days = CHUNK_FILE_MAX_AGE_DAYS) noexcept;

// --- the session's processed prefix and skipped queries ---

struct ResumeProgress {
    std::size_t query_count = 0;       // length of the session's whole query list
    std::size_t completed = 0;         // processed prefix (done or skipped), counted once per query
    std::vector<std::string> skipped;  // to be tried again, in the order of skipping
};

// Moves the bookkeeping past a chunk that is done or skipped. The caller writes the progress and then the
// skipped list to the session.
void advance_after_chunk(ResumeProgress& progress, const std::vector<std::string>& chunk, bool skipped_now);

struct PendingStart {
    std::vector<std::string> pending;  // skipped queries first, then the unprocessed rest
    ResumeProgress progress;
};

// Where a runner for a stored session starts: the first `resume_completed` queries are done; stored skipped
// queries count only where they occur in the query list.
PendingStart initial_pending(const std::vector<std::string>& queries, std::int64_t resume_completed,
                             const std::vector<std::string>& stored_skipped);

}  // namespace qv::scraper_manager
