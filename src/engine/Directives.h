// The directive language's pieces that work on text alone: the markers in the order the run
// loop tests them, cutting a directive line down to its text, clause extraction, and the if
// comparison with its numeric test and value rule.
#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace Directive {

enum class Kind { Endif, If, Opendb, Foreachrec, Nextrec, Define };

struct Marker {
    Kind kind;
    std::u16string_view text;
};

// ORDER: the run loop tests the markers in this order; endif and if stand before the skip test.
inline constexpr std::array<Marker, 6> Markers { {
    { Kind::Endif, u"<!--\u00A7endif" },
    { Kind::If, u"<!--\u00A7if" },
    { Kind::Opendb, u"<!--\u00A7opendb" },
    { Kind::Foreachrec, u"<!--\u00A7foreachrec" },
    { Kind::Nextrec, u"<!--\u00A7nextrec" },
    { Kind::Define, u"<!--\u00A7define" },
} };

inline QString MarkerText(Kind kind)
{
    const std::u16string_view text = Markers[static_cast<size_t>(kind)].text;
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The directive whose marker line begins with, if any.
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

// ORDER: the if operators in the order they are searched for.
inline constexpr std::array<std::u16string_view, 5> Operators { u"==", u">=", u"<=", u">", u"<" };

struct Comparison {
    size_t op; // index into Operators
    QString left;
    QString right;
};
// Splits at the first operator of the table that occurs anywhere in text; nothing when none does.
std::optional<Comparison> SplitComparison(const QString& text);

// Whether operand as a whole is a number under locale's conventions (the numeric test).
bool IsNumeric(const QString& operand, const QLocale& locale);
// The number read from operand by the fixed rule that ignores the locale (the value rule).
double NumericValue(QStringView operand);

// Whether left op right holds: numbers numerically, texts by character code, a number below any
// text.
bool Holds(const Comparison& comparison, const QLocale& locale);

} // namespace Directive
