// One SQLite connection, shared by the database that opened it and by every record set that
// still reads from it: the connection closes when its last user lets go.
#pragma once

#include "ResultKinds.h"
#include "SqlStatement.h"
#include "StatementCache.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;
class RunControl;

namespace dbaccess {

// Removes the -wal and -shm files that this process made beside the SQLite databases it has
// open, where no other program holds them; for a handler of a signal that ends the process,
// in which it is safe to call.
void RemoveMadeFilesOnSignal() noexcept;

struct QueryShape;

class SqlConnection final : public StatementCompiler {
public:
    // Opens the existing file at absolutePath for reading only; never creates it, never reads
    // the path as a URI. EngineError when SQLite refuses it or cannot read its schema.
    static std::shared_ptr<SqlConnection> OpenFile(const QString& absolutePath);
    // An empty in-memory database, for a backend that fills it with virtual tables.
    static std::shared_ptr<SqlConnection> OpenMemory();

    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    sqlite3* Handle() const { return db; }

    // Closes the connection to everything beyond the database itself: no writing, no other
    // files attached, no extensions, no untrusted schema, no changed settings. Called once the
    // backend has set the connection up.
    void Restrict();

    // Compiles the one statement of sql. EngineError when it is no valid statement, is followed
    // by another, or would change the database.
    StatementPtr Prepare(const QString& sql) override;
    // The same, or a statement compiled earlier for a query of the same shape (see
    // StatementCache) with the query's numbers bound, lent by the connection's cache.
    StatementLease Acquire(const QString& sql);
    // The statement compiled earlier for a query of shape, with the shape's numbers bound, when
    // the cache holds one that has proved to run such queries as their texts run (see
    // StatementCache::LendShaped); nothing otherwise.
    std::optional<StatementLease> AcquireShaped(const QueryShape& shape);

    // The connection's text for its last error.
    QString ErrorText() const;

    // Runs setup SQL of the backend itself; EngineError on failure.
    void Execute(const char* sql);

    // A statement running on the connection fails as interrupted once control is stopped
    // (SQLite's progress handler asks it every thousand steps of the statement's program).
    void StopWhen(std::shared_ptr<const RunControl> control);

    // The kinds of the connection's virtual tables' columns, which its result columns carry
    // through expressions; a backend with such tables sets them up once.
    std::shared_ptr<VirtualTableKinds> TableKinds();
    const VirtualTableKinds* KnownTableKinds() const { return tableKinds.get(); } // null: none
    // The kinds of statement's result columns, by their declared types and, for the columns
    // without one, through the expressions they come from (on a connection with table kinds).
    std::vector<ColumnKind> ResultKinds(sqlite3_stmt* statement);
    // The names and ResultKinds of statement's result columns.
    std::shared_ptr<const ResultColumns> Columns(sqlite3_stmt* statement) override;

private:
    explicit SqlConnection(sqlite3* db);
    // Opens name read-only, as immutable when immutable is set; nothing read yet.
    static std::shared_ptr<SqlConnection> Open(const QByteArray& name, bool immutable);
    static int Authorize(void* self, int action, const char* arg1, const char* arg2,
        const char* database, const char* trigger);

    sqlite3* db;
    QString refusal; // why the authorizer refused the statement being compiled
    std::unique_ptr<StatementCache> cache; // goes before the connection closes
    std::shared_ptr<VirtualTableKinds> tableKinds; // none on a connection without typed tables
    std::map<QByteArray, std::vector<ColumnKind>> inferred; // by the statement's SQL
    // An ordinary open of a file counts among the file's users (device and inode), the last
    // of which removes the -wal and -shm that their opening made.
    bool registered = false;
    std::pair<dev_t, ino_t> fileKey {};
    std::shared_ptr<const RunControl>
        control; // the run that can stop the statements; none when null
};

} // namespace dbaccess
