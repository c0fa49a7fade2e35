// korvane-jetreader: reads one Jet file with libmdb for KORVANE, which starts it with the
// socket as file descriptor 3 (before an opendb needs it) and then sends it the file's path. libmdb trusts the file it reads: a damaged catalog, usage
// map or page can make it crash, loop forever or eat memory, so it runs here, in a process of
// its own under a memory limit, and KORVANE kills it when it keeps it waiting. It sends the
// table list once the file is open, then answers requests until the socket closes.
#include "JetWire.h"
#include "MdbFile.h"

#include <cstdio>
#include <map>

#include <csignal>
#include <fcntl.h>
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

struct OpenReader {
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

private:
    static constexpr std::size_t MaxSpare = 4;
    std::map<std::int32_t, std::vector<std::unique_ptr<jetread::TableReader>>> spare;
};

// The rows from the reader's current one on, each value or the reason it cannot be read.
void WriteBatch(Writer& out, jetread::TableReader& reader, Writer& rows, int maxRows)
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
}

// Answers one request; false when it has no reply.
bool Answer(jetread::MdbFile& file, std::map<std::int32_t, OpenReader>& readers, SpareReaders& spare,
    const RequestMessage& message, Writer& out, Writer& rows)
{
    try {
        switch (message.request) {
        case Request::Describe:
            WriteDefinition(out, file.Describe(message.table));
            return true;
        case Request::OpenReader: {
            OpenReader& entry = readers[message.reader];
            entry.table = message.table;
            try {
                entry.reader = spare.Take(message.table);
                if (!entry.reader)
                    entry.reader = file.OpenReader(message.table);
            } catch (const std::exception& e) {
                entry.failure = e.what();
            }
            return false;
        }
        case Request::Rewind:
        case Request::More: {
            const auto it = readers.find(message.reader);
            if (it == readers.end())
                throw jetread::Failure("no such Jet table reader");
            if (!it->second.reader)
                throw jetread::Failure(it->second.failure);
            if (message.request == Request::Rewind)
                it->second.reader->Rewind();
            WriteBatch(out, *it->second.reader, rows, message.request == Request::Rewind ? FirstBatchRows : BatchRows);
            return true;
        }
        case Request::CloseReader:
            if (const auto it = readers.find(message.reader); it != readers.end()) {
                spare.Keep(it->second.table, std::move(it->second.reader));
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

    std::map<std::int32_t, OpenReader> readers;
    SpareReaders spare;
    Writer out;
    Writer rows;
    while (receiver.Receive(ChannelFd, frame)) {
        Reader in(frame);
        const std::optional<RequestMessage> message = ReadRequest(in);
        if (!message)
            return 1;
        out.Bytes().clear();
        if (Answer(*file, readers, spare, *message, out, rows) && !SendFrame(ChannelFd, out.Bytes()))
            break;
    }
    return 0;
}
