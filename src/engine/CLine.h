// One script line, cut once into its pieces (its own text and variable references) when it is
// read, and rendered against the variable store each time the run takes it up. The line is held
// in UTF-8, as the script file serves it, and renders in UTF-8: straight into the page's buffer,
// or into a line that a directive reads. Its text in UTF-16 is made only where it is asked for
// (a directive's form, warnings).
#pragma once

#include "CVariables.h"
#include "Directives.h"
#include "dbaccess/QueryShape.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class CLine {
public:
    // Binds the line to a store and to the opening and closing delimiters of a reference.
    void SetVariables(
        std::shared_ptr<CVariables> v, const QString& varstart, const QString& varend);
    // Cuts l, valid UTF-8 without a line end, into segments, replacing any segments cut before.
    // borrowed: the line reads l's bytes where they are, which must stay as they are until the
    // next SetLine or KeepBytes (a line taken up once is used before the next is read).
    void SetLine(QByteArrayView l, bool borrowed = false);
    // The same for a line given as text.
    void SetLine(const QString& l);
    // Makes a borrowed line's bytes its own.
    void KeepBytes();

    // Renders the line: appends it with every variable reference replaced by its current value,
    // in UTF-8, and end after it, to out, unless out would then hold more than limit bytes (end
    // not counted): then false, with out as it was. asPageText: each field value that escaping
    // changes in its escaped form (the page's text; everything else takes the values themselves).
    bool Render(
        QByteArray& out, qsizetype limit, QByteArrayView end = {}, bool asPageText = false) const
    {
        // The common case first: every reference a slot whose value keeps its UTF-8.
        if (fromSlots && !longLine) {
            const std::optional<bool> fits = asPageText ? RenderListed<true>(out, limit, end)
                                                        : RenderListed<false>(out, limit, end);
            if (fits)
                return *fits;
        }
        return RenderGeneral(out, limit, end, asPageText);
    }
    // The rendered line as pieces in turn (its own bytes, and each value's bytes where the value
    // keeps them), appended to pieces, with their total size in bytes: for a line written a piece
    // at a time without being made whole. Valid until the next rendering or change of a value.
    // -1, with pieces as they were, for a line of more than most pieces.
    qsizetype RenderPieces(std::vector<QByteArrayView>& pieces, bool asPageText = false,
        size_t most = std::numeric_limits<size_t>::max()) const;
    // The line rendered as text, over out's content, for a directive to read: from the same
    // pieces, with values held as text taken as they are (a line of one such value shares its
    // storage).
    void RenderText(QString& out, bool asPageText = false) const;
    // The line rendered with the values themselves, as text.
    QString GetLine() const;
    // The size of the line rendered with the values themselves as text, in UTF-16 units, without
    // rendering it.
    qsizetype RenderedUnits(bool asPageText = false) const;
    // Whether the line renders as one piece, a single value or its own text alone: a text that
    // shares that piece's storage needs no room of its own.
    bool RendersAsOnePiece(bool asPageText = false) const;
    // Charges the budget for the line's values as rendering them as text does (Slot::ChargeText).
    void ChargeValuesAsText() const;

    // Whether a reference of the line holds a field value that escaping changes.
    bool HasEscapedValue() const;
    // Whether the line rendered with the values themselves begins as every marker does.
    bool RenderedBeginsAsMarker() const;
    // Whether the line's own text begins as every marker does, as far as it goes before its
    // first reference (false for a line that begins with a reference, or is empty).
    bool BeginsAsMarker() const;
    // Whether the line's own text decides which directive it is, whatever its references' values
    // (its first piece is its own text and differs from every marker's start, or holds the
    // longest marker, or is the line); kind is then set, nullopt for no directive.
    bool KindFixed(std::optional<Directive::Kind>& fixed) const
    {
        if (kindFixed)
            fixed = kind;
        return kindFixed;
    }

    // What the line holds for itself, in bytes: the budget's charge for a line that the replay
    // buffer keeps.
    qint64 HeldBytes() const;
    // The line's length as text, in UTF-16 units.
    qsizetype TextSize() const { return units; }
    // The segments as cut, in order; joined they give back the line.
    QStringList Segments() const;
    // The line as cut, before any rendering, as text.
    const QString& Text() const;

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
    // The line as cut: its own bytes up to a reference, then that reference, in turn; the own
    // bytes after the last reference (the tail) end the line. It is also the render list.
    struct Step {
        qsizetype start = 0; // of the own bytes before the reference
        qsizetype size = 0;
        qsizetype nameSize = 0; // the reference's, which follows them
        // The reference's slot in the store, or the clock it names.
        CVariables::Slot* slot = nullptr;
        CVariables::Clock clock = CVariables::Clock::None;
    };
    // A piece of the line, own text or a reference, by position and size in its bytes (and,
    // once its text is made, in that text): the steps taken apart, made where they are asked for.
    struct Segment {
        qsizetype start = 0;
        qsizetype size = 0;
        CVariables::Slot* slot = nullptr;
        CVariables::Clock clock = CVariables::Clock::None;
        bool isReference = false;
        mutable qsizetype textStart = 0; // in text, once made (MakeText)
        mutable qsizetype textLength = 0;
    };
    // What a piece of the rendering is: the line's own bytes, a value, a name that holds no
    // value (its own bytes too), or a clock's text.
    enum class PieceKind { Own, Value, Name, Clock };

    // Cuts l, handing each segment's start and size to add in turn, until add gives false.
    template <typename Add> void CutInto(QByteArrayView l, Add&& add) const;
    bool IsReference(QByteArrayView piece) const;
    // Adds the step of the own bytes from the tail's start to ownEnd and the reference from
    // there to nameEnd; the tail then starts after it.
    void AddStep(qsizetype ownEnd, qsizetype nameEnd);
    // Cuts a line shorter than the long-line size whose references begin and end with mark,
    // and counts its characters, in one pass.
    void CutShort(char mark);
    // Cuts a line by CutInto, for any delimiters.
    void CutAny();
    const std::vector<Segment>& SegmentList() const;
    QByteArrayView Bytes(qsizetype start, qsizetype size) const
    {
        return bytes.sliced(start, size);
    }
    // The rendering's pieces in turn to take(piece, kind, slot), made where they must be (a
    // clock's text, a value held as text without its UTF-8) in scratch. False, with some taken,
    // when a value held as text would encode differently among its neighbours (a lone surrogate
    // at an edge): the line is then rendered whole as text and encoded (see RenderWhole).
    // AsText: a value held as text is handed over without its bytes (an empty piece), for the
    // taker to read as text.
    template <bool Page, bool AsText, typename Take> bool ForEachPiece(Take&& take) const;
    // Each segment to take(own bytes, whether a reference, slot, clock) in turn, until take gives
    // false (then false).
    template <typename Take> bool ForEachSegment(Take&& take) const;
    template <bool Page> qsizetype UnitsAs() const;
    template <bool Page> void TextAs(QString& out) const;
    template <bool Page> bool OnePieceAs() const;
    // Render for any line, from its pieces.
    bool RenderGeneral(QByteArray& out, qsizetype limit, QByteArrayView end, bool asPageText) const;
    // The render list's way: nullopt when a value is not held in UTF-8.
    template <bool Page>
    std::optional<bool> RenderListed(QByteArray& out, qsizetype limit, QByteArrayView end) const;
    // The line rendered as text, and that text encoded in UTF-8 into scratch's first place.
    template <bool Page> QString WholeText() const;
    template <bool Page> QByteArrayView RenderWhole() const;
    // The text of the line and the segments' places in it.
    void MakeText() const;
    QStringView TextPiece(const Segment& segment) const
    {
        return QStringView(text).sliced(segment.textStart, segment.textLength);
    }
    // The form of the line, made from its text with each reference a placeholder.
    std::optional<Directive::ForeachrecForm> LearnForm() const;

    std::shared_ptr<CVariables> variables;
    QByteArray varstart = QByteArrayLiteral("$");
    QByteArray varend = QByteArrayLiteral("$");
    bool oneMark = true; // a reference begins and ends with the same single byte
    QByteArrayView bytes; // the line as cut, in UTF-8: ownBytes, or borrowed
    QByteArray kept; // the line's own copy of them
    qsizetype units = 0; // its length as text
    std::vector<Step> steps;
    mutable std::vector<Segment> segments; // made from the steps when asked for
    mutable bool segmentsMade = false;
    qsizetype ownBytes = 0; // in the steps and the tail
    Step tail; // the own bytes after the last reference (no reference after them)
    bool fromSlots = true; // every segment renders from the line's bytes or from a slot
    bool escaping = false; // the store's, when the line was bound to it
    bool longLine = false; // no segments are kept (see Limits::LongLine)
    bool kindFixed = false;
    std::optional<Directive::Kind> kind; // when kindFixed
    // Made at the first request after a cut.
    mutable bool textMade = false;
    mutable QString text;
    // Pieces made for a rendering: encoded values and clock texts.
    mutable std::vector<QByteArray> scratch;
    mutable std::vector<QByteArrayView> collected; // a rendering's pieces, reused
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
};
