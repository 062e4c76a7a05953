// Read operations of the gateway client, and the readers that gather every page.
#include <stdexcept>

#include "client/api.h"
#include "client/readers.h"
#include "client/values.h"

namespace qv::client {

namespace {

Json query(std::initializer_list<std::pair<const char*, Json>> entries) {
    // Entries are stored in the order given, and a later duplicate name overwrites an earlier one.
    // Null values are stored as they are.
    Json params = Json::object();
    for (const auto& [name, value] : entries) params[name] = value;
    return params;
}

// An id that must be a whole number: integers as they are, numbers cut toward zero, texts parsed.
std::int64_t whole_id(const Json& id, std::string_view what) {
    // to_int decides what converts. Anything it rejects throws with the id's JSON text, such as:
    // template id is not a whole number: "abc".
    if (const std::optional<std::int64_t> value = to_int(id)) return *value;
    throw std::invalid_argument(std::string(what) + " is not a whole number: " + id.dump());
}

bool is_empty_text(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// The loop of every paged reader: `read` fetches one page for a cursor (null for the first page).
template <typename ReadPage>
Paged read_pages(QVApi& api, std::int64_t max_pages, std::initializer_list<std::string_view> list_keys,
                 const std::stop_token& stop, ReadPage read) {
    Paged paged;
    Json cursor = nullptr;
    // max_pages bounds the loop, so 0 or a negative value returns an empty Paged without a single
    // request.
    for (std::int64_t page = 0; page < max_pages; ++page) {
        // The wait on the "general" bucket comes before every page, the first included. A stop
        // that arrives during the wait ends the loop before the request is sent.
        api.respect("general", 65.0, stop);
        if (stop.stop_requested()) break;
        ApiResponse reply = read(cursor);
        const bool ok = reply.ok();
        // The last reply is kept even when it failed, so a caller can tell a complete read from
        // one cut short. Items gathered from earlier pages stay.
        paged.last = std::move(reply);
        if (!ok) break;
        const Json& body = paged.last->body;
        for (Json& item : extract_list(body, list_keys)) paged.items.push_back(std::move(item));
        cursor = next_cursor(body);
        // Paging ends on a null or empty cursor, or when has_more is explicitly false. A has_more
        // that is absent or not a boolean does not stop it.
        if (is_empty_text(cursor)) break;
        const Json* has_more = find(body, "has_more");
        if (has_more && has_more->is_boolean() && !has_more->get<bool>()) break;
    }
    return paged;
}

}  // namespace

ApiResponse QVApi::me() { return req("GET", "/me"); }

ApiResponse QVApi::numbers(std::string_view status) {
    return req("GET", "/numbers", {.params = query({{"status", status}})});
}

ApiResponse QVApi::health() { return req("GET", "/health"); }

ApiResponse QVApi::balance() { return req("GET", "/credit/balance"); }

ApiResponse QVApi::usage(std::int64_t days) {
    return req("GET", "/credit/usage", {.params = query({{"days", days}})});
}

ApiResponse QVApi::report(std::string_view period) {
    return req("GET", "/reports/summary", {.params = query({{"period", period}})});
}

ApiResponse QVApi::templates(const Json& cursor, std::int64_t limit, const Json& filters) {
    if (!filters.is_object()) throw std::invalid_argument("template filters must be an object");
    // Refusing limit and cursor inside filters keeps the explicit arguments from being overridden.
    // The filters are copied and the two keys are written last.
    if (filters.contains("limit") || filters.contains("cursor")) {
        throw std::invalid_argument("limit and cursor are arguments of their own, not filters");
    }
    Json params = filters;
    params["limit"] = limit;
    // The first page goes out with no cursor key at all.
    if (!is_empty_text(cursor)) params["cursor"] = cursor;
    return req("GET", "/templates", {.params = std::move(params)});
}

ApiResponse QVApi::template_(const Json& tid) {
    // The id passes through whole_id before it enters the path, so an id that is not a whole
    // number throws and no request is made.
    return req("GET", "/templates/" + std::to_string(whole_id(tid, "template id")));
}

ApiResponse QVApi::sync_templates(const Json& pnid) {
    Json body = Json::object();
    // An unset phone_number_id posts an empty map.
    if (is_set(pnid)) body["phone_number_id"] = pnid;
    return req("POST", "/templates/sync", {.json = std::move(body)});
}

ApiResponse QVApi::opted_out(const Json& cursor, const Json& since, std::int64_t limit) {
    return req("GET", "/contacts/opted-out",
               {.params = query({{"limit", limit}, {"cursor", cursor}, {"since", since}})});
}

ApiResponse QVApi::messages(const Json& pnid, const Json& since, const Json& cursor, std::int64_t limit) {
    return req("GET", "/messages",
               {.params = query({{"phone_number_id", pnid}, {"limit", limit}, {"since", since}, {"cursor", cursor}})});
}

Paged QVApi::templates_all(std::int64_t max_pages, const Json& filters, std::stop_token stop) {
    if (!filters.is_object()) throw std::invalid_argument("template filters must be an object");
    if (filters.contains("cursor")) throw std::invalid_argument("the reader sets the cursor itself");
    Json rest = filters;
    std::int64_t limit = 100;
    // A limit in filters is accepted only as a JSON integer, so 50.0 or "50" throws even where
    // to_int could read it. It replaces the default of 100 and is erased, because templates
    // refuses a limit among filters.
    if (const auto it = rest.find("limit"); it != rest.end()) {
        const std::optional<std::int64_t> asked = to_int(*it);
        if (!asked || !it->is_number_integer()) throw std::invalid_argument("limit must be a whole number");
        limit = *asked;
        rest.erase(it);
    }
    // The lambda holds limit and rest by reference; both live until read_pages returns.
    return read_pages(*this, max_pages, {"templates", "data"}, stop,
                      [&](const Json& cursor) { return templates(cursor, limit, rest); });
}

Paged QVApi::opted_out_all(const Json& since, std::int64_t max_pages, std::stop_token stop) {
    // Opted-out contacts are looked for under "contacts" before "data", while messages_all tries
    // "data" first.
    return read_pages(*this, max_pages, {"contacts", "data"}, stop,
                      [&](const Json& cursor) { return opted_out(cursor, since); });
}

Paged QVApi::messages_all(const Json& pnid, const Json& since, std::int64_t max_pages, std::stop_token stop) {
    return read_pages(*this, max_pages, {"data", "messages"}, stop,
                      [&](const Json& cursor) { return messages(pnid, since, cursor); });
}

}  // namespace qv::client
