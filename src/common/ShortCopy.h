// Copying the short pieces that pages are made of: a value or a piece of a line is mostly a few
// bytes, for which a few moves cost less than a call to memmove.
#pragma once

#include <QtGlobal>

#include <cstring>

namespace ShortCopy {

// Copies n bytes from s to d; the ranges may overlap.
inline void Copy(char* d, const char* s, qsizetype n)
{
    // Up to 32 bytes, both ends are loaded before either is stored; the shortest pieces, the
    // most common, are tested for first.
    if (n < 4) {
        if (n > 0) {
            const char first = s[0];
            const char middle = s[n / 2];
            const char last = s[n - 1];
            d[0] = first;
            d[n / 2] = middle;
            d[n - 1] = last;
        }
    } else if (n < 8) {
        quint32 head;
        quint32 tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + n - 4, &tail, 4);
    } else if (n <= 16) {
        quint64 head;
        quint64 tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + n - 8, &tail, 8);
    } else if (n <= 32) {
        quint64 head[2];
        quint64 tail[2];
        std::memcpy(head, s, 16);
        std::memcpy(tail, s + n - 16, 16);
        std::memcpy(d, head, 16);
        std::memcpy(d + n - 16, tail, 16);
    } else {
        std::memmove(d, s, size_t(n));
    }
}

} // namespace ShortCopy
