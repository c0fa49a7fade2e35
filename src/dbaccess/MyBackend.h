// The MariaDB/MySQL backend: a database on a server, named by a mysql:// or mariadb:// URI and
// read through libmariadb. Every session is read-only and every query streamed row by row, so
// that a query of any size runs in bounded memory; a loop nested inside another reads through a
// connection of its own, since one connection streams one result at a time.
#pragma once

#include "dbaccess/Database.h"

class RunControl;

namespace dbaccess {

// Connects to the database that uri names: mysql://[user[:password]@][host[:port]]/[database]
// [?parameter=value&...], names and values percent-encoded; the parameters are socket,
// connect_timeout (10 seconds unless given), read_timeout, write_timeout, ssl_ca, ssl_capath,
// ssl_cert, ssl_key, ssl_cipher, ssl_verify_server_cert, password, default_file and
// default_group. EngineError with the client library's reason, cleaned of the password, when the
// connection fails. Once control (when given) is stopped, a running query is killed on the
// server and none is sent any more.
std::unique_ptr<Database> OpenMyDatabase(
    const QString& uri, std::shared_ptr<RunControl> control = nullptr);

} // namespace dbaccess
