// A module stays loaded once loaded (RTLD_NODELETE): the databases, record sets and error texts
// it made may outlive the engine that loaded it, and they hold its code and its constant
// strings. RTLD_LOCAL keeps its symbols, and its client library's, out of the program's lookup.
#include "ServerModule.h"

#include "MyModuleEntry.h"
#include "PgModuleEntry.h"

#include <QFileInfo>

#include <type_traits>

#include <dlfcn.h>

namespace dbaccess {

namespace {

    // Every module's entry has the same form.
    using Entry = Database* (*)(const char* version, const QString& uri,
        const std::shared_ptr<RunControl>& control);
    static_assert(std::is_same_v<Entry, KorvanePgEntry> && std::is_same_v<Entry, KorvaneMyEntry>);

    const char* LoaderReason()
    {
        const char* reason = ::dlerror();
        return reason ? reason : "unknown reason";
    }

} // namespace

const ServerModule::Kind ServerModule::PostgreSQL { "korvane-pg.so", KORVANE_PG_ENTRY, "PostgreSQL",
    "korvane-postgresql" };
const ServerModule::Kind ServerModule::MariaDB { "korvane-mariadb.so", KORVANE_MY_ENTRY, "MariaDB",
    "korvane-mariadb" };

ServerModule::~ServerModule()
{
    if (handle)
        ::dlclose(handle);
}

QString ServerModule::ModulePath() const
{
    const QString name = QString::fromLatin1(kind.fileName);
    const QString installed = QStringLiteral(KORVANE_MODULE_DIR_INSTALLED "/") + name;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Without a known program (no /proc), the installed place only: never a relative path.
    if (self.isEmpty())
        return installed;
    const QString folder = QFileInfo(self).absolutePath();
    for (const QString& candidate : { folder + u'/' + name,
             folder + QStringLiteral("/" KORVANE_MODULE_FROM_BINDIR "/") + name }) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return installed;
}

void ServerModule::Load()
{
    const QString path = ModulePath();
    const QString support = QStringLiteral("The %1 support").arg(QLatin1String(kind.support));
    // The module comes in a package of its own: without it, the reason names that package.
    if (!QFileInfo(path).isFile())
        throw EngineError(support + QStringLiteral(" is not installed"),
            support
                + QStringLiteral(" is not installed (%1 is missing); install the package %2")
                      .arg(path, QLatin1String(kind.package)));
    // An absolute path: the loader searches no folder for the module itself.
    void* opened
        = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!opened)
        throw EngineError(
            support + QStringLiteral(" cannot be loaded"), QString::fromLocal8Bit(LoaderReason()));
    ::dlerror();
    void* found = ::dlsym(opened, kind.entry);
    if (!found) {
        const QString reason = QString::fromLocal8Bit(LoaderReason());
        ::dlclose(opened);
        throw EngineError(support + QStringLiteral(" cannot be loaded"), reason);
    }
    handle = opened;
    entry = found;
}

std::unique_ptr<Database> ServerModule::OpenDatabase(
    const QString& uri, const std::shared_ptr<RunControl>& control)
{
    if (!handle)
        Load();
    const auto open = reinterpret_cast<Entry>(entry);
    return std::unique_ptr<Database>(open(KORVANE_VERSION, uri, control));
}

} // namespace dbaccess
