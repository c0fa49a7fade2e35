// korvane-jetreader: reads Jet files with libmdb for KORVANE, which starts it with the socket as
// file descriptor 3 (when the first opendb of a Jet file needs it) and then sends it the path of
// each Jet file that the run opens; one program serves them all, and a file opened twice is
// opened once. libmdb trusts the file it reads: a damaged catalog, usage map or page can make it
// crash, loop forever or eat memory, so it runs here, in a process of its own under a memory
// limit, and KORVANE kills it when it keeps it waiting. It sends a file's table list once the
// file is open, answers requests until the socket closes, and reads ahead the first rows of
// tables that are read again and again (see jetwire::WriteAheadMark).
#include "jetreader/JetWire.h"
#include "jetreader/MdbFile.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

namespace {

using namespace jetwire;

// A batch is at most BatchRows rows or about BatchBytes bytes. The first after a rewind is
// small, so that KORVANE starts on its rows while the next batch is read.
constexpr int FirstBatchRows = 128;
constexpr int BatchRows = 1024;
constexpr std::size_t BatchBytes = std::size_t(1) << 20;

// libmdb prints warnings about damaged pages on standard error and dumps them on standard
// output; neither belongs on the user's terminal. Pointed at /dev/null once, here.
void SilenceStandardStreams()
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return;
    for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        ::dup2(devNull, fd);
    ::close(devNull);
}

// Ends the process as soon as KORVANE's end of the socket closes, also while libmdb is busy (or
// caught in a loop) on a damaged file: when KORVANE ends, however it ends, so does this program.
// Not a parent-death signal: that comes when the thread that started this program ends, and a
// program started ahead on one thread serves the next opendb, on whichever thread.
void EndWithKorvane()
{
    try {
        std::thread([] {
            pollfd channel { ChannelFd, POLLRDHUP, 0 };
            int ready;
            while ((ready = ::poll(&channel, 1, -1)) < 0 && errno == EINTR) { }
            if (ready > 0)
                ::_exit(0);
        }).detach();
    } catch (const std::exception&) {
        // no thread to spare: the request loop still ends when the socket closes
    }
}

// Keeps the process within what it has at its start plus MemoryAllowance. Not under
// AddressSanitizer, whose shadow memory needs an unbounded address space.
void LimitMemory()
{
#ifndef KORVANE_ASAN
    constexpr rlim_t MemoryAllowance = rlim_t(2) << 30;
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + MemoryAllowance;
    const rlimit bound { limit, limit };
    ::setrlimit(RLIMIT_AS, &bound);
#endif
}

// Each open Jet file holds a descriptor: as many as the hard limit allows.
void RaiseFileLimit()
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// A table reader of KORVANE's.
struct ServedReader {
    std::unique_ptr<jetread::TableReader> reader; // null when it could not be opened
    std::string failure; // why not
    std::int32_t table = -1;
};

// Readers closed by KORVANE, kept for the next reader of the same table: a query run once per
// record of an outer one then needs no new libmdb handle and table definition each time.
class SpareReaders {
public:
    std::unique_ptr<jetread::TableReader> Take(std::int32_t table)
    {
        std::vector<std::unique_ptr<jetread::TableReader>>& list = spare[table];
        if (list.empty())
            return nullptr;
        std::unique_ptr<jetread::TableReader> reader = std::move(list.back());
        list.pop_back();
        return reader;
    }
    void Keep(std::int32_t table, std::unique_ptr<jetread::TableReader> reader)
    {
        std::vector<std::unique_ptr<jetread::TableReader>>& list = spare[table];
        if (reader && list.size() < MaxSpare)
            list.push_back(std::move(reader));
    }

    void Drop(std::int32_t table) { spare.erase(table); }

private:
    static constexpr std::size_t MaxSpare = 4;
    std::map<std::int32_t, std::vector<std::unique_ptr<jetread::TableReader>>> spare;
};

// The rows from the reader's current one on, each value or the reason it cannot be read; with
// aheadAtEnd, the last rows say that rows read ahead follow.
BatchEnd WriteBatch(
    Writer& out, jetread::TableReader& reader, Writer& rows, int maxRows, bool aheadAtEnd)
{
    rows.Bytes().clear();
    BatchHeader header { 0, BatchEnd::More, {} };
    try {
        const int columns = reader.Columns();
        while (!reader.AtEnd() && header.rows < maxRows && rows.Bytes().size() < BatchBytes) {
            for (int c = 0; c < columns; ++c)
                reader.WriteValue(c, rows);
            ++header.rows;
            reader.Next();
        }
        if (reader.AtEnd())
            header.end = BatchEnd::AtEnd;
    } catch (const std::exception& e) {
        header.end = BatchEnd::Failed;
        header.failure = e.what();
    }
    header.ahead = aheadAtEnd && header.end == BatchEnd::AtEnd;
    WriteBatchHeader(out, header);
    out.Raw(rows.Bytes().data(), rows.Bytes().size());
    return header.end;
}

// The reply to a Rewind: the first batch, or why the reader cannot go to its first row.
BatchEnd WriteRewound(
    Writer& out, jetread::TableReader& reader, Writer& rows, int maxRows, bool aheadAtEnd)
{
    try {
        reader.Rewind();
    } catch (const std::exception& e) {
        WriteFailure(out, e.what());
        return BatchEnd::Failed;
    }
    return WriteBatch(out, reader, rows, maxRows, aheadAtEnd);
}

// The open files, and the program's table numbers over all of them.
class Files {
public:
    using FileId = std::tuple<dev_t, ino_t, off_t, time_t, long>;

    // Opens the file at path, or counts one more open of it when it is open already (the same
    // file by device and inode, unchanged in size and modification time since); the greeting for
    // it into out.
    void Open(const std::string& path, Writer& out);
    // One open of the file whose first table is firstTable ends; its tables, when that was the
    // last.
    std::vector<std::int32_t> Close(std::int32_t firstTable);
    bool Has(std::int32_t table)
    {
        const auto it = byFirstTable.upper_bound(table);
        return it != byFirstTable.begin()
            && table < std::prev(it)->second.firstTable + std::prev(it)->second.tables;
    }
    const jetwire::Definition& Describe(std::int32_t table)
    {
        return Of(table).file->Describe(Local(table));
    }
    std::unique_ptr<jetread::TableReader> OpenReader(std::int32_t table)
    {
        return Of(table).file->OpenReader(Local(table));
    }

private:
    struct Opened {
        std::shared_ptr<jetread::MdbFile> file;
        std::int32_t firstTable;
        std::int32_t tables;
        int opens;
        FileId id;
    };
    Opened& Of(std::int32_t table);
    std::int32_t Local(std::int32_t table) { return table - Of(table).firstTable; }

    std::map<std::int32_t, Opened> byFirstTable;
    std::map<FileId, std::int32_t> byId; // the first table of each
    std::int32_t nextTable = 0; // never used again, so that a number names one table only
};

void Files::Open(const std::string& path, Writer& out)
{
    struct stat info { };
    const bool known = ::stat(path.c_str(), &info) == 0;
    const FileId id { info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
        info.st_mtim.tv_nsec };
    if (const auto it = known ? byId.find(id) : byId.end(); it != byId.end()) {
        Opened& open = byFirstTable.at(it->second);
        ++open.opens;
        WriteGreeting(out, Greeting { open.firstTable, open.file->TableNames() });
        return;
    }
    try {
        std::shared_ptr<jetread::MdbFile> file = jetread::MdbFile::Open(path);
        const std::int32_t tables = std::int32_t(file->TableNames().size());
        const std::int32_t first = nextTable;
        nextTable += tables + 1; // + 1: a file without tables still has a number of its own
        WriteGreeting(out, Greeting { first, file->TableNames() });
        byFirstTable.emplace(first, Opened { std::move(file), first, tables, 1, id });
        if (known)
            byId.emplace(id, first);
    } catch (const std::exception& e) {
        out.Bytes().clear();
        WriteFailure(out, e.what());
    }
}

std::vector<std::int32_t> Files::Close(std::int32_t firstTable)
{
    const auto it = byFirstTable.find(firstTable);
    if (it == byFirstTable.end() || --it->second.opens > 0)
        return {};
    std::vector<std::int32_t> tables;
    for (std::int32_t t = 0; t < it->second.tables; ++t)
        tables.push_back(firstTable + t);
    if (const auto known = byId.find(it->second.id);
        known != byId.end() && known->second == firstTable)
        byId.erase(known);
    byFirstTable.erase(it);
    return tables;
}

Files::Opened& Files::Of(std::int32_t table)
{
    auto it = byFirstTable.upper_bound(table);
    if (it == byFirstTable.begin())
        throw jetread::Failure("no such Jet table");
    --it;
    if (table >= it->second.firstTable + it->second.tables)
        throw jetread::Failure("no such Jet table");
    return it->second;
}

// Answers KORVANE's requests on the open files, and reads ahead where that saves it a wait.
class Server {
public:
    // Opens a file (OpenFile): the greeting into out.
    void OpenFile(const std::string& path, Writer& out) { files.Open(path, out); }

    // Answers one request into out; false when it has no reply.
    bool Answer(const RequestMessage& message, Writer& out);

    // Whether rows are to be read ahead (see WriteAheadMark), as the last reply said.
    bool AheadDue() const { return !due.empty(); }
    // Reads ahead for one such table: the message into out.
    void ReadAhead(Writer& out);

private:
    ServedReader& Served(std::int32_t reader);
    void Adopt(std::int32_t reader, std::int32_t table);
    void CloseFile(std::int32_t firstTable);
    // Whether rows of table are to be read ahead once a reader of it has sent its last rows.
    bool AheadAtEnd(std::int32_t table) const
    {
        const auto count = rewinds.find(table);
        return count != rewinds.end() && count->second > 1 && ahead.find(table) == ahead.end()
            && due.find(table) == due.end();
    }
    void Ended(std::int32_t table, BatchEnd end, bool aheadAtEnd)
    {
        if (aheadAtEnd && end == BatchEnd::AtEnd)
            due.insert(table);
    }

    struct Ahead {
        std::unique_ptr<jetread::TableReader> reader; // past the rows sent
        BatchEnd end; // of those rows
    };

    Files files;
    std::map<std::int32_t, ServedReader> readers;
    SpareReaders spare;
    std::map<std::int32_t, int> rewinds; // of each table's readers so far
    std::map<std::int32_t, Ahead> ahead; // by table: read ahead and sent, not adopted yet
    std::set<std::int32_t> due; // tables to read ahead
    Writer rows;
};

ServedReader& Server::Served(std::int32_t reader)
{
    const auto it = readers.find(reader);
    if (it == readers.end())
        throw jetread::Failure("no such Jet table reader");
    if (!it->second.reader)
        throw jetread::Failure(it->second.failure);
    return it->second;
}

bool Server::Answer(const RequestMessage& message, Writer& out)
{
    try {
        switch (message.request) {
        case Request::Describe:
            WriteDefinition(out, files.Describe(message.table));
            return true;
        case Request::OpenReader: {
            ServedReader& entry = readers[message.reader];
            entry.table = message.table;
            try {
                entry.reader = spare.Take(message.table);
                if (!entry.reader)
                    entry.reader = files.OpenReader(message.table);
            } catch (const std::exception& e) {
                entry.failure = e.what();
            }
            return false;
        }
        case Request::Rewind: {
            ServedReader& entry = Served(message.reader);
            ++rewinds[entry.table];
            const bool aheadAtEnd = AheadAtEnd(entry.table);
            Ended(entry.table, WriteRewound(out, *entry.reader, rows, FirstBatchRows, aheadAtEnd),
                aheadAtEnd);
            return true;
        }
        case Request::More: {
            ServedReader& entry = Served(message.reader);
            const bool aheadAtEnd = AheadAtEnd(entry.table);
            Ended(entry.table, WriteBatch(out, *entry.reader, rows, BatchRows, aheadAtEnd),
                aheadAtEnd);
            return true;
        }
        case Request::CloseReader:
            if (const auto it = readers.find(message.reader); it != readers.end()) {
                if (files.Has(it->second.table)) // not when its file has been closed
                    spare.Keep(it->second.table, std::move(it->second.reader));
                readers.erase(it);
            }
            return false;
        case Request::Adopt:
            Adopt(message.reader, message.table);
            return false;
        case Request::CloseFile:
            CloseFile(message.table);
            return false;
        }
    } catch (const std::exception& e) {
        out.Bytes().clear();
        WriteFailure(out, e.what());
        return true;
    }
    return false;
}

void Server::Adopt(std::int32_t reader, std::int32_t table)
{
    ServedReader& entry = readers[reader];
    if (files.Has(entry.table))
        spare.Keep(entry.table, std::move(entry.reader));
    entry = ServedReader { nullptr, "no Jet table reader read ahead", table };
    const auto it = ahead.find(table);
    if (it == ahead.end())
        return;
    entry.reader = std::move(it->second.reader);
    const BatchEnd end = it->second.end;
    ahead.erase(it);
    ++rewinds[table];
    Ended(table, end, true); // as that reply said
}

// Readers of the file's tables have been closed by KORVANE before; what is kept for them goes.
void Server::CloseFile(std::int32_t firstTable)
{
    for (const std::int32_t table : files.Close(firstTable)) {
        spare.Drop(table);
        ahead.erase(table);
        due.erase(table);
        rewinds.erase(table);
    }
}

void Server::ReadAhead(Writer& out)
{
    const std::int32_t table = *due.begin();
    due.erase(due.begin());
    WriteAheadMark(out, table);
    std::unique_ptr<jetread::TableReader> reader = spare.Take(table);
    try {
        if (!reader)
            reader = files.OpenReader(table);
    } catch (const std::exception&) {
        return; // nothing read ahead: the next Rewind of a reader of it says why
    }
    // As many rows as a later batch: there is no wait to shorten. The reply says that rows are
    // read ahead again once it is adopted.
    const BatchEnd end = WriteRewound(out, *reader, rows, BatchRows, true);
    ahead[table] = Ahead { std::move(reader), end };
}

} // namespace

int main(int argc, char**)
{
    SilenceStandardStreams();
    if (argc != 1)
        return 2;
    EndWithKorvane(); // before the limit, which then counts its stack as there at the start
    LimitMemory();
    RaiseFileLimit();

    FrameReceiver receiver;
    std::string frame;
    Server server;
    Writer out;
    while (true) {
        out.Bytes().clear();
        if (server.AheadDue()) {
            server.ReadAhead(out);
            if (!SendFrame(ChannelFd, out.Bytes()))
                break;
            continue;
        }
        if (!receiver.Receive(ChannelFd, frame))
            break;
        Reader in(frame);
        if (IsOpenFile(frame)) {
            const std::optional<std::string> path = ReadOpenFile(in);
            if (!path)
                return 1;
            server.OpenFile(*path, out);
            if (!SendFrame(ChannelFd, out.Bytes()))
                break;
            continue;
        }
        const std::optional<RequestMessage> message = ReadRequest(in);
        if (!message)
            return 1;
        if (server.Answer(*message, out) && !SendFrame(ChannelFd, out.Bytes()))
            break;
    }
    return 0;
}
