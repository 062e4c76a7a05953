#pragma once
// The layout of bot.db: creation, migration of older files and the first seed.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string_view>

namespace qv::db_manager {

// Creates the folder and every missing table and index, adds the columns older files lack, adds the search
// index when missing (empty: the records already stored are indexed later by search_index::backfill; a
// file that cannot take it opens without it, logged to diag.log), seeds the
// default WhatsApp templates into an empty table and repairs records whose columns came out empty.
// Sessions left "running" by a process that ended become "interrupted" only in the first copy of the
// program (qv::platform::first_copy()): a second copy must not touch the run of the first.
// Throws when a table cannot be created or migrated or when the seed fails; a failing repair is logged to
// diag.log and the start goes on.
void init_db();
// The same, with the caller deciding whether this process is the first copy.
void init_db(bool first_copy);

// Creates the two export tables and their index when missing, on the caller's connection; the caller
// commits and closes.
void ensure_export_history_schema(SQLite::Database& conn);

// The default WhatsApp templates, in seeding order.
struct DefaultTemplate {
    std::string_view name;
    std::string_view content;
};
extern const DefaultTemplate DEFAULT_TEMPLATES[5];

}  // namespace qv::db_manager
