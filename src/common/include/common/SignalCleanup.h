// The signals that end a program, and the new page that must not outlive it. SIGINT, SIGTERM and
// SIGHUP end a run: the new page that has not yet taken the old one's place is removed, a message
// is printed, and the program ends with 128 plus the signal's number (130, 143, 129). Every other
// signal that ends a program (a crash, SIGQUIT, SIGXFSZ, SIGUSR1, ...) removes that page first and
// then takes its course as before (a core file, the signal's own exit status). SIGPIPE ends
// nothing: a write to a reader that has gone fails with EPIPE, so that a closed standard error
// drops the messages and the page is still written. An exit() from a library (Qt's on a lost
// display) removes the page too. So an interrupted run leaves the old page and nothing else.
#pragma once

#include <csignal>

namespace SignalCleanup {

// Installs the handlers and opens /dev/null for any of the standard streams that is closed, so
// that no file the run opens takes its number; call once, first thing in main.
void Install();

// Whether the standard stream fd (0, 1 or 2) was closed when the program started; Install has
// opened it on /dev/null since, so a page or script meant to go through it would be lost.
bool WasClosed(int fd);

// Adds an action that the handlers (and an exit from a library) take after removing the page:
// a function made only of calls that are safe in a signal handler. Adding one twice keeps one.
void AtSignal(void (*action)() noexcept);

// A page written as the run goes (standard output, a pipe) whose reader has gone: ends the
// program as SIGPIPE ends other programs, exit status 141. Returns only where the caller of the
// program chose to ignore SIGPIPE; the write's failure is then reported as any other.
void EndByBrokenPipe();

// The signals that end a run wait while this lives, so that what it guards is done whole or not
// at all: a signal that comes during a system call is taken as the call returns.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    sigset_t old;
};

} // namespace SignalCleanup
