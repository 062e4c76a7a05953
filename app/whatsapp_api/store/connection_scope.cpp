#include "app/whatsapp_api/store/connection_scope.h"

#include <sqlite3.h>

#include "app/db_manager/connection.h"

namespace qv::whatsapp_api::store {

namespace {
thread_local ConnectionScope* current = nullptr;
}  // namespace

ConnectionScope::ConnectionScope() {
    if (current) return;
    current = this;
    outer_ = true;
}

ConnectionScope::~ConnectionScope() {
    if (outer_) current = nullptr;
}

SQLite::Database* scoped_connection() {
    ConnectionScope* scope = current;
    if (!scope) return nullptr;
    std::string path = db_manager::DB_PATH().string();
    if (!scope->db_ || scope->path_ != path) {
        scope->db_.reset();
        scope->db_.emplace(db_manager::get_connection());
        scope->path_ = std::move(path);
    }
    // Inside an open transaction: the nested operation takes a connection of its own, as it would outside.
    if (sqlite3_get_autocommit(scope->db_->getHandle()) == 0) return nullptr;
    return &*scope->db_;
}

}  // namespace qv::whatsapp_api::store
