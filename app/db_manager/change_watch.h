#pragma once
// Tells readers whether the business rows they learnt something about may have changed since.
//
// Every connection of this process comes from get_connection(), which watches it: an UPDATE or DELETE of
// a business row (a "rewrite") moves the generation on when its statement runs and again after its
// commit or rollback. A new row with a fresh, higher id is an append and moves nothing: what was learnt
// about the rows before it still holds. A file made afresh counts as a rewrite. Writes of other processes
// are not seen.
#include <sqlite3.h>

#include <cstdint>

namespace qv::db_manager::detail {

// Hooks `db` into the watch; get_connection() calls it for every connection it opens.
void watch_connection(sqlite3* db);
// A database file was made afresh: nothing learnt about an earlier file of that name holds.
void note_new_file();
// How many database files this process has made afresh: a file of an old name made again is another file.
std::uint64_t new_file_count();

struct RewriteStamp {
    std::uint64_t generation = 0;
    bool settled = false;  // no rewrite is between its statement and its commit or rollback
};
RewriteStamp rewrite_stamp();

// Readers report the highest id they have learnt about: an insert at or below it is taken for a rewrite.
void note_learnt_id(std::int64_t id);

// While it lives, UPDATEs made on this thread change no searched or ordered column (e-mail writes).
class ColumnsUnsearched {
public:
    ColumnsUnsearched();
    ~ColumnsUnsearched();
    ColumnsUnsearched(const ColumnsUnsearched&) = delete;
    ColumnsUnsearched& operator=(const ColumnsUnsearched&) = delete;
};

}  // namespace qv::db_manager::detail
