/*
 * Describes which chat columns an update changes: a ChatMeta member is set only when that change
 * is wanted. The two converters map it to and from a JSON object whose keys match the member
 * names. chat_meta_from_json checks each value's kind and ignores keys it does not know.
 */
#pragma once
// The optional changes of update_chat_meta, and their JSON form across the library's C interface.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::tessavo {

// An absent member leaves its column as it is.
struct ChatMeta {
    std::optional<std::int64_t> server_conv_id;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> district;
    std::optional<std::vector<std::string>> keywords;  // stored joined with ", "
    std::optional<std::string> title;
};

// An object holding the present members only.
inline Json chat_meta_to_json(const ChatMeta& meta) {
    // Leaves absent members out, so chat_meta_from_json on this output gives the same ChatMeta
    // back.
    Json out = Json::object();
    if (meta.server_conv_id) out["server_conv_id"] = *meta.server_conv_id;
    if (meta.country) out["country"] = *meta.country;
    if (meta.city) out["city"] = *meta.city;
    if (meta.district) out["district"] = *meta.district;
    if (meta.keywords) out["keywords"] = *meta.keywords;
    if (meta.title) out["title"] = *meta.title;
    return out;
}

// Throws std::invalid_argument for a member of the wrong kind.
inline ChatMeta chat_meta_from_json(const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("chat meta must be an object");
    ChatMeta meta;
    // A key that is present must hold a string; JSON null is rejected too, not read as leaving the
    // column alone.
    const auto text = [&](const char* key, std::optional<std::string>& field) {
        if (const auto it = changes.find(key); it != changes.end()) {
            if (!it->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
            field = it->get<std::string>();
        }
    };
    if (const auto it = changes.find("server_conv_id"); it != changes.end()) {
        // Only integer JSON passes, so 3.0 or "3" throws.
        if (!it->is_number_integer()) throw std::invalid_argument("server_conv_id must be an integer");
        meta.server_conv_id = it->get<std::int64_t>();
    }
    text("country", meta.country);
    text("city", meta.city);
    text("district", meta.district);
    // An empty list is still a change and is stored as an empty text; ["a", "b"] is stored as "a,
    // b".
    if (const auto it = changes.find("keywords"); it != changes.end()) {
        if (!it->is_array()) throw std::invalid_argument("keywords must be a list of texts");
        std::vector<std::string> keywords;
        for (const Json& keyword : *it) {
            if (!keyword.is_string()) throw std::invalid_argument("keywords must be a list of texts");
            keywords.push_back(keyword.get<std::string>());
        }
        meta.keywords = std::move(keywords);
    }
    text("title", meta.title);
    return meta;
}

}  // namespace qv::tessavo
