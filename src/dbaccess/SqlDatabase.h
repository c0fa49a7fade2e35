// A database whose queries run on an SQLite connection: the SQLite file itself, or the
// in-memory connection over a Jet file's tables.
#pragma once

#include "SqlConnection.h"
#include "dbaccess/Database.h"

#include <memory>

namespace dbaccess {

class SqlDatabase final : public Database {
public:
    explicit SqlDatabase(std::shared_ptr<SqlConnection> connection);

    std::unique_ptr<Recordset> OpenRecordset(const QString& sql) override;
    std::unique_ptr<Recordset> OpenShaped(const QueryShape& shape) override;
    // Lets go of the connection; record sets still open keep it until they are released.
    void Close() override;

private:
    std::shared_ptr<SqlConnection> connection; // empty once closed
};

} // namespace dbaccess
