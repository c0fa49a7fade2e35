// A Jet or ACE database file, read by the run's reader program (see ReaderProcess): its user
// tables, each table's columns fetched when first asked for, and readers that walk a table's
// rows. A file that makes libmdb crash, hang or run out of memory costs only that program and
// the queries under way in it: every such failure becomes an EngineError here, and the next
// query of a file that was open in it opens the file again in a new program.
#pragma once

#include "jetreader/JetWire.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dbaccess {

class ReaderProcess;
class ReaderStarter;

using JetType = jetwire::ColumnType;

struct JetColumn {
    QString name;
    JetType type;
};

struct JetTable {
    qint64 rowCount; // as the table definition states it; a hint only
    std::vector<JetColumn> columns; // in column order
};

// Walks one table's rows forward, a batch of rows at a time, asking for the next batch while
// the current one is read. Every failure is an EngineError.
class JetTableReader {
public:
    ~JetTableReader();
    JetTableReader(const JetTableReader&) = delete;
    JetTableReader& operator=(const JetTableReader&) = delete;

    // Goes to the first row (or the end of an empty table).
    void Rewind();
    void Next();
    bool AtEnd() const { return index >= rows && end != jetwire::BatchEnd::More; }
    // Counts the rows from 0 since Rewind.
    qint64 RowNumber() const { return row; }
    // The value of column in the current row as the reader sent it (text as UTF-8, valid until
    // the reader moves); EngineError when there is no current row.
    const jetwire::Cell& Value(int column) const;

private:
    friend class JetFile;
    JetTableReader(std::shared_ptr<ReaderProcess> process, qint32 id, qint32 table, int columns);
    void Take(std::string reply); // a batch as the current one
    void Settle(); // past the rows at hand: the next batch, or the failure that ended the last one

    std::shared_ptr<ReaderProcess> process;
    const qint32 id;
    const qint32 table;
    const int columns;
    std::string payload; // the batch at hand; cells point into it
    std::vector<jetwire::Cell> cells; // rows * columns
    qsizetype rows = 0;
    qsizetype index = 0; // the current row within the batch
    jetwire::BatchEnd end = jetwire::BatchEnd::AtEnd;
    QString failureText;
    std::optional<quint64> next; // the ticket of the next batch, when asked for already
    qint64 row = -1;
};

class JetFile {
public:
    // Opens the file read-only in the reader program of starter; EngineError when it cannot be
    // read (also when its catalog cannot be read).
    static std::shared_ptr<JetFile> Open(
        const QString& absolutePath, const std::shared_ptr<ReaderStarter>& starter);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    // The user tables, numbered from 0.
    const std::vector<QString>& TableNames() const { return names; }
    // The columns of table, fetched on the first call; EngineError when its definition is
    // damaged.
    const JetTable& Describe(int table);
    // A reader over table with a handle of its own, so that readers of the same file can be
    // open at the same time.
    std::unique_ptr<JetTableReader> OpenReader(int table);

private:
    JetFile(QString path, std::shared_ptr<ReaderStarter> starter);
    void Attach(); // opens the file in the starter's program
    ReaderProcess& Process(); // the program, a new one when the last one has ended

    const QString path;
    const std::shared_ptr<ReaderStarter> starter;
    std::shared_ptr<ReaderProcess> process;
    qint32 firstTable = 0; // the program's number of table 0
    std::vector<QString> names;
    std::map<int, JetTable> tables; // described so far
};

} // namespace dbaccess
