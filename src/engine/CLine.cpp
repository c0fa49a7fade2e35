// Cutting and rendering of script lines.
#include "CLine.h"

#include "MarkerStart.h"
#include "common/Limits.h"
#include "common/ShortCopy.h"
#include "common/TextCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

void CLine::SetVariables(std::shared_ptr<CVariables> v, const QString& start, const QString& end)
{
    variables = std::move(v);
    escaping = variables && variables->Escaping();
    varstart = start;
    varend = end;
}

void CLine::AddSegment(qsizetype start, qsizetype length)
{
    // Filled in place: a segment built aside and copied in costs a stalled load per segment.
    Segment& segment = segments.emplace_back();
    segment.start = start;
    segment.length = length;
    const QStringView piece = Piece(segment);
    const QStringView delimiter(varstart); // a view, so that the delimiter is never detached
    segment.isReference = !delimiter.isEmpty()
        && (delimiter.size() == 1 ? (length > 0 && piece.front() == delimiter.front())
                                  : piece.startsWith(delimiter));
    if (segment.isReference) {
        segment.clock = CVariables::ClockName(piece);
        if (segment.clock == CVariables::Clock::None && variables)
            segment.slot = &variables->SlotFor(piece);
        else
            fromSlots = false;
    }
}

// From Limits::LongLine on, a line of one piece shares its storage; below it, the caller's
// buffer is reused, which is cheaper for the short lines of an ordinary page. A line this long
// keeps no segments either: it is cut again as it is rendered, so that it costs little more than
// its text.
void CLine::SetLine(const QString& l)
{
    segments.clear();
    text = l;
    fromSlots = true;
    formLearnt = false; // the form of an earlier line is replaced when this one's is made
    shapeLearnt = false;
    utf8Made = false;
    utf8Listed = false;
    renderedOnce = false;
    asTextKnown = false;
    longLine = l.size() >= Limits::LongLine;
    if (longLine) {
        // The kind from the first segment, as for a line cut below.
        qsizetype firstLength = 0;
        bool firstIsReference = false;
        int count = 0;
        CutInto(l, [&](qsizetype start, qsizetype length) {
            if (count++ == 0) {
                firstLength = length;
                firstIsReference = IsReference(QStringView(l).sliced(start, length));
            }
            return count < 2;
        });
        kindFixed = !firstIsReference && (count == 1 || firstLength >= Directive::LongestMarker)
            && l.size() <= Limits::TextSize;
        kind = kindFixed ? Directive::Find(QStringView(l).first(firstLength)) : std::nullopt;
        return;
    }
    Cut(l);
    // The kind, when the first segment is literal and holds every marker's length or is the line;
    // a line too long to render is left to the rendering, which refuses it.
    const Segment& first = segments.front();
    kindFixed = !first.isReference
        && (segments.size() == 1 || first.length >= Directive::LongestMarker)
        && l.size() <= Limits::TextSize;
    kind = kindFixed ? Directive::Find(Piece(first)) : std::nullopt;
}

bool CLine::IsReference(QStringView piece) const
{
    const QStringView delimiter(varstart); // a view, so that the delimiter is never detached
    return !delimiter.isEmpty()
        && (delimiter.size() == 1 ? (!piece.isEmpty() && piece.front() == delimiter.front())
                                  : piece.startsWith(delimiter));
}

template <typename Add> void CLine::CutInto(const QString& l, Add&& add) const
{
    // add(start, length) takes each segment in turn; false from it ends the cut.
    const char16_t* const chars = reinterpret_cast<const char16_t*>(l.constData());
    const qsizetype size = l.size();
    if (std::find(chars, chars + size, u'$') == chars + size || varstart.isEmpty()
        || varend.isEmpty()) {
        add(0, size);
        return;
    }
    // A one-character delimiter is searched as a character, in a plain loop.
    auto find = [&l, chars, size](const QString& delimiter, qsizetype from) -> qsizetype {
        if (delimiter.size() != 1)
            return l.indexOf(delimiter, from);
        const char16_t* at = std::find(chars + from, chars + size, delimiter.front().unicode());
        return at == chars + size ? -1 : at - chars;
    };
    // 0-based: p is the index just past the last closing delimiter consumed.
    qsizetype p = 0;
    bool any = false;
    for (;;) {
        const qsizetype o = find(varstart, p);
        if (o < 0)
            break;
        any = true;
        if (!add(p, o - p))
            return;
        const qsizetype c = find(varend, o + 1);
        if (c < 0) {
            add(o, l.size() - o);
            p = -1; // the unclosed reference runs to the end of the line
            break;
        }
        p = c + 1;
        if (!add(o, p - o))
            return;
    }
    if (p >= 0 && p < l.size()) {
        any = true;
        add(p, l.size() - p);
    }
    if (!any)
        add(0, l.size());
}

void CLine::Cut(const QString& l)
{
    CutInto(l, [this](qsizetype start, qsizetype length) {
        AddSegment(start, length);
        return true;
    });
}

void CLine::AppendTo(QString& out) const { AppendTo(out, std::numeric_limits<qsizetype>::max()); }

bool CLine::AppendTo(QString& out, qsizetype limit) const
{
    renderedOnce = true;
    if (longLine)
        return AppendLong<false>(out, limit);
    if (!fromSlots)
        return AppendSegments<false>(out, limit);
    // Sized once, then copied piece by piece.
    qsizetype total = 0;
    for (const Segment& segment : segments)
        total += (segment.slot && segment.slot->set) ? segment.slot->Text().size() : segment.length;
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    if (old == 0 && total >= Limits::LongLine) {
        // A long line made of one piece alone (a single value, or text without references)
        // shares that piece's storage instead of copying it.
        const Segment* only = nullptr;
        int pieces = 0;
        for (const Segment& segment : segments) {
            const qsizetype size = (segment.slot && segment.slot->set) ? segment.slot->Text().size()
                                                                       : segment.length;
            if (size > 0) {
                only = &segment;
                ++pieces;
            }
        }
        if (pieces == 1 && only->slot && only->slot->set) {
            out = only->slot->Text();
            return true;
        }
        if (pieces == 1 && !only->slot && only->length == text.size()) {
            out = text;
            return true;
        }
    }
    out.resize(old + total);
    char16_t* d = reinterpret_cast<char16_t*>(out.data()) + old;
    const char16_t* line = reinterpret_cast<const char16_t*>(text.constData());
    for (const Segment& segment : segments) {
        if (segment.slot && segment.slot->set) {
            const QString& value = segment.slot->Text();
            std::copy_n(reinterpret_cast<const char16_t*>(value.constData()), value.size(), d);
            d += value.size();
        } else {
            std::copy_n(line + segment.start, segment.length, d);
            d += segment.length;
        }
    }
    return true;
}

namespace {
// Whether text, encoded alone, gives the same bytes as within a longer text: no lone surrogate
// at its edges that a neighbour could pair.
bool EncodesAlone(QStringView text)
{
    return text.isEmpty() || (!text.front().isLowSurrogate() && !text.back().isHighSurrogate());
}

} // namespace

void CLine::MakeUtf8() const
{
    utf8Made = true;
    utf8Exact = true;
    utf8Text.clear();
    utf8Ends.clear();
    for (const Segment& segment : segments) {
        const QStringView piece = Piece(segment);
        utf8Exact = utf8Exact && EncodesAlone(piece);
        TextCodec::Encode(piece, Encoding::Utf8, utf8Text);
        utf8Ends.push_back(utf8Text.size());
    }
    // Own bytes next to each other are copied as one piece.
    utf8Steps.clear();
    utf8OwnBytes = 0;
    qsizetype own = 0; // where the own bytes not yet taken begin
    for (size_t i = 0; i < segments.size(); ++i) {
        const qsizetype start = i > 0 ? utf8Ends[i - 1] : 0;
        if (segments[i].slot) {
            utf8Steps.push_back({ own, start - own, segments[i].slot });
            utf8OwnBytes += start - own;
            own = utf8Ends[i];
        }
    }
    utf8Tail = { own, utf8Text.size() - own, nullptr };
    utf8OwnBytes += utf8Tail.length;
    // With escaping, the way through AppendUtf8As takes the line.
    utf8Listed = fromSlots && utf8Exact && text.size() < Limits::LongLine && !escaping;
}

namespace {
// A value held in UTF-8, as page text or as itself.
template <bool Page> QByteArrayView Utf8Of(const CVariables::Slot& slot)
{
    if constexpr (Page)
        return slot.PageUtf8();
    else
        return slot.Utf8();
}
template <bool Page> const QString& TextOf(const CVariables::Slot& slot)
{
    if constexpr (Page)
        return slot.PageText();
    else
        return slot.Text();
}
} // namespace

template <bool Page>
std::optional<bool> CLine::AppendUtf8Values(
    QByteArray& out, qsizetype limit, QByteArrayView end) const
{
    qsizetype total = utf8OwnBytes;
    for (const Utf8Step& step : utf8Steps) {
        const CVariables::Slot& slot = *step.slot;
        if (!slot.set || !slot.IsUtf8())
            return std::nullopt;
        total += Utf8Of<Page>(slot).size();
    }
    if (total >= Limits::LongLine)
        return std::nullopt; // a long line may share a value's storage
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    out.resize(old + total + end.size());
    char* d = out.data() + old;
    const char* own = utf8Text.constData();
    for (const Utf8Step& step : utf8Steps) {
        ShortCopy::Copy(d, own + step.start, step.length);
        d += step.length;
        const QByteArrayView value = Utf8Of<Page>(*step.slot);
        ShortCopy::Copy(d, value.data(), value.size());
        d += value.size();
    }
    ShortCopy::Copy(d, own + utf8Tail.start, utf8Tail.length);
    ShortCopy::Copy(d + utf8Tail.length, end.data(), end.size());
    return true;
}

template std::optional<bool> CLine::AppendUtf8Values<false>(
    QByteArray&, qsizetype, QByteArrayView) const;

bool CLine::AppendUtf8Ended(QByteArray& out, qsizetype limit, QByteArrayView end) const
{
    // With escaping, the render list takes the line when it may (see MakeUtf8), as page text.
    if (escaping && utf8Made && utf8Exact && fromSlots && text.size() < Limits::LongLine) {
        if (HasEscapedValue() && RenderedBeginsAsMarker())
            return false;
        if (const std::optional<bool> fits = AppendUtf8Values<true>(out, limit, end))
            return *fits;
    }
    if (!AppendUtf8To(out, limit))
        return false;
    out.append(end);
    return true;
}

bool CLine::AppendUtf8To(QByteArray& out, qsizetype limit) const
{
    if (!escaping)
        return AppendUtf8As<false>(out, limit);
    if (HasEscapedValue() && RenderedBeginsAsMarker())
        return false;
    return AppendUtf8As<true>(out, limit);
}

template <bool Page> bool CLine::AppendUtf8As(QByteArray& out, qsizetype limit) const
{
    // A line too long to share its text's storage takes the way through text, which shares it.
    if (!fromSlots || text.size() >= Limits::LongLine)
        return false;
    if (!utf8Made)
        MakeUtf8();
    if (!utf8Exact)
        return false;
    if (const std::optional<bool> fits = AppendUtf8Values<Page>(out, limit, {}))
        return *fits;
    // Values held as UTF-8 and the line's own text are copied; a value held as text is encoded.
    qsizetype total = 0;
    bool allBytes = true;
    for (size_t i = 0; i < segments.size(); ++i) {
        const CVariables::Slot* slot = segments[i].slot;
        if (slot && slot->set) {
            if (slot->IsUtf8())
                total += Utf8Of<Page>(*slot).size();
            else
                allBytes = false;
        } else {
            total += utf8Ends[i] - (i > 0 ? utf8Ends[i - 1] : 0);
        }
    }
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    if (allBytes && old == 0 && total >= Limits::LongLine) {
        // A long line made of its own text alone shares the storage of its bytes, as in
        // AppendTo; a value is copied (a slot's storage is its own, for the next value).
        const QByteArray* only = nullptr;
        int pieces = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            const CVariables::Slot* slot = segments[i].slot;
            const bool isValue = slot && slot->set;
            if (isValue ? !Utf8Of<Page>(*slot).isEmpty()
                        : utf8Ends[i] > (i > 0 ? utf8Ends[i - 1] : 0)) {
                only = isValue ? nullptr : (segments.size() == 1 ? &utf8Text : nullptr);
                ++pieces;
            }
        }
        if (pieces == 1 && only) {
            out = *only;
            return true;
        }
    }
    if (allBytes)
        out.resize(old + total);
    char* d = out.data() + old;
    const char* own = utf8Text.constData();
    for (size_t i = 0; i < segments.size(); ++i) {
        const CVariables::Slot* slot = segments[i].slot;
        QByteArrayView piece;
        if (slot && slot->set) {
            if (!slot->IsUtf8()) {
                // At most three bytes a unit: a value that might not fit is left to the way
                // through text, which tells exactly.
                const QString& value = TextOf<Page>(*slot);
                if (!EncodesAlone(value) || 3 * value.size() > limit - out.size())
                    return false;
                // A short value keeps its UTF-8 (an escaped one's page text is encoded here).
                if (const QByteArray* bytes = Page && slot->escapes ? nullptr : slot->TextUtf8())
                    out.append(*bytes);
                else
                    TextCodec::Encode(value, Encoding::Utf8, out);
                continue;
            }
            piece = Utf8Of<Page>(*slot);
        } else {
            const qsizetype start = i > 0 ? utf8Ends[i - 1] : 0;
            piece = QByteArrayView(own + start, utf8Ends[i] - start);
        }
        if (allBytes) {
            ShortCopy::Copy(d, piece.data(), piece.size());
            d += piece.size();
        } else {
            out.append(piece);
        }
    }
    return out.size() <= limit;
}

bool CLine::Utf8Pieces(std::vector<QByteArrayView>& pieces, qsizetype& bytes, qsizetype minimum,
    bool asPageText, qsizetype* units) const
{
    if (!fromSlots || longLine)
        return false;
    // At most three bytes a unit of the line's own text: most lines are surely short, and their
    // bytes are not made here.
    qsizetype most = 3 * text.size();
    for (const Segment& segment : segments) {
        if (segment.slot && segment.slot->set) {
            if (!segment.slot->IsUtf8())
                return false;
            most += segment.slot->Utf8().size();
        }
    }
    if (most < minimum)
        return false;
    if (!utf8Made)
        MakeUtf8();
    if (!utf8Exact)
        return false;
    if (escaping && HasEscapedValue()) {
        // Page text: AppendUtf8To asks first whether the values themselves make the line begin
        // as a marker; taken here only where the line's own text before its first reference
        // settles that, so that no value is decoded for the question.
        if (!asPageText || segments.front().isReference)
            return false;
        constexpr std::u16string_view prefix = MarkerStart::Text;
        const QStringView first = Piece(segments.front());
        bool differs = false;
        for (qsizetype k = 0; k < std::min<qsizetype>(first.size(), qsizetype(prefix.size())); ++k)
            differs = differs || first[k].unicode() != prefix[size_t(k)];
        if (!differs)
            return false;
    }
    const size_t old = pieces.size();
    bytes = 0;
    qsizetype count = 0;
    const char* own = utf8Text.constData();
    for (size_t i = 0; i < segments.size(); ++i) {
        const CVariables::Slot* slot = segments[i].slot;
        QByteArrayView piece;
        if (slot && slot->set) {
            piece = escaping ? slot->PageUtf8() : slot->Utf8();
            if (units)
                count += slot->TextSize();
        } else {
            const qsizetype start = i > 0 ? utf8Ends[i - 1] : 0;
            piece = QByteArrayView(own + start, utf8Ends[i] - start);
            count += segments[i].length;
        }
        if (!piece.isEmpty()) {
            pieces.push_back(piece);
            bytes += piece.size();
        }
    }
    if (bytes < minimum) {
        pieces.resize(old);
        return false;
    }
    if (units)
        *units = count;
    return true;
}

void CLine::ChargeValuesAsText() const
{
    for (const Segment& segment : segments) {
        if (segment.slot && segment.slot->set)
            segment.slot->ChargeText();
    }
}

bool CLine::RendersAsOnePiece() const
{
    // As ShareInto counts: the line's own text is that piece only when it is the whole line.
    int pieces = 0;
    bool whole = false;
    for (const Segment& segment : segments) {
        const bool isValue = segment.slot && segment.slot->set;
        if (isValue ? segment.slot->TextSize() > 0 : segment.length > 0) {
            ++pieces;
            whole = isValue || segment.length == text.size();
        }
    }
    return fromSlots && !longLine && pieces == 1 && whole;
}

namespace {
// A value as page text, or as itself.
template <bool Page> const QString& ValueText(const CVariables::Slot& slot)
{
    if constexpr (Page)
        return slot.PageText();
    else
        return slot.Text();
}
} // namespace

template <bool Page> QStringView CLine::SegmentText(const Segment& segment, QString& scratch) const
{
    if (!segment.isReference)
        return Piece(segment);
    if (segment.slot)
        return segment.slot->set ? QStringView(ValueText<Page>(*segment.slot)) : Piece(segment);
    if (segment.clock != CVariables::Clock::None)
        scratch = variables->ClockText(segment.clock);
    else
        scratch = variables ? variables->GetVariable(Piece(segment).toString())
                            : Piece(segment).toString();
    return scratch;
}

template <bool Page> bool CLine::AppendSegments(QString& out, qsizetype limit) const
{
    QString scratch;
    for (const Segment& segment : segments) {
        const QStringView piece = SegmentText<Page>(segment, scratch);
        if (piece.size() > limit - out.size())
            return false;
        out += piece;
    }
    return true;
}

template <bool Page, typename Take> void CLine::ForEachValue(Take&& take) const
{
    // A clock is read once for the line, so that its sizing and its copy agree.
    QString clocks[2];
    bool read[2] = { false, false };
    CutInto(text, [&](qsizetype start, qsizetype length) {
        const QStringView piece = QStringView(text).sliced(start, length);
        if (!IsReference(piece) || !variables) {
            take(piece, nullptr);
            return true;
        }
        if (const CVariables::Clock clock = CVariables::ClockName(piece);
            clock != CVariables::Clock::None) {
            const int k = clock == CVariables::Clock::Time ? 0 : 1;
            if (!read[k]) {
                clocks[k] = variables->ClockText(clock);
                read[k] = true;
            }
            take(QStringView(clocks[k]), nullptr);
            return true;
        }
        const CVariables::Slot& slot = variables->SlotFor(piece);
        if (slot.set) {
            const QString& value = ValueText<Page>(slot);
            take(QStringView(value), &value);
        } else {
            take(piece, nullptr);
        }
        return true;
    });
}

bool CLine::HasEscapedValue() const
{
    if (!longLine) {
        return std::any_of(segments.begin(), segments.end(), [](const Segment& segment) {
            return segment.slot && segment.slot->set && segment.slot->escapes;
        });
    }
    // A long line keeps no segments: its references are cut again, up to the first such value.
    if (!variables)
        return false;
    bool any = false;
    CutInto(text, [&](qsizetype start, qsizetype length) {
        const QStringView piece = QStringView(text).sliced(start, length);
        if (IsReference(piece) && CVariables::ClockName(piece) == CVariables::Clock::None) {
            const CVariables::Slot& slot = variables->SlotFor(piece);
            any = slot.set && slot.escapes;
        }
        return !any;
    });
    return any;
}

bool CLine::AppendPageTo(QString& out, qsizetype limit) const
{
    renderedOnce = true;
    if (longLine)
        return AppendLong<true>(out, limit);
    return AppendSegments<true>(out, limit);
}

bool CLine::RenderedBeginsAsMarker() const
{
    constexpr std::u16string_view prefix = MarkerStart::Text;
    constexpr qsizetype n = qsizetype(prefix.size());
    qsizetype k = 0; // the units of the prefix matched so far
    bool mismatch = false;
    const auto match = [&](QStringView piece) {
        for (const QChar c : piece) {
            if (mismatch || k == n)
                return;
            if (c.unicode() != prefix[k]) {
                mismatch = true;
                return;
            }
            ++k;
        }
    };
    if (longLine) {
        ForEachValue<false>([&](QStringView value, const QString*) { match(value); });
        return !mismatch && k == n;
    }
    QString scratch;
    for (const Segment& segment : segments) {
        match(SegmentText<false>(segment, scratch));
        if (mismatch)
            return false;
        if (k == n)
            return true;
    }
    return false;
}

template <bool Page> bool CLine::AppendLong(QString& out, qsizetype limit) const
{
    // Sized first, then copied, each time cut anew; a line of one piece (its own text, or one
    // value) shares that piece's storage.
    qsizetype total = 0;
    int pieces = 0;
    const QString* only = nullptr; // the one value, or the line's text
    ForEachValue<Page>([&](QStringView value, const QString* whole) {
        total += value.size();
        if (!value.isEmpty()) {
            ++pieces;
            only = whole ? whole : (value.size() == text.size() ? &text : nullptr);
        }
    });
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    if (old == 0 && pieces == 1 && only) {
        out = *only;
        return true;
    }
    out.resize(old + total);
    char16_t* d = reinterpret_cast<char16_t*>(out.data()) + old;
    ForEachValue<Page>([&d](QStringView value, const QString*) {
        std::copy_n(reinterpret_cast<const char16_t*>(value.data()), value.size(), d);
        d += value.size();
    });
    return true;
}

template <bool Page> bool CLine::ShareAs(QString& out) const
{
    int pieces = 0;
    const QString* only = nullptr; // the one value, or the line's text
    if (longLine) {
        ForEachValue<Page>([&](QStringView value, const QString* whole) {
            if (!value.isEmpty()) {
                ++pieces;
                only = whole ? whole : (value.size() == text.size() ? &text : nullptr);
            }
        });
    } else if (fromSlots) {
        for (const Segment& segment : segments) {
            const bool isValue = segment.slot && segment.slot->set;
            if (isValue ? !ValueText<Page>(*segment.slot).isEmpty() : segment.length > 0) {
                ++pieces;
                only = isValue ? &ValueText<Page>(*segment.slot)
                               : (segment.length == text.size() ? &text : nullptr);
            }
        }
    }
    if (pieces != 1 || !only || only->size() > Limits::TextSize)
        return false;
    renderedOnce = true;
    out = *only;
    return true;
}

template <bool Page> qsizetype CLine::SizeAs() const
{
    qsizetype total = 0;
    if (longLine) {
        ForEachValue<Page>([&total](QStringView value, const QString*) { total += value.size(); });
        return total;
    }
    for (const Segment& segment : segments) {
        if (!segment.isReference)
            total += segment.length;
        else if (segment.slot)
            total += segment.slot->set ? ValueText<Page>(*segment.slot).size() : segment.length;
        else if (segment.clock != CVariables::Clock::None)
            total += variables->ClockText(segment.clock).size();
        else
            total += variables ? variables->GetVariable(Piece(segment).toString()).size()
                               : segment.length;
    }
    return total;
}

template bool CLine::ShareAs<false>(QString&) const;
template bool CLine::ShareAs<true>(QString&) const;
template qsizetype CLine::SizeAs<false>() const;
template qsizetype CLine::SizeAs<true>() const;

qint64 CLine::HeldBytes() const
{
    // The line's text and segments, and what a line short enough for them makes later: its
    // bytes, their ends and the render list.
    const qint64 own = qint64(sizeof(CLine)) + 2 * qint64(text.size())
        + qint64(segments.size()) * qint64(sizeof(Segment));
    if (longLine)
        return own;
    return own + qint64(text.size()) * 3
        + qint64(segments.size()) * qint64(sizeof(qsizetype) + sizeof(Utf8Step));
}

QString CLine::GetLine() const
{
    QString out;
    AppendTo(out);
    return out;
}

bool CLine::BeginsAsMarker() const
{
    Segment first;
    if (longLine) {
        CutInto(text, [&](qsizetype start, qsizetype length) {
            first.start = start;
            first.length = length;
            first.isReference = IsReference(QStringView(text).sliced(start, length));
            return false;
        });
    } else {
        first = segments.front();
    }
    if (first.isReference)
        return false;
    // How every marker begins, compared unit by unit: most lines differ at the first.
    constexpr std::u16string_view prefix = MarkerStart::Text;
    const qsizetype n = std::min<qsizetype>(first.length, qsizetype(prefix.size()));
    const char16_t* own = reinterpret_cast<const char16_t*>(text.constData()) + first.start;
    for (qsizetype k = 0; k < n; ++k) {
        if (own[k] != prefix[k])
            return false;
    }
    return n > 0;
}

bool CLine::KindFixed(std::optional<Directive::Kind>& fixed) const
{
    if (kindFixed)
        fixed = kind;
    return kindFixed;
}

std::optional<Directive::ForeachrecForm> CLine::LearnForm() const
{
    if (!fromSlots || longLine)
        return std::nullopt;
    QString marked;
    size_t count = 0;
    for (const Segment& segment : segments) {
        if (!segment.isReference) {
            marked += Piece(segment);
        } else if (count < Directive::ForeachrecForm::MaxReferences) {
            marked += Directive::ForeachrecForm::Placeholder(count++);
        } else {
            return std::nullopt;
        }
    }
    // The line's own text must not hold a placeholder.
    for (const Segment& segment : segments) {
        if (segment.isReference)
            continue;
        for (const QChar c : Piece(segment)) {
            if (c.unicode() >= 0xE000 && c.unicode() < 0xE000 + count)
                return std::nullopt;
        }
    }
    return Directive::ForeachrecForm::Learn(marked, count);
}

Directive::ForeachrecClauses CLine::ForeachrecClauses(QStringView rendered) const
{
    if (!formLearnt) {
        formLearnt = true;
        form = LearnForm();
    }
    if (form) {
        values.clear();
        qsizetype at = 0; // where the segment begins in rendered
        bool fits = true;
        for (const Segment& segment : segments) {
            if (!segment.isReference) {
                at += segment.length;
                continue;
            }
            const QStringView value = ValueOf(segment);
            fits = fits && at + value.size() <= rendered.size()
                && Directive::ForeachrecForm::Fits(rendered, at, at + value.size())
                && !(value.isEmpty() && form->EndsWith(values.size()));
            values.push_back(value);
            at += value.size();
        }
        if (fits && at == rendered.size())
            return form->Fill([this](size_t k) { return values[k]; });
    }
    return Directive::CutForeachrec(rendered);
}

const dbaccess::QueryShape* CLine::ForeachrecShape(QString& dbname, QString& relname) const
{
    if (!formLearnt || !form)
        return nullptr;
    if (!shapeLearnt) {
        shapeLearnt = true;
        shapeForm = dbaccess::ShapeForm::Learn(form->SqlLiterals(shapeReferences));
    }
    if (!shapeForm)
        return nullptr;
    // Every reference is in the SQL (the form holds none in a clause): each value must be digits,
    // which leave the cuts where the form has them. A value held as text is taken in Latin-1,
    // which keeps digits as they are and turns any other character into one that is no digit.
    referenceDigits.clear();
    textDigits.resize(shapeReferences.size());
    qsizetype size = 0; // of the rendered line
    for (const Segment& segment : segments) {
        if (!segment.isReference) {
            size += segment.length;
            continue;
        }
        const CVariables::Slot* slot = segment.slot;
        if (!slot || !slot->set || referenceDigits.size() == textDigits.size())
            return nullptr;
        if (slot->IsUtf8()) {
            referenceDigits.push_back(slot->Utf8());
        } else {
            QByteArray& digits = textDigits[referenceDigits.size()];
            digits = slot->Text().toLatin1();
            referenceDigits.push_back(digits);
        }
        size += referenceDigits.back().size();
    }
    if (size > Limits::TextSize || referenceDigits.size() != shapeReferences.size())
        return nullptr; // left to the rendering, which refuses the line
    placeDigits.clear();
    for (const size_t reference : shapeReferences)
        placeDigits.push_back(referenceDigits[reference]);
    const dbaccess::QueryShape* shape = shapeForm->Fill(placeDigits);
    if (shape) {
        dbname = form->DbName();
        relname = form->RelName();
    }
    return shape;
}

QStringList CLine::Segments() const
{
    QStringList list;
    if (longLine) {
        CutInto(text, [&](qsizetype start, qsizetype length) {
            list += QStringView(text).sliced(start, length).toString();
            return true;
        });
        return list;
    }
    for (const Segment& segment : segments)
        list += Piece(segment).toString();
    return list;
}
