// The database engine that the script's database directives use: it opens databases read-only,
// runs an SQL query on them and walks the records forward, field by field. The backend of a
// file (SQLite, or Jet/Access read through libmdb) is chosen by the file's content; a
// connection URI opens a PostgreSQL database through libpq, or a MariaDB/MySQL one through
// libmariadb.
#pragma once

#include "dbaccess/Database.h"

#include <QString>

#include <memory>

class RunControl;

namespace dbaccess {

class ReaderStarter;
class ServerModule;

// The engine object: opens database files.
class DBEngine {
public:
    DBEngine();
    // Every query of the databases it opens ends as interrupted once control is stopped.
    explicit DBEngine(std::shared_ptr<RunControl> control);
    ~DBEngine();
    DBEngine(DBEngine&&) noexcept;
    DBEngine& operator=(DBEngine&&) noexcept;

    // Opens the file at path, or the server database that a connection URI names, for reading
    // only (there is no writable open); EngineError when it is no database we can read.
    std::unique_ptr<Database> OpenDatabase(const QString& path);

private:
    // The Jet reader program, started when the first Jet file is opened; shared with the
    // files open in it.
    std::shared_ptr<ReaderStarter> jetReaders;
    // The PostgreSQL module, loaded when the first connection URI is opened.
    std::unique_ptr<ServerModule> pgModule;
    // The MariaDB/MySQL module, loaded when the first mysql:// or mariadb:// URI is opened.
    std::unique_ptr<ServerModule> myModule;
    std::shared_ptr<RunControl> control; // none when null
};

} // namespace dbaccess
