// The directive language's pieces that work on text alone: the markers in the order the run
// loop tests them, cutting a directive line down to its text, clause extraction, and the if
// comparison with its numeric test and value rule.
#pragma once

#include "MarkerStart.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace Directive {

// The original six, then the keywords beyond them (see Extended).
enum class Kind { Endif, If, Opendb, Foreachrec, Nextrec, Define, Else, Include, Output };

struct Marker {
    Kind kind;
    std::u16string_view text;
};

// ORDER: the run loop tests the markers in this order; endif and if stand before the skip test.
// A line that begins with one of the original six is that directive whatever follows; one of the
// keywords beyond them must end there (see Find), so that a longer word such as "elsewhere" stays
// the text it always was.
inline constexpr std::array<Marker, 9> Markers { {
    { Kind::Endif, u"<!--\u00A7endif" },
    { Kind::If, u"<!--\u00A7if" },
    { Kind::Opendb, u"<!--\u00A7opendb" },
    { Kind::Foreachrec, u"<!--\u00A7foreachrec" },
    { Kind::Nextrec, u"<!--\u00A7nextrec" },
    { Kind::Define, u"<!--\u00A7define" },
    { Kind::Else, u"<!--\u00A7else" },
    { Kind::Include, u"<!--\u00A7include" },
    { Kind::Output, u"<!--\u00A7output" },
} };

// Whether kind is one of the keywords beyond the original six, which a classic run reads as text.
constexpr bool Extended(Kind kind) { return kind >= Kind::Else; }
static_assert(std::all_of(Markers.begin(), Markers.end(),
                  [](const Marker& marker) { return marker.text.starts_with(MarkerStart::Text); }),
    "every marker begins with the marker's start");

inline QString MarkerText(Kind kind)
{
    const std::u16string_view text = Markers[static_cast<size_t>(kind)].text;
    return QString(
        reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The length of the longest marker: a line's first this many characters decide which directive
// it is.
inline constexpr qsizetype LongestMarker = static_cast<qsizetype>(
    std::max_element(Markers.begin(), Markers.end(), [](const Marker& a, const Marker& b) {
        return a.text.size() < b.text.size();
    })->text.size());

// The directive whose marker line begins with, if any. A keyword beyond the original six counts
// only where no letter, digit or "_" follows it.
std::optional<Kind> Find(QStringView line);

// Whether line begins as every marker does ("<!--" and the section sign), compared as markers are.
bool LooksLikeMarker(QStringView line);
// The first word of a line that looks like a marker: up to the first blank or "-->", at most 40
// characters.
QString MarkerWord(QStringView line);

// Removes blanks (the space character only) at both ends.
QString Trim(QStringView text);

// The directive's text: the line without its first markerLength characters, trimmed, without a
// closing "-->" at its very end, trimmed again.
QString Text(QStringView line, qsizetype markerLength);

// Takes the clause that begins with separator (" as " or " in ") out of text and returns its name:
// from the separator's first occurrence up to the next blank or the end. Without the separator
// the name is empty and text is unchanged.
QString ExtractClause(QString& text, QStringView separator);

// A foreachrec line cut into its parts: its text (see Text) without the " in " clause (the
// database) and then the " as " clause (the relation), trimmed, is its SQL.
struct ForeachrecClauses {
    QString dbname;
    QString relname;
    QString sql;
};
ForeachrecClauses CutForeachrec(QStringView line);

// The cut of a foreachrec line whose variable references are filled in anew on every pass of an
// enclosing loop, made once from the line's own text: it holds for every rendering whose values
// cannot move a cut (see Fits), and then gives the parts with the values in place.
class ForeachrecForm {
public:
    static constexpr size_t MaxReferences = 256;
    // The stand-in for reference k (from 0) in a marked line: a private-use character.
    static QChar Placeholder(size_t k) { return QChar(char16_t(0xE000 + k)); }

    // The form of marked, a foreachrec line with its references (count of them) replaced by
    // their placeholders and holding no placeholder of its own. Nothing when a value could move a
    // cut from where the line's own text puts it: a reference in the marker, in a clause, at
    // the start of the SQL, or among the last three characters of the text (a closing "-->").
    static std::optional<ForeachrecForm> Learn(QStringView marked, size_t count);

    // Whether reference k ends the SQL: the form then holds only while its value is not empty
    // (the SQL is trimmed, and an empty value would leave the blanks before it at its end).
    bool EndsWith(size_t k) const { return last == qsizetype(k); }

    // Whether the value standing at rendered[start, end) leaves the cuts where the form has them:
    // it holds no blank, and the run of characters without a blank that it stands in is no clause
    // word ("in", "as"), so that it neither makes nor breaks a clause.
    static bool Fits(QStringView rendered, qsizetype start, qsizetype end);

    // The parts with valueOf(k) in place of reference k.
    template <typename ValueOf> ForeachrecClauses Fill(ValueOf valueOf) const;

    // The clauses, which hold no reference.
    const QString& DbName() const { return marked.dbname; }
    const QString& RelName() const { return marked.relname; }
    // The SQL's own text around its references: literals[0], reference references[0],
    // literals[1], ..., literals[n].
    std::vector<QString> SqlLiterals(std::vector<size_t>& references) const;

private:
    // A piece of the SQL: its text from the marked SQL, or a reference.
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
        qsizetype reference = -1;
    };
    ForeachrecClauses marked; // the parts of the marked line
    std::vector<Piece> pieces;
    qsizetype last = -1; // the reference that ends the SQL, if any
};

template <typename ValueOf> ForeachrecClauses ForeachrecForm::Fill(ValueOf valueOf) const
{
    ForeachrecClauses parts { marked.dbname, marked.relname, QString() };
    qsizetype size = 0;
    for (const Piece& piece : pieces)
        size += piece.reference < 0 ? piece.length
                                    : QStringView(valueOf(size_t(piece.reference))).size();
    parts.sql.reserve(size);
    for (const Piece& piece : pieces) {
        if (piece.reference < 0)
            parts.sql += QStringView(marked.sql).sliced(piece.start, piece.length);
        else
            parts.sql += QStringView(valueOf(size_t(piece.reference)));
    }
    return parts;
}

// What an if operator tests of the order of its two sides.
enum class Relation { Equal, AtLeast, AtMost, Greater, Less, NotEqual };

struct Operator {
    std::u16string_view symbol;
    Relation relation;
};

// ORDER: the if operators in the order they are searched for; each entry names its own meaning,
// so that the order decides only which operator a text is split at.
inline constexpr std::array<Operator, 5> Operators { {
    { u"==", Relation::Equal },
    { u">=", Relation::AtLeast },
    { u"<=", Relation::AtMost },
    { u">", Relation::Greater },
    { u"<", Relation::Less },
} };
// Searched after the five, so that every condition that finds one of them keeps it; a classic
// run does not know it.
inline constexpr Operator NotEqual { u"!=", Relation::NotEqual };

struct Comparison {
    Operator op;
    QString left;
    QString right;
};
// Splits at the first operator of the table that occurs anywhere in text, else at NotEqual when
// extended; nothing when none does.
std::optional<Comparison> SplitComparison(const QString& text, bool extended = false);

// Whether operand as a whole is a number under locale's conventions (the numeric test).
bool IsNumeric(const QString& operand, const QLocale& locale);
// The number read from operand by the fixed rule that ignores the locale (the value rule).
double NumericValue(QStringView operand);

// Whether left op right holds: numbers numerically, texts by character code, a number below any
// text.
bool Holds(const Comparison& comparison, const QLocale& locale);

} // namespace Directive
