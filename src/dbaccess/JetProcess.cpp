// Reading a Jet file in a process of its own. libmdb trusts the file it reads: a damaged catalog,
// usage map or page can make it crash, loop forever or eat memory, and nothing short of reading
// the file ourselves can tell beforehand. So the file is read by a forked reader process that
// opens it with libmdb and answers requests over a socket: first the table list, then batches
// of rows for each table reader. A reader process that dies, runs out of its memory allowance
// or keeps us waiting past a time limit is killed, and the request fails with an EngineError,
// which the query or the open reports like any other.
#include "JetFile.h"

#include "DBEngine.h"

#include <QDataStream>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

namespace dbaccess {

namespace {

    using Clock = std::chrono::steady_clock;

    // Opening reads the catalog and every table definition; a batch is at most BatchRows rows or
    // about BatchBytes bytes. Real files need a fraction of these times.
    constexpr auto OpenTimeLimit = std::chrono::seconds(10);
    constexpr auto ReplyTimeLimit = std::chrono::seconds(20);
    constexpr int BatchRows = 256;
    constexpr qsizetype BatchBytes = qsizetype(1) << 20;
    // Above any Jet value: a memo holds at most 1 GiB.
    constexpr quint32 MaxFrame = quint32(1) << 31;

    enum class Request : quint8 { OpenReader = 'O', Rewind = 'W', More = 'N', CloseReader = 'C' };
    enum class Status : quint8 { Ok = 'K', Failed = 'E' };
    // How a batch ends: more rows follow, the table is at its end, or reading failed after its
    // rows.
    enum class BatchEnd : quint8 { More, AtEnd, Failed };
    enum class Tag : quint8 { Null, Integer, Real, Text, Bytes, Failed };

    // Both sides run the same binary; the version only pins the stream's format.
    void Versioned(QDataStream& stream) { stream.setVersion(QDataStream::Qt_6_0); }

    // ---- Frames on a stream socket: a 32-bit length, then the payload
    // ----------------------------

    bool SendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= size_t(sent);
        }
        return true;
    }

    bool SendFrame(int fd, const QByteArray& payload)
    {
        const quint32 length = quint32(payload.size());
        return SendAll(fd, reinterpret_cast<const char*>(&length), sizeof length)
            && SendAll(fd, payload.constData(), size_t(payload.size()));
    }

    // Reads exactly size bytes; with a deadline, gives up when it passes.
    bool ReceiveAll(int fd, char* data, size_t size, std::optional<Clock::time_point> deadline)
    {
        while (size > 0) {
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - Clock::now());
                if (left.count() <= 0)
                    return false;
                pollfd p { fd, POLLIN, 0 };
                const int ready = ::poll(&p, 1, int(left.count()));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    return false;
            }
            const ssize_t got = ::recv(fd, data, size, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            data += got;
            size -= size_t(got);
        }
        return true;
    }

    std::optional<QByteArray> ReceiveFrame(int fd, std::optional<Clock::time_point> deadline)
    {
        quint32 length = 0;
        if (!ReceiveAll(fd, reinterpret_cast<char*>(&length), sizeof length, deadline)
            || length > MaxFrame)
            return std::nullopt;
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (!ReceiveAll(fd, payload.data(), length, deadline))
            return std::nullopt;
        return payload;
    }

    // ---- The reader process
    // -----------------------------------------------------------------------

    void WriteValue(QDataStream& out, const JetValue& value)
    {
        if (const auto* integer = std::get_if<qint64>(&value))
            out << Tag::Integer << *integer;
        else if (const auto* real = std::get_if<double>(&value))
            out << Tag::Real << *real;
        else if (const auto* text = std::get_if<QString>(&value))
            out << Tag::Text << *text;
        else if (const auto* bytes = std::get_if<QByteArray>(&value))
            out << Tag::Bytes << *bytes;
        else
            out << Tag::Null;
    }

    // The rows from the reader's current one on, each value or the reason it cannot be read.
    void WriteBatch(QDataStream& out, JetTableReader& reader, int columns)
    {
        QByteArray rows;
        QDataStream body(&rows, QIODevice::WriteOnly);
        Versioned(body);
        qint32 count = 0;
        BatchEnd end = BatchEnd::More;
        QString failure;
        try {
            while (!reader.AtEnd() && count < BatchRows && rows.size() < BatchBytes) {
                for (int c = 0; c < columns; ++c) {
                    try {
                        WriteValue(body, reader.Value(c));
                    } catch (const std::exception& e) {
                        body << Tag::Failed << QString::fromUtf8(e.what());
                    }
                }
                ++count;
                reader.Next();
            }
            if (reader.AtEnd())
                end = BatchEnd::AtEnd;
        } catch (const std::exception& e) {
            end = BatchEnd::Failed;
            failure = QString::fromUtf8(e.what());
        }
        out << Status::Ok << count << end << failure;
        out.writeRawData(rows.constData(), int(rows.size()));
    }

    // Keeps the reader process within its allowance: what it inherited plus MemoryAllowance. Not
    // under AddressSanitizer, whose shadow memory needs an unbounded address space.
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

    // The reader process: opens the file, sends the table list, then answers requests until the
    // socket closes.
    [[noreturn]] void Serve(int fd, const QString& path)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // libmdb dumps damaged pages on standard output.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0)
            ::dup2(devNull, STDOUT_FILENO);
        LimitMemory();

        std::shared_ptr<JetFile> file;
        {
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            Versioned(out);
            try {
                file = JetFile::OpenInProcess(path);
                out << Status::Ok << qint32(file->Tables().size());
                for (const JetTable& table : file->Tables()) {
                    out << table.name << qint32(table.catalogIndex) << table.rowCount
                        << qint32(table.columns.size());
                    for (const JetColumn& column : table.columns)
                        out << column.name << qint32(column.type);
                }
            } catch (const std::exception& e) {
                out << Status::Failed << QString::fromUtf8(e.what());
            }
            if (!SendFrame(fd, reply) || !file)
                ::_exit(0);
        }

        std::map<qint32, std::pair<std::unique_ptr<JetTableReader>, int>>
            readers; // id: reader, columns
        qint32 nextId = 1;
        while (const std::optional<QByteArray> frame = ReceiveFrame(fd, std::nullopt)) {
            QDataStream in(*frame);
            Versioned(in);
            Request request {};
            qint32 argument = 0;
            in >> request >> argument;
            QByteArray reply;
            QDataStream out(&reply, QIODevice::WriteOnly);
            Versioned(out);
            try {
                switch (request) {
                case Request::OpenReader: {
                    if (argument < 0 || argument >= qint32(file->Tables().size()))
                        throw EngineError(QStringLiteral("no such Jet table"));
                    auto reader = file->OpenReader(argument);
                    readers[nextId] = { std::move(reader),
                        int(file->Tables()[size_t(argument)].columns.size()) };
                    out << Status::Ok << nextId++;
                    break;
                }
                case Request::Rewind:
                case Request::More: {
                    const auto it = readers.find(argument);
                    if (it == readers.end())
                        throw EngineError(QStringLiteral("no such Jet table reader"));
                    if (request == Request::Rewind)
                        it->second.first->Rewind();
                    WriteBatch(out, *it->second.first, it->second.second);
                    break;
                }
                case Request::CloseReader:
                    readers.erase(argument);
                    continue; // no reply
                }
            } catch (const std::exception& e) {
                QByteArray failed;
                QDataStream why(&failed, QIODevice::WriteOnly);
                Versioned(why);
                why << Status::Failed << QString::fromUtf8(e.what());
                reply = failed;
            }
            if (!SendFrame(fd, reply))
                break;
        }
        ::_exit(0);
    }

    // ---- Our side
    // ----------------------------------------------------------------------------------

    // The reader process of one file, shared by the file and its table readers.
    class ReaderProcess {
    public:
        explicit ReaderProcess(const QString& path)
        {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                throw EngineError(QStringLiteral("The Jet file cannot be read: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
            std::fflush(nullptr); // nothing buffered is written twice
            pid = ::fork();
            if (pid == 0) {
                ::close(ends[0]);
                Serve(ends[1], path);
            }
            ::close(ends[1]);
            fd = ends[0];
            if (pid < 0) {
                ::close(fd);
                fd = -1;
                throw EngineError(QStringLiteral("The Jet file cannot be read: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
        }
        ~ReaderProcess() { Stop(); }
        ReaderProcess(const ReaderProcess&) = delete;
        ReaderProcess& operator=(const ReaderProcess&) = delete;

        // The reply to request, or an EngineError when the process fails to give one in time.
        QByteArray Exchange(const QByteArray& request, Clock::duration limit = ReplyTimeLimit)
        {
            if (fd < 0)
                throw EngineError(failure);
            if (SendFrame(fd, request)) {
                if (std::optional<QByteArray> reply = ReceiveFrame(fd, Clock::now() + limit))
                    return *reply;
            }
            Fail();
            throw EngineError(failure);
        }
        // The first reply, sent unasked once the file is open.
        QByteArray Greeting()
        {
            if (std::optional<QByteArray> reply = ReceiveFrame(fd, Clock::now() + OpenTimeLimit))
                return *reply;
            Fail();
            throw EngineError(failure);
        }
        // A request that has no reply; a failure is noticed by the next exchange.
        void Tell(const QByteArray& request)
        {
            if (fd >= 0 && !SendFrame(fd, request))
                Fail();
        }

    private:
        // Ends the process and tells why.
        void Fail()
        {
            const bool running = Stop();
            failure = running
                ? QStringLiteral("The Jet file cannot be read: reading it takes too long")
                : QStringLiteral("The Jet file cannot be read: it is damaged");
        }
        // Kills and reaps the process; whether it was still running.
        bool Stop()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
            if (pid <= 0)
                return false;
            int status = 0;
            const bool running = ::waitpid(pid, &status, WNOHANG) == 0;
            if (running) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            }
            pid = -1;
            return running;
        }

        pid_t pid = -1;
        int fd = -1;
        QString failure = QStringLiteral("The Jet file cannot be read");
    };

    QByteArray Ask(Request request, qint32 argument)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        Versioned(out);
        out << request << argument;
        return bytes;
    }

    // Throws the reader process's own failure text.
    void ExpectOk(QDataStream& in)
    {
        Status status {};
        in >> status;
        if (status == Status::Ok && in.status() == QDataStream::Ok)
            return;
        QString text;
        in >> text;
        throw EngineError(text.isEmpty() ? QStringLiteral("The Jet file cannot be read") : text);
    }

    struct Cell {
        JetValue value;
        std::optional<QString> failure;
    };

    class ProcessTableReader final : public JetTableReader {
    public:
        ProcessTableReader(std::shared_ptr<ReaderProcess> process, qint32 id, int columns)
            : process(std::move(process))
            , id(id)
            , columns(columns)
        {
        }
        ~ProcessTableReader() override { process->Tell(Ask(Request::CloseReader, id)); }

        void Rewind() override
        {
            Fetch(Request::Rewind);
            row = 0;
            Settle();
        }
        void Next() override
        {
            if (AtEnd())
                return;
            ++index;
            ++row;
            Settle();
        }
        bool AtEnd() const override { return index >= rows.size() && end != BatchEnd::More; }
        qint64 RowNumber() const override { return row; }
        JetValue Value(int column) override
        {
            if (index >= rows.size() || column < 0 || column >= columns)
                throw EngineError(QStringLiteral("No current row"));
            const Cell& cell = rows[index][size_t(column)];
            if (cell.failure)
                throw EngineError(*cell.failure);
            return cell.value;
        }

    private:
        void Fetch(Request request)
        {
            rows.clear();
            index = 0;
            end = BatchEnd::AtEnd;
            const QByteArray reply = process->Exchange(Ask(request, id));
            QDataStream in(reply);
            Versioned(in);
            ExpectOk(in);
            qint32 count = 0;
            QString failure;
            in >> count >> end >> failure;
            for (qint32 r = 0; r < count && in.status() == QDataStream::Ok; ++r) {
                std::vector<Cell>& cells = rows.emplace_back(size_t(columns));
                for (Cell& cell : cells)
                    ReadCell(in, cell);
            }
            if (in.status() != QDataStream::Ok || count < 0)
                throw EngineError(
                    QStringLiteral("The Jet file cannot be read: its reader answered garbage"));
            failureText = failure;
        }
        static void ReadCell(QDataStream& in, Cell& cell)
        {
            Tag tag {};
            in >> tag;
            switch (tag) {
            case Tag::Integer: {
                qint64 v = 0;
                in >> v;
                cell.value = v;
                break;
            }
            case Tag::Real: {
                double v = 0;
                in >> v;
                cell.value = v;
                break;
            }
            case Tag::Text: {
                QString v;
                in >> v;
                cell.value = std::move(v);
                break;
            }
            case Tag::Bytes: {
                QByteArray v;
                in >> v;
                cell.value = std::move(v);
                break;
            }
            case Tag::Failed: {
                QString v;
                in >> v;
                cell.failure = std::move(v);
                break;
            }
            case Tag::Null:
                break;
            default:
                in.setStatus(QDataStream::ReadCorruptData);
                break;
            }
        }
        // Past the rows at hand: the next batch, or the failure that ended the last one.
        void Settle()
        {
            while (index >= rows.size() && end != BatchEnd::AtEnd) {
                if (end == BatchEnd::Failed) {
                    end = BatchEnd::AtEnd;
                    throw EngineError(failureText);
                }
                Fetch(Request::More);
            }
        }

        std::shared_ptr<ReaderProcess> process;
        const qint32 id;
        const int columns;
        std::vector<std::vector<Cell>> rows; // the batch at hand
        size_t index = 0; // the current row within it
        BatchEnd end = BatchEnd::AtEnd;
        QString failureText;
        qint64 row = -1;
    };

    class ProcessJetFile final : public JetFile {
    public:
        ProcessJetFile(std::shared_ptr<ReaderProcess> process, std::vector<JetTable> tables)
            : process(std::move(process))
            , tables(std::move(tables))
        {
        }
        const std::vector<JetTable>& Tables() const override { return tables; }
        std::unique_ptr<JetTableReader> OpenReader(int table) override
        {
            const QByteArray reply = process->Exchange(Ask(Request::OpenReader, table));
            QDataStream in(reply);
            Versioned(in);
            ExpectOk(in);
            qint32 id = 0;
            in >> id;
            return std::make_unique<ProcessTableReader>(
                process, id, int(tables.at(size_t(table)).columns.size()));
        }

    private:
        std::shared_ptr<ReaderProcess> process;
        std::vector<JetTable> tables;
    };

} // namespace

std::shared_ptr<JetFile> JetFile::Open(const QString& absolutePath)
{
    auto process = std::make_shared<ReaderProcess>(absolutePath);
    const QByteArray greeting = process->Greeting();
    QDataStream in(greeting);
    Versioned(in);
    ExpectOk(in);
    qint32 count = 0;
    in >> count;
    std::vector<JetTable> tables;
    for (qint32 t = 0; t < count && in.status() == QDataStream::Ok; ++t) {
        JetTable table;
        qint32 catalogIndex = 0, columns = 0;
        in >> table.name >> catalogIndex >> table.rowCount >> columns;
        table.catalogIndex = catalogIndex;
        for (qint32 c = 0; c < columns && in.status() == QDataStream::Ok; ++c) {
            JetColumn column;
            qint32 type = 0;
            in >> column.name >> type;
            column.type = static_cast<JetType>(type);
            table.columns.push_back(std::move(column));
        }
        tables.push_back(std::move(table));
    }
    if (in.status() != QDataStream::Ok)
        throw EngineError(
            QStringLiteral("The Jet file cannot be read: its reader answered garbage"));
    return std::make_shared<ProcessJetFile>(std::move(process), std::move(tables));
}

} // namespace dbaccess
