// One script line, cut once into literal pieces and variable references when it is read, and
// rendered against the variable store each time the run takes it up.
#pragma once

#include "CVariables.h"
#include "Directives.h"
#include "dbaccess/QueryShape.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class CLine {
public:
    // Binds the line to a store and to the opening and closing delimiters of a reference.
    void SetVariables(
        std::shared_ptr<CVariables> v, const QString& varstart, const QString& varend);
    // Cuts l into segments, replacing any segments cut before.
    void SetLine(const QString& l);
    // The line with every variable reference replaced by its current value.
    QString GetLine() const;
    // The same, appended to out (the run loop reuses one buffer for every line).
    void AppendTo(QString& out) const;
    // The same, unless out would grow past limit characters: then false, and out holds some
    // part of the line.
    bool AppendTo(QString& out, qsizetype limit) const;
    // When the line renders as one piece (a single value, or its own text alone): out shares
    // that piece's storage, and true.
    bool ShareInto(QString& out) const { return ShareAs<false>(out); }
    // The size of the line rendered, in characters, without rendering it.
    qsizetype RenderedSize() const { return SizeAs<false>(); }
    // What the line holds for itself, or will hold once rendered, in bytes: the budget's charge
    // for a line that the replay buffer keeps.
    qint64 HeldBytes() const;
    // The line in UTF-8 appended to out, the same bytes as the rendered line encoded, unless out
    // would grow past limit bytes or the bytes could differ from that encoding (a line with a
    // clock name, or a lone surrogate at the edge of a piece): then false, and out holds some
    // part of the line. The bytes of the line's own text are made at the first call.
    // A line taken up once (outside the loops) is rendered more cheaply as text: its own text is
    // encoded once either way.
    bool AppendUtf8To(QByteArray& out, qsizetype limit) const;
    // The same, with end appended after the line when it is true (end does not count for the
    // limit): a page's line end goes in with the line's bytes.
    bool AppendUtf8To(QByteArray& out, qsizetype limit, QByteArrayView end) const
    {
        if (utf8Listed) {
            if (const std::optional<bool> fits = AppendUtf8Values<false>(out, limit, end))
                return *fits;
        }
        return AppendUtf8Ended(out, limit, end);
    }
    // With escaping on in the store (CVariables::SetEscaping), AppendUtf8To renders page text:
    // each field value that escaping changes in its escaped form (Slot::PageUtf8); a line that
    // the values themselves make begin as a marker is then left to the way through text (false),
    // which finds its kind.

    // Whether a reference of the line holds a field value that escaping changes.
    bool HasEscapedValue() const;
    // The line as page text: like AppendTo, with each such field value escaped.
    bool AppendPageTo(QString& out, qsizetype limit) const;
    // Whether the line rendered with the values themselves begins as every marker does.
    bool RenderedBeginsAsMarker() const;
    // ShareInto and RenderedSize for the line as page text.
    bool SharePageInto(QString& out) const { return ShareAs<true>(out); }
    qsizetype PageRenderedSize() const { return SizeAs<true>(); }

    // The line rendered in UTF-8 as pieces in turn (its own bytes, and each value's bytes where
    // the value keeps them, as page text), for a line whose rendering is written to the page a
    // piece at a time without being made whole: appended to pieces with their total size in
    // bytes and, when units is given, in UTF-16 units (the size of the line rendered as text).
    // False, with pieces as they were, for a line that is long itself, has a reference that is
    // not a slot, a value held as text, own text that encodes differently alone (see
    // AppendUtf8To), or a rendering shorter than minimum bytes; and, for a field value that
    // escaping changes, unless asPageText and the line's own text shows that it does not begin
    // as a marker.
    bool Utf8Pieces(std::vector<QByteArrayView>& pieces, qsizetype& bytes, qsizetype minimum,
        bool asPageText, qsizetype* units = nullptr) const;
    // Charges the budget for the line's values as rendering it as text would (Slot::ChargeText).
    void ChargeValuesAsText() const;
    // Whether the line renders as one piece whose storage ShareInto would share.
    bool RendersAsOnePiece() const;
    // Records that the line has been rendered (see RenderedBefore), for a line written in pieces.
    void MarkRendered() const { renderedOnce = true; }

    // Whether AppendUtf8To has made the bytes of the line's own text.
    bool HasUtf8Form() const { return utf8Made; }
    // Whether the line has been rendered as text since its cut: a line taken up again (in a
    // loop) is then worth its bytes.
    bool RenderedBefore() const { return renderedOnce; }
    // Whether the line, rendered before, is no directive by its own text (or one that only its
    // values decide, which its rendered bytes then show) and does not begin as a marker: such a
    // line, taken up again, may go to the page as bytes.
    bool TakenUpAgainAsText() const
    {
        if (!renderedOnce)
            return false;
        if (!asTextKnown) {
            asTextKnown = true;
            asText = !(kindFixed && kind) && !BeginsAsMarker();
        }
        return asText;
    }

    // Whether the line's own text begins as every marker does, as far as it goes before its
    // first reference (false for a line that begins with a reference, or is empty).
    bool BeginsAsMarker() const;

    // The segments as cut, in order; joined they give back the line.
    QStringList Segments() const;
    // The line as cut, before any rendering.
    const QString& Text() const { return text; }

    // Whether the line's own text decides which directive it is, whatever its references' values
    // (no reference within the longest marker); kind is then set, nullopt for no directive.
    bool KindFixed(std::optional<Directive::Kind>& kind) const;
    // The parts of the foreachrec directive that rendered, the line as just rendered, holds: from
    // the form made of the line's own text at its first run when the values cannot move a cut
    // (an inner loop's line is then not cut again on each pass), else cut from rendered.
    Directive::ForeachrecClauses ForeachrecClauses(QStringView rendered) const;
    // Whether ForeachrecClauses has made a form of the line (false before its first call).
    bool HasForeachrecForm() const { return formLearnt && form.has_value(); }
    // For a line whose form ForeachrecClauses has made: the shape of its SQL with the current
    // values in it, when every value in the SQL is a whole number that becomes a parameter of
    // the shape (see dbaccess::ShapeForm::Fill), with dbname and relname set to its clauses.
    // The line's query can then run without rendering the line. Null otherwise: the line takes
    // the way through its text. The shape is valid until the next call.
    const dbaccess::QueryShape* ForeachrecShape(QString& dbname, QString& relname) const;

private:
    // A piece of the line's text, by position and length.
    struct Segment {
        qsizetype start = 0;
        qsizetype length = 0;
        // For a variable reference: its slot in the store, or the clock it names.
        CVariables::Slot* slot = nullptr;
        CVariables::Clock clock = CVariables::Clock::None;
        bool isReference = false;
    };
    // Fills segments from l.
    void Cut(const QString& l);
    // Cuts l, handing each segment's start and length to add in turn, until add gives false.
    template <typename Add> void CutInto(const QString& l, Add&& add) const;
    // Whether piece, a segment, is a variable reference.
    bool IsReference(QStringView piece) const;
    // For a long line: each segment's rendered text in turn to take, with the value's own
    // string when it is a variable's value (Page: a field value as page text, Slot::PageText).
    template <bool Page, typename Take> void ForEachValue(Take&& take) const;
    // AppendTo (Page: AppendPageTo) for a long line, which is cut again as it is rendered.
    template <bool Page> bool AppendLong(QString& out, qsizetype limit) const;
    template <bool Page> bool ShareAs(QString& out) const;
    template <bool Page> qsizetype SizeAs() const;
    void AddSegment(qsizetype start, qsizetype length);
    QStringView Piece(const Segment& segment) const
    {
        return QStringView(text).sliced(segment.start, segment.length);
    }
    // What segment renders as (Page: a field value as page text); a clock's text or a name
    // looked up by its text is made in scratch.
    template <bool Page> QStringView SegmentText(const Segment& segment, QString& scratch) const;
    // Renders the segments one by one (Page: field values as page text), for a line with a clock
    // name or a reference without a store, and for page text.
    template <bool Page> bool AppendSegments(QString& out, qsizetype limit) const;
    // What a reference segment renders as, for a line whose references are all slots.
    QStringView ValueOf(const Segment& segment) const
    {
        return segment.slot->set ? QStringView(segment.slot->Text()) : Piece(segment);
    }
    // Encodes every piece of the line's text into utf8Text, and makes the render list.
    void MakeUtf8() const;
    // AppendUtf8To for a line whose references all hold values in UTF-8 and that stays short:
    // sized and copied by the render list. Whether the line fits; nullopt when the general way
    // must take it.
    // Page: the values as page text (Slot::PageUtf8), else the values themselves.
    template <bool Page>
    std::optional<bool> AppendUtf8Values(
        QByteArray& out, qsizetype limit, QByteArrayView end) const;
    template <bool Page> bool AppendUtf8As(QByteArray& out, qsizetype limit) const;
    // AppendUtf8To with end by the general way.
    bool AppendUtf8Ended(QByteArray& out, qsizetype limit, QByteArrayView end) const;
    // The form of the line, made from its text with each reference a placeholder.
    std::optional<Directive::ForeachrecForm> LearnForm() const;

    std::shared_ptr<CVariables> variables;
    QString varstart = QStringLiteral("$");
    QString varend = QStringLiteral("$");
    QString text; // the line as cut
    std::vector<Segment> segments;
    bool fromSlots = true; // every segment renders from the text or from a slot
    bool escaping = false; // the store's, when the line was bound to it
    bool longLine = false; // no segments are kept (see Limits::LongLine)
    bool kindFixed = false;
    std::optional<Directive::Kind> kind; // when kindFixed
    // The foreachrec form, made at the first request after a cut.
    mutable bool formLearnt = false;
    mutable std::optional<Directive::ForeachrecForm> form;
    mutable std::vector<QStringView> values; // of the references, reused between passes
    // The form of the SQL's shape, made from the foreachrec form at the first request after it.
    mutable bool shapeLearnt = false;
    mutable std::optional<dbaccess::ShapeForm> shapeForm;
    mutable std::vector<size_t> shapeReferences; // the reference in each of its places
    mutable std::vector<QByteArrayView> referenceDigits; // reused between passes
    mutable std::vector<QByteArrayView> placeDigits;
    mutable std::vector<QByteArray> textDigits; // of references whose values are held as text
    // The line's text in UTF-8, segment by segment, made at the first rendering into bytes.
    mutable bool renderedOnce = false; // AppendTo has run since the cut
    mutable bool asTextKnown = false; // asText is made, at the first call after the cut
    mutable bool asText = false;
    mutable bool utf8Made = false;
    mutable bool utf8Exact = false; // no piece begins or ends with a lone surrogate
    mutable bool utf8Listed = false; // the render list may take the line (see AppendUtf8Values)
    mutable QByteArray utf8Text;
    mutable std::vector<qsizetype> utf8Ends; // where each segment's bytes end in utf8Text
    // The render list: the line's own bytes up to a reference, then that reference's value;
    // the own bytes after the last reference end the line.
    struct Utf8Step {
        qsizetype start = 0; // in utf8Text
        qsizetype length = 0;
        const CVariables::Slot* slot = nullptr;
    };
    mutable std::vector<Utf8Step> utf8Steps;
    mutable Utf8Step utf8Tail; // without a slot
    mutable qsizetype utf8OwnBytes = 0; // of the pieces that are not references
};
