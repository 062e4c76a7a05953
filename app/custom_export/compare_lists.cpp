/*
 * Builds the list of earlier sessions offered for comparison. session_record_counts counts
 * business rows per session in one grouped query. session_choices keeps the sessions, in their
 * given order, that have an integer id, are not excluded and have at least one record, and labels
 * each with session_choice_text. The overload without a sessions list reads both the sessions and
 * the counts from the store.
 */
#include "app/custom_export/compare_lists.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/sessions.h"

namespace qv::custom_export {

namespace {

// A missing or null key gives an empty text; non-string values are written in their JSON text
// form.
std::string session_text(const Json& session, const char* key) {
    const auto it = session.find(key);
    if (it == session.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

std::optional<std::int64_t> id_of(const Json& session) {
    const auto it = session.find("id");
    // Only integer ids count; a session whose id is text gets nullopt and is left out of
    // session_choices.
    if (it == session.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::unordered_map<std::int64_t, std::int64_t> session_record_counts() {
    std::unordered_map<std::int64_t, std::int64_t> out;
    SQLite::Database db = db_manager::get_connection();
    SQLite::Statement q(db, "SELECT session_id, COUNT(*) FROM businesses GROUP BY session_id");
    while (q.executeStep()) {
        // Rows with a null session_id belong to no session and are skipped.
        if (!q.getColumn(0).isNull()) out[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
    }
    return out;
}

std::string session_choice_text(const Json& session, std::int64_t count) {
    const std::string created = session_text(session, "created_at");
    std::string date = created;
    // Only the length is checked: a created_at of the form YYYY-MM-DD... becomes DD.MM.YYYY, and
    // shorter text is shown as it is.
    if (created.size() >= 10) date = created.substr(8, 2) + "." + created.substr(5, 2) + "." + created.substr(0, 4);
    std::string name = session_text(session, "name");
    // Keeps the part before the first underscore; a name without one stays whole, and one starting
    // with "_" becomes empty.
    name = name.substr(0, name.find('_'));
    if (name.empty()) {
        const auto id = id_of(session);
        // Reached only from session_choice_text itself, since session_choices skips non-integer
        // ids; the raw id text is then used.
        name = "#" + (id ? std::to_string(*id) : session_text(session, "id"));
    }
    return date + "  ·  " + name + "  ·  " + tr("{n} kayıt", {{"n", numbers::group_localized(count)}});
}

std::vector<SessionChoice> session_choices(const std::vector<Json>& sessions,
                                           const std::unordered_map<std::int64_t, std::int64_t>& counts,
                                           const std::vector<std::int64_t>& exclude) {
    std::vector<SessionChoice> out;
    for (const Json& session : sessions) {
        const auto id = id_of(session);
        if (!id || std::find(exclude.begin(), exclude.end(), *id) != exclude.end()) continue;
        const auto found = counts.find(*id);
        // Sessions missing from the counts or with a count of zero or less are not offered.
        if (found == counts.end() || found->second <= 0) continue;
        out.push_back({*id, session_choice_text(session, found->second)});
    }
    return out;
}

std::vector<SessionChoice> session_choices(const std::vector<std::int64_t>& exclude) {
    const auto counts = session_record_counts();
    return session_choices(db_manager::get_all_sessions(), counts, exclude);
}

}  // namespace qv::custom_export
