// Copying the short pieces that pages are made of: a value or a piece of a line is mostly a few
// bytes, for which a few moves cost less than a call to memmove.
#pragma once

#include <QtGlobal>

#include <cstring>

namespace ShortCopy {

namespace detail {

    // Copies n bytes, Width <= n <= 2 * Width, as a head and a tail of Width bytes that overlap
    // where n is less than twice Width; both are loaded before either is stored.
    template <size_t Width> inline void HeadAndTail(char* d, const char* s, qsizetype n)
    {
        char head[Width];
        char tail[Width];
        std::memcpy(head, s, Width);
        std::memcpy(tail, s + n - qsizetype(Width), Width);
        std::memcpy(d, head, Width);
        std::memcpy(d + n - qsizetype(Width), tail, Width);
    }

} // namespace detail

// Copies n bytes from s to d; the ranges may overlap. Always inlined: where it is called, n is
// mostly known to be small.
[[gnu::always_inline]] inline void Copy(char* d, const char* s, qsizetype n)
{
    // Up to 32 bytes, every piece is loaded before any is stored; the shortest pieces, the most
    // common, are tested for first.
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
        detail::HeadAndTail<4>(d, s, n);
    } else if (n <= 16) {
        detail::HeadAndTail<8>(d, s, n);
    } else if (n <= 32) {
        detail::HeadAndTail<16>(d, s, n);
    } else {
        std::memmove(d, s, size_t(n));
    }
}

} // namespace ShortCopy
