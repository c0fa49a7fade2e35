// Starting and speaking to the Jet reader program. It is started with posix_spawn (no code of
// ours runs between fork and exec, so a lock held by another thread of ours cannot block it),
// gets its end of the socket as descriptor 3, standard streams on /dev/null and an environment
// without libmdb's variables, so the same file reads the same whatever the user's environment
// holds.
#include "ReaderProcess.h"

#include "dbaccess/Database.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbaccess {

namespace {

    // How long a wait for a reply lasts before it looks whether it is to give up.
    constexpr int WaitSliceMs = 200;
    // How long a program that has closed its socket gets to end, so that its own end (a crash)
    // is told from our stopping it.
    constexpr int EndGraceMs = 2'000;

    // What the reader program gets of this process's environment: where its libraries are and
    // the sanitizers' settings, nothing else, so none of libmdb's variables (character sets,
    // debug output, a search path for file names). Read through Qt, under its environment
    // lock, as other threads may change the environment meanwhile.
    constexpr std::array passedVariables { "LD_LIBRARY_PATH", "GCONV_PATH", "ASAN_OPTIONS",
        "UBSAN_OPTIONS", "LSAN_OPTIONS" };

    // "NAME=value" entries and the null-ended array of pointers to them that posix_spawn takes.
    struct Environment {
        std::vector<QByteArray> entries;
        std::vector<char*> pointers;
        Environment()
        {
            for (const char* name : passedVariables) {
                if (qEnvironmentVariableIsSet(name))
                    entries.push_back(QByteArray(name) + '=' + qgetenv(name));
            }
            for (QByteArray& entry : entries)
                pointers.push_back(entry.data());
            pointers.push_back(nullptr);
        }
    };

    EngineError CannotStart(const QString& program, int error)
    {
        return EngineError(
            QStringLiteral("The Jet file cannot be read: its reader program cannot be started"),
            program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }

    // Spawn attributes and file actions, released at the end of the scope.
    struct SpawnSetup {
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_t actions;
        SpawnSetup()
        {
            posix_spawnattr_init(&attributes);
            posix_spawn_file_actions_init(&actions);
        }
        ~SpawnSetup()
        {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
        SpawnSetup(const SpawnSetup&) = delete;
        SpawnSetup& operator=(const SpawnSetup&) = delete;
    };

} // namespace

QString ReaderProcess::ProgramPath()
{
    static const QString found = [] {
        const QString name = QStringLiteral("korvane-jetreader");
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString folder = QFileInfo(self).absolutePath();
        for (const QString& candidate : { folder + u'/' + name,
                 folder + QStringLiteral("/" KORVANE_JETREADER_FROM_BINDIR "/") + name,
                 QStringLiteral(KORVANE_JETREADER_INSTALLED) }) {
            if (QFileInfo(candidate).isExecutable())
                return QFileInfo(candidate).absoluteFilePath();
        }
        return QStringLiteral(KORVANE_JETREADER_INSTALLED);
    }();
    return found;
}

ReaderProcess::ReaderProcess(const QString& program)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw CannotStart(program, errno);
    fd = ends[0];
    int childEnd = ends[1];
    if (childEnd == jetwire::ChannelFd) { // dup2 onto itself would keep close-on-exec
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, jetwire::ChannelFd + 1);
        ::close(ends[1]);
        if (childEnd < 0) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            throw CannotStart(program, error);
        }
    }

    const QByteArray programBytes = QFile::encodeName(program);
    char* argv[] = { const_cast<char*>(programBytes.constData()), nullptr };
    Environment environment;

    SpawnSetup setup;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, childEnd, jetwire::ChannelFd);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, jetwire::ChannelFd + 1);
    const int error = ::posix_spawn(
        &pid, argv[0], &setup.actions, &setup.attributes, argv, environment.pointers.data());
    ::close(childEnd);
    if (error != 0) {
        pid = -1;
        ::close(fd);
        fd = -1;
        throw CannotStart(program, error);
    }
}

ReaderProcess::~ReaderProcess() { Stop(); }

bool ReaderProcess::Running() { return fd >= 0 && pid > 0 && !Reap(false); }

// Reaps the process once it has ended, keeping its status; with wait, waits up to EndGraceMs.
// An ended process is looked at first without reaping it: until the killer is detached, its
// pid must stay taken.
bool ReaderProcess::Reap(bool wait)
{
    if (ended)
        return true;
    if (pid <= 0)
        return false;
    for (int waited = 0;; waited += 10) {
        siginfo_t info {};
        int looked;
        while ((looked = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0
            && errno == EINTR) { }
        if (looked < 0 || info.si_pid == pid) {
            DetachKiller();
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) { }
            // not ours to wait for any more (done < 0): gone, its status unknown
            ended = done == pid ? status : 0;
            return true;
        }
        if (!wait || waited >= EndGraceMs)
            return false;
        ::usleep(10'000);
    }
}

quint64 ReaderProcess::Open(const QString& absolutePath)
{
    if (fd < 0)
        Throw();
    jetwire::Writer out;
    jetwire::WriteOpenFile(out, QFile::encodeName(absolutePath).toStdString());
    jetwire::AppendFrame(outbox, out.Bytes());
    Flush();
    return asked++;
}

std::string ReaderProcess::Greeting(quint64 ticket) { return Await(ticket, OpenTimeLimitMs); }

std::shared_ptr<ReaderProcess> ReaderStarter::NewProcess()
{
    auto process = std::make_shared<ReaderProcess>();
    process->StopWhen(control);
    return process;
}

std::pair<std::shared_ptr<ReaderProcess>, std::string> ReaderStarter::Start(
    const QString& absolutePath)
{
    const bool reused = current && current->Running();
    if (!reused)
        current = NewProcess();
    try {
        const quint64 ticket = current->Open(absolutePath);
        std::string greeting = current->Greeting(ticket);
        return { current, std::move(greeting) };
    } catch (const EngineError&) {
        // A program that served earlier files can have been ended meanwhile; one that was
        // started for this file and ended on it has failed on the file.
        if (!reused || !current->Died())
            throw;
    }
    current = NewProcess();
    const quint64 ticket = current->Open(absolutePath);
    std::string greeting = current->Greeting(ticket);
    return { current, std::move(greeting) };
}

quint64 ReaderProcess::Send(const jetwire::RequestMessage& request)
{
    Tell(request);
    Flush();
    return asked++;
}

void ReaderProcess::Tell(const jetwire::RequestMessage& request)
{
    if (fd < 0)
        Throw();
    jetwire::Writer out;
    jetwire::WriteRequest(out, request);
    jetwire::AppendFrame(outbox, out.Bytes());
}

void ReaderProcess::Flush()
{
    const bool sent = jetwire::SendAll(fd, outbox);
    outbox.clear();
    if (!sent)
        Fail();
}

std::string ReaderProcess::Await(quint64 ticket, int timeoutMs)
{
    while (true) {
        if (const auto it = early.find(ticket); it != early.end()) {
            std::string reply = std::move(it->second);
            early.erase(it);
            return reply;
        }
        if (fd < 0 || ticket < received || received >= asked)
            Throw();
        Arrived(Receive(timeoutMs));
    }
}

void ReaderProcess::Arrived(std::string frame)
{
    if (jetwire::IsAhead(frame)) {
        jetwire::Reader in(frame);
        if (const std::optional<qint32> table = jetwire::ReadAheadMark(in)) {
            ahead[*table] = std::string(in.Rest());
            --coming[*table];
        }
        return;
    }
    const quint64 number = received++;
    if (const auto it = forgotten.find(number); it != forgotten.end()) {
        NoteAhead(frame, it->second);
        forgotten.erase(it);
        return;
    }
    early.emplace(number, std::move(frame));
}

std::optional<std::string> ReaderProcess::RewindAhead(qint32 reader, qint32 table)
{
    // Waiting for rows under way is never longer than asking: the program reads them first.
    while (fd >= 0 && coming[table] > 0)
        Arrived(Receive(ReplyTimeLimitMs));
    const auto it = ahead.find(table);
    if (fd < 0 || it == ahead.end())
        return std::nullopt;
    std::string reply = std::move(it->second);
    ahead.erase(it);
    if (reply.empty())
        return std::nullopt; // none could be read ahead
    Tell({ jetwire::Request::Adopt, reader, table });
    Flush();
    return reply;
}

void ReaderProcess::Forget(quint64 ticket, qint32 table)
{
    if (const auto it = early.find(ticket); it != early.end()) {
        NoteAhead(it->second, table);
        early.erase(it);
    } else if (ticket >= received) {
        forgotten.emplace(ticket, table);
    }
}

void ReaderProcess::NoteAhead(std::string_view batch, qint32 table)
{
    jetwire::Reader in(batch);
    if (jetwire::ReadFailure(in))
        return;
    if (const std::optional<jetwire::BatchHeader> header = jetwire::ReadBatchHeader(in);
        header && header->ahead)
        ExpectAhead(table);
}

// Waits in slices, so that a wait can give up when asked to; a frame that arrives in parts
// across slices is kept whole by the receiver.
std::string ReaderProcess::Receive(int timeoutMs)
{
    const int slice = std::min(timeoutMs, WaitSliceMs);
    if (timeout != slice) {
        const timeval limit { slice / 1000, (slice % 1000) * 1000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        timeout = slice;
    }
    std::string reply;
    for (int waited = 0;; waited += slice) {
        if (receiver.Receive(fd, reply))
            return reply;
        if (!receiver.TimedOut() || waited + slice >= timeoutMs)
            Fail(receiver.TimedOut());
        if (StopAsked())
            Stopped();
    }
}

void ReaderProcess::StopWhen(const std::shared_ptr<RunControl>& runControl)
{
    if (runControl == control)
        return;
    DetachKiller();
    control = runControl;
    if (control && pid > 0 && !ended) {
        killer.owner = this;
        killerAttached = true;
        control->Attach(killer); // kills at once when the run has been stopped already
    }
}

void ReaderProcess::DetachKiller() noexcept
{
    if (!killerAttached)
        return;
    control->Detach(killer);
    killerAttached = false;
}

void ReaderProcess::Killer::StopNow() noexcept { ::kill(owner->pid, SIGKILL); }

// The program may have been killed by the run's stop, or be waited for still: either way
// this is the run's end, not the program's fault.
void ReaderProcess::Stopped()
{
    Stop();
    died = false;
    failure = QStringLiteral("The Jet file cannot be read: the run was stopped");
    failureReason.clear();
    Throw();
}

// A program that has closed or reset its end of the socket has gone (or is going; it may not be
// reaped yet), whatever made it end. Only one that keeps us waiting past the time limit and
// still runs then takes too long.
// A program ended by a signal (a crash, the memory limit, a kill) or with a failure status
// (the sanitizers' end of a crash) says so; one that closed its socket and ended well, or lived
// on, says nothing of itself.
void ReaderProcess::Fail(bool timedOut)
{
    if (StopAsked())
        Stopped(); // the socket closed because the run's stop killed the program
    if (!timedOut)
        Reap(true); // a crashing program closes its socket a moment before it can be reaped
    const bool running = Stop();
    died = !(timedOut && running);
    failureReason.clear();
    if (died && !running && ended && WIFSIGNALED(*ended)) {
        const int signal = WTERMSIG(*ended);
        failure = QStringLiteral("The Jet reader ended unexpectedly");
        failureReason = QStringLiteral("ended by signal %1 (%2)")
                            .arg(signal)
                            .arg(QString::fromLocal8Bit(::strsignal(signal)));
    } else if (died && !running && ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) {
        failure = QStringLiteral("The Jet reader ended unexpectedly");
        failureReason = QStringLiteral("exited with status %1").arg(WEXITSTATUS(*ended));
    } else {
        failure = died ? QStringLiteral("The Jet file cannot be read: it is damaged")
                       : QStringLiteral("The Jet file cannot be read: reading it takes too long");
    }
    Throw();
}

void ReaderProcess::Throw() const { throw EngineError(failure, failureReason); }

// Kills and reaps the process, then closes the socket; whether the process was still running.
// In that order: the program ends by itself once the socket closes, and would then seem to
// have ended before it was stopped.
bool ReaderProcess::Stop()
{
    // No kill from another thread once the process may have been reaped.
    DetachKiller();
    bool running = false;
    if (pid > 0) {
        running = !Reap(false);
        if (running) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        }
        pid = -1;
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    return running;
}

} // namespace dbaccess
