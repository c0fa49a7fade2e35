// HTML escaping of field values: & < > " ' become character references, every other character
// stays as it is.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace HtmlEscape {

// The character reference of & < > " ', or null for any other character.
constexpr const char* Reference(char16_t c)
{
    switch (c) {
    case u'&':
        return "&amp;";
    case u'<':
        return "&lt;";
    case u'>':
        return "&gt;";
    case u'"':
        return "&quot;";
    case u'\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

constexpr bool IsEscaped(char16_t c)
{
    return c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'';
}

#if defined(__SSE2__)
// The bytes among the sixteen at p that escaping replaces, as a bit mask.
inline int EscapedMask(const char* p)
{
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')),
                                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('>')),
                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))),
            _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\''))));
    return _mm_movemask_epi8(hit);
}
#endif

// Whether escaping changes text, in UTF-8; readable says how many bytes from the text's start
// may be read (at least its size): sixteen or more let a short text be looked at in one step.
inline bool Needed(QByteArrayView text, qsizetype readable)
{
    const char* p = text.data();
    qsizetype n = text.size();
#if defined(__SSE2__)
    if (n < 16 && readable >= 16)
        return (EscapedMask(p) & ((1 << n) - 1)) != 0;
    for (; n >= 16; p += 16, n -= 16) {
        if (EscapedMask(p) != 0)
            return true;
    }
    if (n > 0 && text.size() >= 16)
        return EscapedMask(p + n - 16) != 0; // the last sixteen bytes
#else
    Q_UNUSED(readable);
#endif
    for (qsizetype k = 0; k < n; ++k) {
        if (IsEscaped(static_cast<unsigned char>(p[k])))
            return true;
    }
    return false;
}
inline bool Needed(QStringView text)
{
    for (const QChar c : text) {
        if (IsEscaped(c.unicode()))
            return true;
    }
    return false;
}

namespace Detail {
    inline char16_t Unit(char c) { return static_cast<unsigned char>(c); }
    inline char16_t Unit(QChar c) { return c.unicode(); }
    inline void AppendReference(const char* reference, QByteArray& out) { out.append(reference); }
    inline void AppendReference(const char* reference, QString& out)
    {
        out.append(QLatin1StringView(reference));
    }
} // namespace Detail

// Replaces out with text escaped, for a value held as UTF-8 bytes (QByteArrayView into a
// QByteArray) or as text (QStringView into a QString): one loop for both, so that the two
// forms of a value are escaped alike.
template <typename View, typename Out> inline void Escape(View text, Out& out)
{
    out.resize(0);
    out.reserve(text.size() + 16);
    for (const auto c : text) {
        if (const char* reference = Reference(Detail::Unit(c)))
            Detail::AppendReference(reference, out);
        else
            out.append(c);
    }
}

} // namespace HtmlEscape
