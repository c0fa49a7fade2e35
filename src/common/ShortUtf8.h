// A check of short UTF-8 text, for the field values of record loops: names and words with a
// letter beyond ASCII here and there. The general check (TextCodec::IsValidUtf8) branches on
// where those letters are, which the processor mostly mispredicts; this one reads the text in
// a few loads chosen by its length alone and decides with one test at the end.
#pragma once

#include <QByteArrayView>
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
    // As signed bytes: 0x80-0xBF are -128..-65, 0xC2-0xDF are -62..-33.
    const __m128i isCont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i isLead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)));
    const auto bits = [](__m128i m) { return static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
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

// Adds the masks of a block whose low `width` bytes are the text's bytes from 0 and whose next
// `width` bytes are its bytes from tail (the two may overlap).
inline void AddHalves(__m128i v, int width, qsizetype tail, Masks& into)
{
    const Masks m = Classify(v);
    const quint64 low = (quint64(1) << width) - 1;
    into.high |= (m.high & low) | ((m.high >> width) & low) << tail;
    into.cont |= (m.cont & low) | ((m.cont >> width) & low) << tail;
    into.lead |= (m.lead & low) | ((m.lead >> width) & low) << tail;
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
    detail::Masks masks;
    if (n >= 16) {
        if (n > LongestText)
            return false;
        // Blocks of 16 from the start, the last one ending where the text ends.
        detail::AddBlock(s, 0, masks);
        if (n > 32) {
            detail::AddBlock(s, 16, masks);
            detail::AddBlock(s, std::min<qsizetype>(32, n - 16), masks);
        }
        detail::AddBlock(s, n - 16, masks);
    } else if (n >= 8) {
        quint64 head;
        quint64 tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        detail::AddHalves(_mm_set_epi64x(static_cast<qint64>(tail), static_cast<qint64>(head)), 8, n - 8, masks);
    } else if (n >= 4) {
        quint32 head;
        quint32 tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        detail::AddHalves(_mm_set_epi32(0, 0, static_cast<int>(tail), static_cast<int>(head)), 4, n - 4, masks);
    } else if (n > 0) {
        // The first, middle and last byte are every byte of a text this short.
        const __m128i v = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, s[n - 1], s[n / 2], s[0]);
        const detail::Masks m = detail::Classify(v);
        const auto spread = [n](quint64 bits) {
            return (bits & 1) | ((bits >> 1) & 1) << (n / 2) | ((bits >> 2) & 1) << (n - 1);
        };
        masks = { spread(m.high), spread(m.cont), spread(m.lead) };
    }
    // Every byte of 0x80 or more is a lead or a continuation, and the continuations are exactly
    // the bytes right after the leads: a lead at the end has none within the text, and at the
    // 64th byte its bit would be shifted out.
    return masks.high == (masks.lead | masks.cont) && (masks.lead << 1) == masks.cont && (masks.lead >> 63) == 0;
#else
    Q_UNUSED(text);
    return false;
#endif
}

} // namespace ShortUtf8
