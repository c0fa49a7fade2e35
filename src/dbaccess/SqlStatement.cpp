// The owner of a prepared SQLite statement.
#include "SqlStatement.h"

#include <sqlite3.h>

namespace dbaccess {

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

} // namespace dbaccess
