// The SQLite connection both backends run their queries on: opening it read-only, locking it
// down before any script SQL reaches it, and compiling exactly one read-only statement.
#include "SqlConnection.h"

#include "StatementCache.h"
#include "common/FileName.h"
#include "common/Limits.h"
#include "common/RunInterrupt.h"
#include "common/SignalCleanup.h"
#include "dbaccess/Database.h"

#include <sqlite3.h>

#include <QByteArray>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'
                || c == ';') {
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

SqlConnection::SqlConnection(sqlite3* db)
    : db(db)
    , cache(std::make_unique<StatementCache>(*this, db))
{
    sqlite3_extended_result_codes(db, 1);
}

namespace {

    // The paths of one database file and of the -wal and -shm that opening it made, in fixed
    // buffers that a signal handler may read while the slot is Ready. An empty path is a file
    // that was there already.
    struct MadeFiles {
        enum State { Free, Writing, Ready };
        std::atomic<int> state { Free };
        dev_t device = 0;
        ino_t inode = 0;
        char database[PATH_MAX] = {};
        char wal[PATH_MAX] = {};
        char shm[PATH_MAX] = {};
    };
    static_assert(std::atomic<int>::is_always_lock_free);
    // Enough for the databases of any real run (a run keeps every database open to its end); one
    // past them is still cleaned on close. Pages of slots never used are never touched.
    MadeFiles madeFiles[256];

    // The ordinary (not immutable) connections of this process to one database file, and the
    // -wal and -shm that their opening made. SQLite's own close removes its -wal and -shm only
    // where it can lock the database for writing, which a read-only connection cannot; so the
    // last of ours to close removes what the opening made.
    struct FileUsers {
        int count = 0;
        QByteArray path; // the database file as SQLite names it, links resolved
        QByteArray wal, shm; // empty for a file that was there before
        MadeFiles* published
            = nullptr; // where a signal handler finds them; none when all are taken
    };

    // Opening and closing hold it, so that no other connection of this process comes between
    // the last close and the removal. Recursive: a failed open closes its connection inside.
    std::recursive_mutex usersMutex;
    std::map<std::pair<dev_t, ino_t>, FileUsers> users;

    bool Exists(const QByteArray& path)
    {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
    }

    bool Copy(char (&to)[PATH_MAX], const QByteArray& from)
    {
        if (from.size() >= PATH_MAX)
            return false;
        std::memcpy(to, from.constData(), size_t(from.size()));
        to[from.size()] = '\0';
        return true;
    }

    // Shows entry's files to a signal handler, in a free slot or in the one it has.
    void Publish(const std::pair<dev_t, ino_t>& key, FileUsers& entry)
    {
        // The program's signal handlers remove them too.
        SignalCleanup::AtSignal(&RemoveMadeFilesOnSignal);
        MadeFiles* slot = entry.published;
        for (size_t i = 0; !slot && i < std::size(madeFiles); ++i) {
            int free = MadeFiles::Free;
            if (madeFiles[i].state.compare_exchange_strong(free, MadeFiles::Writing))
                slot = &madeFiles[i];
        }
        if (!slot)
            return;
        slot->state.store(MadeFiles::Writing);
        slot->device = key.first;
        slot->inode = key.second;
        if (Copy(slot->database, entry.path) && Copy(slot->wal, entry.wal)
            && Copy(slot->shm, entry.shm)) {
            entry.published = slot;
            slot->state.store(MadeFiles::Ready);
        } else {
            entry.published = nullptr;
            slot->state.store(MadeFiles::Free);
        }
    }

    // SQLite's lock bytes (os.h): a reader holds a read lock on SHARED_SIZE bytes at SHARED_FIRST
    // for as long as it has the database open in WAL mode; a write lock there is its EXCLUSIVE.
    constexpr off_t PendingByte = 0x40000000;
    constexpr off_t SharedFirst = PendingByte + 2;
    constexpr off_t SharedSize = 510;

    // Removes wal and shm (either may be empty: none) beside database, when no connection of
    // another process holds it: under a write lock on its shared bytes, as SQLite's last close
    // does, so that nothing opens it meanwhile. A -wal goes only while it holds no frame. Without
    // write access to the database file the lock cannot be taken and the files stay. Only calls
    // that are safe in a signal handler.
    void RemoveMade(
        dev_t device, ino_t inode, const char* database, const char* wal, const char* shm) noexcept
    {
        if (!*wal && !*shm)
            return;
        const int file = ::open(database, O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (file < 0)
            return;
        struct stat st;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = SharedFirst;
        lock.l_len = SharedSize;
        // A lock that fails is another connection's, which keeps the files.
        if (::fstat(file, &st) == 0 && st.st_dev == device && st.st_ino == inode
            && ::fcntl(file, F_SETLK, &lock) == 0) {
            if (*shm && ::lstat(shm, &st) == 0 && S_ISREG(st.st_mode))
                ::unlink(shm);
            if (*wal && ::lstat(wal, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
                ::unlink(wal);
        }
        ::close(file); // and with it the lock
    }

} // namespace

void RemoveMadeFilesOnSignal() noexcept
{
    for (MadeFiles& slot : madeFiles) {
        if (slot.state.load() == MadeFiles::Ready)
            RemoveMade(slot.device, slot.inode, slot.database, slot.wal, slot.shm);
    }
}

SqlConnection::~SqlConnection()
{
    const std::lock_guard guard(usersMutex);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    cache.reset(); // finalizes the statements kept for reuse
    if (sqlite3_close(db) != SQLITE_OK) {
        // A statement is still open somewhere: v2 closes once it is finalized, so the files
        // stay in use and are not removed.
        sqlite3_close_v2(db);
        return;
    }
    if (!registered)
        return;
    const auto it = users.find(fileKey);
    if (it == users.end() || --it->second.count > 0)
        return;
    const FileUsers& entry = it->second;
    RemoveMade(fileKey.first, fileKey.second, entry.path.constData(), entry.wal.constData(),
        entry.shm.constData());
    // Only now: a signal in the middle of the removal still finds what is left of it.
    if (entry.published)
        entry.published->state.store(MadeFiles::Free);
    users.erase(it);
}

void SqlConnection::StopWhen(std::shared_ptr<const RunControl> runControl)
{
    const auto ask = [](void* stop) -> int {
        return static_cast<const RunControl*>(stop)->Stopping() ? 1 : 0;
    };
    if (runControl)
        sqlite3_progress_handler(db, 1000, ask, const_cast<RunControl*>(runControl.get()));
    else
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
    control = std::move(runControl);
}

namespace {

    // Whether the database SQLite has open as main is in WAL mode: its header's read and write
    // versions are 2. Read through SQLite's own descriptor: closing another descriptor of the
    // file would drop every lock this process holds on it.
    bool IsWalDatabase(sqlite3* db)
    {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
            || !file->pMethods)
            return false;
        unsigned char versions[2] = {};
        return file->pMethods->xRead(file, versions, 2, 18) == SQLITE_OK && versions[0] == 2
            && versions[1] == 2;
    }

    // Whether path lies on a file system mounted read-only, where no writer can exist.
    bool OnReadOnlyMedium(const QByteArray& path)
    {
        struct statvfs vfs;
        return ::statvfs(path.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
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

std::shared_ptr<SqlConnection> SqlConnection::Open(const QByteArray& name, bool immutable)
{
    sqlite3* raw = nullptr;
    // Read-only, so nothing is written and no journal made. No SQLITE_OPEN_URI and an absolute
    // path ("/...") for the ordinary open, so the name is never taken for a URI; READONLY
    // without CREATE, so a missing file stays missing.
    const int rc = immutable
        ? sqlite3_open_v2(ImmutableUri(name).constData(), &raw,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
            nullptr)
        : sqlite3_open_v2(name.constData(), &raw,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    std::shared_ptr<SqlConnection> connection;
    if (raw)
        connection.reset(new SqlConnection(raw));
    if (rc != SQLITE_OK)
        throw EngineError(raw ? connection->ErrorText() : QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_busy_timeout(raw, 2000);
    return connection;
}

std::shared_ptr<SqlConnection> SqlConnection::OpenFile(const QString& absolutePath)
{
    const std::optional<QByteArray> path = FileName::Encode(absolutePath);
    if (!path)
        throw EngineError(FileName::UnrepresentableReason());
    const std::lock_guard guard(usersMutex);
    // SQLite opens the file itself now and its -wal and -shm at the first read.
    std::shared_ptr<SqlConnection> connection = Open(*path, false);
    // sqlite3_filename_wal takes the very pointer that sqlite3_db_filename gives.
    const char* const filename = sqlite3_db_filename(connection->db, "main");
    const QByteArray main = filename;
    const QByteArray wal = sqlite3_filename_wal(filename);
    const QByteArray shm = main + "-shm";
    const bool walMode = IsWalDatabase(connection->db);
    const bool walThere = Exists(wal);
    const bool shmThere = Exists(shm);
    // A WAL database needs a -wal and a -shm file beside it, which a reader makes where they
    // are missing. The ordinary read takes a writer's commits in and sees one committed
    // version per query; the files that it made are removed under the database's write lock,
    // which needs write access to the database file. A file made without it would stay, owned
    // by this user, and could keep the database's owner from writing.
    const bool canRemove = ::faccessat(AT_FDCWD, main.constData(), W_OK, AT_EACCESS) == 0;
    if (walMode && walThere && !shmThere && !canRemove)
        throw EngineError(QStringLiteral("The -wal file beside the database has no -shm file, "
                                         "which this run may not make and remove again"));
    // Without a -wal no connection has the database open, and its whole content is in the
    // file: where no writer can exist (a read-only medium), or where the -wal cannot be removed
    // again, it is read as immutable, which needs neither file and takes no lock.
    if (walMode && !walThere && (!canRemove || OnReadOnlyMedium(main))) {
        connection.reset();
        connection = Open(*path, true);
    } else {
        struct stat st;
        if (::stat(main.constData(), &st) == 0) {
            FileUsers& entry = users[{ st.st_dev, st.st_ino }];
            if (entry.count == 0)
                entry.path = main;
            ++entry.count;
            connection->registered = true;
            connection->fileKey = { st.st_dev, st.st_ino };
            if (!walThere)
                entry.wal = wal;
            if (!shmThere)
                entry.shm = shm;
            if (!entry.wal.isEmpty() || !entry.shm.isEmpty())
                Publish(connection->fileKey, entry);
        }
        // Reading the schema is the first read of the file: a damaged file fails here, at open.
        const int rc = sqlite3_exec(
            connection->db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const int code = rc & 0xff;
            // A folder that this user cannot write cannot hold the missing files. No
            // connection has the database open, and a writer would need rights to the folder
            // that this user lacks: immutable is the only way to read it.
            if (!(walMode && !walThere && (code == SQLITE_READONLY || code == SQLITE_CANTOPEN)))
                throw EngineError(connection->ErrorText());
            connection.reset();
            connection = Open(*path, true);
        }
    }
    if (!connection->registered)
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

StatementLease SqlConnection::Acquire(const QString& sql) { return cache->Lend(sql); }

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
