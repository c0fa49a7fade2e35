// The MariaDB/MySQL module as the program sees it: loaded from its place beside the program (in
// the build tree) or from where it is installed, by absolute path only, when the first mysql://
// or mariadb:// URI is opened.
#pragma once

#include "dbaccess/Database.h"

#include <QString>

class RunControl;

namespace dbaccess {

class MyModule {
public:
    // Nothing is loaded until the first OpenDatabase.
    MyModule() = default;
    ~MyModule();
    MyModule(const MyModule&) = delete;
    MyModule& operator=(const MyModule&) = delete;

    // Opens the server database that uri names through the module; EngineError with the
    // loader's reason when the module or a library it needs cannot be loaded, and the module's
    // errors as they are.
    // The queries end as interrupted once control (when given) is stopped.
    std::unique_ptr<Database> OpenDatabase(
        const QString& uri, const std::shared_ptr<RunControl>& control = nullptr);

    // Where the module is looked for: beside the running program, then at its installed place.
    static QString ModulePath();

private:
    void Load();

    void* handle = nullptr;
    void* entry = nullptr;
};

} // namespace dbaccess
