// The owner of one file descriptor.
#include "common/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

// Moves and closes one descriptor, where -1 means that none is held.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        fd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release()
{
    const int old = fd;
    fd = -1;
    return old;
}

int FileDescriptor::Close()
{
    if (fd < 0)
        return 0;
    // Release() sets fd to -1 before the close, so a failed close is not tried again on a number
    // another file may have by then.
    const int result = ::close(Release());
    return result == 0 ? 0 : errno;
}
