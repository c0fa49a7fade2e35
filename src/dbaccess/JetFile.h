// A Jet or ACE database file read through libmdb: its user tables with their columns, and
// readers that walk a table's rows and deliver raw-decoded values.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <variant>
#include <vector>

namespace dbaccess {

// Column types of the Jet format, as far as we deliver them.
enum class JetType {
    Boolean, Byte, Integer, Long, BigInt, Currency, Single, Double, Numeric, DateTime,
    Text, Memo, Binary, Ole, Guid, Complex, Unknown
};

struct JetColumn {
    QString name;
    JetType type;
};

struct JetTable {
    QString name;
    int catalogIndex; // position in libmdb's catalog
    qint64 rowCount; // as the table definition states it; a hint only
    std::vector<JetColumn> columns; // in column order
};

// A value as it enters SQL: null, integer, real, text (dates as ISO text), or bytes.
using JetValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// Walks one table's rows forward. Every failure is an EngineError.
class JetTableReader {
public:
    virtual ~JetTableReader() = default;
    // Goes to the first row (or the end of an empty table).
    virtual void Rewind() = 0;
    virtual void Next() = 0;
    virtual bool AtEnd() const = 0;
    // Counts the rows from 0 since Rewind.
    virtual qint64 RowNumber() const = 0;
    // The value of column in the current row.
    virtual JetValue Value(int column) = 0;
};

// A Jet file's tables and readers over them.
class JetFile {
public:
    virtual ~JetFile() = default;

    // Opens the file read-only in a reader process of its own, so that a file that makes
    // libmdb crash, hang or run out of memory costs only that process: every such failure
    // becomes an EngineError here. EngineError also when the catalog cannot be read. Tables
    // whose definition is damaged are left out.
    static std::shared_ptr<JetFile> Open(const QString& absolutePath);
    // The same, read with libmdb in this process; the reader process uses it.
    static std::shared_ptr<JetFile> OpenInProcess(const QString& absolutePath);

    virtual const std::vector<JetTable>& Tables() const = 0;

    // A reader over Tables()[table] with a handle of its own, so that readers of the same file
    // can be open at the same time.
    virtual std::unique_ptr<JetTableReader> OpenReader(int table) = 0;
};

} // namespace dbaccess
