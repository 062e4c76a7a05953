#pragma once
// Fields of the gateway's and the store's JSON values, read without throwing on an unexpected shape.
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::whatsapp_api::engine::detail {

// The member `key` of an object; null when `object` is no object or lacks it.
inline const Json& member(const Json& object, std::string_view key) {
    static const Json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A value as text: "" for null, a text itself, anything else its text form.
inline std::string text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

}  // namespace qv::whatsapp_api::engine::detail
