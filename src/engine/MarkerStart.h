// The start of every directive's marker, "<!--" and the section sign, and the tests whether a
// text begins with it: in the program's text (UTF-16), in UTF-8 bytes, and in Windows-1252 bytes
// as a script is read. Inline, as the render and run loops test every line.
#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

namespace MarkerStart {

// The marker's start in UTF-16, 5 units.
inline constexpr std::u16string_view Text = u"<!--\u00A7";
// The same in UTF-8 (the section sign is C2 A7), 6 bytes: a script that holds it is meant as UTF-8.
inline constexpr QByteArrayView Utf8("<!--\xC2\xA7");
// The same in Windows-1252 (the section sign is A7), 5 bytes.
inline constexpr QByteArrayView Windows1252("<!--\xA7");

// Whether line begins with the marker, compared unit by unit: most lines differ at the first.
inline bool BeginsWith(QStringView line)
{
    if (line.size() < qsizetype(Text.size()))
        return false;
    for (size_t k = 0; k < Text.size(); ++k) {
        if (line[qsizetype(k)] != Text[k])
            return false;
    }
    return true;
}

// Whether UTF-8 bytes begin with the marker: its first four bytes and its last two, each
// compared as one word with a constant (memcmp against the view's bytes would be a call).
inline bool BeginsWithUtf8(QByteArrayView bytes)
{
    static_assert(Utf8.size() == 6);
    constexpr auto head
        = std::bit_cast<quint32>(std::array<char, 4> { Utf8[0], Utf8[1], Utf8[2], Utf8[3] });
    constexpr auto tail = std::bit_cast<quint16>(std::array<char, 2> { Utf8[4], Utf8[5] });
    if (bytes.size() < Utf8.size())
        return false;
    quint32 first;
    quint16 last;
    std::memcpy(&first, bytes.data(), sizeof first);
    std::memcpy(&last, bytes.data() + sizeof first, sizeof last);
    return first == head && last == tail;
}

} // namespace MarkerStart
