// The MariaDB/MySQL module's one entry, shared by the module and the program that loads it. The
// module (korvane-mariadb.so) holds the MariaDB backend and is the only part that links
// libmariadb.
#pragma once

#include "dbaccess/Database.h"

class RunControl;

// The entry's name, looked up with dlsym.
#define KORVANE_MY_ENTRY "korvane_mariadb_open_database"

extern "C" {

// Connects to the database that uri names (see OpenMyDatabase), for a program of version (the
// module refuses another version's program). The caller owns the database. Throws EngineError.
using KorvaneMyEntry = dbaccess::Database* (*)(const char* version, const QString& uri,
    const std::shared_ptr<RunControl>& control);

} // extern "C"
