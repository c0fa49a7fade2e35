// The memory budget of a run: one bound on what the run holds (variable values and names, the
// lines the replay buffer keeps, the script held whole when it is read from standard input or a
// pipe, the script window that a long line widens, the line being processed and its rendering).
// The things that can grow with the input are charged here before they are made; past the bound
// the run ends with "Out of memory" and the old page stays. Small fixed things (the page buffer,
// the program and its libraries, a database engine's own caches) are not counted.
#pragma once

#include <QtGlobal>

#include <limits>

class MemoryBudget {
public:
    // The budget of a run when none is given: 1 GiB.
    static constexpr qint64 DefaultBytes = qint64(1) << 30;

    // What the run holds that lasts: values, names, kept lines, the script held whole.
    qint64 held = 0;
    // The text of the line being processed, which the next line replaces.
    qint64 current = 0;
    // The bound; a store on its own (without a run) has none.
    qint64 limit = std::numeric_limits<qint64>::max();

    // What may still be made.
    qint64 Room() const { return limit - held - current; }
    bool Fits(qint64 bytes) const { return bytes <= Room(); }
    // Ends the run (throws MemoryExceeded) unless bytes more fit; what names them in the message.
    void Need(qint64 bytes, const char* what) const
    {
        if (!Fits(bytes))
            Exceed(bytes, what);
    }
    // A budget without a bound, for what lives outside a run.
    static MemoryBudget& Unbounded()
    {
        static thread_local MemoryBudget none;
        return none;
    }
    // Throws MemoryExceeded for what, which needed bytes more than the room left.
    [[noreturn]] static void Exceed(qint64 bytes, const char* what);
};

// Thrown when something would pass the budget; Start and SetIO report it and the run ends.
struct MemoryExceeded {
    qint64 needed = 0; // bytes beyond what was held
    const char* what = ""; // what was to be made, for the message's detail
};

inline void MemoryBudget::Exceed(qint64 bytes, const char* what)
{
    throw MemoryExceeded { bytes, what };
}
