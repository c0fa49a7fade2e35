// The handlers do only what is safe in a signal handler: unlink, write and _exit.
#include "SignalCleanup.h"

#include "common/PendingFile.h"

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace SignalCleanup {

namespace {

// Read by the handler; set once before any handler is installed.
volatile sig_atomic_t onTerminal = 0;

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
    if (const char* path = PendingFile::Get())
        ::unlink(path);
    if (onTerminal)
        Write("\r\033[K"); // the progress line goes
    Write(signal == SIGINT ? "Interrupted by SIGINT\n" : signal == SIGTERM ? "Interrupted by SIGTERM\n" : "Interrupted by SIGHUP\n");
    ::_exit(128 + signal);
}

} // namespace

void Install()
{
    onTerminal = ::isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = &Handle;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup, a shell's background job) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace SignalCleanup
