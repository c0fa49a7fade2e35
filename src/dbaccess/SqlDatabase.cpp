// Opening record sets on a shared SQLite connection.
#include "SqlDatabase.h"

#include "SqlRecordset.h"

namespace dbaccess {

SqlDatabase::SqlDatabase(std::shared_ptr<SqlConnection> connection)
    : connection(std::move(connection))
{
}

std::unique_ptr<Recordset> SqlDatabase::OpenRecordset(const QString& sql)
{
    if (!connection)
        throw EngineError(QStringLiteral("The database is closed"));
    return std::make_unique<SqlRecordset>(connection, connection->Acquire(sql));
}

void SqlDatabase::Close() { connection.reset(); }

} // namespace dbaccess
