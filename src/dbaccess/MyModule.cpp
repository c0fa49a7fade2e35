// The module stays loaded once loaded (RTLD_NODELETE): the databases, record sets and error
// texts it made may outlive the engine that loaded it, and they hold its code and its constant
// strings. RTLD_LOCAL keeps its symbols, and libmariadb's, out of the program's lookup.
#include "MyModule.h"

#include "MyModuleEntry.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace dbaccess {

namespace {

    const char* LoaderReason()
    {
        const char* reason = ::dlerror();
        return reason ? reason : "unknown reason";
    }

} // namespace

MyModule::~MyModule()
{
    if (handle)
        ::dlclose(handle);
}

QString MyModule::ModulePath()
{
    const QString name = QStringLiteral("korvane-mariadb.so");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Without a known program (no /proc), the installed place only: never a relative path.
    if (self.isEmpty())
        return QStringLiteral(KORVANE_MYMODULE_INSTALLED);
    const QString folder = QFileInfo(self).absolutePath();
    for (const QString& candidate : { folder + u'/' + name,
             folder + QStringLiteral("/" KORVANE_MYMODULE_FROM_BINDIR "/") + name }) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QStringLiteral(KORVANE_MYMODULE_INSTALLED);
}

void MyModule::Load()
{
    const QString path = ModulePath();
    // The module comes in a package of its own: without it, the reason names that package.
    if (!QFileInfo(path).isFile())
        throw EngineError(QStringLiteral("The MariaDB support is not installed"),
            QStringLiteral("The MariaDB support is not installed (%1 is missing); install the "
                           "package korvane-mariadb")
                .arg(path));
    // An absolute path: the loader searches no folder for the module itself.
    void* opened
        = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!opened)
        throw EngineError(QStringLiteral("The MariaDB support cannot be loaded"),
            QString::fromLocal8Bit(LoaderReason()));
    ::dlerror();
    void* found = ::dlsym(opened, KORVANE_MY_ENTRY);
    if (!found) {
        const QString reason = QString::fromLocal8Bit(LoaderReason());
        ::dlclose(opened);
        throw EngineError(QStringLiteral("The MariaDB support cannot be loaded"), reason);
    }
    handle = opened;
    entry = found;
}

std::unique_ptr<Database> MyModule::OpenDatabase(
    const QString& uri, const std::shared_ptr<RunControl>& control)
{
    if (!handle)
        Load();
    const auto open = reinterpret_cast<KorvaneMyEntry>(entry);
    return std::unique_ptr<Database>(open(KORVANE_VERSION, uri, control));
}

} // namespace dbaccess
