#pragma once
// Rebuilding empty business columns from the engine record kept in raw_data: written back by the repair,
// or filled in on the way out by the reads.
#include <cstdint>
#include <optional>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// Fills the empty columns of damaged records (empty title, or neither phone nor website) from their
// raw_data, for one session or (nullopt) the whole database. Works in pages of 500 rows with a commit
// each; on a database failure commits what was done and throws.
void repair_empty_records(std::optional<std::int64_t> session_id = std::nullopt);

// A record as the reads hand it out: with an empty title, filled from its raw_data where its own values
// are empty; the category in Turkish. Never touches the database.
Json enrich(Json record);

}  // namespace qv::db_manager
