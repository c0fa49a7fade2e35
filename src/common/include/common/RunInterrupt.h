// Stopping a run from outside it: from another thread (the window's Stop, the run's time limit)
// through its RunControl, and from a signal handler through the process's registry of server
// cancels. The PostgreSQL module is loaded with its own copy of our code, hidden from the
// program: it reaches the program's control and registry only through the pointer it is given,
// so what it calls of them is inline and not virtual (RunControl has no virtual members, so no
// type information of the program's is needed in the module either).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

namespace RunInterrupt {

// Why a run was stopped.
enum class Cause { None, Stopped, TimeLimit };

// A server query's cancel request, sent by cancel(handle); both stay valid while registered.
struct ServerCancel {
    int (*cancel)(void* handle) = nullptr;
    void* handle = nullptr;
};

// The process's cancel requests of its open server connections, fixed slots without a lock, so
// that a signal handler can send them all. A connection beyond the slots goes without one; a
// stop from a thread still reaches it.
class ServerCancels {
public:
    static constexpr size_t SlotCount = 1024;

    // The slot that now holds entry, or -1 when all are taken.
    int Add(const ServerCancel* entry) noexcept
    {
        for (size_t i = 0; i < SlotCount; ++i) {
            std::uintptr_t expected = Free;
            if (entries[i].compare_exchange_strong(
                    expected, reinterpret_cast<std::uintptr_t>(entry)))
                return static_cast<int>(i);
        }
        return -1;
    }
    // Empties slot; a cancel that a handler is sending from it is waited for.
    void Remove(int slot) noexcept
    {
        if (slot < 0)
            return;
        std::atomic<std::uintptr_t>& at = entries[static_cast<size_t>(slot)];
        for (;;) {
            std::uintptr_t held = at.load();
            if (held != Busy && at.compare_exchange_weak(held, Free))
                return;
            sched_yield();
        }
    }
    // Sends every registered cancel request; safe in a signal handler. A slot another handler is
    // sending from is left to it.
    void CancelAll() noexcept
    {
        for (std::atomic<std::uintptr_t>& at : entries) {
            std::uintptr_t held = at.load();
            if (held == Free || held == Busy || !at.compare_exchange_strong(held, Busy))
                continue;
            const auto* entry = reinterpret_cast<const ServerCancel*>(held);
            entry->cancel(entry->handle);
            at.store(held);
        }
    }
    bool Empty() const noexcept
    {
        for (const std::atomic<std::uintptr_t>& at : entries) {
            if (at.load() != Free)
                return false;
        }
        return true;
    }

private:
    static constexpr std::uintptr_t Free = 0;
    static constexpr std::uintptr_t Busy = 1;
    std::atomic<std::uintptr_t> entries[SlotCount] {};
    static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
};

// The program's registry.
ServerCancels& Registry() noexcept;

// Sends a cancel request for every server query the process has running; for a signal handler.
// A server that does not take the request within a few seconds ends the program by SIGALRM, so
// that an interrupt never waits for a server that has stopped answering.
void CancelServerQueries() noexcept;

} // namespace RunInterrupt

// Something a run can be waiting on that another thread can end at once (a reader program).
class RunStopper {
public:
    // Called from any thread, while the stopper is attached.
    virtual void StopNow() noexcept = 0;

protected:
    ~RunStopper() = default;
};

// The stop of one run, shared by the run's engine and whoever may stop it. Interrupt and the
// time limit work from any thread; the run looks at StopRequested between its lines and
// wherever it waits (SQLite's progress handler, the server connection's wait for results).
class RunControl {
public:
    RunControl();
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Stops the run for cause; the first cause stays. Safe from any thread, never waits for the
    // run.
    void Interrupt(RunInterrupt::Cause cause = RunInterrupt::Cause::Stopped) noexcept;
    // Why the run was stopped; None while it was not.
    RunInterrupt::Cause StopCause() const noexcept
    {
        return RunInterrupt::Cause(cause.load(std::memory_order_acquire));
    }
    bool Stopping() const noexcept
    {
        return cause.load(std::memory_order_relaxed) != int(RunInterrupt::Cause::None);
    }

    // Interrupts with TimeLimit once limit has passed, from a thread of its own; EndTimeLimit
    // ends that thread (also the destructor).
    void StartTimeLimit(std::chrono::milliseconds limit);
    void EndTimeLimit();

    // What the backends call, the PostgreSQL module among them (these two only, inline).
    bool StopRequested() const noexcept { return Stopping(); }
    RunInterrupt::ServerCancels& SignalCancels() const noexcept { return *cancels; }
    // stopper is told to stop when the run is interrupted, at once when it already was; Detach
    // returns once no call to it is under way.
    void Attach(RunStopper& stopper);
    void Detach(RunStopper& stopper) noexcept;

private:
    RunInterrupt::ServerCancels* const cancels; // the program's registry
    std::atomic<int> cause { int(RunInterrupt::Cause::None) };
    std::mutex mutex; // guards stoppers and the timer's state
    std::vector<RunStopper*> stoppers;
    std::condition_variable timerWake;
    bool timerEnd = false;
    std::thread timer;
};
