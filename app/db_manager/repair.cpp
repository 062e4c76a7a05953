#include "app/db_manager/repair.h"

namespace qv::db_manager {

// Hook for the raw-data repair: init_db already calls it at the end of every start.
// TODO: rebuild empty title/phone/website columns from raw_data.
void repair_empty_records(std::optional<std::int64_t> /*session_id*/) {}

}  // namespace qv::db_manager
