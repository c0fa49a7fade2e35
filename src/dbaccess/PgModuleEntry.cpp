// The entry of the PostgreSQL module (korvane-pg.so). The module exports this function only.
#include "PgModuleEntry.h"

#include "PgBackend.h"

#include <cstring>
#include <type_traits>

// The version is compared before uri or control is used, because both are C++ objects whose layout
// the two sides must share.
extern "C" __attribute__((visibility("default"))) dbaccess::Database* korvane_pg_open_database(
    const char* version, const QString& uri, const std::shared_ptr<RunControl>& control)
{
    // dlsym yields an untyped address, so this check ties the definition to the pointer type that
    // callers use: changing only one fails to compile.
    static_assert(std::is_same_v<decltype(&korvane_pg_open_database), KorvanePgEntry>);
    if (std::strcmp(version, KORVANE_VERSION) != 0)
        throw dbaccess::EngineError(
            QStringLiteral("The PostgreSQL module belongs to another version"),
            QStringLiteral("korvane-pg.so is of version %1, the program of version %2")
                .arg(QLatin1StringView(KORVANE_VERSION), QLatin1StringView(version)));
    // release() gives up the unique_ptr's ownership, so the caller must delete the database.
    return dbaccess::OpenPgDatabase(uri, control).release();
}
