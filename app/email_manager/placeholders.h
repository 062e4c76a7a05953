#pragma once
// Message placeholders: fills a subject or body template with one recipient's values.
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::email {

// Fills `{key}` placeholders from `contact` (a key/value map; null counts as an empty map): the
// canonical keys first with their fallbacks, then every key of the map in its order, then unknown
// identifier-like placeholders are removed and blanks are tidied. Never fails for a map or null.
std::string format_placeholders(std::string_view tmpl, const Json& contact);

// The plain fill used when the formatter itself fails: `{key}` for every key of a map, nothing else.
std::string format_placeholders_plain(std::string_view tmpl, const Json& contact);

}  // namespace qv::email
