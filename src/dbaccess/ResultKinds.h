// The kinds of a query's result columns beyond SQLite's own types: a column declared as a
// date, yes/no or currency keeps that kind through the expressions that hand a value on as it
// is (min, max, coalesce, ifnull, nullif, CASE, subqueries, sorting and grouping) and NOT
// keeps a yes/no value yes/no. SQLite reports a declared type for a plain column reference
// only; for the others the kinds are read off the compiled program (EXPLAIN): which
// registers the columns' values flow into, step by step, up to the result row.
#pragma once

#include <QByteArray>

#include <QtGlobal>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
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
    void Register(const sqlite3_vtab* table, std::vector<ColumnKind> columns)
    {
        kinds[table] = std::move(columns);
    }
    void Unregister(const sqlite3_vtab* table) { kinds.erase(table); }
    const std::vector<ColumnKind>* Find(const void* table) const;

    // Currency goes into SQL as a number, so that it orders and compares as one. Past fifteen
    // digits a double holds an amount only nearly: the tables note each large amount with the
    // double they hand on, and a record set that reads that double as currency shows the
    // amount itself. A double that two amounts share shows as the double.
    static bool NeedsNote(double real) { return real >= LargeAmount || real <= -LargeAmount; }
    void NoteAmount(double real, qint64 tenThousandths);
    // The exact ten-thousandths behind real, when it is one noted amount's double.
    std::optional<qint64> ExactAmount(double real) const;

private:
    // Below 10^11 an amount has at most fifteen digits, which a double holds exactly; from
    // there on the reader may send an amount's exact text, and neighbours may share a double.
    static constexpr double LargeAmount = 1e11;
    // Beyond this many amounts the notes are dropped and every double shows as itself.
    static constexpr std::size_t MaxNotes = std::size_t(1) << 20;
    struct Note {
        qint64 tenThousandths;
        bool shared; // another amount has the same double
    };
    std::map<const void*, std::vector<ColumnKind>> kinds;
    std::unordered_map<std::uint64_t, Note> amounts; // by the double's bits
    bool overflowed = false;
};

// The kinds of the result columns of sql as compiled on db, whose virtual tables tables
// describes; empty when the program cannot be read.
std::vector<ColumnKind> InferResultKinds(
    sqlite3* db, const QByteArray& sql, const VirtualTableKinds& tables);

} // namespace dbaccess
