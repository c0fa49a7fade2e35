// The entry of the MariaDB/MySQL module (korvane-mariadb.so). The module exports this function
// only.
#include "MyModuleEntry.h"

#include "MyBackend.h"

#include <cstring>
#include <type_traits>

// Checks that program and module were built as the same version, then connects and gives the new
// database to the caller, which must delete it.
extern "C" __attribute__((visibility("default"))) dbaccess::Database* korvane_mariadb_open_database(
    const char* version, const QString& uri, const std::shared_ptr<RunControl>& control)
{
    // dlsym returns an untyped pointer that the program casts to KorvaneMyEntry, so only this
    // check ties the signature to that type.
    static_assert(std::is_same_v<decltype(&korvane_mariadb_open_database), KorvaneMyEntry>);
    // KORVANE_VERSION is the value built into the module, version the program's; the texts must
    // match exactly, so "1.2" refuses "1.2.0".
    if (std::strcmp(version, KORVANE_VERSION) != 0)
        throw dbaccess::EngineError(QStringLiteral("The MariaDB module belongs to another version"),
            QStringLiteral("korvane-mariadb.so is of version %1, the program of version %2")
                .arg(QLatin1StringView(KORVANE_VERSION), QLatin1StringView(version)));
    // MyModule::OpenDatabase puts the released pointer straight back into a unique_ptr.
    return dbaccess::OpenMyDatabase(uri, control).release();
}
