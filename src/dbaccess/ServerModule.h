// A server database module (korvane-pg.so, korvane-mariadb.so) as the program sees it: loaded
// from its place beside the program (in the build tree) or from where it is installed, by
// absolute path only, when the first database of its kind is opened.
#pragma once

#include "dbaccess/Database.h"

#include <QString>

class RunControl;

namespace dbaccess {

class ServerModule {
public:
    // What tells one module from another.
    struct Kind {
        const char* fileName; // the shared object, e.g. "korvane-pg.so"
        const char* entry; // the name of its one entry (see PgModuleEntry.h)
        const char* support; // for messages: "The PostgreSQL support ..."
        const char* package; // the Debian package that holds it
    };
    static const Kind PostgreSQL;
    static const Kind MariaDB;

    // Nothing is loaded until the first OpenDatabase.
    explicit ServerModule(const Kind& kind)
        : kind(kind)
    {
    }
    ~ServerModule();
    ServerModule(const ServerModule&) = delete;
    ServerModule& operator=(const ServerModule&) = delete;

    // Opens the server database that uri names through the module; EngineError with the
    // loader's reason when the module or a library it needs cannot be loaded (the package to
    // install when the module is missing), and the module's errors as they are.
    // The queries end as interrupted once control (when given) is stopped.
    std::unique_ptr<Database> OpenDatabase(
        const QString& uri, const std::shared_ptr<RunControl>& control = nullptr);

    // Where the module is looked for: beside the running program, then at its installed place.
    QString ModulePath() const;

private:
    void Load();

    const Kind& kind;
    void* handle = nullptr;
    void* entry = nullptr;
};

} // namespace dbaccess
