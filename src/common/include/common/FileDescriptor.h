// An open file descriptor, closed when the owner goes.
#pragma once

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd(fd)
    {
    }
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd(other.Release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    int Release();
    // Closes the descriptor; the error number of a failed close, else 0.
    int Close();

private:
    int fd = -1;
};
