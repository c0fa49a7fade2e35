// korvane-jetreader: reads one Jet file with libmdb for KORVANE, which starts it with the
// socket as file descriptor 3 (before an opendb needs it) and then sends it the file's path. libmdb trusts the file it reads: a damaged catalog, usage
// map or page can make it crash, loop forever or eat memory, so it runs here, in a process of
// its own under a memory limit, and KORVANE kills it when it keeps it waiting. It sends the
// table list once the file is open, then answers requests until the socket closes.
#include "JetWire.h"
#include "MdbFile.h"

#include <cstdio>
#include <map>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
// small, so that KORVANE starts on its rows while the next batch is read; one read ahead is not.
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

// A table reader of KORVANE's, or a spare one.
struct ServedReader {
    std::unique_ptr<jetread::TableReader> reader; // null when it could not be opened
    std::string failure; // why not
    std::int32_t table = -1;
    // The reply to the next Rewind, when read ahead. The reader is then past the rows of that
    // reply, while KORVANE's reader is still at its end.
    struct Rewound {
        std::string reply;
        BatchEnd end;
    };
    std::optional<Rewound> rewound;
};

// Readers closed by KORVANE, kept for the next reader of the same table: a query run once per
// record of an outer one then needs no new libmdb handle and table definition each time.
class SpareReaders {
public:
    std::optional<ServedReader> Take(std::int32_t table)
    {
        std::vector<ServedReader>& list = spare[table];
        if (list.empty())
            return std::nullopt;
        ServedReader reader = std::move(list.back());
        list.pop_back();
        return reader;
    }
    void Keep(ServedReader reader)
    {
        std::vector<ServedReader>& list = spare[reader.table];
        if (reader.reader && list.size() < MaxSpare)
            list.push_back(std::move(reader));
    }

private:
    static constexpr std::size_t MaxSpare = 4;
    std::map<std::int32_t, std::vector<ServedReader>> spare;
};

// The rows from the reader's current one on, each value or the reason it cannot be read.
BatchEnd WriteBatch(Writer& out, jetread::TableReader& reader, Writer& rows, int maxRows)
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
    WriteBatchHeader(out, header);
    out.Raw(rows.Bytes().data(), rows.Bytes().size());
    return header.end;
}

// The reply to a Rewind: the first batch, or why the reader cannot go to its first row.
BatchEnd WriteRewound(Writer& out, jetread::TableReader& reader, Writer& rows, int maxRows)
{
    try {
        reader.Rewind();
    } catch (const std::exception& e) {
        out.Bytes().clear();
        WriteFailure(out, e.what());
        return BatchEnd::Failed;
    }
    return WriteBatch(out, reader, rows, maxRows);
}

// Answers KORVANE's requests on one open file.
class Server {
public:
    explicit Server(std::shared_ptr<jetread::MdbFile> file)
        : file(std::move(file))
    {
    }

    // Answers one request into out; false when it has no reply.
    bool Answer(const RequestMessage& message, Writer& out);

    // A table that has been read from its start more than once is likely read again (a query
    // run once per record of an outer one, the inner table of a join): once a reader of it has
    // sent its last rows, its next first batch is read while KORVANE uses those rows, and a
    // full batch at that, as there is no wait to shorten. Whether there is such work to do.
    bool ReadAheadDue() const { return readAhead != 0; }
    void ReadAhead();

private:
    ServedReader& Served(std::int32_t reader);
    bool RepeatedlyRead(std::int32_t table) const
    {
        const auto it = rewinds.find(table);
        return it != rewinds.end() && it->second > 1;
    }

    std::shared_ptr<jetread::MdbFile> file;
    std::map<std::int32_t, ServedReader> readers;
    SpareReaders spare;
    std::map<std::int32_t, int> rewinds; // of each table's readers so far
    std::int32_t readAhead = 0; // the reader to read ahead, 0 for none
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
    readAhead = 0;
    try {
        switch (message.request) {
        case Request::Describe:
            WriteDefinition(out, file->Describe(message.table));
            return true;
        case Request::OpenReader: {
            ServedReader& entry = readers[message.reader];
            try {
                if (std::optional<ServedReader> kept = spare.Take(message.table))
                    entry = std::move(*kept);
                else
                    entry.reader = file->OpenReader(message.table);
            } catch (const std::exception& e) {
                entry.failure = e.what();
            }
            entry.table = message.table;
            return false;
        }
        case Request::Rewind: {
            ServedReader& entry = Served(message.reader);
            ++rewinds[entry.table];
            BatchEnd end;
            if (entry.rewound) {
                out.Bytes().swap(entry.rewound->reply);
                end = entry.rewound->end;
                entry.rewound.reset();
            } else {
                end = WriteRewound(out, *entry.reader, rows, FirstBatchRows);
            }
            if (end == BatchEnd::AtEnd && RepeatedlyRead(entry.table))
                readAhead = message.reader;
            return true;
        }
        case Request::More: {
            ServedReader& entry = Served(message.reader);
            if (entry.rewound) { // at its end, as far as KORVANE is concerned
                WriteBatchHeader(out, BatchHeader { 0, BatchEnd::AtEnd, {} });
                return true;
            }
            if (WriteBatch(out, *entry.reader, rows, BatchRows) == BatchEnd::AtEnd && RepeatedlyRead(entry.table))
                readAhead = message.reader;
            return true;
        }
        case Request::CloseReader:
            if (const auto it = readers.find(message.reader); it != readers.end()) {
                spare.Keep(std::move(it->second));
                readers.erase(it);
            }
            return false;
        }
    } catch (const std::exception& e) {
        out.Bytes().clear();
        WriteFailure(out, e.what());
        return true;
    }
    return false;
}

void Server::ReadAhead()
{
    const auto it = readers.find(readAhead);
    readAhead = 0;
    if (it == readers.end() || !it->second.reader || it->second.rewound)
        return;
    Writer reply;
    const BatchEnd end = WriteRewound(reply, *it->second.reader, rows, BatchRows);
    it->second.rewound = ServedReader::Rewound { std::move(reply.Bytes()), end };
}

// Whether a request waits on the socket.
bool RequestWaiting(int fd)
{
    pollfd socket { fd, POLLIN, 0 };
    return ::poll(&socket, 1, 0) != 0;
}

} // namespace

int main(int argc, char**)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    SilenceStandardStreams();
    if (argc != 1)
        return 2;
    LimitMemory();

    FrameReceiver receiver;
    std::string frame;
    std::shared_ptr<jetread::MdbFile> file;
    {
        if (!receiver.Receive(ChannelFd, frame))
            return 0; // not needed after all
        Reader in(frame);
        const std::optional<std::string> path = ReadOpenFile(in);
        if (!path)
            return 1;
        Writer greeting;
        try {
            file = jetread::MdbFile::Open(*path);
            WriteGreeting(greeting, Greeting { file->TableNames() });
        } catch (const std::exception& e) {
            greeting.Bytes().clear();
            WriteFailure(greeting, e.what());
        }
        if (!SendFrame(ChannelFd, greeting.Bytes()) || !file)
            return 0;
    }

    Server server(std::move(file));
    Writer out;
    while (true) {
        if (server.ReadAheadDue() && !receiver.Buffered() && !RequestWaiting(ChannelFd))
            server.ReadAhead();
        if (!receiver.Receive(ChannelFd, frame))
            break;
        Reader in(frame);
        const std::optional<RequestMessage> message = ReadRequest(in);
        if (!message)
            return 1;
        out.Bytes().clear();
        if (server.Answer(*message, out) && !SendFrame(ChannelFd, out.Bytes()))
            break;
    }
    return 0;
}
