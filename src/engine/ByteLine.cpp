// Rendering of script lines from their UTF-8 bytes.
#include "ByteLine.h"

#include "MarkerStart.h"
#include "common/Limits.h"
#include "common/ShortCopy.h"
#include "common/TextCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Eight bytes from p, in memory order from the word's low end.
quint64 Load8(const char* p)
{
    quint64 word;
    std::memcpy(&word, p, 8);
    return word;
}

// The key of the name of size bytes at open in the n bytes at line: its first eight bytes and
// its last eight past those, each word in memory order from its low end and filled with zeros.
// No byte outside the line is read.
void NameKey(
    const char* line, qsizetype n, qsizetype open, qsizetype size, quint64& head, quint64& tail)
{
    const char* const name = line + open;
    tail = size > 8 ? Load8(name + size - 8) : 0;
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && size >= 8) {
        head = Load8(name);
    } else if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && open + 8 <= n) {
        head = Load8(name) & ((quint64(1) << (8 * size)) - 1);
    } else if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && open + size >= 8) {
        head = Load8(name + size - 8) >> (8 * (8 - size));
    } else {
        head = 0;
        for (qsizetype k = 0; k < std::min<qsizetype>(size, 8); ++k)
            head |= quint64(static_cast<unsigned char>(name[k])) << (8 * k);
    }
}

// The "$" bytes and the bytes of 0x80 or more among the sixteen at p, as bit masks.
void Scan16(const char* p, quint32& dollars, quint32& high)
{
#if defined(__SSE2__)
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    dollars = static_cast<quint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('$'))));
    high = static_cast<quint32>(_mm_movemask_epi8(chunk));
#else
    dollars = 0;
    high = 0;
    for (int k = 0; k < 16; ++k) {
        dollars |= quint32(p[k] == '$') << k;
        high |= quint32(static_cast<unsigned char>(p[k]) >= 0x80) << k;
    }
#endif
}

// The same for the n bytes at p, fewer than sixteen.
void ScanShort(const char* p, qsizetype n, quint32& dollars, quint32& high)
{
    dollars = 0;
    high = 0;
    for (qsizetype k = 0; k < n; ++k) {
        dollars |= quint32(p[k] == '$') << k;
        high |= quint32(static_cast<unsigned char>(p[k]) >= 0x80) << k;
    }
}

} // namespace

ByteLine::ByteLine(CVariables& store)
    : variables(store)
{
}

inline ByteLine::Entry& ByteLine::Find(QByteArrayView spelled, quint64 head, quint64 tail)
{
    const qsizetype size = spelled.size();
    const quint64 h
        = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ quint64(size)) * 0xBF58476D1CE4E5B9ULL;
    Entry& first = entries[h >> 58];
    Entry& second = entries[(h >> 52) & 63];
    const auto holds = [=](const Entry& entry) {
        return entry.size == size && entry.head == head && entry.tail == tail
            && (size <= 16
                || std::memcmp(entry.name.constData(), spelled.data(), size_t(size)) == 0);
    };
    if (holds(first))
        return first;
    if (holds(second))
        return second;
    Entry& entry = first.size < 0          ? first
        : second.size < 0                  ? second
        : (replaceSecond = !replaceSecond) ? second
                                           : first;
    Enter(entry, spelled);
    entry.head = head;
    entry.tail = tail;
    return entry;
}

void ByteLine::Enter(Entry& entry, QByteArrayView spelled)
{
    entry.size = spelled.size();
    entry.name = spelled.toByteArray();
    if (CVariables::ClockName(spelled) != CVariables::Clock::None) {
        entry.slot = nullptr;
        return;
    }
    TextCodec::DecodeInto(spelled, Encoding::Utf8, name);
    entry.slot = &variables.SlotFor(QStringView(name));
}

char* ByteLine::Grow(QByteArray& out, qsizetype old, const char* d, qsizetype size, qsizetype limit)
{
    const qsizetype used = d - (out.constData() + old);
    if (size > limit - used)
        return nullptr;
    out.resize(old + 2 * (used + size) + Slack + Padding);
    return out.data() + old + used;
}

bool ByteLine::AppendTo(QByteArrayView line, QByteArray& out, qsizetype limit)
{
    const qsizetype n = line.size();
    // A long line is rendered through its text, which shares its storage instead of copying it.
    if (n >= Limits::LongLine)
        return false;
    const char* const s = line.data();

    // The page is written up to stop, with room for a copy's sixteen bytes behind it.
    const qsizetype old = out.size();
    out.resize(old + n + Slack + Padding);
    char* d = out.data() + old;
    char* stop = d + n + Slack;
    // Makes room for size more bytes at d; false past limit.
    const auto room = [&](qsizetype size) {
        if (stop - d >= size)
            return true;
        d = Grow(out, old, d, size, limit);
        stop = out.data() + out.size() - Padding;
        return d != nullptr;
    };
    const auto refuse = [&out, old]() {
        out.resize(old);
        return false;
    };

    // Cut as CLine cuts: a reference runs from a "$" to the next.
    bool checked = false; // the line is known to be valid UTF-8
    qsizetype p = 0; // just past the last reference
    qsizetype open = -1; // the "$" that opened the reference under way
    for (qsizetype i = 0; i < n; i += 16) {
        quint32 dollars;
        quint32 high;
        if (n - i >= 16) {
            Scan16(s + i, dollars, high);
        } else if (n >= 16) {
            // The last sixteen bytes of the line, of which those before i were seen.
            Scan16(s + n - 16, dollars, high);
            dollars >>= 16 - (n - i);
            high >>= 16 - (n - i);
        } else {
            ScanShort(s + i, n - i, dollars, high);
        }
        if (high != 0 && !checked) {
            if (!TextCodec::IsValidUtf8(line))
                return refuse();
            checked = true;
        }
        for (; dollars != 0; dollars &= dollars - 1) {
            const qsizetype at = i + qCountTrailingZeroBits(dollars);
            if (open < 0) {
                open = at;
                continue;
            }
            // The text before the reference, then its value.
            if (!room(open - p))
                return refuse();
            ShortCopy::Copy(d, s + p, open - p);
            d += open - p;
            const qsizetype size = at + 1 - open;
            quint64 head;
            quint64 tail;
            NameKey(s, n, open, size, head, tail);
            Entry& entry = Find(QByteArrayView(s + open, size), head, tail);
            const CVariables::Slot* const slot = entry.slot;
            if (!slot)
                return refuse(); // a clock name
            if (!slot->set) {
                if (!room(size))
                    return refuse();
                ShortCopy::Copy(d, s + open, size); // the name itself
                d += size;
            } else if (slot->IsUtf8()) {
                const QByteArrayView value = slot->Utf8();
                if (!room(value.size()))
                    return refuse();
                ShortCopy::Copy(d, value.constData(), value.size());
                d += value.size();
            } else {
                const QByteArray* value = slot->TextUtf8();
                if (!value || !room(value->size()))
                    return refuse();
                ShortCopy::Copy(d, value->constData(), value->size());
                d += value->size();
            }
            p = at + 1;
            open = -1;
        }
    }
    if (open >= 0)
        return refuse(); // an unclosed reference
    if (!room(n - p))
        return refuse();
    ShortCopy::Copy(d, s + p, n - p);
    d += n - p;
    const qsizetype total = d - (out.constData() + old);
    // A line that its values make a directive, or one that may be one, is not written here.
    const char* const begin = out.constData() + old;
    if (total > limit || MarkerStart::BeginsWithUtf8(QByteArrayView(begin, total)))
        return refuse();
    out.resize(old + total);
    return true;
}
