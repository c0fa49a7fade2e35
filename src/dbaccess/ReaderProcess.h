// The Jet reader program, seen from our side: started with posix_spawn, spoken to over a socket
// pair, serving every Jet file of a run, killed when it dies, runs out of its memory allowance
// or keeps us waiting past a time limit. Replies come back in the order of their requests; a
// ticket says which one to wait for, so that several table readers, of one file or several,
// can keep requests under way.
#pragma once

#include "common/RunInterrupt.h"
#include "jetreader/JetWire.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace dbaccess {

class ReaderProcess {
public:
    // Starts program (the reader program, unless a test's stand-in), which then waits for its
    // first file; EngineError when it cannot be started.
    explicit ReaderProcess(const QString& program = ProgramPath());
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Whether the program still runs and has not failed (it may have been ended meanwhile).
    bool Running();
    // Hands the program one more file; Greeting(ticket) then has the reply, once it is open.
    quint64 Open(const QString& absolutePath);
    std::string Greeting(quint64 ticket);
    // A number for a new table reader, unique in this program.
    qint32 NewReader() { return nextReader++; }
    // Sends a request that has a reply; the ticket of that reply.
    quint64 Send(const jetwire::RequestMessage& request);
    // Sends a request that has no reply with the next one that has (it is not needed before);
    // a failure is noticed then.
    void Tell(const jetwire::RequestMessage& request);
    // The reply of ticket. EngineError when the process fails to give it in time.
    std::string Await(quint64 ticket) { return Await(ticket, ReplyTimeLimitMs); }
    // A reply has said that the program reads ahead for table (see jetwire::WriteAheadMark).
    void ExpectAhead(qint32 table) { ++coming[table]; }
    // The reply to a Rewind of reader (a reader of table) from the rows the program has read
    // ahead for table, once they have arrived; nothing when none are read or under way. The
    // program is told at once that reader takes them over.
    std::optional<std::string> RewindAhead(qint32 reader, qint32 table);
    // The reply of ticket, a batch of a reader of table, is not wanted any more (what it says of
    // rows read ahead still counts).
    void Forget(quint64 ticket, qint32 table);
    std::string Exchange(const jetwire::RequestMessage& request) { return Await(Send(request)); }
    // After a failure: whether the program ended by itself (rather than being stopped for
    // taking too long).
    bool Died() const { return died; }
    // Once control is stopped the program is killed at once (from the stopping thread), so
    // that a reply it keeps us waiting for fails at once, and every wait gives up: "the run
    // was stopped". One control at a time.
    void StopWhen(const std::shared_ptr<RunControl>& control);

    // The program that reads Jet files: beside the running program (the build tree), else in
    // the installed libexec folder.
    static QString ProgramPath();

    // Opening reads the catalog; a batch is at most a thousand rows or about a megabyte. Real
    // files need a fraction of these times.
    static constexpr int OpenTimeLimitMs = 10'000;
    static constexpr int ReplyTimeLimitMs = 20'000;

private:
    std::string Await(quint64 ticket, int timeoutMs);
    std::string Receive(int timeoutMs);
    void Arrived(std::string frame); // a reply or rows read ahead, kept until asked for
    void NoteAhead(std::string_view batch, qint32 table); // what an unwanted batch says of them
    void Flush();
    jetwire::FrameReceiver receiver;
    std::string outbox; // requests told but not sent yet
    int timeout = -1; // the socket's receive timeout as set last, in milliseconds
    // Stops the program and throws why it failed: it has gone, or (timedOut) it takes too long.
    [[noreturn]] void Fail(bool timedOut = false);
    [[noreturn]] void Throw() const;
    [[noreturn]] void Stopped(); // stops the program and throws that the run was stopped
    bool StopAsked() const { return control && control->StopRequested(); }
    bool Stop();
    bool Reap(bool wait); // whether the process has ended (its status then in ended)

    // Kills the program from the thread that stops the run; attached only while the process
    // is not reaped, so that no kill can reach a pid that has been reused.
    struct Killer final : RunStopper {
        ReaderProcess* owner = nullptr;
        void StopNow() noexcept override;
    };
    void DetachKiller() noexcept;
    Killer killer;
    bool killerAttached = false;
    std::shared_ptr<RunControl> control; // the run whose stop ends the program; none when null

    pid_t pid = -1;
    int fd = -1;
    bool died = false;
    std::optional<int> ended; // the wait status, once reaped
    qint32 nextReader = 1;
    quint64 asked = 0; // replies requested so far
    quint64 received = 0; // replies received so far
    std::map<quint64, std::string> early; // replies received before they were waited for
    std::map<quint64, qint32> forgotten; // tickets of batches not wanted, with their tables
    std::map<qint32, std::string> ahead; // by table: replies to a Rewind read ahead (or empty)
    // By table: rows read ahead that replies have said come, less those that have arrived (which
    // can be before the reply that says so is read); above 0 while some are under way.
    std::map<qint32, int> coming;
    QString failure = QStringLiteral("The Jet file cannot be read");
    QString failureReason;
};

// The one reader program of a run, started when the first Jet file is opened and started anew
// when it has ended (a file crashed it, or it was killed): that costs the queries under way,
// and later opens find a program that runs.
class ReaderStarter {
public:
    // The reader program with absolutePath open in it, and its greeting. When the program has
    // been ended before it greets (killed, say, while it waited), a new one takes over.
    std::pair<std::shared_ptr<ReaderProcess>, std::string> Start(const QString& absolutePath);
    // The program, and every one started after it, ends once control is stopped (see
    // ReaderProcess::StopWhen); with one program for the run, that ends it for all its files.
    void StopWhen(const std::shared_ptr<RunControl>& runControl)
    {
        control = runControl;
        if (current)
            current->StopWhen(control);
    }

private:
    std::shared_ptr<ReaderProcess> NewProcess();
    std::shared_ptr<ReaderProcess> current;
    std::shared_ptr<RunControl> control; // none when null
};

} // namespace dbaccess
