// The PostgreSQL backend: a database on a server, named by a connection URI and read through
// libpq. The session is read-only and each query is a cursor of its own, read in batches, so
// that loops nest on one connection and a query of any size runs in bounded memory.
#pragma once

#include "dbaccess/Database.h"

class RunControl;

namespace dbaccess {

// Connects to the database that uri names (libpq's URI syntax; the service file, the password
// file and the PG* environment apply as libpq applies them). A server that does not answer
// within 10 seconds fails, unless the URI or PGCONNECT_TIMEOUT sets another limit. EngineError
// with libpq's reason, cleaned of the URI's password, when the connection fails. Once control
// (when given) is stopped, a running query is cancelled and none is sent any more.
std::unique_ptr<Database> OpenPgDatabase(
    const QString& uri, std::shared_ptr<RunControl> control = nullptr);

} // namespace dbaccess
