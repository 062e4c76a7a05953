#pragma once
// From the map engine's record (one JSON object per place) to the columns of a business row.
//
// Each column comes from a list of alias keys, the first non-empty one winning. The mapping is total:
// whatever the engine writes, the result can be bound to SQLite.
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// The twelve business fields that can be rebuilt from raw_data, in column order.
inline constexpr std::string_view REPAIR_FIELDS[] = {"title",    "category", "address",  "phone",
                                                     "website",  "rating",   "reviews_count", "email",
                                                     "latitude", "longitude", "google_maps_link", "place_id"};

// Empty in the records' sense: absent, null, false, the number zero, "", [] or {}.
bool is_empty(const Json& value);

// The category in Turkish when the table knows it (trimmed, lower-cased, then the part before the first
// comma); otherwise the category exactly as it came. Values that are not text come back unchanged.
Json translate_category(const Json& category);

// The twelve fields of an engine record as a new row takes them, the category already in Turkish.
Json map_engine_record(const Json& record);

// The record as raw_data keeps it: review lists cut to their first 20 entries when `save_reviews`, else
// emptied; everything else as it came, in its order.
Json record_for_raw_data(const Json& record, bool save_reviews);

// The twelve fields read back out of a raw_data text, the category not translated; an empty object when
// the text is not a JSON object.
Json parse_raw(const Json& raw_data);

namespace detail {
// A value SQLite can hold: a list gives its first scalar item, an object (or a list of containers) its
// compact JSON text, an empty object null, an integer beyond int64 its decimal text; scalars stay as they are.
Json storable(const Json& value);
}  // namespace detail

}  // namespace qv::db_manager
