#pragma once
// WhatsApp message templates: their numbered placeholders ("{{1}}"), their parsed form, previews and the
// `components` list of a template message.
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::client {

// Placeholders are numbered from 1; a template numbering one above this is refused as invalid.
inline constexpr int MAX_PLACEHOLDER = 100;

// Every number from 1 to the highest placeholder of `text`, gaps included; empty when there is none.
// Throws std::invalid_argument when a placeholder is numbered above MAX_PLACEHOLDER.
std::vector<int> placeholders(std::string_view text);

// `header_format`, `header_text`, `header_vars`, `body_text`, `body_vars`, `footer`, `buttons`, `url_buttons`
// of a template record (its `components` as a list or as JSON text). Throws std::invalid_argument when `tpl`
// is not a map or a component holds a value of the wrong kind.
Json parse_template(const Json& tpl);

// `text` with placeholder n replaced by values[n-1] when that exists and is not empty; previews only.
std::string render_text(std::string_view text, const std::vector<std::string>& values);

// The `components` of one template message from the recipient's values ({"header": [...], "body": [...],
// "buttons": [{"index", "value"}]}) and the header media ({"kind", "id" | "link", "filename"} or null).
// Equal inputs give equal lists. Throws std::invalid_argument for arguments of the wrong kind or a button
// index that is no whole number, std::out_of_range for a button without `index` or `value`.
Json build_components(const Json& params, const Json& header_media = nullptr);

}  // namespace qv::client
