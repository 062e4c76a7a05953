#pragma once
// Scraping sessions and the bookkeeping of their push to the vendor server (pushed_records,
// push_progress).
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// ---- sessions ------------------------------------------------------------------------------------

// Inserts a "running" session and returns its id. The lists and `form_state` are stored as JSON;
// `queries` and `form_state` as NULL when not given, `grid_bbox` and `grid_cell` as NULL when empty.
std::int64_t create_session(std::string_view name, std::int64_t total_queries, const Json& keywords,
                            const Json& countries, const Json& cities, const std::optional<Json>& queries = std::nullopt,
                            std::string_view grid_bbox = {}, std::string_view grid_cell = {},
                            const std::optional<Json>& form_state = std::nullopt);
// Every session, newest first.
std::vector<Json> get_all_sessions();
std::optional<Json> get_session(std::int64_t session_id);
void update_session_status(std::int64_t session_id, std::string_view status);
void update_session_progress(std::int64_t session_id, std::int64_t completed_queries);
void increment_completed_queries(std::int64_t session_id);
// Stores the skipped queries as a JSON list.
void update_session_skipped(std::int64_t session_id, const std::vector<std::string>& skipped = {});
// Stores the processed prefix and the skipped queries together, in one transaction: a run stopped
// between the two never counts a skipped query as done.
void update_session_resume_point(std::int64_t session_id, std::int64_t completed_queries,
                                 const std::vector<std::string>& skipped);
// The stored skipped queries, each in its text form; empty when the session, the column or a readable
// JSON list is missing. Throws only when the read itself fails.
std::vector<std::string> get_session_skipped(std::int64_t session_id);
// Deletes the session; its records and pushed keys go with it, its push progress stays.
void delete_session(std::int64_t session_id);

// ---- push bookkeeping ----------------------------------------------------------------------------

// The key under which a record is remembered as pushed: its place id trimmed, else "fb:" + the title
// trimmed and lower-cased + "|" + the phone's digits; empty when title and digits are both empty.
std::string push_key(const Json& record);

std::unordered_set<std::string> get_pushed_keys(std::int64_t session_id);
// Stores the non-empty keys, ignoring those already stored; opens no connection when there are none.
void add_pushed_keys(std::int64_t session_id, const std::vector<std::string>& keys);
// Records with id <= max_id (none: 0) whose place id is not a pushed key of the session.
std::int64_t count_unpushed(std::int64_t session_id, std::optional<std::int64_t> max_id);
// Raises the session's pushed-up-to id (none: 0) and clears its rejection.
void set_push_upto(std::int64_t session_id, std::optional<std::int64_t> upto_id);
// Records a refusal by the server now, with the first 300 characters of `reason`.
void mark_push_rejected(std::int64_t session_id, std::string_view reason = {});
// Sessions whose push is unfinished, ascending; a session refused less than `rejected_backoff` seconds
// ago is left out. The first call on a database counts its finished sessions as pushed.
std::vector<std::int64_t> get_sessions_needing_push(double rejected_backoff = 0);
// The session's highest record id; 0 when it has none.
std::int64_t get_max_business_id(std::int64_t session_id);

// The session's unpushed records with id <= max_id, page by page in ascending id order, completed for
// sending. raw_data is read only for records without a title. Keeps one connection until the last page
// or its destruction; each page is its own read. Use on one thread.
class PushPages {
public:
    PushPages(std::int64_t session_id, std::int64_t batch_size, std::optional<std::int64_t> max_id);
    // The next page; empty when done.
    std::vector<Json> next();

private:
    std::int64_t session_id_;
    std::int64_t batch_size_;
    std::int64_t max_id_;
    std::int64_t last_id_ = 0;
    std::optional<SQLite::Database> db_;
};

PushPages iter_businesses_for_push(std::int64_t session_id, std::int64_t batch_size = 200,
                                   std::optional<std::int64_t> max_id = std::nullopt);

}  // namespace qv::db_manager
