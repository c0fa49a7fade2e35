// The engine object: hands a connection URI to the PostgreSQL or MariaDB backend, each loaded on
// first use; for a
// file it checks the path, tells the format by the file's first bytes (and, for CSV and JSON,
// its name) and hands the file to the backend for that format.
#include "dbaccess/DBEngine.h"

#include "DataFileBackend.h"
#include "FileFormat.h"
#include "JetBackend.h"
#include "ReaderProcess.h"
#include "ServerModule.h"
#include "SqliteBackend.h"
#include "common/FileName.h"
#include "dbaccess/ConnectionUri.h"

#include <optional>

#include <sys/prctl.h>
#include <sys/stat.h>

namespace dbaccess {

DBEngine::DBEngine() = default;
DBEngine::DBEngine(std::shared_ptr<RunControl> control)
    : control(std::move(control))
{
}
DBEngine::~DBEngine() = default;
DBEngine::DBEngine(DBEngine&&) noexcept = default;
DBEngine& DBEngine::operator=(DBEngine&&) noexcept = default;

// Every database is opened for reading only: nothing here writes.
std::unique_ptr<Database> DBEngine::OpenDatabase(const QString& path)
{
    if (IsConnectionUri(path)) {
        // From here the process holds a connection secret (the URI's, or one that libpq reads
        // from the environment or a password file): no core dump, and no other process of the
        // user reads its memory, as programs that hold secrets do.
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        if (IsMariaDbUri(path)) {
            if (!myModule)
                myModule = std::make_unique<ServerModule>(ServerModule::MariaDB);
            return myModule->OpenDatabase(path, control);
        }
        if (!pgModule)
            pgModule = std::make_unique<ServerModule>(ServerModule::PostgreSQL);
        return pgModule->OpenDatabase(path, control);
    }
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name)
        throw EngineError(QStringLiteral("The database path is no file: %1").arg(path),
            FileName::UnrepresentableReason());
    struct stat st;
    if (::stat(name->constData(), &st) != 0)
        throw EngineError(QStringLiteral("The database file does not exist: %1").arg(path));
    if (!S_ISREG(st.st_mode))
        throw EngineError(QStringLiteral("The database path is no file: %1").arg(path));
    // An absolute path: SQLite then never reads it as a URI, libmdb never searches for it.
    const QString absolutePath = FileName::Absolute(path);
    switch (DetectFileFormat(absolutePath)) {
    case FileFormat::Sqlite:
        return OpenSqliteDatabase(absolutePath, control);
    case FileFormat::Jet:
        if (!jetReaders)
            jetReaders = std::make_shared<ReaderStarter>();
        return OpenJetDatabase(absolutePath, jetReaders, control);
    case FileFormat::Csv:
        return OpenCsvDatabase(absolutePath, ',', control);
    case FileFormat::Tsv:
        return OpenCsvDatabase(absolutePath, '\t', control);
    case FileFormat::Json:
        return OpenJsonDatabase(absolutePath, control);
    case FileFormat::Unknown:
        break;
    }
    throw EngineError(
        QStringLiteral("The file is neither an SQLite nor a Jet/Access database: %1").arg(path));
}

} // namespace dbaccess
