// A branch-free check of short UTF-8 text held in storage that may be read past its end, for the
// field values of record loops: names and words with a letter beyond ASCII here and there. The
// general check (TextCodec::IsValidUtf8) branches on where those letters are, and the processor
// mispredicts most of those branches; this one decides with one test at the end.
#pragma once

#include <QtGlobal>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace PaddedUtf8 {

// Bytes that IsTwoByteText may read: n rounded up to this, and at least this.
constexpr qsizetype ReadStep = 32;
// The longest text that IsTwoByteText decides; a longer one is left to the general check.
constexpr qsizetype LongestText = 64;

namespace detail {

#if defined(__SSE2__)
// The masks of one 16-byte block at bit offset shift: bytes of 0x80 or more, continuation bytes
// (0x80-0xBF) and leads of two-byte sequences (0xC2-0xDF).
inline void Classify(const char* block, int shift, quint64& high, quint64& cont, quint64& lead)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    // As signed bytes: 0x80-0xBF are -128..-65, 0xC2-0xDF are -62..-33.
    const __m128i isCont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i isLead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)));
    high |= static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(v))) << shift;
    cont |= static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(isCont))) << shift;
    lead |= static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(isLead))) << shift;
}
#endif

} // namespace detail

// Whether the n bytes at data are valid UTF-8 made of ASCII and two-byte sequences alone (every
// such sequence is valid: no overlong form, no surrogate). False for anything else, valid or
// not, and for text longer than LongestText. data must be readable up to n rounded up to
// ReadStep, and at least ReadStep bytes; what lies past n does not count.
inline bool IsTwoByteText(const char* data, qsizetype n)
{
#if defined(__SSE2__)
    if (n > LongestText)
        return false;
    quint64 high = 0;
    quint64 cont = 0;
    quint64 lead = 0;
    detail::Classify(data, 0, high, cont, lead);
    detail::Classify(data + 16, 16, high, cont, lead);
    if (n > 32) {
        detail::Classify(data + 32, 32, high, cont, lead);
        detail::Classify(data + 48, 48, high, cont, lead);
    }
    const quint64 inText = n == 64 ? ~quint64(0) : (quint64(1) << n) - 1;
    high &= inText;
    cont &= inText;
    lead &= inText;
    // Every byte of 0x80 or more is a lead or a continuation, and the continuations are exactly
    // the bytes right after the leads: a lead at the end finds no continuation within the text.
    const quint64 follows = lead << 1;
    return high == (lead | cont) && follows == cont && (n < 64 || (lead >> 63) == 0);
#else
    Q_UNUSED(data);
    Q_UNUSED(n);
    return false;
#endif
}

} // namespace PaddedUtf8
