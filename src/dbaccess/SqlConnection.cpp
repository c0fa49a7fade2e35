// The SQLite connection both backends run their queries on: opening it read-only, locking it
// down before any script SQL reaches it, and compiling exactly one read-only statement.
#include "SqlConnection.h"

#include "DBEngine.h"
#include "common/FileDescriptor.h"
#include "common/FileName.h"
#include "common/Limits.h"
#include "common/RunInterrupt.h"
#include "StatementCache.h"

#include <sqlite3.h>

#include <QByteArray>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbaccess {

namespace {

// Pragmas that take an argument and only report on the schema; any other pragma with an
// argument changes a setting and is refused.
constexpr std::array queryPragmas { "table_info", "table_xinfo", "index_list", "index_info",
    "index_xinfo", "foreign_key_list" };

bool IsQueryPragma(const char* name)
{
    for (const char* allowed : queryPragmas) {
        if (sqlite3_stricmp(name, allowed) == 0)
            return true;
    }
    return false;
}

// Skips blanks, semicolons and comments; true when nothing else follows in [p, end).
bool OnlyTrailingNoise(const char* p, const char* end)
{
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
            ++p;
        } else if (c == '-' && p + 1 < end && p[1] == '-') {
            while (p < end && *p != '\n')
                ++p;
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            p += 2;
            while (p < end && !(*p == '*' && p + 1 < end && p[1] == '/'))
                ++p;
            p = (p < end) ? p + 2 : end; // an unterminated comment runs to the end
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

SqlConnection::SqlConnection(sqlite3* db)
    : db(db)
    , cache(std::make_unique<StatementCache>(*this))
{
    sqlite3_extended_result_codes(db, 1);
}

SqlConnection::~SqlConnection()
{
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    cache.reset(); // finalizes the statements kept for reuse
    // v2 waits for statements a caller has not finalized instead of failing.
    sqlite3_close_v2(db);
}

void SqlConnection::StopWhen(std::shared_ptr<const RunControl> runControl)
{
    const auto ask = [](void* stop) -> int { return static_cast<const RunControl*>(stop)->Stopping() ? 1 : 0; };
    if (runControl)
        sqlite3_progress_handler(db, 1000, ask, const_cast<RunControl*>(runControl.get()));
    else
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
    control = std::move(runControl);
}

namespace {

// Whether the database at path is in WAL mode: its header's read and write versions are 2.
bool IsWalDatabase(const QByteArray& path)
{
    const FileDescriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    unsigned char versions[2] = {};
    return file.IsOpen() && ::pread(file.Get(), versions, 2, 18) == 2 && versions[0] == 2 && versions[1] == 2;
}

// A URI for path that opens it as a file nothing changes: no lock, no -shm or -wal file.
QByteArray ImmutableUri(const QByteArray& path)
{
    QByteArray uri = "file:";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            static constexpr char Hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += Hex[b >> 4];
            uri += Hex[b & 15];
        }
    }
    return uri + "?immutable=1";
}

} // namespace

std::shared_ptr<SqlConnection> SqlConnection::OpenFile(const QString& absolutePath)
{
    const std::optional<QByteArray> path = FileName::Encode(absolutePath);
    if (!path)
        throw EngineError(FileName::UnrepresentableReason());
    // Read-only, so nothing is written and no journal made. A WAL database needs -shm and -wal
    // files beside it, which a reader would create and leave behind, and which a read-only
    // folder cannot hold. When no -wal file is there, no connection has the database open and
    // its whole content is in the file: it is opened as immutable, which needs neither. With a
    // -wal file, a writer may be at work, and the ordinary shared reading takes its changes in.
    // Otherwise no SQLITE_OPEN_URI and an absolute path ("/..."), so the name is never taken for
    // a URI; READONLY without CREATE, so a missing file stays missing.
    struct stat st;
    const bool immutable = IsWalDatabase(*path) && ::stat((*path + "-wal").constData(), &st) != 0 && errno == ENOENT;
    sqlite3* raw = nullptr;
    const int rc = immutable
        ? sqlite3_open_v2(ImmutableUri(*path).constData(), &raw,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr)
        : sqlite3_open_v2(path->constData(), &raw,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    std::shared_ptr<SqlConnection> connection;
    if (raw)
        connection.reset(new SqlConnection(raw));
    if (rc != SQLITE_OK) {
        throw EngineError(raw ? connection->ErrorText() : QString::fromUtf8(sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(raw, 2000);
    // Reading the schema is the first read of the file: a damaged file fails here, at open.
    connection->Execute("SELECT count(*) FROM sqlite_schema");
    return connection;
}

std::shared_ptr<SqlConnection> SqlConnection::OpenMemory()
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    std::shared_ptr<SqlConnection> connection;
    if (raw)
        connection.reset(new SqlConnection(raw));
    if (rc != SQLITE_OK)
        throw EngineError(raw ? connection->ErrorText() : QString::fromUtf8(sqlite3_errstr(rc)));
    return connection;
}

void SqlConnection::Restrict()
{
    Execute("PRAGMA query_only = ON");
    // No text or blob past the bound of a value, so that one field cannot exhaust memory.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(Limits::TextSize));
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_set_authorizer(db, &SqlConnection::Authorize, this);
}

int SqlConnection::Authorize(void* self, int action, const char* arg1, const char* arg2,
    const char* /*database*/, const char* /*trigger*/)
{
    auto* connection = static_cast<SqlConnection*>(self);
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        connection->refusal = QStringLiteral("Attaching other database files is not allowed");
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
        if (arg2 != nullptr && !IsQueryPragma(arg1)) {
            connection->refusal = QStringLiteral("Changing the setting %1 is not allowed")
                                      .arg(QString::fromUtf8(arg1));
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

StatementPtr SqlConnection::Prepare(const QString& sql)
{
    const QByteArray text = sql.toUtf8();
    const char* begin = text.constData();
    const char* end = begin + text.size();
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    refusal.clear();
    const int rc = sqlite3_prepare_v3(db, begin, int(text.size()), 0, &raw, &tail);
    StatementPtr statement(raw);
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_AUTH && !refusal.isEmpty())
            throw EngineError(refusal);
        throw EngineError(ErrorText());
    }
    if (!statement)
        throw EngineError(QStringLiteral("The query text holds no SQL statement"));
    if (!OnlyTrailingNoise(tail, end))
        throw EngineError(QStringLiteral("The query text holds more than one SQL statement"));
    if (!sqlite3_stmt_readonly(statement.get()))
        throw EngineError(QStringLiteral("The database is open for reading only; the statement "
                                         "would change it"));
    return statement;
}

StatementLease SqlConnection::Acquire(const QString& sql)
{
    return cache->Lend(sql);
}

std::optional<StatementLease> SqlConnection::AcquireShaped(const QueryShape& shape)
{
    return cache->LendShaped(shape);
}

std::shared_ptr<VirtualTableKinds> SqlConnection::TableKinds()
{
    if (!tableKinds)
        tableKinds = std::make_shared<VirtualTableKinds>();
    return tableKinds;
}

std::vector<ColumnKind> SqlConnection::ResultKinds(sqlite3_stmt* statement)
{
    const int count = sqlite3_column_count(statement);
    std::vector<ColumnKind> kinds;
    bool undeclared = false;
    for (int i = 0; i < count; ++i) {
        const char* declared = sqlite3_column_decltype(statement, i);
        undeclared = undeclared || declared == nullptr;
        kinds.push_back(KindOfDeclaredType(declared));
    }
    if (!undeclared || !tableKinds)
        return kinds;
    const QByteArray sql(sqlite3_sql(statement));
    auto it = inferred.find(sql);
    if (it == inferred.end()) {
        if (inferred.size() >= 256) // scripts rarely hold so many queries; start afresh
            inferred.clear();
        it = inferred.emplace(sql, InferResultKinds(db, sql, *tableKinds)).first;
    }
    for (int i = 0; i < count && size_t(i) < it->second.size(); ++i) {
        if (sqlite3_column_decltype(statement, i) == nullptr)
            kinds[size_t(i)] = it->second[size_t(i)];
    }
    return kinds;
}

std::shared_ptr<const ResultColumns> SqlConnection::Columns(sqlite3_stmt* statement)
{
    auto columns = std::make_shared<ResultColumns>();
    const int count = sqlite3_column_count(statement);
    columns->names.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        columns->names.push_back(TextFromUtf8(sqlite3_column_name(statement, i)));
    columns->kinds = ResultKinds(statement);
    columns->kinds.resize(size_t(count), ColumnKind::Plain);
    return columns;
}

QString SqlConnection::ErrorText() const { return QString::fromUtf8(sqlite3_errmsg(db)); }

void SqlConnection::Execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : ErrorText();
        sqlite3_free(message);
        throw EngineError(text);
    }
}

} // namespace dbaccess
