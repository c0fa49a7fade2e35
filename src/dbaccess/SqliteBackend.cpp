// Opens an SQLite file read-only and restricted, and hands it to the shared SQL database.
#include "SqliteBackend.h"

#include "SqlConnection.h"
#include "SqlDatabase.h"

namespace dbaccess {

std::unique_ptr<Database> OpenSqliteDatabase(const QString& absolutePath)
{
    auto connection = SqlConnection::OpenFile(absolutePath);
    connection->Restrict();
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
