// The SQLite backend: an SQLite database file, opened for reading only.
#pragma once

#include "DBEngine.h"

namespace dbaccess {

// Opens the SQLite file at absolutePath; EngineError with SQLite's text when it cannot.
std::unique_ptr<Database> OpenSqliteDatabase(const QString& absolutePath);

} // namespace dbaccess
