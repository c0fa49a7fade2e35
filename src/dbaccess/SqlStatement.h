// The owner of a prepared SQLite statement.
#pragma once

#include <memory>

struct sqlite3_stmt;

namespace dbaccess {

// Finalizes a statement; the owner type of every prepared statement.
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

} // namespace dbaccess
