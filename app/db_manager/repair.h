#pragma once
// Rebuilding empty business columns from the engine record kept in raw_data.
#include <cstdint>
#include <optional>

namespace qv::db_manager {

// Fills the empty columns of damaged records from their raw_data, for one session or (nullopt) the
// whole database. Runs at the end of init_db. Throws on a database failure.
void repair_empty_records(std::optional<std::int64_t> session_id = std::nullopt);

}  // namespace qv::db_manager
