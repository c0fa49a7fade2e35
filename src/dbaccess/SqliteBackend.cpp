// Opens an SQLite file read-only and restricted, and hands it to the shared SQL database.
#include "SqliteBackend.h"

#include "SqlConnection.h"
#include "SqlDatabase.h"

namespace dbaccess {

std::unique_ptr<Database> OpenSqliteDatabase(
    const QString& absolutePath, std::shared_ptr<const RunControl> control)
{
    auto connection = SqlConnection::OpenFile(absolutePath);
    connection->Restrict();
    connection->StopWhen(std::move(control));
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
