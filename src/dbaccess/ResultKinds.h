// The kinds of a query's result columns beyond SQLite's own types: a column declared as a
// date, yes/no or currency keeps that kind through the expressions that hand a value on as it
// is (min, max, coalesce, ifnull, nullif, CASE, subqueries, sorting and grouping) and NOT
// keeps a yes/no value yes/no. SQLite reports a declared type for a plain column reference
// only; for the others the kinds are read off the compiled program (EXPLAIN): which
// registers the columns' values flow into, step by step, up to the result row.
#pragma once

#include <QByteArray>

#include <map>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_vtab;

namespace dbaccess {

enum class ColumnKind : unsigned char { Plain, DateTime, Boolean, Currency };

// The kind of a declared type: "DATETIME", "BOOLEAN", "CURRENCY" and their kin.
ColumnKind KindOfDeclaredType(const char* declared);

// The column kinds of the virtual tables of one connection, by table, kept by the module that
// connects them (and shared with it, since SQLite may release a table after the connection's
// owner is gone).
class VirtualTableKinds {
public:
    void Register(const sqlite3_vtab* table, std::vector<ColumnKind> columns) { kinds[table] = std::move(columns); }
    void Unregister(const sqlite3_vtab* table) { kinds.erase(table); }
    const std::vector<ColumnKind>* Find(const void* table) const;

private:
    std::map<const void*, std::vector<ColumnKind>> kinds;
};

// The kinds of the result columns of sql as compiled on db, whose virtual tables tables
// describes; empty when the program cannot be read.
std::vector<ColumnKind> InferResultKinds(sqlite3* db, const QByteArray& sql, const VirtualTableKinds& tables);

} // namespace dbaccess
