// The SQLite backend: an SQLite database file, opened for reading only.
#pragma once

#include "dbaccess/Database.h"

#include <memory>

class RunControl;

namespace dbaccess {

// Opens the SQLite file at absolutePath; EngineError with SQLite's text when it cannot. Its
// queries end as interrupted once control (when given) is stopped.
std::unique_ptr<Database> OpenSqliteDatabase(
    const QString& absolutePath, std::shared_ptr<const RunControl> control = nullptr);

} // namespace dbaccess
