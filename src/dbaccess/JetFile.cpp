// Our side of the Jet reader program: the table list, table definitions on demand, and table
// readers that keep the next batch of rows under way while the current one is read.
#include "JetFile.h"

#include "ReaderProcess.h"
#include "dbaccess/Database.h"

#include <cstring>

namespace dbaccess {

namespace {

    using namespace jetwire;

    const QString Garbage
        = QStringLiteral("The Jet file cannot be read: its reader answered garbage");

    // Throws the reader program's own failure text when the reply reports one.
    void ExpectOk(Reader& in)
    {
        if (std::optional<std::string> failure = ReadFailure(in)) {
            throw EngineError(failure->empty() ? QStringLiteral("The Jet file cannot be read")
                                               : QString::fromStdString(*failure));
        }
    }

} // namespace

JetFile::JetFile(QString path, std::shared_ptr<ReaderStarter> starter)
    : path(std::move(path))
    , starter(std::move(starter))
{
}

JetFile::~JetFile()
{
    try {
        if (process)
            process->Tell({ Request::CloseFile, 0, firstTable });
    } catch (const EngineError&) {
        // the reader program has gone already
    }
}

std::shared_ptr<JetFile> JetFile::Open(
    const QString& absolutePath, const std::shared_ptr<ReaderStarter>& starter)
{
    std::shared_ptr<JetFile> file(new JetFile(absolutePath, starter));
    file->Attach();
    return file;
}

void JetFile::Attach()
{
    auto [started, greeting] = starter->Start(path);
    Reader in(greeting);
    ExpectOk(in);
    const std::optional<Greeting> message = ReadGreeting(in);
    if (!message)
        throw EngineError(Garbage);
    std::vector<QString> read;
    read.reserve(message->tables.size());
    for (const std::string& name : message->tables)
        read.push_back(QString::fromStdString(name));
    process = std::move(started);
    firstTable = message->firstTable;
    if (!names.empty() && read != names)
        throw EngineError(
            QStringLiteral("The Jet file cannot be read: it has changed since it was opened"));
    names = std::move(read);
}

ReaderProcess& JetFile::Process()
{
    if (!process->Running()) {
        // The table readers of the program that has gone fail with it; new ones are read anew.
        Attach();
    }
    return *process;
}

const JetTable& JetFile::Describe(int table)
{
    if (const auto known = tables.find(table); known != tables.end())
        return known->second;
    if (table < 0 || table >= int(names.size()))
        throw EngineError(QStringLiteral("no such Jet table"));
    ReaderProcess& reader = Process();
    const std::string reply = reader.Exchange({ Request::Describe, 0, firstTable + table });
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
    ReaderProcess& reader = Process();
    const qint32 id = reader.NewReader();
    reader.Tell({ Request::OpenReader, id, firstTable + table });
    return std::unique_ptr<JetTableReader>(
        new JetTableReader(process, id, firstTable + table, columns));
}

JetTableReader::JetTableReader(
    std::shared_ptr<ReaderProcess> process, qint32 id, qint32 table, int columns)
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
            const_cast<char&>(cell.bytes.data()[cell.bytes.size()])
                = '\0'; // payload's own NUL at its end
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
