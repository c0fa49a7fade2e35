// The process's registry of server cancels and the stop of a run.
#include "common/RunInterrupt.h"

#include <algorithm>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace RunInterrupt {

ServerCancels& Registry() noexcept
{
    // Constant-initialized: ready before any handler can run, never destroyed under one.
    static constinit ServerCancels registry;
    return registry;
}

void CancelServerQueries() noexcept
{
    ServerCancels& registry = Registry();
    if (registry.Empty())
        return;
    // A cancel request connects to the server and waits for it to take the request.
    struct sigaction plain { };
    // With the default action back and SIGALRM unblocked, the alarm ends the process if the
    // requests hang for more than five seconds, even when called from a handler that blocks the
    // signal.
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(SIGALRM, &plain, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    // alarm() returns the seconds left of an earlier alarm, which is set again afterwards; 0 just
    // clears this one.
    const unsigned earlier = ::alarm(5);
    registry.CancelAll();
    ::alarm(earlier);
}

} // namespace RunInterrupt

RunControl::RunControl()
    : cancels(&RunInterrupt::Registry())
{
}

RunControl::~RunControl() { EndTimeLimit(); }

void RunControl::Interrupt(RunInterrupt::Cause why) noexcept
{
    int none = int(RunInterrupt::Cause::None);
    // The first cause wins; a later call changes nothing and stops nobody again.
    if (why == RunInterrupt::Cause::None || !cause.compare_exchange_strong(none, int(why)))
        return;
    // The cause is set before the lock is taken, so a stopper attached meanwhile is found in the
    // list, stopped by Attach(), or both.
    std::lock_guard lock(mutex);
    for (RunStopper* stopper : stoppers)
        stopper->StopNow();
}

void RunControl::Attach(RunStopper& stopper)
{
    std::lock_guard lock(mutex);
    stoppers.push_back(&stopper);
    if (Stopping())
        stopper.StopNow();
}

// Waits for the lock while Interrupt() goes through the list, so once this returns the stopper is
// no longer called and may be destroyed.
void RunControl::Detach(RunStopper& stopper) noexcept
{
    std::lock_guard lock(mutex);
    std::erase(stoppers, &stopper);
}

void RunControl::StartTimeLimit(std::chrono::milliseconds limit)
{
    // Assigning to a thread that is still joinable would terminate the program, so an earlier
    // timer is joined first.
    EndTimeLimit();
    timerEnd = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    timer = std::thread([this, deadline] {
        std::unique_lock lock(mutex);
        // False means that the deadline passed with timerEnd still unset. The lock is then let go,
        // because Interrupt() takes the same mutex.
        if (!timerWake.wait_until(lock, deadline, [this] { return timerEnd; })) {
            lock.unlock();
            Interrupt(RunInterrupt::Cause::TimeLimit);
        }
    });
}

void RunControl::EndTimeLimit()
{
    if (!timer.joinable())
        return;
    {
        // Set under the lock, so the change cannot fall between the timer's test and its wait,
        // where the wake-up would be lost.
        std::lock_guard lock(mutex);
        timerEnd = true;
    }
    timerWake.notify_all();
    // The timer thread uses this object, so it must have ended before the destructor goes on.
    timer.join();
}
