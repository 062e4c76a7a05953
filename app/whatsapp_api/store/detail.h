#pragma once
// What the store's operations share: the scoped connection and the conversion of values for SQL.
#include <string>
#include <type_traits>
#include <utility>

#include "app/common/pyjson.h"
#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/connection_scope.h"
#include "app/whatsapp_api/store/schema.h"

namespace qv::whatsapp_api::store::detail {

// One transaction after the schema check: on the thread's ConnectionScope when there is one, else on a
// connection of its own. Committed when `fn` returns, rolled back when it throws.
template <class Fn>
auto transaction(SQLite::TransactionBehavior behavior, Fn&& fn) -> std::invoke_result_t<Fn, SQLite::Database&> {
    ensure_schema();
    SQLite::Database* kept = scoped_connection();
    if (!kept) return db_manager::detail::run_in_transaction(behavior, std::forward<Fn>(fn));
    SQLite::Transaction tx(*kept, behavior);
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, SQLite::Database&>>) {
        std::forward<Fn>(fn)(*kept);
        tx.commit();
    } else {
        auto result = std::forward<Fn>(fn)(*kept);
        tx.commit();
        return result;
    }
}

// One read transaction (one consistent snapshot).
template <class Fn>
auto read(Fn&& fn) {
    return transaction(SQLite::TransactionBehavior::DEFERRED, std::forward<Fn>(fn));
}

// One write transaction: the write lock is taken at its start.
template <class Fn>
auto write(Fn&& fn) {
    return transaction(SQLite::TransactionBehavior::IMMEDIATE, std::forward<Fn>(fn));
}

// JSON text as the store writes it: non-ASCII characters as themselves.
inline std::string json_text(const Json& value) { return pyjson::dumps(value); }

// A value to bind as it is, containers as JSON text.
inline Json scalar(const Json& value) { return value.is_structured() ? Json(json_text(value)) : value; }

// The text of a value: "" for null or missing, a string itself, anything else its text form.
inline std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// The member `key` of an object, or null.
inline const Json& member(const Json& object, const char* key) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Parsed JSON of a text, or nothing when it is empty or does not parse.
inline std::optional<Json> parsed(const Json& text) {
    if (!text.is_string() || text.get_ref<const std::string&>().empty()) return std::nullopt;
    return pyjson::try_loads(text.get_ref<const std::string&>());
}

// "'sent', 'delivered', 'read', 'unknown'" for an IN list of fixed statuses.
std::string consumed_sql_list();

}  // namespace qv::whatsapp_api::store::detail
