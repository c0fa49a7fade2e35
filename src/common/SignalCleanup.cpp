// The handlers do only what is safe in a signal handler: unlink, write, sigaction, raise,
// pthread_kill and _exit, and the actions given to AtSignal, made of such calls.
#include "common/SignalCleanup.h"

#include "common/PendingFile.h"
#include "common/RunInterrupt.h"

#include <atomic>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <unistd.h>

namespace SignalCleanup {

namespace {

    // Read by the handler; set once before any handler is installed.
    volatile sig_atomic_t onTerminal = 0;
    volatile sig_atomic_t brokenPipeIgnored = 0;
    // The standard streams that were closed at the start, one bit each.
    int closedStreams = 0;

    // The signals whose default is to end the program, besides SIGINT, SIGTERM, SIGHUP and SIGPIPE.
    // Faults: the code that faulted runs again as the handler returns, and faults again.
    constexpr int Faults[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT };
    constexpr int Others[] = { SIGQUIT, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
        SIGPROF, SIGIO, SIGPWR, SIGSTKFLT };

    // What each signal did before the handler was installed, for the handler to hand it back.
    struct sigaction previous[NSIG];

    // The further actions of the handlers, in the order given.
    using Action = void (*)() noexcept;
    std::atomic<Action> actions[8];
    static_assert(std::atomic<Action>::is_always_lock_free);

    // The pending page goes first, then what the actions remove.
    void RemoveLeftovers()
    {
        if (const char* path = PendingFile::Get())
            ::unlink(path);
        for (const std::atomic<Action>& action : actions) {
            if (const Action act = action.load())
                act();
        }
    }

    // The thread in which a Held is in force, and how many are; a signal the system gives to
    // another thread meanwhile (the process may have threads that do not hold it) is passed on to
    // that one, where it waits until the guarded step is done.
    std::atomic<int> holding { 0 };
    std::atomic<pthread_t> holder {};

    bool PassedToHolder(int signal)
    {
        if (holding.load() == 0)
            return false;
        const pthread_t thread = holder.load();
        if (::pthread_equal(thread, ::pthread_self()))
            return false;
        return ::pthread_kill(thread, signal) == 0;
    }

    void Write(const char* text)
    {
        size_t left = std::strlen(text);
        while (left > 0) {
            const ssize_t done = ::write(STDERR_FILENO, text, left);
            if (done <= 0)
                return;
            text += done;
            left -= static_cast<size_t>(done);
        }
    }

    void Handle(int signal)
    {
        if (PassedToHolder(signal))
            return;
        RemoveLeftovers();
        if (onTerminal)
            Write("\r\033[K"); // the progress line goes
        Write(signal == SIGINT      ? "Interrupted by SIGINT\n"
                : signal == SIGTERM ? "Interrupted by SIGTERM\n"
                                    : "Interrupted by SIGHUP\n");
        RunInterrupt::CancelServerQueries();
        ::_exit(128 + signal);
    }

    bool IsFault(int signal)
    {
        for (const int fault : Faults) {
            if (fault == signal)
                return true;
        }
        return false;
    }

    // Removes the page, hands the signal back to what had it before (the default, or a sanitizer's
    // report) and lets it take its course: a fault of the code comes again as the handler returns,
    // any other signal is sent again and taken then, as the signal is held while its handler runs.
    void HandleFatal(int signal, siginfo_t* info, void*)
    {
        const int saved = errno;
        const bool sent = !IsFault(signal) || info == nullptr || info->si_code <= 0;
        if (sent && PassedToHolder(signal)) {
            errno = saved;
            return;
        }
        RemoveLeftovers();
        ::sigaction(signal, &previous[signal], nullptr);
        if (sent)
            ::raise(signal);
        errno = saved;
    }

    // SIGPIPE is caught and does nothing, rather than ignored, so that the programs this one starts
    // get it back as the default.
    void IgnorePipe(int) { }

    void RemovePendingAtExit() { RemoveLeftovers(); }

    // A stack for the handlers, so that a fault from an overflowing stack still removes the page.
    void ProvideSignalStack()
    {
        stack_t current {};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
            return; // one is there already (a sanitizer's)
        static char memory[64 * 1024];
        stack_t stack {};
        stack.ss_sp = memory;
        stack.ss_size = sizeof memory;
        ::sigaltstack(&stack, nullptr);
    }

    // Whether the signal is still as the system starts a program; ignored signals stay ignored.
    bool Untouched(int signal, bool orHandled)
    {
        struct sigaction old { };
        if (::sigaction(signal, nullptr, &old) != 0)
            return false;
        previous[signal] = old;
        if (old.sa_flags & SA_SIGINFO)
            return orHandled;
        return old.sa_handler == SIG_DFL || (orHandled && old.sa_handler != SIG_IGN);
    }

} // namespace

void Install()
{
    // A closed standard stream would give its number to the next file opened, and the messages
    // or the page would go into it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            closedStreams |= 1 << fd;
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    onTerminal = ::isatty(STDERR_FILENO) == 1;
    ProvideSignalStack();
    struct sigaction action { };
    action.sa_handler = &Handle;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        struct sigaction old { };
        // A signal the caller chose to ignore (nohup, a shell's background job) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }

    struct sigaction fatal { };
    fatal.sa_sigaction = &HandleFatal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&fatal.sa_mask);
    // A sanitizer's handler of a fault is kept, behind this one; other signals are taken over only
    // from the default.
    for (const int signal : Faults) {
        if (Untouched(signal, true))
            ::sigaction(signal, &fatal, nullptr);
    }
    for (const int signal : Others) {
        if (Untouched(signal, false))
            ::sigaction(signal, &fatal, nullptr);
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        if (Untouched(signal, false))
            ::sigaction(signal, &fatal, nullptr);
    }

    struct sigaction old { };
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
        brokenPipeIgnored = 1;
    } else {
        struct sigaction pipe { };
        pipe.sa_handler = &IgnorePipe;
        pipe.sa_flags = SA_RESTART;
        sigemptyset(&pipe.sa_mask);
        ::sigaction(SIGPIPE, &pipe, nullptr);
    }
    std::atexit(&RemovePendingAtExit);
}

bool WasClosed(int fd)
{
    return fd >= STDIN_FILENO && fd <= STDERR_FILENO && (closedStreams & (1 << fd)) != 0;
}

void AtSignal(void (*action)() noexcept)
{
    for (std::atomic<Action>& slot : actions) {
        Action none = nullptr;
        if (slot.load() == action || slot.compare_exchange_strong(none, action))
            return;
    }
}

void EndByBrokenPipe()
{
    if (brokenPipeIgnored)
        return;
    RemovePendingAtExit();
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
}

namespace {

    // The signals that Held holds: those that come from outside, not from the code's own faults.
    sigset_t HeldSet()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : { SIGINT, SIGTERM, SIGHUP })
            sigaddset(&set, signal);
        for (const int signal : Others) {
            if (signal != SIGXFSZ)
                sigaddset(&set, signal);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
            sigaddset(&set, signal);
        return set;
    }

} // namespace

Held::Held()
{
    static const sigset_t held = HeldSet();
    ::pthread_sigmask(SIG_BLOCK, &held, &old);
    holder.store(::pthread_self());
    holding.fetch_add(1);
}

Held::~Held()
{
    holding.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

} // namespace SignalCleanup
