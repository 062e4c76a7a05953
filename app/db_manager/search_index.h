#pragma once
// The search index: a trigram index of the four searched columns of businesses (title, address, phone,
// website), kept in step by triggers. It stores no text of its own: it reads the columns from businesses.
//
// A file made before the index gets it empty at start (ensure, quick at any size). The records stored
// before that moment are indexed afterwards by backfill, in short batches, each its own transaction; the
// triggers leave those records alone until their batch. The index answers searches only when complete.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::db_manager::search_index {

// The index as a table a query can join and MATCH.
inline constexpr std::string_view TABLE = "businesses_fts";

// Creates the index, its progress row and its triggers when the file lacks them, on the caller's
// transaction, without indexing a record: the records already stored are left to backfill. An index
// made by an earlier version (complete, without a progress table) gets the progress table and the
// triggers that respect it. A failure is logged to diag.log and leaves the file without an index
// (searches read the records); it never reaches the caller.
void ensure(SQLite::Database& db);

enum class State {
    Missing,   // the file has no index
    Filling,   // records stored before the index are not all in it yet
    Merging,   // every record is in it; its segments are still being merged into one
    Complete,
};
State state(SQLite::Database& db);
// Whether a search may read the index: it holds every record.
bool answers_searches(SQLite::Database& db);

// The index's MATCH text for a search text (search_term.h): runs of three or more characters between the
// wildcards, before any NUL, quoted, all required; a few of them at most, each cut to a few dozen
// characters. It finds at least the rows the search matches (its case folding covers more than ASCII
// letters), so the search's own check must still decide. None when no run is that long.
std::optional<std::string> match_query(std::string_view search);

// ---- backfill ------------------------------------------------------------------------------------

struct BackfillPacing {
    std::int64_t rows_per_batch = 2000;  // records indexed per transaction
    int merge_pages = 256;               // index pages written per merge transaction
    // Pause after each transaction, at least as long as it held the write lock, so writers that wait
    // for the lock (a running scan) get it at least half of the time.
    std::chrono::milliseconds min_pause{5};
    std::function<void(std::chrono::milliseconds)> sleep;  // default: the thread sleeps
};

struct BackfillResult {
    std::int64_t indexed = 0;  // records this call indexed
    bool done = false;         // nothing is left to do: the index is complete, or the file has none
    std::string error;         // why it stopped before completing, when it failed
};

// One transaction of the build: the next records stored before the index (at most `rows`), or, once
// all are in, one merge step of `merge_pages` pages. The progress is read and moved on in the same
// IMMEDIATE transaction as the work, so two processes never index a record twice and a crash loses
// only the open batch. Returns the records indexed, and `done` once nothing is left to do.
BackfillResult backfill_step(std::int64_t rows, int merge_pages);

// Runs backfill steps until nothing is left to do, `should_stop()` is true (checked between steps)
// or a step fails; a failure is logged to diag.log and leaves searches on the records. Writes the
// build's start and end to diag.log. A later call goes on where this one stopped.
BackfillResult backfill(const std::function<bool()>& should_stop, const BackfillPacing& pacing = {});

}  // namespace qv::db_manager::search_index
