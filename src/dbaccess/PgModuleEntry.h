// The PostgreSQL module's one entry, shared by the module and the program that loads it. The
// module (korvane-pg.so) holds the PostgreSQL backend and is the only part that links libpq, so
// that a run that opens no server database loads neither libpq nor the libraries behind it.
#pragma once

#include "dbaccess/Database.h"

class RunControl;

// The entry's name, looked up with dlsym.
#define KORVANE_PG_ENTRY "korvane_pg_open_database"

extern "C" {

// Connects to the database that uri names (see OpenPgDatabase), for a program of version (the
// module refuses another version's program: the classes across the boundary must be the same).
// The caller owns the database. Its queries are cancelled once control (when not null) is
// stopped, and the process's signal handlers reach them through control's registry. Throws
// EngineError.
using KorvanePgEntry = dbaccess::Database* (*)(const char* version, const QString& uri,
    const std::shared_ptr<RunControl>& control);

} // extern "C"
