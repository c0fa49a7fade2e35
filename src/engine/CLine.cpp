// Cutting and rendering of script lines.
#include "CLine.h"

#include "MarkerStart.h"
#include "common/Limits.h"
#include "common/ShortCopy.h"
#include "common/ShortUtf8.h"
#include "common/TextCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

namespace {

// Whether text, encoded alone, gives the same bytes as within a longer text: no lone surrogate
// at its edges that a neighbour could pair.
bool EncodesAlone(QStringView text)
{
    return text.isEmpty() || (!text.front().isLowSurrogate() && !text.back().isHighSurrogate());
}

// A value in UTF-8 (for a value held so), and as text, as page text or as itself.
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

// For a value held as text: its UTF-8 as the slot keeps it, or null (then it is encoded).
template <bool Page> const QByteArray* KeptUtf8(const CVariables::Slot& slot)
{
    return Page && slot.escapes ? nullptr : slot.TextUtf8();
}

// UTF-8 as text; a U+FEFF is a character like any other.
QString Decoded(QByteArrayView bytes)
{
    QString text;
    TextCodec::DecodeInto(bytes, Encoding::Utf8, text);
    return text;
}

// Whether bytes, the start of a line, differ from every marker's start within their length.
bool DiffersFromMarker(QByteArrayView bytes)
{
    if (bytes.size() >= MarkerStart::Utf8.size())
        return !MarkerStart::BeginsWithUtf8(bytes);
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if (bytes[k] != MarkerStart::Utf8[k])
            return true;
    }
    return false;
}

} // namespace

void CLine::SetVariables(std::shared_ptr<CVariables> v, const QString& start, const QString& end)
{
    variables = std::move(v);
    escaping = variables && variables->Escaping();
    varstart = start.toUtf8();
    varend = end.toUtf8();
    oneMark = varstart.size() == 1 && varend == varstart;
}

bool CLine::IsReference(QByteArrayView piece) const
{
    return !varstart.isEmpty() && piece.startsWith(varstart);
}

template <typename Add> void CLine::CutInto(QByteArrayView l, Add&& add) const
{
    // add(start, size) takes each segment in turn; false from it ends the cut.
    const char* const s = l.data();
    const qsizetype n = l.size();
    // A one-byte delimiter is searched as a byte.
    const auto find = [l, s, n](const QByteArray& delimiter, qsizetype from) -> qsizetype {
        if (delimiter.size() != 1)
            return l.indexOf(delimiter, from);
        const void* at = from < n ? std::memchr(s + from, delimiter[0], size_t(n - from)) : nullptr;
        return at ? static_cast<const char*>(at) - s : -1;
    };
    if (varstart.isEmpty() || varend.isEmpty() || find(varstart, 0) < 0) {
        add(0, n);
        return;
    }
    // p is the index just past the last closing delimiter consumed.
    qsizetype p = 0;
    for (;;) {
        const qsizetype o = find(varstart, p);
        if (o < 0)
            break;
        if (!add(p, o - p))
            return;
        const qsizetype c = find(varend, o + 1);
        if (c < 0) {
            add(o, n - o); // the unclosed reference runs to the end of the line
            return;
        }
        p = c + varend.size();
        if (!add(o, p - o))
            return;
    }
    if (p < n)
        add(p, n - p);
}

void CLine::AddStep(qsizetype ownEnd, qsizetype nameEnd)
{
    const QByteArrayView name = Bytes(ownEnd, nameEnd - ownEnd);
    const CVariables::Clock clock = CVariables::ClockName(name);
    CVariables::Slot* slot = nullptr;
    if (clock == CVariables::Clock::None && variables)
        slot = &variables->SlotForUtf8(name);
    else
        fromSlots = false;
    steps.push_back({ tail.start, ownEnd - tail.start, name.size(), slot, clock });
    ownBytes += ownEnd - tail.start;
    tail.start = nameEnd;
}

void CLine::SetLine(const QString& l)
{
    kept = l.toUtf8();
    SetLine(QByteArrayView(kept), true);
}

void CLine::KeepBytes()
{
    if (bytes.data() == kept.constData() && bytes.size() == kept.size())
        return;
    // A long line's storage is not kept for the short lines after it.
    if (kept.capacity() > Limits::LongLine && bytes.size() < Limits::LongLine)
        kept = QByteArray();
    kept.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(kept.data(), bytes.data(), size_t(bytes.size()));
    bytes = kept;
}

void CLine::CutShort(char mark)
{
    const qsizetype n = bytes.size();
    // Cut as CutInto cuts: a reference runs from a mark to the next.
    qsizetype open = -1; // the mark that opened the reference under way
    units = ShortUtf8::ScanFor(bytes, mark, [&](qsizetype at) {
        if (open < 0) {
            open = at;
            return;
        }
        AddStep(open, at + 1);
        open = -1;
    });
    if (open >= 0)
        AddStep(open, n); // the unclosed reference runs to the end of the line
}

void CLine::CutAny()
{
    qsizetype own = -1; // the end of the own text before the reference to come
    CutInto(bytes, [&](qsizetype start, qsizetype size) {
        if (IsReference(Bytes(start, size))) {
            AddStep(own < 0 ? start : own, start + size);
            own = -1;
        } else {
            own = start + size;
        }
        return true;
    });
}

const std::vector<CLine::Segment>& CLine::SegmentList() const
{
    if (segmentsMade)
        return segments;
    segmentsMade = true;
    segments.clear();
    for (const Step& step : steps) {
        segments.push_back({ step.start, step.size });
        segments.push_back({ step.start + step.size, step.nameSize, step.slot, step.clock, true });
    }
    if (tail.size > 0 || steps.empty())
        segments.push_back({ tail.start, tail.size });
    return segments;
}

// From Limits::LongLine on, a line keeps no segments: it is cut again as it is rendered, so
// that it costs little more than its bytes.
void CLine::SetLine(QByteArrayView l, bool borrowed)
{
    segments.clear();
    segmentsMade = false;
    steps.clear();
    tail = {};
    ownBytes = 0;
    bytes = l;
    if (!borrowed)
        KeepBytes();
    else if (kept.capacity() > Limits::LongLine && kept.constData() != l.data())
        kept = QByteArray(); // a long line's copy is not kept for the lines after it
    fromSlots = true;
    textMade = false;
    formLearnt = false; // the form of an earlier line is replaced when this one's is made
    shapeLearnt = false;
    // A line shorter than the long-line size in bytes is shorter in characters too: it is cut
    // in the pass that counts its characters.
    longLine = false;
    if (oneMark && l.size() < Limits::LongLine) {
        CutShort(varstart[0]);
    } else {
        units = ShortUtf8::Utf16Length(l);
        longLine = units >= Limits::LongLine;
        if (!longLine)
            CutAny();
    }

    // The first segment, which decides whether the line's own text fixes its kind: the line's
    // own text (empty before a reference at its start).
    qsizetype firstSize = 0;
    bool firstIsReference = false;
    qsizetype count = 0;
    if (longLine) {
        CutInto(bytes, [&](qsizetype start, qsizetype size) {
            if (count++ == 0) {
                firstSize = size;
                firstIsReference = IsReference(Bytes(start, size));
            }
            return count < 2;
        });
    } else {
        tail.size = bytes.size() - tail.start;
        ownBytes += tail.size;
        firstSize = steps.empty() ? tail.size : steps.front().size;
        count = qsizetype(steps.size()) * 2 + (tail.size > 0 || steps.empty() ? 1 : 0);
    }
    // A line too long to render is left to the rendering, which refuses it.
    const QByteArrayView head = bytes.first(firstSize);
    const bool differs = DiffersFromMarker(head);
    kindFixed = !firstIsReference
        && (count == 1 || differs || ShortUtf8::Utf16Length(head) >= Directive::LongestMarker)
        && units <= Limits::TextSize;
    kind = std::nullopt;
    if (kindFixed && !differs) {
        QString start;
        TextCodec::DecodeInto(
            head.first(std::min<qsizetype>(head.size(), 4 * 64)), Encoding::Utf8, start);
        kind = Directive::Find(start);
    }
}

template <bool Page, bool AsText, typename Take> bool CLine::ForEachPiece(Take&& take) const
{
    size_t made = 0; // the places of scratch taken so far
    const auto place = [this, &made]() -> QByteArray& {
        if (made == scratch.size())
            scratch.emplace_back();
        QByteArray& piece = scratch[made++];
        piece.resize(0);
        return piece;
    };
    // A clock is read once for the line, so that every piece of it agrees.
    size_t clocks[2] = { 0, 0 }; // the place of each clock's text, plus one
    const auto piece = [&](QByteArrayView own, bool isReference, const CVariables::Slot* slot,
                           CVariables::Clock clock) {
        if (!isReference) {
            take(own, PieceKind::Own, nullptr);
        } else if (slot) {
            if (!slot->set) {
                take(own, PieceKind::Name, slot);
            } else if (slot->IsUtf8()) {
                take(Utf8Of<Page>(*slot), PieceKind::Value, slot);
            } else if (AsText) {
                take(QByteArrayView(), PieceKind::Value, slot); // the taker reads the text
            } else if (const QByteArray* kept = KeptUtf8<Page>(*slot)) {
                take(QByteArrayView(*kept), PieceKind::Value, slot);
            } else {
                const QString& value = TextOf<Page>(*slot);
                if (!EncodesAlone(value))
                    return false;
                QByteArray& encoded = place();
                TextCodec::Encode(value, Encoding::Utf8, encoded);
                take(QByteArrayView(encoded), PieceKind::Value, slot);
            }
        } else if (clock != CVariables::Clock::None) {
            size_t& at = clocks[clock == CVariables::Clock::Time ? 0 : 1];
            if (at == 0) {
                TextCodec::Encode(variables->ClockText(clock), Encoding::Utf8, place());
                at = made;
            }
            take(QByteArrayView(scratch[at - 1]), PieceKind::Clock, nullptr);
        } else {
            take(own, PieceKind::Name, nullptr); // no store: the name itself
        }
        return true;
    };
    return ForEachSegment(piece);
}

template <typename Take> bool CLine::ForEachSegment(Take&& take) const
{
    if (!longLine) {
        for (const Segment& segment : SegmentList()) {
            if (!take(Bytes(segment.start, segment.size), segment.isReference, segment.slot,
                    segment.clock))
                return false;
        }
        return true;
    }
    // A long line keeps no segments: it is cut again, its names looked up as it goes.
    bool going = true;
    CutInto(bytes, [&](qsizetype start, qsizetype size) {
        const QByteArrayView own = Bytes(start, size);
        const bool isReference = IsReference(own);
        const CVariables::Clock clock
            = isReference ? CVariables::ClockName(own) : CVariables::Clock::None;
        CVariables::Slot* slot = isReference && clock == CVariables::Clock::None && variables
            ? &variables->SlotForUtf8(own)
            : nullptr;
        going = take(own, isReference, slot, clock);
        return going;
    });
    return going;
}

template <bool Page> QString CLine::WholeText() const
{
    QString whole;
    QString clockText[2];
    const auto add = [&](QByteArrayView own, bool isReference, const CVariables::Slot* slot,
                         CVariables::Clock clock) {
        if (isReference && slot && slot->set) {
            whole += TextOf<Page>(*slot);
        } else if (isReference && clock != CVariables::Clock::None) {
            QString& read = clockText[clock == CVariables::Clock::Time ? 0 : 1];
            if (read.isNull())
                read = variables->ClockText(clock);
            whole += read;
        } else {
            whole += Decoded(own);
        }
        return true;
    };
    ForEachSegment(add);
    return whole;
}

template <bool Page> QByteArrayView CLine::RenderWhole() const
{
    // Every piece as text, joined, then encoded once: a lone surrogate at a value's edge pairs
    // with its neighbour as it does in the text.
    const QString whole = WholeText<Page>();
    if (scratch.empty())
        scratch.emplace_back();
    scratch[0].resize(0);
    TextCodec::Encode(whole, Encoding::Utf8, scratch[0]);
    return scratch[0];
}

namespace {
// The bytes of a step's value as the render list copies them: a value set in UTF-8 or keeping
// its UTF-8 as text, or the reference's own bytes where it holds no value; null for a value
// that must be encoded.
template <bool Page>
bool ListedValue(const CVariables::Slot& slot, QByteArrayView name, QByteArrayView& value)
{
    if (!Page || !slot.escapes) {
        value = slot.KnownUtf8();
        if (value.data())
            return true;
    }
    if (!slot.set) {
        value = name;
    } else if (slot.IsUtf8()) {
        value = Utf8Of<Page>(slot);
    } else if (const QByteArray* kept = KeptUtf8<Page>(slot)) {
        value = *kept;
    } else {
        return false;
    }
    return true;
}
} // namespace

template <bool Page>
std::optional<bool> CLine::RenderListed(QByteArray& out, qsizetype limit, QByteArrayView end) const
{
    const char* own = bytes.constData();
    qsizetype total = ownBytes;
    for (const Step& step : steps) {
        QByteArrayView value;
        if (!ListedValue<Page>(*step.slot, Bytes(step.start + step.size, step.nameSize), value))
            return std::nullopt;
        total += value.size();
    }
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    out.resize(old + total + end.size());
    char* d = out.data() + old;
    for (const Step& step : steps) {
        ShortCopy::Copy(d, own + step.start, step.size);
        d += step.size;
        QByteArrayView value;
        ListedValue<Page>(*step.slot, Bytes(step.start + step.size, step.nameSize), value);
        ShortCopy::Copy(d, value.data(), value.size());
        d += value.size();
    }
    ShortCopy::Copy(d, own + tail.start, tail.size);
    ShortCopy::Copy(d + tail.size, end.data(), end.size());
    return true;
}

template std::optional<bool> CLine::RenderListed<false>(
    QByteArray&, qsizetype, QByteArrayView) const;
template std::optional<bool> CLine::RenderListed<true>(
    QByteArray&, qsizetype, QByteArrayView) const;

bool CLine::RenderGeneral(
    QByteArray& out, qsizetype limit, QByteArrayView end, bool asPageText) const
{
    collected.clear();
    const qsizetype total = RenderPieces(collected, asPageText);
    const qsizetype old = out.size();
    if (total > limit - old)
        return false;
    out.resize(old + total + end.size());
    char* d = out.data() + old;
    for (const QByteArrayView piece : collected) {
        std::memcpy(d, piece.data(), size_t(piece.size()));
        d += piece.size();
    }
    if (!end.isEmpty())
        std::memcpy(d, end.data(), size_t(end.size()));
    return true;
}

qsizetype CLine::RenderPieces(
    std::vector<QByteArrayView>& pieces, bool asPageText, size_t most) const
{
    const size_t first = pieces.size();
    qsizetype total = 0;
    bool tooMany = false;
    const auto take = [&](QByteArrayView piece, PieceKind, const CVariables::Slot*) {
        if (piece.isEmpty() || tooMany)
            return;
        tooMany = pieces.size() - first == most;
        if (!tooMany) {
            pieces.push_back(piece);
            total += piece.size();
        }
    };
    const bool exact
        = asPageText ? ForEachPiece<true, false>(take) : ForEachPiece<false, false>(take);
    if (tooMany) {
        pieces.resize(first);
        return -1;
    }
    if (exact)
        return total;
    pieces.resize(first);
    const QByteArrayView whole = asPageText ? RenderWhole<true>() : RenderWhole<false>();
    if (!whole.isEmpty())
        pieces.push_back(whole);
    return whole.size();
}

QString CLine::GetLine() const
{
    QString rendered;
    RenderText(rendered);
    return rendered;
}

template <bool Page> qsizetype CLine::UnitsAs() const
{
    qsizetype total = 0;
    // A value is counted in the form it is held in, without decoding or encoding it.
    ForEachPiece<Page, true>(
        [&](QByteArrayView piece, PieceKind kind, const CVariables::Slot* slot) {
            if (kind == PieceKind::Value && !slot->IsUtf8())
                total += TextOf<Page>(*slot).size();
            else if (kind == PieceKind::Value && !Page)
                total += slot->TextSize();
            else
                total += ShortUtf8::Utf16Length(piece);
        });
    return total;
}

qsizetype CLine::RenderedUnits(bool asPageText) const
{
    return asPageText ? UnitsAs<true>() : UnitsAs<false>();
}

template <bool Page> void CLine::TextAs(QString& out) const
{
    // A line of one value held as text shares its storage; any other is sized, then appended
    // piece by piece.
    const qsizetype total = UnitsAs<Page>();
    int count = 0;
    const CVariables::Slot* only = nullptr;
    ForEachPiece<Page, true>(
        [&](QByteArrayView piece, PieceKind kind, const CVariables::Slot* slot) {
            const bool isText = kind == PieceKind::Value && !slot->IsUtf8();
            if (isText ? !TextOf<Page>(*slot).isEmpty() : !piece.isEmpty()) {
                ++count;
                only = isText ? slot : nullptr;
            }
        });
    if (count == 1 && only) {
        out = TextOf<Page>(*only);
        return;
    }
    out.resize(0);
    out.reserve(total);
    QString decoded;
    ForEachPiece<Page, true>(
        [&](QByteArrayView piece, PieceKind kind, const CVariables::Slot* slot) {
            if (kind == PieceKind::Value && !slot->IsUtf8()) {
                out += TextOf<Page>(*slot);
            } else if (!piece.isEmpty()) {
                TextCodec::DecodeInto(piece, Encoding::Utf8, decoded);
                out += decoded;
            }
        });
}

void CLine::RenderText(QString& out, bool asPageText) const
{
    if (asPageText)
        TextAs<true>(out);
    else
        TextAs<false>(out);
}

template <bool Page> bool CLine::OnePieceAs() const
{
    if (!fromSlots && !longLine)
        return false;
    int count = 0;
    bool whole = false; // the one piece is a value, or the line's own text whole
    ForEachPiece<Page, true>(
        [&](QByteArrayView piece, PieceKind kind, const CVariables::Slot* slot) {
            const bool isText = kind == PieceKind::Value && !slot->IsUtf8();
            if (isText ? !TextOf<Page>(*slot).isEmpty() : !piece.isEmpty()) {
                ++count;
                whole = kind == PieceKind::Value
                    || (kind != PieceKind::Clock && piece.size() == bytes.size());
            }
        });
    return count == 1 && whole;
}

bool CLine::RendersAsOnePiece(bool asPageText) const
{
    return asPageText ? OnePieceAs<true>() : OnePieceAs<false>();
}

void CLine::ChargeValuesAsText() const
{
    if (!longLine) {
        for (const Step& step : steps) {
            if (step.slot && step.slot->set)
                step.slot->ChargeText();
        }
        return;
    }
    ForEachSegment([](QByteArrayView, bool, const CVariables::Slot* slot, CVariables::Clock) {
        if (slot && slot->set)
            slot->ChargeText();
        return true;
    });
}

bool CLine::HasEscapedValue() const
{
    if (!longLine) {
        return std::any_of(steps.begin(), steps.end(),
            [](const Step& step) { return step.slot && step.slot->set && step.slot->escapes; });
    }
    // Up to the first such value.
    return !ForEachSegment(
        [](QByteArrayView, bool, const CVariables::Slot* slot, CVariables::Clock) {
            return !(slot && slot->set && slot->escapes);
        });
}

bool CLine::RenderedBeginsAsMarker() const
{
    char head[MarkerStart::Utf8.size()];
    qsizetype have = 0;
    QByteArray start; // of a value held as text: its first characters are enough
    ForEachPiece<false, true>(
        [&](QByteArrayView piece, PieceKind kind, const CVariables::Slot* slot) {
            if (have == qsizetype(sizeof head))
                return;
            if (kind == PieceKind::Value && !slot->IsUtf8()) {
                start.resize(0);
                const QString& text = slot->Text();
                TextCodec::Encode(
                    QStringView(text).first(std::min<qsizetype>(text.size(), sizeof head)),
                    Encoding::Utf8, start);
                piece = start;
            }
            const qsizetype n = std::min<qsizetype>(piece.size(), qsizetype(sizeof head) - have);
            if (n > 0)
                std::memcpy(head + have, piece.data(), size_t(n));
            have += n;
        });
    return MarkerStart::BeginsWithUtf8(QByteArrayView(head, have));
}

bool CLine::BeginsAsMarker() const
{
    qsizetype size = 0;
    bool reference = false;
    if (longLine) {
        CutInto(bytes, [&](qsizetype start, qsizetype length) {
            size = length;
            reference = IsReference(Bytes(start, length));
            return false;
        });
    } else {
        size = steps.empty() ? tail.size : steps.front().size; // the own text before them
    }
    // The first piece begins at the line's start.
    return !reference && size > 0 && !DiffersFromMarker(Bytes(0, size));
}

qint64 CLine::HeldBytes() const
{
    // As the line has always been charged: two bytes a character for its text and, unless it is
    // long, up to three for its UTF-8; and its steps.
    const qint64 own
        = qint64(sizeof(CLine)) + 2 * qint64(units) + qint64(steps.size()) * qint64(sizeof(Step));
    if (longLine)
        return own;
    return own + qint64(units) * 3;
}

void CLine::MakeText() const
{
    if (textMade)
        return;
    textMade = true;
    TextCodec::DecodeInto(bytes, Encoding::Utf8, text);
    qsizetype at = 0;
    for (const Segment& segment : SegmentList()) {
        segment.textStart = at;
        segment.textLength = ShortUtf8::Utf16Length(Bytes(segment.start, segment.size));
        at += segment.textLength;
    }
}

const QString& CLine::Text() const
{
    MakeText();
    return text;
}

QStringList CLine::Segments() const
{
    QStringList list;
    if (longLine) {
        CutInto(bytes, [&](qsizetype start, qsizetype size) {
            list += Decoded(Bytes(start, size));
            return true;
        });
        return list;
    }
    MakeText();
    for (const Segment& segment : SegmentList())
        list += TextPiece(segment).toString();
    return list;
}

std::optional<Directive::ForeachrecForm> CLine::LearnForm() const
{
    if (!fromSlots || longLine)
        return std::nullopt;
    MakeText();
    QString marked;
    size_t count = 0;
    for (const Segment& segment : SegmentList()) {
        if (!segment.isReference) {
            marked += TextPiece(segment);
        } else if (count < Directive::ForeachrecForm::MaxReferences) {
            marked += Directive::ForeachrecForm::Placeholder(count++);
        } else {
            return std::nullopt;
        }
    }
    // The line's own text must not hold a placeholder.
    for (const Segment& segment : SegmentList()) {
        if (segment.isReference)
            continue;
        for (const QChar c : TextPiece(segment)) {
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
        for (const Segment& segment : SegmentList()) {
            if (!segment.isReference) {
                at += segment.textLength;
                continue;
            }
            const QStringView value
                = segment.slot->set ? QStringView(segment.slot->Text()) : TextPiece(segment);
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
    for (const Segment& segment : SegmentList()) {
        if (!segment.isReference) {
            size += segment.textLength;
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
