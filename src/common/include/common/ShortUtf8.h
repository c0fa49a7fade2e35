// A check of short UTF-8 text, for the field values of record loops: names and words with a
// letter beyond ASCII here and there. The general check (TextCodec::IsValidUtf8) branches on
// where those letters are, which the processor mostly mispredicts; this one reads the text in
// a few loads chosen by its length alone and decides with one test at the end.
#pragma once

#include <QByteArrayView>
#include <QtAlgorithms>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ShortUtf8 {

// The longest text that IsTwoByteText decides; a longer one is left to the general check.
constexpr qsizetype LongestText = 64;

namespace detail {

#if defined(__SSE2__)
    // Where the bytes of 0x80 or more (high), the continuation bytes 0x80-0xBF (cont) and the leads
    // of two-byte sequences 0xC2-0xDF (lead) are, as bit masks over the bytes of the text.
    struct Masks {
        quint64 high = 0;
        quint64 cont = 0;
        quint64 lead = 0;
    };

    // The three masks of a block of 16 bytes, in the low 16 bits of each.
    inline Masks Classify(__m128i v)
    {
        // As signed bytes: 0x80-0xBF are -128..-65, and 0xC2-0xDF, moved down by 0x42, -128..-99.
        const __m128i isCont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
        const __m128i isLead
            = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(-0x42)), _mm_set1_epi8(-98));
        const auto bits = [](__m128i m) {
            return static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(m)));
        };
        return { bits(v), bits(isCont), bits(isLead) };
    }

    // Adds the masks of the 16 bytes at data + at.
    inline void AddBlock(const char* data, qsizetype at, Masks& into)
    {
        const Masks m = Classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
        into.high |= m.high << at;
        into.cont |= m.cont << at;
        into.lead |= m.lead << at;
    }

    // The n bytes at s, at most 16, as a block from its low end, zeros above them: put together
    // from two words that overlap where n is not a power of two (the bytes they share are the same,
    // so OR joins them), the second moved down past the bytes the first holds.
    inline __m128i ShortBlock(const char* s, qsizetype n)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(s);
        if (n > 8) {
            quint64 head;
            quint64 tail;
            std::memcpy(&head, b, 8);
            std::memcpy(&tail, b + n - 8, 8);
            return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<qint64>(head)),
                _mm_cvtsi64_si128(static_cast<qint64>(tail >> (8 * (16 - n)))));
        }
        quint64 word = 0;
        if (n >= 4) {
            quint32 head;
            quint32 tail;
            std::memcpy(&head, b, 4);
            std::memcpy(&tail, b + n - 4, 4);
            word = head | quint64(tail) << (8 * (n - 4));
        } else if (n > 0) {
            // The first, middle and last byte are every byte of a text this short.
            word = b[0] | quint64(b[n / 2]) << (8 * (n / 2)) | quint64(b[n - 1]) << (8 * (n - 1));
        }
        return _mm_cvtsi64_si128(static_cast<qint64>(word));
    }
#endif

} // namespace detail

// Whether text is valid UTF-8 made of ASCII and two-byte sequences alone (every such sequence
// is valid: no overlong form, no surrogate). False for anything else, valid or not, and for text
// longer than LongestText. Reads no byte outside the text.
inline bool IsTwoByteText(QByteArrayView text)
{
#if defined(__SSE2__)
    const char* s = text.data();
    const qsizetype n = text.size();
    // Every byte of 0x80 or more is a lead or a continuation, and the continuations are exactly
    // the bytes right after the leads (a lead at the end has none within the text): cont is
    // lead << 1, and high is lead | cont, which is then 3 * lead, as no lead is a continuation.
    const auto paired = [](const detail::Masks& m) {
        return ((m.cont ^ m.lead << 1) | (m.high ^ 3 * m.lead)) == 0;
    };
    if (n <= 16)
        return paired(detail::Classify(detail::ShortBlock(s, n)));
    // Blocks of 16 from the start, the last one ending where the text ends.
    detail::Masks masks;
    detail::AddBlock(s, 0, masks);
    if (n <= 32) {
        detail::AddBlock(s, n - 16, masks);
        return paired(masks);
    }
    if (n > LongestText)
        return false;
    detail::AddBlock(s, 16, masks);
    detail::AddBlock(s, std::min<qsizetype>(32, n - 16), masks);
    detail::AddBlock(s, n - 16, masks);
    // At the 64th byte a lead's bit would be shifted out.
    return paired(masks) && (masks.lead >> 63) == 0;
#else
    // Byte by byte, with the same answers.
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    if (n > LongestText)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        if (b[i] < 0x80)
            continue;
        if (b[i] < 0xC2 || b[i] > 0xDF || i + 1 >= n || (b[i + 1] & 0xC0) != 0x80)
            return false;
        ++i;
    }
    return true;
#endif
}

namespace detail {

    // The number of bits set in the low 16 bits of x, without the processor's count (which the
    // baseline x86-64 lacks, and for which the compiler calls a library function).
    inline int Count16(quint32 x)
    {
        x = x - ((x >> 1) & 0x5555);
        x = (x & 0x3333) + ((x >> 2) & 0x3333);
        x = (x + (x >> 4)) & 0x0F0F;
        return int((x + (x >> 8)) & 0x1F);
    }

    // Where the bytes equal to mark are among the n bytes at p (at most sixteen), and where the
    // continuation bytes and the leads of four-byte sequences are, as bit masks; a byte at a
    // time.
    inline quint32 ScanShort(const char* p, qsizetype n, char mark, quint32& cont, quint32& four)
    {
        quint32 marks = 0;
        cont = 0;
        four = 0;
        for (qsizetype k = 0; k < n; ++k) {
            const auto c = static_cast<unsigned char>(p[k]);
            marks |= quint32(p[k] == mark) << k;
            cont |= quint32((c & 0xC0) == 0x80) << k;
            four |= quint32(c >= 0xF0) << k;
        }
        return marks;
    }

    // The same for sixteen bytes at p, at once where the processor has SSE2.
    inline quint32 Scan16(const char* p, char mark, quint32& cont, quint32& four)
    {
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto marks
            = static_cast<quint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(mark))));
        cont = 0;
        four = 0;
        if (_mm_movemask_epi8(v) != 0) {
            // As signed bytes: 0x80-0xBF are -128..-65, 0xF0-0xFF -16..-1.
            cont = static_cast<quint32>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
            four = static_cast<quint32>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128()))));
        }
        return marks;
#else
        return ScanShort(p, 16, mark, cont, four);
#endif
    }

} // namespace detail

// Calls at(position) for each byte of text equal to mark, in order, and gives the length of the
// text, valid UTF-8, in UTF-16 units: one pass over the bytes, sixteen at a time.
template <typename At> qsizetype ScanFor(QByteArrayView text, char mark, At&& at)
{
    const char* s = text.data();
    const qsizetype n = text.size();
    qsizetype lessUnits = 0;
    const auto take = [&](qsizetype from, quint32 marks, quint32 cont, quint32 four) {
        lessUnits += detail::Count16(cont) - detail::Count16(four);
        for (; marks != 0; marks &= marks - 1)
            at(from + qCountTrailingZeroBits(marks));
    };
    quint32 cont;
    quint32 four;
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) {
        const quint32 marks = detail::Scan16(s + i, mark, cont, four);
        take(i, marks, cont, four);
    }
    if (i < n && n >= 16) {
        // The last sixteen bytes, of which those before i were seen.
        const int seen = int(16 - (n - i));
        const quint32 marks = detail::Scan16(s + n - 16, mark, cont, four);
        take(i, marks >> seen, cont >> seen, four >> seen);
    } else if (i < n) {
        const quint32 marks = detail::ScanShort(s + i, n - i, mark, cont, four);
        take(i, marks, cont, four);
    }
    return n - lessUnits;
}

// The length in UTF-16 units of valid UTF-8: one unit for each byte that begins a character, two
// for a character beyond the BMP (a lead byte of F0 or more). Eight bytes at a time while they
// are ASCII.
inline qsizetype Utf16Length(QByteArrayView utf8)
{
    const char* s = utf8.data();
    const qsizetype n = utf8.size();
    qsizetype units = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ULL) == 0) {
            units += 8;
            continue;
        }
        for (qsizetype k = i; k < i + 8; ++k) {
            const auto c = static_cast<unsigned char>(s[k]);
            units += qsizetype((c & 0xC0) != 0x80) + qsizetype(c >= 0xF0);
        }
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        units += qsizetype((c & 0xC0) != 0x80) + qsizetype(c >= 0xF0);
    }
    return units;
}

} // namespace ShortUtf8
