// The text codec shared by every layer: UTF-8 and Windows-1252, detection, strict validation,
// decoding and encoding with numeric character references for what an encoding cannot hold.
#include "common/TextCodec.h"

#include "common/ByteOrderMark.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves undefined map to the C1
// control of the same number, so that every byte passes through unchanged.
constexpr char16_t Cp1252High[32] = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// The UTF-8 of each byte from 0x80 up: its two or three bytes, then their number.
constexpr std::array<std::array<char, 4>, 128> Cp1252Utf8 = [] {
    std::array<std::array<char, 4>, 128> utf8 {};
    for (int k = 0; k < 128; ++k) {
        const char32_t c = k < 32 ? Cp1252High[k] : char32_t(0x80 + k);
        if (c < 0x800)
            utf8[k] = { char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)), 0, 2 };
        else
            utf8[k] = { char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F)), 3 };
    }
    return utf8;
}();

// The word-at-a-time ASCII paths read units in memory order from a word's low end.
constexpr bool LittleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

// Widens the ASCII bytes at the start of b[0, n) to UTF-16 units in out, sixteen at a time; the
// number taken (a multiple of sixteen, zero without SSE2).
inline qsizetype WidenAscii(const unsigned char* b, qsizetype n, char16_t* out)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        if (_mm_movemask_epi8(chunk) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
        i += 16;
    }
#else
    Q_UNUSED(b);
    Q_UNUSED(n);
    Q_UNUSED(out);
#endif
    return i;
}

// "00" to "99", for the digits of references two at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs {};
    for (int k = 0; k < 100; ++k) {
        pairs[2 * k] = static_cast<char>('0' + k / 10);
        pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();

// Appends bytes to a QByteArray through a raw pointer: room is made in advance, so that each
// byte costs a store and not a call. The encoders keep the pointer in a local variable (a store
// through a char pointer could change any member) and hand it back to make room or to end.
class ByteWriter {
public:
    // Makes room for need bytes after the array's current end.
    ByteWriter(QByteArray& out, qsizetype need)
        : out(out)
    {
        const qsizetype used = out.size();
        out.resize(used + need);
        start = out.data() + used;
    }
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    char* Begin() const { return start; }
    // Makes sure that need more bytes fit after d; the pointer to go on with.
    char* Room(char* d, qsizetype need)
    {
        const qsizetype used = d - out.constData();
        if (out.size() - used < need) {
            out.resize(used + need);
            d = out.data() + used;
        }
        return d;
    }
    // The array ends at d.
    void End(const char* d) { out.resize(d - out.constData()); }

    // "&#", the decimal code, ";" at d: at most ReferenceBytes bytes, for which room must be made.
    static char* PutReference(char* d, char32_t code)
    {
        *d++ = '&';
        *d++ = '#';
        if (code >= 100 && code < 10000) {
            // Every character that UTF-8 writes in two bytes and most in three: two pairs of
            // digits from a table, the first maybe one digit.
            const unsigned high = code / 100;
            const unsigned low = code % 100;
            if (high >= 10) {
                std::memcpy(d, DigitPairs.data() + 2 * high, 2);
                d += 2;
            } else {
                *d++ = static_cast<char>('0' + high);
            }
            std::memcpy(d, DigitPairs.data() + 2 * low, 2);
            d += 2;
        } else {
            char digits[8];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + code % 10);
                code /= 10;
            } while (code != 0);
            while (n > 0)
                *d++ = digits[--n];
        }
        *d++ = ';';
        return d;
    }
    static constexpr qsizetype ReferenceBytes = 10; // "&#1114111;"

private:
    QByteArray& out;
    char* start;
};

// The characters of Cp1252High by a hash that gives each its own place: the byte of each.
struct Cp1252Place {
    char16_t code = 0;
    unsigned char byte = 0;
};
constexpr size_t Cp1252Hash(char32_t c) { return ((c * 5) >> 2) & 127; }
constexpr std::array<Cp1252Place, 128> MakeCp1252Places()
{
    std::array<Cp1252Place, 128> places {};
    for (int k = 0; k < 32; ++k)
        places[Cp1252Hash(Cp1252High[k])] = { Cp1252High[k], static_cast<unsigned char>(0x80 + k) };
    return places;
}
constexpr std::array<Cp1252Place, 128> Cp1252Places = MakeCp1252Places();
static_assert([] {
    for (int k = 0; k < 32; ++k) {
        if (Cp1252Places[Cp1252Hash(Cp1252High[k])].code != Cp1252High[k])
            return false;
    }
    return true;
}());

// The Windows-1252 byte of a character from U+0080 up, or -1 when the code page has none.
constexpr int Cp1252Byte(char32_t c)
{
    if (c >= 0xA0 && c <= 0xFF)
        return static_cast<int>(c);
    const Cp1252Place& place = Cp1252Places[Cp1252Hash(c)];
    return place.code == c ? place.byte : -1;
}

// Cp1252Byte of every code that a two-byte UTF-8 sequence can give, for one look-up.
constexpr std::array<qint16, 0x800> Cp1252TwoByte = [] {
    std::array<qint16, 0x800> bytes {};
    for (char32_t c = 0; c < 0x800; ++c)
        bytes[c] = static_cast<qint16>(Cp1252Byte(c));
    return bytes;
}();

// The character of the UTF-8 sequence at b[i] (a byte of 0x80 or more, of valid UTF-8), i moved
// past it; -1 for a sequence cut off at n.
inline qint64 NextCode(const unsigned char* b, qsizetype& i, qsizetype n)
{
    const unsigned char c = b[i];
    if (c < 0xE0 && i + 1 < n) {
        i += 2;
        return ((c & 0x1F) << 6) | (b[i - 1] & 0x3F);
    }
    if (c < 0xF0 && i + 2 < n) {
        i += 3;
        return ((c & 0x0F) << 12) | ((b[i - 2] & 0x3F) << 6) | (b[i - 1] & 0x3F);
    }
    if (c >= 0xF0 && i + 3 < n) {
        i += 4;
        return ((c & 0x07) << 18) | ((b[i - 3] & 0x3F) << 12) | ((b[i - 2] & 0x3F) << 6)
            | (b[i - 1] & 0x3F);
    }
    return -1;
}

constexpr quint64 HighBits = 0x8080808080808080ULL;

// Where the first byte of 0x80 or more is among the eight bytes of a word that holds one, given
// the word's high bits (word & HighBits).
inline int FirstHighByte(quint64 high)
{
    return (LittleEndian ? std::countr_zero(high) : std::countl_zero(high)) / 8;
}

// The number of ASCII bytes at the start of b[0, n), counted a word at a time.
inline qsizetype AsciiRun(const unsigned char* b, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) {
        quint64 words[2];
        std::memcpy(words, b + i, 16);
        if (((words[0] | words[1]) & HighBits) != 0)
            break;
    }
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, b + i, 8);
        if (const quint64 high = word & HighBits)
            return i + FirstHighByte(high);
    }
    if (n >= 8) {
        // The last eight bytes at once: those before i among them are ASCII already.
        quint64 word;
        std::memcpy(&word, b + n - 8, 8);
        const quint64 high = word & HighBits;
        return high == 0 ? n : n - 8 + FirstHighByte(high);
    }
    while (i < n && b[i] < 0x80)
        ++i;
    return i;
}

void EncodeUtf8(QStringView text, QByteArray& out)
{
    // A UTF-16 unit takes at most three bytes, a surrogate pair four for its two; only the
    // reference of a lone surrogate needs more room.
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    ByteWriter w(out, 3 * n);
    char* d = w.Begin();
    qsizetype i = 0;
    while (i < n) {
        // ASCII four units at a time: each unit's low byte, packed.
        while (LittleEndian && i + 4 <= n) {
            quint64 units;
            std::memcpy(&units, s + i, 8);
            if (units & 0xFF80FF80FF80FF80ULL)
                break;
            const auto bytes = static_cast<quint32>((units & 0xFF) | ((units >> 8) & 0xFF00)
                | ((units >> 16) & 0xFF0000) | ((units >> 24) & 0xFF000000));
            std::memcpy(d, &bytes, 4);
            d += 4;
            i += 4;
        }
        if (i >= n)
            break;
        char32_t c = s[i];
        if (c < 0x80) {
            *d++ = static_cast<char>(c);
            ++i;
            continue;
        }
        ++i;
        if (c < 0x800) {
            *d++ = static_cast<char>(0xC0 | (c >> 6));
            *d++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
                *d++ = static_cast<char>(0xF0 | (c >> 18));
                *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *d++ = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                d = w.Room(d, ByteWriter::ReferenceBytes + 3 * (n - i));
                d = ByteWriter::PutReference(d, c); // a lone surrogate has no UTF-8 form
            }
            continue;
        }
        *d++ = static_cast<char>(0xE0 | (c >> 12));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    w.End(d);
}

void EncodeCp1252(QStringView text, QByteArray& out)
{
    // One byte a unit, except for the references of what the code page cannot hold.
    const qsizetype n = text.size();
    const char16_t* s = text.utf16();
    ByteWriter w(out, n);
    char* d = w.Begin();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            *d++ = static_cast<char>(c);
            continue;
        }
        const int byte = Cp1252Byte(c);
        if (byte >= 0) {
            *d++ = static_cast<char>(byte);
            continue;
        }
        d = w.Room(d, ByteWriter::ReferenceBytes + (n - i - 1));
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            d = ByteWriter::PutReference(d, QChar::surrogateToUcs4(c, s[i + 1]));
            ++i;
        } else {
            d = ByteWriter::PutReference(d, c);
        }
    }
    w.End(d);
}

// The word that ends at b[n] for a text of fewer than eight bytes: zeros before them.
Q_NEVER_INLINE quint64 ShortTextWord(const unsigned char* b, qsizetype n)
{
    unsigned char bytes[8] = {};
    std::memcpy(bytes + 8 - n, b, size_t(n));
    quint64 word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// The bytes b[i, n), fewer than eight, as the first ones of a word (in memory order) and zeros
// after them, taken from the word that ends at n.
inline quint64 LastBytes(const unsigned char* b, qsizetype i, qsizetype n)
{
    quint64 word;
    if (n >= 8)
        std::memcpy(&word, b + n - 8, 8);
    else
        word = ShortTextWord(b, n);
    const int shift = 8 * int(8 - (n - i));
    return LittleEndian ? word >> shift : word << shift;
}

// The most bytes the Windows-1252 of n bytes of UTF-8 takes: a two-byte sequence can become a
// reference of seven ("&#2047;"); and the sixteen that CopyAscii may store past it.
constexpr qsizetype Cp1252Room(qsizetype n) { return 4 * n + 16; }

// Copies the ASCII at b[i, n) to d, eight bytes at a time and, once a word of it has been seen,
// sixteen, each word stored whole (the bytes past its ASCII ones are written over next: room
// for sixteen bytes past what is copied must be made); i and d move past it. The high bits of
// the word that holds the byte of 0x80 or more it stops at (its first among them in memory
// order), or 0 at n.
inline quint64 CopyAscii(const unsigned char* b, qsizetype& i, qsizetype n, char*& d)
{
    const qsizetype lastWord = n - 8; // where the last word that fits begins
    const qsizetype lastPair = n - 16;
    while (i <= lastWord) {
        quint64 word;
        std::memcpy(&word, b + i, 8);
        std::memcpy(d, &word, 8);
        if (const quint64 high = word & HighBits)
            return high;
        d += 8;
        i += 8;
        while (i <= lastPair) {
            quint64 words[2];
            std::memcpy(words, b + i, 16);
            std::memcpy(d, words, 16);
            if (((words[0] | words[1]) & HighBits) != 0) {
                if (const quint64 high = words[0] & HighBits)
                    return high;
                d += 8;
                i += 8;
                return words[1] & HighBits;
            }
            d += 16;
            i += 16;
        }
    }
    if (i >= n)
        return 0;
    // The last bytes, from the word that ends at n.
    const quint64 word = LastBytes(b, i, n);
    std::memcpy(d, &word, 8);
    const quint64 high = word & HighBits;
    if (high == 0) {
        d += n - i;
        i = n;
    }
    return high;
}

// Encodes the UTF-8 at b[0, n) in Windows-1252 at d, which has room for Cp1252Room(n) bytes; the
// end of what it wrote. A sequence cut off at n is dropped.
char* EncodeUtf8BytesAsCp1252(const unsigned char* b, qsizetype n, char* d)
{
    qsizetype i = 0;
    for (;;) {
        const quint64 high = CopyAscii(b, i, n, d);
        if (high == 0)
            break;
        const int ascii = FirstHighByte(high);
        d += ascii;
        i += ascii;
        const unsigned char c = b[i];
        qint64 code;
        int byte;
        if (c < 0xE0 && i + 1 < n) {
            // Most letters beyond ASCII: one look-up.
            code = ((c & 0x1F) << 6) | (b[i + 1] & 0x3F);
            byte = Cp1252TwoByte[code];
            i += 2;
        } else {
            code = NextCode(b, i, n);
            if (code < 0)
                break; // cut off at the end
            byte = Cp1252Byte(static_cast<char32_t>(code));
        }
        if (byte >= 0)
            *d++ = static_cast<char>(byte);
        else
            d = ByteWriter::PutReference(d, static_cast<char32_t>(code));
    }
    return d;
}

} // namespace

namespace TextCodec {

bool IsAscii(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return AsciiRun(b, bytes.size()) == bytes.size();
}

void AppendCp1252AsUtf8(QByteArrayView bytes, QByteArray& out)
{
    const qsizetype used = out.size();
    out.resize(used + Cp1252AsUtf8Room(bytes.size()));
    out.resize(used + WriteCp1252AsUtf8(bytes, out.data() + used));
}

qsizetype WriteCp1252AsUtf8(QByteArrayView bytes, char* out)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    char* d = out;
    qsizetype i = 0;
    while (const quint64 high = CopyAscii(b, i, n, d)) {
        const int ascii = FirstHighByte(high);
        d += ascii;
        i += ascii;
        const std::array<char, 4>& utf8 = Cp1252Utf8[b[i++] - 0x80];
        std::memcpy(d, utf8.data(), 4); // the fourth byte is written over next
        d += utf8[3];
    }
    return d - out;
}

void AppendUtf8AsCp1252(QByteArrayView bytes, QByteArray& out)
{
    const qsizetype used = out.size();
    out.resize(used + Cp1252Room(bytes.size()));
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const char* end = EncodeUtf8BytesAsCp1252(b, bytes.size(), out.data() + used);
    out.resize(end - out.constData());
}

bool IsValidUtf8(QByteArrayView bytes)
{
    // Field values are mostly short words with a non-ASCII letter here and there: a block of
    // sixteen or eight bytes that is not all ASCII is skipped up to its first byte of 0x80 or
    // more, which begins the sequence to check, and the scan goes on right after that sequence.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    for (;;) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            const int high
                = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
            if (high == 0) {
                i += 16;
                continue;
            }
            i += std::countr_zero(static_cast<unsigned>(high));
        } else
#endif
            if (n - i >= 8) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            const quint64 high = word & 0x8080808080808080ULL;
            if (high == 0) {
                i += 8;
                continue;
            }
            if (LittleEndian)
                i += std::countr_zero(high) / 8;
            else
                while (s[i] < 0x80)
                    ++i;
        } else {
            // Fewer than eight bytes left: the last eight of a longer text at once (those before
            // i are checked already), else byte by byte.
            if (n >= 8) {
                quint64 word;
                std::memcpy(&word, s + n - 8, 8);
                if ((word & 0x8080808080808080ULL) == 0)
                    return true;
            }
            while (i < n && s[i] < 0x80)
                ++i;
            if (i == n)
                return true;
        }
        // Most letters beyond ASCII take two bytes: those are checked here, the rest by the rule.
        if (static_cast<unsigned char>(s[i] - 0xC2) <= 0xDF - 0xC2 && i + 1 < n
            && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        const int length = Utf8SequenceLength(s, i, n);
        if (length == 0)
            return false;
        i += length;
    }
}

qsizetype FirstInvalidUtf8(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = Utf8SequenceLength(s, i, n);
        if (length == 0)
            return i;
        i += length;
    }
    return n;
}

void RepairUtf8(QByteArrayView bytes, QByteArray& out)
{
    out.clear();
    out.reserve(bytes.size() + 16);
    for (;;) {
        const qsizetype bad = FirstInvalidUtf8(bytes);
        out.append(bytes.first(bad));
        if (bad == bytes.size())
            return;
        out.append("\xEF\xBF\xBD", 3);
        bytes = bytes.sliced(bad + 1);
    }
}

// Decodes strict UTF-8 into out, over its old content; false, with out undefined, at the first
// sequence that is not valid UTF-8.
bool DecodeStrictUtf8(QByteArrayView bytes, QString& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    out.resize(n); // never more UTF-16 units than bytes
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = d;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            *d++ = c;
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            if (i + 1 >= n || (s[i + 1] & 0xC0) != 0x80)
                return false;
            *d++ = static_cast<char16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80)
                return false;
            const char16_t u = static_cast<char16_t>(
                ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))
                return false; // overlong, or a surrogate
            *d++ = u;
            i += 3;
            continue;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (i + 3 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80
                || (s[i + 3] & 0xC0) != 0x80)
                return false;
            const char32_t u = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12)
                | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            if (u < 0x10000 || u > 0x10FFFF)
                return false;
            *d++ = QChar::highSurrogate(u);
            *d++ = QChar::lowSurrogate(u);
            i += 4;
            continue;
        }
        return false;
    }
    out.resize(d - begin);
    return true;
}

Encoding Detect(const QByteArray& bytes)
{
    if (ByteOrderMark::BeginsWith(bytes))
        return Encoding::Utf8;
    return IsValidUtf8(bytes) ? Encoding::Utf8 : Encoding::Windows1252;
}

QString Decode(const QByteArray& bytes, Encoding encoding)
{
    if (encoding == Encoding::Utf8) {
        const QByteArrayView body = ByteOrderMark::BeginsWith(bytes)
            ? QByteArrayView(bytes).sliced(ByteOrderMark::Utf8.size())
            : QByteArrayView(bytes);
        return QString::fromUtf8(body);
    }
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = (b >= 0x80 && b < 0xA0) ? Cp1252High[b - 0x80] : b;
    }
    return text;
}

void DecodeInto(QByteArrayView bytes, Encoding encoding, QString& line)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    if (line.size() != n)
        line.resize(n); // never more UTF-16 units than bytes
    char16_t* out = reinterpret_cast<char16_t*>(line.data());
    char16_t* const begin = out;
    if (encoding == Encoding::Windows1252) {
        for (qsizetype i = 0; i < n;) {
            i += WidenAscii(b + i, n - i, out + i);
            for (const qsizetype stop = std::min(n, i + 16); i < stop; ++i)
                out[i] = (b[i] >= 0x80 && b[i] < 0xA0) ? Cp1252High[b[i] - 0x80] : b[i];
        }
        return;
    }
    // Valid UTF-8, so every sequence is whole; a sequence cut off at the end is dropped.
    qsizetype i = 0;
    while (i < n) {
        const qsizetype run = WidenAscii(b + i, n - i, out);
        i += run;
        out += run;
        // ASCII eight bytes at a time.
        while (LittleEndian && i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, b + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                out[k] = static_cast<char16_t>((word >> (8 * k)) & 0xFF);
            out += 8;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = b[i];
        if (c < 0x80) {
            *out++ = c;
            ++i;
        } else if (c < 0xE0 && i + 1 < n) {
            *out++ = static_cast<char16_t>(((c & 0x1F) << 6) | (b[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0 && i + 2 < n) {
            *out++ = static_cast<char16_t>(
                ((c & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) | (b[i + 2] & 0x3F));
            i += 3;
        } else if (i + 3 < n) {
            const char32_t u = ((c & 0x07) << 18) | ((b[i + 1] & 0x3F) << 12)
                | ((b[i + 2] & 0x3F) << 6) | (b[i + 3] & 0x3F);
            *out++ = QChar::highSurrogate(u);
            *out++ = QChar::lowSurrogate(u);
            i += 4;
        } else {
            break;
        }
    }
    if (out - begin != n)
        line.resize(out - begin);
}

void Encode(QStringView text, Encoding encoding, QByteArray& out)
{
    if (encoding == Encoding::Utf8)
        EncodeUtf8(text, out);
    else
        EncodeCp1252(text, out);
}

} // namespace TextCodec
