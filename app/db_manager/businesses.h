#pragma once
// Business records: the de-duplicating insert of engine records and the e-mail column.
//
// Each session keeps an in-memory set of the de-duplication keys of its stored records, seeded from the
// table once and then kept up to date by every insert, so the duplicate check never reads the table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// Stores an engine record into the session unless its de-duplication key is already there; true when
// stored. raw_data keeps the whole record, its review lists cut to 20 entries when `save_reviews` and
// emptied otherwise. Any engine value can be stored. Throws on a database failure; the key is then not
// remembered, so a later attempt can store the place.
bool insert_business(std::int64_t session_id, const Json& record, bool save_reviews = false);

// Builds the session's key set afresh from its stored rows and returns the number of keys. When the read
// fails, the failure goes to diag.log, no set is kept and the next insert seeds again; 0 is returned.
std::size_t seed_dedup_cache(std::int64_t session_id);
// Forgets the key set of one session, or of every session.
void clear_dedup_cache(std::optional<std::int64_t> session_id = std::nullopt);

// (id, website) of the session's records with a website and without an e-mail, both judged after
// trimming blanks; in no defined order.
std::vector<std::pair<std::int64_t, std::string>> get_businesses_needing_email(std::int64_t session_id);
// The same for records with an id above `after_id`: at most `limit` (at least 1), by ascending id.
std::vector<std::pair<std::int64_t, std::string>> get_businesses_needing_email_after(std::int64_t session_id,
                                                                                     std::int64_t after_id = 0,
                                                                                     std::int64_t limit = 1000000);
// Stores the text form of `email`, cut to 200 characters, into the record. Writes nothing for an empty
// value. True only when a record with that id was changed.
bool update_business_email(std::int64_t business_id, const Json& email);

namespace detail {
// Place-id comparison form: text form, full lower case, every whitespace character removed.
std::string norm_for_dedup(const Json& place_id);
// Title comparison form: whitespace removed, "İ" -> "i" and "I" -> "ı", then full case folding.
std::string dedup_fold(const Json& title);
// The record's key within its session from its mapped place id, title and phone: "p:<place id>", else
// "tp:<title>|<last 10 phone digits>" with at least 7 digits, else none.
std::optional<std::string> dedup_keys(const Json& place_id, const Json& title, const Json& phone);
}  // namespace detail

}  // namespace qv::db_manager
