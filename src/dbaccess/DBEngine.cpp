// The engine object: hands a connection URI to the PostgreSQL backend; for a file it checks the
// path, tells the format by the file's first bytes and hands the file to the backend for that
// format.
#include "DBEngine.h"

#include "ConnectionUri.h"
#include "FileFormat.h"
#include "FileName.h"
#include "JetBackend.h"
#include "PgBackend.h"
#include "ReaderProcess.h"
#include "SqliteBackend.h"

#include <optional>

#include <sys/stat.h>

namespace dbaccess {

EngineError::EngineError(const QString& description, const QString& reason)
    : std::runtime_error(description.toStdString())
    , why(reason)
{
}

QString EngineError::Description() const { return QString::fromStdString(what()); }

Variant FieldView::ToVariant() const
{
    if (value)
        return *value;
    switch (kind) {
    case Variant::Kind::Integer:
        return Variant::FromInteger(integer);
    case Variant::Kind::Text:
        return Variant::FromText(QString::fromUtf8(utf8));
    default:
        return Variant();
    }
}

DBEngine::DBEngine() = default;
DBEngine::~DBEngine() = default;
DBEngine::DBEngine(DBEngine&&) noexcept = default;
DBEngine& DBEngine::operator=(DBEngine&&) noexcept = default;

// Every file is opened for reading only, whatever readOnly says: nothing here writes.
std::unique_ptr<Database> DBEngine::OpenDatabase(const QString& path, bool /*readOnly*/)
{
    if (IsConnectionUri(path))
        return OpenPgDatabase(path);
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name)
        throw EngineError(QStringLiteral("The database path is no file: %1").arg(path), FileName::UnrepresentableReason());
    struct stat st;
    if (::stat(name->constData(), &st) != 0)
        throw EngineError(QStringLiteral("The database file does not exist: %1").arg(path));
    if (!S_ISREG(st.st_mode))
        throw EngineError(QStringLiteral("The database path is no file: %1").arg(path));
    // An absolute path: SQLite then never reads it as a URI, libmdb never searches for it.
    const QString absolutePath = FileName::Absolute(path);
    switch (DetectFileFormat(absolutePath)) {
    case FileFormat::Sqlite:
        return OpenSqliteDatabase(absolutePath);
    case FileFormat::Jet:
        if (!jetReaders)
            jetReaders = std::make_unique<ReaderStarter>();
        return OpenJetDatabase(absolutePath, *jetReaders);
    case FileFormat::Unknown:
        break;
    }
    throw EngineError(
        QStringLiteral("The file is neither an SQLite nor a Jet/Access database: %1").arg(path));
}

} // namespace dbaccess
