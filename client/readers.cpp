/*
 * Reads message ids, lists, cursors, balances, sending numbers and bulk-upload counts out of
 * gateway reply bodies. Each reader tries its known keys in a fixed order and takes the first
 * usable one. The helpers below carry that first-match rule: first_set keeps the value as it is,
 * first_set_text turns it into text, and count_of turns a bulk count into a whole number or
 * throws. extract_numbers builds on extract_list, and no reader keeps state between calls.
 */
#include "client/readers.h"

#include <stdexcept>

#include "client/values.h"

namespace qv::client {

namespace {

// The first set value among the candidates, unchanged; else `fallback`.
Json first_set(std::initializer_list<const Json*> candidates, Json fallback) {
    // Candidates are tried in the order given, so an earlier key wins when several are set;
    // entries are often the results of find and may be null pointers.
    for (const Json* value : candidates) {
        if (is_set(value)) return *value;
    }
    return fallback;
}

std::string first_set_text(std::initializer_list<const Json*> candidates) {
    for (const Json* value : candidates) {
        if (is_set(value)) return text_of(*value);
    }
    return {};
}

std::int64_t count_of(const Json* value, std::string_view key) {
    // An unset count reads as 0. Arrays and maps are refused before to_int is called, so n stays
    // empty and the throw names the key: {"updated": [1]} throws "bulk result: updated is not a
    // whole number: [1]".
    if (!is_set(value)) return 0;
    std::optional<std::int64_t> n;
    if (!value->is_array() && !value->is_object()) n = to_int(*value);
    if (!n) throw std::invalid_argument("bulk result: " + std::string(key) + " is not a whole number: " + value->dump());
    return *n;
}

}  // namespace

std::optional<std::string> extract_wamid(const Json& body) {
    // Walk down the chain of nested "data" maps until one level names the id.
    for (const Json* level = &body; level && level->is_object(); level = find(*level, "data")) {
        const Json* wamid = find(*level, "wamid");
        if (is_set(wamid)) return text_of(*wamid);
        const Json* messages = find(*level, "messages");
        if (messages && messages->is_array() && !messages->empty() && messages->front().is_object()) {
            const Json& first = messages->front();
            const Json* id = find(first, "id");
            // An entry whose id is unset falls back to its own wamid. Only the first entry is
            // read, and it is skipped unless it is a map.
            if (!is_set(id)) id = find(first, "wamid");
            if (is_set(id)) return text_of(*id);
        }
    }
    return std::nullopt;
}

Json extract_list(const Json& body, std::span<const std::string_view> keys) {
    // Only a list counts. A key that holds a map or text is passed over for the next key, and the
    // list found is returned as a copy.
    for (std::string_view key : keys) {
        const Json* value = find(body, key);
        if (value && value->is_array()) return *value;
    }
    return Json::array();
}

Json next_cursor(const Json& body) {
    if (!body.is_object()) return nullptr;
    const Json* cursor = find(body, "next_cursor");
    Json value = cursor ? *cursor : Json();
    // An empty text cursor is treated like null, and then paging.next_cursor replaces it, null or
    // absent included. {"next_cursor": "", "paging": {"next_cursor": "p2"}} gives "p2". Without a
    // paging map the "" itself is returned.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        const Json* paging = find(body, "paging");
        if (paging && paging->is_object()) {
            const Json* inner = find(*paging, "next_cursor");
            value = inner ? *inner : Json();
        }
    }
    return value;
}

std::optional<double> extract_balance(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    const Json* credits = find(body, "credits");
    const Json* data = find(body, "data");
    const Json* candidates[] = {
        find(body, "balance"),
        credits && credits->is_object() ? find(*credits, "balance") : nullptr,
        data && data->is_object() ? find(*data, "balance") : nullptr,
    };
    for (const Json* value : candidates) {
        // Null entries are skipped, and so is any value that to_float gives nothing for, so the
        // search moves on to credits.balance and then data.balance.
        if (!value || value->is_null()) continue;
        if (std::optional<double> number = to_float(*value)) return number;
    }
    return std::nullopt;
}

Json extract_numbers(const Json& body) {
    Json out = Json::array();
    for (const Json& item : extract_list(body, {"numbers", "data", "phone_numbers"})) {
        // Entries that are not maps are dropped. Each kept entry becomes a record with the same
        // ten keys, filled with defaults ("" or "UNKNOWN") when unset. phone_number_id falls back
        // to id as text, and id and throughput are copied as found or stay null.
        if (!item.is_object()) continue;
        auto at = [&item](std::string_view key) { return find(item, key); };
        const Json* id = at("id");
        out.push_back(Json{
            {"id", id ? *id : Json()},
            {"phone_number_id", first_set_text({at("phone_number_id"), id})},
            {"display_phone_number", first_set({at("display_phone_number"), at("phone")}, "")},
            {"verified_name", first_set({at("verified_name"), at("name")}, "")},
            {"status", first_set({at("status")}, "")},
            {"quality_rating", first_set({at("quality_rating")}, "UNKNOWN")},
            {"messaging_limit_tier", first_set({at("messaging_limit_tier"), at("tier")}, "")},
            {"connection_type", first_set({at("connection_type")}, "")},
            {"waba_id", first_set_text({at("waba_id")})},
            {"throughput", at("throughput") ? *at("throughput") : Json()},
        });
    }
    return out;
}

BulkResult bulk_result(const Json& body) {
    const Json empty = Json::object();
    // A body that is not a map is read as an empty one, so every count is 0 and errors is an empty
    // list.
    const Json& map = body.is_object() ? body : empty;
    const Json* inserted = find(map, "inserted");
    // "added" is used only when "inserted" is absent. Presence is what is tested, so an inserted
    // key holding null still hides added.
    if (!inserted) inserted = find(map, "added");
    BulkResult result;
    result.inserted = count_of(inserted, "inserted");
    result.updated = count_of(find(map, "updated"), "updated");
    result.skipped = count_of(find(map, "skipped"), "skipped");
    const Json* errors = find(map, "errors");
    // An unset errors entry becomes an empty list; a set one is kept whatever its kind.
    result.errors = is_set(errors) ? *errors : Json::array();
    return result;
}

}  // namespace qv::client
