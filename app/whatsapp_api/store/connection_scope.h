#pragma once
// One connection kept open for the store's operations on one thread.
//
// A store operation opens a connection, runs one transaction and closes it. A thread that runs many
// operations in a row (the campaign engine, several per recipient) holds a ConnectionScope instead: while
// it lives, that thread's operations run on one connection it opens at the first use and closes at its end.
// Each operation is still one transaction of its own, committed before it returns.
#include <optional>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>

namespace qv::whatsapp_api::store {

class ConnectionScope {
public:
    ConnectionScope();
    ~ConnectionScope();
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    friend SQLite::Database* scoped_connection();
    bool outer_ = false;  // an inner scope on the same thread leaves the outer one's connection in place
    std::string path_;
    std::optional<SQLite::Database> db_;
};

// The connection of the calling thread's scope, opened for the current database path; nothing outside a
// scope, while that connection is inside a transaction (an operation within an operation), or after the
// database path changed.
SQLite::Database* scoped_connection();

}  // namespace qv::whatsapp_api::store
