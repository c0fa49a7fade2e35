// The pending temporary file, held in a lock-free atomic so that a signal handler may read it.
#include "common/PendingFile.h"

#include <atomic>

namespace PendingFile {

namespace {
    std::atomic<const char*> pending { nullptr };
    static_assert(std::atomic<const char*>::is_always_lock_free);
}

void Set(const char* path) noexcept { pending.store(path); }

const char* Get() noexcept { return pending.load(); }

} // namespace PendingFile
