#pragma once
// From a stored business record to export values: plain fields, coordinates with their fall-back into the
// engine's raw record, and one row of values for a chosen set of columns.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/export_manager/columns.h"
#include "app/export_manager/review_records.h"
#include "app/freshness/freshness.h"

namespace qv::export_manager {

// The export value of a data column: coordinates through coord(); any other key the record's value, or
// empty text when it is missing, empty, zero or null.
Json field(const Json& record, std::string_view key);

// A coordinate ("latitude" or "longitude"): the record's own value unless null or empty text; else from
// raw_data (the engine writes the longitude as "longtitude"), read from its JSON text without parsing it;
// empty text when none is found.
Json coord(const Json& record, std::string_view axis);

// The object held in raw_data (text or already an object); none when empty, not JSON or not an object.
std::optional<Json> load_raw(const Json& record);

// A positive real from a number or a text with "," as decimal mark; none for zero, negative, unreadable.
std::optional<double> num(const Json& value);

// The text without the characters XML 1.0 cannot hold (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE,
// U+FFFF); invalid UTF-8 becomes U+FFFD.
std::string xml_safe(std::string_view text);

// Whether JSON text holds a review list whose first element is an object: one of the four list keys in
// double quotes, a colon, "[" and "{", blanks allowed between them.
bool reviews_hint(std::string_view json_text);

// A value as text: a text itself, an integer plainly, a real in its shortest form with at least one
// decimal (4.0, 41.0123), null as empty text.
std::string value_text(const Json& value);

// The cell values of one record for the chosen keys, in their order. `latest` is the latest review date,
// `now` the moment the freshness is measured from. With keep_zero (PDF), any key but the coordinates gives
// the stored value, so a rating of 0 stays 0.
std::vector<Json> row_values(const Json& record, const Keys& keys, const std::vector<Review>& reviews,
                             std::optional<freshness::DateTime> latest, bool keep_zero = false,
                             std::optional<freshness::DateTime> now = std::nullopt);

}  // namespace qv::export_manager
