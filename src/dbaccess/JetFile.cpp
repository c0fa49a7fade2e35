// Our side of the Jet reader program: the table list, table definitions on demand, and table
// readers that keep the next batch of rows under way while the current one is read.
#include "JetFile.h"

#include "DBEngine.h"
#include "ReaderProcess.h"

#include <cstring>

namespace dbaccess {

namespace {

    using namespace jetwire;

    const QString Garbage = QStringLiteral("The Jet file cannot be read: its reader answered garbage");

    // Throws the reader program's own failure text when the reply reports one.
    void ExpectOk(Reader& in)
    {
        if (std::optional<std::string> failure = ReadFailure(in)) {
            throw EngineError(failure->empty() ? QStringLiteral("The Jet file cannot be read")
                                               : QString::fromStdString(*failure));
        }
    }

} // namespace

JetFile::JetFile(std::shared_ptr<ReaderProcess> process, std::vector<QString> names)
    : process(std::move(process))
    , names(std::move(names))
{
}

JetFile::~JetFile() = default;

std::shared_ptr<JetFile> JetFile::Open(const QString& absolutePath, ReaderStarter& starter)
{
    auto [process, greeting] = starter.Start(absolutePath);
    Reader in(greeting);
    ExpectOk(in);
    const std::optional<Greeting> message = ReadGreeting(in);
    if (!message)
        throw EngineError(Garbage);
    std::vector<QString> names;
    names.reserve(message->tables.size());
    for (const std::string& name : message->tables)
        names.push_back(QString::fromStdString(name));
    return std::shared_ptr<JetFile>(new JetFile(std::move(process), std::move(names)));
}

const JetTable& JetFile::Describe(int table)
{
    if (const auto known = tables.find(table); known != tables.end())
        return known->second;
    if (table < 0 || table >= int(names.size()))
        throw EngineError(QStringLiteral("no such Jet table"));
    const std::string reply = process->Exchange({ Request::Describe, 0, table });
    Reader in(reply);
    ExpectOk(in);
    const std::optional<Definition> definition = ReadDefinition(in);
    if (!definition)
        throw EngineError(Garbage);
    JetTable described { definition->rowCount, {} };
    for (const Column& column : definition->columns)
        described.columns.push_back({ QString::fromStdString(column.name), column.type });
    return tables.emplace(table, std::move(described)).first->second;
}

std::unique_ptr<JetTableReader> JetFile::OpenReader(int table)
{
    const int columns = int(Describe(table).columns.size());
    const qint32 id = nextReader++;
    process->Tell({ Request::OpenReader, id, table });
    return std::unique_ptr<JetTableReader>(new JetTableReader(process, id, table, columns));
}

void JetFile::StopWhen(const std::shared_ptr<RunControl>& control) { process->StopWhen(control); }

JetTableReader::JetTableReader(std::shared_ptr<ReaderProcess> process, qint32 id, qint32 table, int columns)
    : process(std::move(process))
    , id(id)
    , table(table)
    , columns(columns)
{
}

JetTableReader::~JetTableReader()
{
    try {
        if (next)
            process->Forget(*next, table);
        process->Tell({ Request::CloseReader, id, 0 });
    } catch (const EngineError&) {
        // the reader program has gone already
    }
}

void JetTableReader::Rewind()
{
    if (next)
        process->Forget(*next, table);
    next.reset();
    rows = index = 0;
    end = BatchEnd::AtEnd;
    if (std::optional<std::string> ahead = process->RewindAhead(id, table))
        Take(std::move(*ahead));
    else
        Take(process->Exchange({ Request::Rewind, id, 0 }));
    row = 0;
    Settle();
}

void JetTableReader::Next()
{
    if (AtEnd())
        return;
    ++index;
    ++row;
    Settle();
}

const Cell& JetTableReader::Value(int column) const
{
    if (index >= rows || column < 0 || column >= columns)
        throw EngineError(QStringLiteral("No current row"));
    return cells[size_t(index * columns + column)];
}

void JetTableReader::Take(std::string reply)
{
    payload = std::move(reply);
    cells.clear();
    rows = index = 0;
    end = BatchEnd::AtEnd;
    Reader in(payload);
    ExpectOk(in);
    const std::optional<BatchHeader> header = ReadBatchHeader(in);
    if (!header)
        throw EngineError(Garbage);
    cells.resize(size_t(header->rows) * size_t(columns));
    for (Cell& cell : cells) {
        if (!ReadCell(in, cell))
            throw EngineError(Garbage);
    }
    // Each text gets a NUL after it, over the next cell's first byte, which has been read: SQLite
    // then takes the text as it is instead of copying it twice to add one.
    for (Cell& cell : cells) {
        if (cell.tag == Tag::Text && !std::memchr(cell.bytes.data(), 0, cell.bytes.size())) {
            const_cast<char&>(cell.bytes.data()[cell.bytes.size()]) = '\0'; // payload's own NUL at its end
            cell.terminated = true;
        }
    }
    rows = header->rows;
    end = header->end;
    if (header->ahead)
        process->ExpectAhead(table);
    failureText = QString::fromStdString(header->failure);
    // The next batch is read while this one is.
    if (end == BatchEnd::More)
        next = process->Send({ Request::More, id, 0 });
}

void JetTableReader::Settle()
{
    while (index >= rows && end != BatchEnd::AtEnd) {
        if (end == BatchEnd::Failed) {
            end = BatchEnd::AtEnd;
            throw EngineError(failureText);
        }
        const quint64 ticket = *next;
        next.reset();
        Take(process->Await(ticket));
    }
}

} // namespace dbaccess
