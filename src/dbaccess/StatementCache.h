// Compiled statements kept for queries that come back with other numbers in them: an inner
// record loop runs one query per outer record, whose text differs from the last one only in the
// whole number a column is compared with ("WHERE CustomerId = 17"). Such a text has a shape, the
// text with each of those numbers replaced by a parameter; a shape that has proved to compile to
// the same columns and the same query plan as the text itself is compiled once and then run
// with the numbers bound.
#pragma once

#include "ResultKinds.h"
#include "SqlStatement.h"
#include "dbaccess/QueryShape.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dbaccess {

class StatementCache;
struct CachedShape;

// The result columns of a compiled statement: their names, and their kinds (one per name).
struct ResultColumns {
    std::vector<QString> names;
    std::vector<ColumnKind> kinds;
};

// A compiled statement for a record set. One lent by the connection's cache goes back to it
// when the lease ends; any other is finalized then.
class StatementLease {
public:
    explicit StatementLease(StatementPtr statement);
    // A statement of the cache's shape, whose columns are known when columns is set.
    StatementLease(StatementPtr statement, StatementCache& owner, CachedShape& shape,
        std::shared_ptr<const ResultColumns> columns);
    StatementLease(StatementLease&& other) noexcept;
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease();

    sqlite3_stmt* Handle() const { return statement.get(); }
    // The statement's columns as the cache keeps them; null when it keeps none.
    const std::shared_ptr<const ResultColumns>& Columns() const { return columns; }

private:
    StatementPtr statement;
    StatementCache* owner = nullptr; // null for a statement of no cache
    CachedShape* shape = nullptr; // the cache's entry of statement's shape
    std::shared_ptr<const ResultColumns> columns;
};

// What the cache compiles query texts with and reads the columns of its statements from: the
// connection that owns it.
class StatementCompiler {
public:
    // Compiles the one statement of sql, with the connection's errors.
    virtual StatementPtr Prepare(const QString& sql) = 0;
    // The names and kinds of statement's result columns.
    virtual std::shared_ptr<const ResultColumns> Columns(sqlite3_stmt* statement) = 0;

protected:
    ~StatementCompiler() = default;
};

// What the cache keeps of one shape.
struct CachedShape {
    bool proven = false; // same columns and plan as the text it was tried on
    StatementPtr idle; // compiled and not in use
    // The columns of the statement columnsOf (the one idle holds, or the one lent from there),
    // read when SQLite had compiled it recompiles times over: while that holds, they are its
    // columns still.
    std::shared_ptr<const ResultColumns> columns;
    const sqlite3_stmt* columnsOf = nullptr;
    int recompiles = 0;
};

class StatementCache {
public:
    // Keeps statements for connection (whose database is db), whose Prepare compiles every
    // query text itself.
    StatementCache(StatementCompiler& connection, sqlite3* db);
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement for sql: one of a proven shape with sql's numbers bound, or else sql
    // compiled by the connection (with its errors), after trying sql's shape once. A statement
    // of the cache comes back to it when the lease ends.
    StatementLease Lend(const QString& sql);
    // The statement of shape with its numbers bound, when shape has proven: the statement Lend
    // gives for a text of that shape. Nothing when the shape has not been tried or has not
    // proven, or when the database's plans depend on values: Lend then decides with the text.
    std::optional<StatementLease> LendShaped(const QueryShape& shape);

private:
    friend class StatementLease;

    using Entry = CachedShape;
    static constexpr size_t MaxShapes = 64;

    // Whether numbers in queries can change their plan beyond what their shape shows: a partial
    // index, an index on an expression, or the value statistics of sqlite_stat4. Then no shape
    // is used. Found out once.
    bool PlansDependOnValues();
    // The statement of a proven shape with its numbers bound; nothing for a shape not proven.
    std::optional<StatementLease> Reuse(const QueryShape& shape);
    // Whether the shape has been tried already.
    bool Knows(const QString& shapeText) const { return entries.count(shapeText) != 0; }
    // Tries the shape of sql, whose own statement is original: it is kept for reuse when it
    // gives the same columns and the same plan.
    void Learn(const QueryShape& shape, sqlite3_stmt* original, const QString& sql);
    // Takes back a statement that Reuse handed out, for the next query of its shape.
    void GiveBack(Entry& entry, StatementPtr statement);

    bool Proves(
        sqlite3_stmt* shaped, sqlite3_stmt* original, const QString& shapeText, const QString& sql);
    // The lines of the query plan of text; empty when it cannot be explained.
    std::vector<QString> PlanOf(const QString& text);
    // Any row from a query on the schema; true also when the query fails.
    bool AnyRow(const char* sql);
    StatementPtr Compile(const QString& text);

    StatementCompiler& connection;
    sqlite3* db;
    std::map<QString, Entry> entries;
    // The entry found last, with its key: an inner loop asks for the same shape again and again.
    const QString* lastShape = nullptr;
    Entry* lastEntry = nullptr;
    // The text of the shape asked for last, sharing its data with the caller's while that stays.
    QString lastAsked;
    std::optional<bool> valueDependentPlans;
    // The linked SQLite is one whose planner the reuse was checked on (ReusesStatements); else
    // every text is compiled.
    const bool reuse;
};

} // namespace dbaccess
