// The one temporary file of this process that must not outlive it: a new page that has not yet
// taken the old one's place. A signal handler reads the path to remove the file before the
// process ends, so the path is kept where such a handler may read it at any moment.
#pragma once

namespace PendingFile {

// path (NUL-terminated, alive until the next Set) is the file to remove; null for none.
void Set(const char* path) noexcept;
// The path, or null; safe to call from a signal handler.
const char* Get() noexcept;

} // namespace PendingFile
