// Compiled statements kept for queries that come back with other numbers in them: an inner
// record loop runs one query per outer record, whose text differs from the last one only in the
// whole number a column is compared with ("WHERE CustomerId = 17"). Such a text has a shape, the
// text with each of those numbers replaced by a parameter; a shape that has proved to compile to
// the same columns and the same query plan as the text itself is compiled once and then run
// with the numbers bound.
#pragma once

#include "SqlConnection.h"

#include <QString>

#include <optional>
#include <map>
#include <vector>

namespace dbaccess {

// The shape of a query text and the numbers that fill it in.
struct QueryShape {
    QString text; // the numbers replaced by ?1, ?2, ...
    std::vector<qint64> values; // for ?1, ?2, ...
};

// The shape of sql: each whole number of at most 18 digits that follows a name (a column) and
// "=" or "==" becomes a parameter, except those SQLite plans otherwise than a parameter (0 and
// 1, in any spelling) and those equal to a number that stays in the text; numbers SQLite takes
// for the same literal ("5", "05") share one parameter. nullopt when there is no such number, or
// when the text has parameters of its own.
std::optional<QueryShape> ShapeOf(const QString& sql);

class StatementCache {
public:
    // Keeps statements for connection, whose Prepare compiles every query text itself.
    explicit StatementCache(SqlConnection& connection);
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement for sql: one of a proven shape with sql's numbers bound, or else sql
    // compiled by the connection (with its errors), after trying sql's shape once. A statement
    // of the cache comes back to it when the lease ends.
    StatementLease Lend(const QString& sql);

private:
    friend class StatementLease;

    struct Entry {
        bool proven = false; // same columns and plan as the text it was tried on
        StatementPtr idle; // compiled and not in use
    };
    static constexpr size_t MaxShapes = 64;

    // Whether numbers in queries can change their plan beyond what their shape shows: a partial
    // index, an index on an expression, or the value statistics of sqlite_stat4. Then no shape
    // is used. Found out once.
    bool PlansDependOnValues();
    // The statement of a proven shape with its numbers bound; null for a shape not proven.
    StatementPtr Reuse(const QueryShape& shape);
    // Whether the shape has been tried already.
    bool Knows(const QString& shapeText) const { return entries.count(shapeText) != 0; }
    // Tries the shape of sql, whose own statement is original: it is kept for reuse when it
    // gives the same columns and the same plan.
    void Learn(const QueryShape& shape, sqlite3_stmt* original, const QString& sql);
    // Takes back a statement that Reuse handed out, for the next query of its shape.
    void GiveBack(const QString& shapeText, StatementPtr statement);

    bool Proves(sqlite3_stmt* shaped, sqlite3_stmt* original, const QString& shapeText, const QString& sql);
    // The lines of the query plan of text; empty when it cannot be explained.
    std::vector<QString> PlanOf(const QString& text);
    // Any row from a query on the schema; true also when the query fails.
    bool AnyRow(const char* sql);
    StatementPtr Compile(const QString& text);

    SqlConnection& connection;
    sqlite3* db;
    std::map<QString, Entry> entries;
    std::optional<bool> valueDependentPlans;
};

} // namespace dbaccess
