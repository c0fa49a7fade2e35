// The byte-order mark, U+FEFF, and the rule for it. A script's mark is dropped as the script is
// read, and so is a second one right behind it (as QString::fromUtf8 drops a mark at the start
// of what it decodes); a page gets a mark when its script had one. In a value, a U+FEFF at the
// start is a character like any other and is kept. Header only: the database layers use it too.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace ByteOrderMark {

// U+FEFF.
inline constexpr char16_t Character = 0xFEFF;
// U+FEFF in UTF-8.
inline constexpr QByteArrayView Utf8("\xEF\xBB\xBF");

// Whether bytes begin with the mark in UTF-8.
inline bool BeginsWith(QByteArrayView bytes) { return bytes.startsWith(Utf8); }

// How many bytes at the start of a script's bytes are dropped as it is read: its mark and a
// second one right behind it; 0 without a mark.
inline qsizetype DroppedSize(QByteArrayView bytes)
{
    if (!BeginsWith(bytes))
        return 0;
    return BeginsWith(bytes.sliced(Utf8.size())) ? 2 * Utf8.size() : Utf8.size();
}

} // namespace ByteOrderMark
