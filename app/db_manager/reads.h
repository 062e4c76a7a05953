#pragma once
// Reads of business records: pages with a search, counts, sets by id and a stream over sessions.
//
// "Completed" reads pass each record through enrich(): an empty title filled from raw_data, the category
// in Turkish. A search text s matches records with "%s%" (as SQL LIKE reads it: "%" and "_" are wildcards,
// case is ignored for ASCII letters only; any length; texts end at a NUL, search_term.h) in title, address,
// phone or website; an empty text, or one that starts with a NUL, matches all.
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

struct BusinessPage {
    std::vector<Json> records;          // completed, ascending id
    std::optional<std::int64_t> total;  // all matching records; none unless asked for
};

// Page `page` (from 0) of the session's matching records.
BusinessPage get_businesses_page(std::int64_t session_id, std::int64_t page = 0, std::int64_t page_size = 200,
                                 std::string_view search = {}, bool with_total = true);
std::int64_t get_businesses_total(std::int64_t session_id, std::string_view search = {});
// Every record of the session, completed, ascending id.
std::vector<Json> get_all_businesses(std::int64_t session_id);
// Completed records by id, read `batch` ids per query; ids that match nothing are missing. Nulls are
// skipped; a value that is not a number throws std::invalid_argument. With `conn` the caller's
// connection is used and left open.
std::map<std::int64_t, Json> get_businesses_by_ids(const std::vector<Json>& ids, SQLite::Database* conn = nullptr,
                                                   std::size_t batch = 500);
// Records whose phone / email is neither NULL nor "", ascending id, as stored.
std::vector<Json> get_businesses_with_phone(std::int64_t session_id);
std::vector<Json> get_businesses_with_email(std::int64_t session_id);
// The same records without raw_data and created_at: campaign recipients read neither, a large session would
// hold all raw_data in memory, and a column stored after raw_data makes SQLite walk its overflow pages.
std::vector<Json> get_email_recipients(std::int64_t session_id);
std::int64_t get_session_count(std::int64_t session_id);
std::int64_t get_phone_count(std::int64_t session_id);
// "scraper": the session's records with an e-mail; any other source: the imported list's contacts that
// are not excluded and have an e-mail.
std::int64_t get_email_count(std::int64_t session_id, std::string_view source_type = "scraper");
// The ids of the records get_email_count(session_id) counts, ascending, from one snapshot: a reader that also
// hears of addresses as they are stored can tell which of them the snapshot already held.
std::vector<std::int64_t> get_email_ids(std::int64_t session_id);

// A read-only stream of the completed records of several sessions, in the given session order and by
// ascending id within a session, all from one snapshot taken at construction: records written later are
// never seen, and writers are never blocked. Holds at most `batch` rows. Use on one thread; close() (or
// destruction) ends the snapshot.
class BusinessStream {
public:
    explicit BusinessStream(const std::vector<Json>& session_ids, std::size_t batch = 2000);
    ~BusinessStream();
    BusinessStream(const BusinessStream&) = delete;
    BusinessStream& operator=(const BusinessStream&) = delete;

    // Records in the counted sessions: the stream's length.
    std::int64_t total() const { return total_; }
    // (session id as given, error) for the sessions that could not be counted and are left out.
    const std::vector<std::pair<Json, std::string>>& errors() const { return errors_; }

    // Starts a pass from the first record; each pass gives the same records.
    void rewind();
    // The next record of the pass, or none at its end. Throws on a database failure.
    std::optional<Json> next();
    // Rolls the snapshot back and closes the connection; later calls do nothing.
    void close() noexcept;

private:
    bool fill();

    std::size_t batch_;
    std::optional<SQLite::Database> db_;
    std::vector<std::int64_t> sessions_;
    std::vector<std::pair<Json, std::string>> errors_;
    std::int64_t total_ = 0;
    std::size_t session_index_ = 0;
    std::unique_ptr<SQLite::Statement> query_;
    std::vector<Json> buffer_;
    std::size_t buffer_pos_ = 0;
};

namespace detail {
// Searches in sessions of up to this many records read the records, in larger ones the search index.
inline constexpr std::int64_t kScanSessionsUpTo = 20000;
// Test and benchmark seam: while it lives, the limit is `records` (-1: every search reads the index,
// when it can; a huge value: none does).
class ScopedScanSessionsUpTo {
public:
    explicit ScopedScanSessionsUpTo(std::int64_t records);
    ~ScopedScanSessionsUpTo();
    ScopedScanSessionsUpTo(const ScopedScanSessionsUpTo&) = delete;
    ScopedScanSessionsUpTo& operator=(const ScopedScanSessionsUpTo&) = delete;

private:
    std::int64_t previous_;
};

// An id as int() reads it: integers, whole-number text with blanks around it, floats cut towards zero.
std::int64_t to_id(const Json& value);
}  // namespace detail

}  // namespace qv::db_manager
