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

std::unique_ptr<Recordset> SqlDatabase::OpenShaped(const QueryShape& shape)
{
    if (!connection)
        return nullptr; // the text's way tells that the database is closed
    std::optional<StatementLease> lease = connection->AcquireShaped(shape);
    if (!lease)
        return nullptr;
    return std::make_unique<SqlRecordset>(connection, std::move(*lease));
}

void SqlDatabase::Close() { connection.reset(); }

} // namespace dbaccess
