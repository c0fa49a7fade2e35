// The warnings of --warn about a line's text, its references and its clauses: each found only when
// a run asks for warnings, each given once for a place of the script.
#include "Interpreter.h"

#include "Directives.h"
#include "MarkerStart.h"
#include "common/Spelling.h"
#include "dbaccess/ConnectionUri.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace {

// The column (from 1) of index in text, counting characters (a surrogate pair is one).
qint64 ColumnOf(QStringView text, qsizetype index)
{
    index = std::clamp<qsizetype>(index, 0, text.size());
    qint64 column = 1;
    for (qsizetype i = 0; i < index; ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++column;
    }
    return column;
}

bool HoldsBlank(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// What a reference names between its "$" marks, when it reads as a name: not empty and without a
// blank (a "$" in page text, as in "$5 or $6", is no reference meant).
bool ReadsAsName(QStringView inner) { return !inner.isEmpty() && !HoldsBlank(inner); }

// Words that stand in SQL where a record set's or database's name would not.
constexpr std::array<std::u16string_view, 44> SqlWords { u"all", u"and", u"as", u"asc", u"between",
    u"by", u"case", u"cast", u"collate", u"cross", u"desc", u"distinct", u"else", u"end", u"except",
    u"exists", u"from", u"full", u"glob", u"group", u"having", u"in", u"inner", u"intersect", u"is",
    u"join", u"left", u"like", u"limit", u"natural", u"not", u"null", u"offset", u"on", u"or",
    u"order", u"outer", u"right", u"select", u"then", u"union", u"using", u"when", u"where" };

bool IsSqlWord(QStringView word)
{
    return std::any_of(SqlWords.begin(), SqlWords.end(), [word](std::u16string_view sql) {
        return word.compare(QStringView(sql), Qt::CaseInsensitive) == 0;
    });
}

// The word of text that begins at from after any blanks, up to the next blank.
QStringView WordAt(QStringView text, qsizetype from, qsizetype* end = nullptr)
{
    while (from < text.size() && text[from] == u' ')
        ++from;
    qsizetype to = text.indexOf(u' ', from);
    if (to < 0)
        to = text.size();
    if (end)
        *end = to;
    return text.sliced(from, to - from);
}

// How a clause taken from text (with separator " in " or " as ") reads: whether the name it took,
// or what follows it, reads as SQL; "" when it reads as a clause. Where the clause begins goes to
// at (the index of its word), the name to name.
QString ClauseReadsAsSql(QStringView text, QStringView separator, qsizetype& at, QString& name)
{
    const qsizetype p = text.indexOf(separator);
    if (p < 0)
        return QString();
    at = p + 1;
    qsizetype end = 0;
    const QStringView taken = WordAt(text, p + separator.size(), &end);
    name = taken.toString();
    if (taken.isEmpty())
        return QString();
    if (std::any_of(taken.begin(), taken.end(), [](QChar c) {
            return c == u'(' || c == u')' || c == u',' || c == u'\'' || c == u'"' || c.isSpace();
        }))
        return QStringLiteral("the name holds a parenthesis, a comma, a quote or a blank");
    if (IsSqlWord(taken))
        return QStringLiteral("the name is a word of SQL");
    // What follows the clause, past the other clause (" in NAME" or " as NAME") if that comes next.
    QStringView next = WordAt(text, end, &end);
    if (next == u"in" || next == u"as") {
        WordAt(text, end, &end);
        next = WordAt(text, end, &end);
    }
    if (!next.isEmpty() && (IsSqlWord(next) || next.front() == u'(' || next.front() == u','))
        return QStringLiteral("SQL follows it");
    return QString();
}

// Where the section sign stands in a line that begins with "<!--", blanks and the sign: a
// directive meant, which the blanks make text; 0 for any other line.
qsizetype BlankBeforeSign(QStringView text)
{
    const QStringView start(MarkerStart::Text);
    const QStringView open = start.first(start.size() - 1);
    if (!text.startsWith(open))
        return 0;
    qsizetype after = open.size();
    while (after < text.size() && (text[after] == u' ' || text[after] == u'\t'))
        ++after;
    return after > open.size() && after < text.size() && text[after] == start.back() ? after : 0;
}

} // namespace

void Interpreter::Warn(qint64 column, const QString& text)
{
    const QString& script = SourceName(origin);
    const QString key
        = QStringLiteral("%1\n%2\n%3\n").arg(script).arg(origin.line).arg(column) + text;
    if (warned.contains(key))
        return;
    warned.insert(key);
    // A connection URI that a clause took is shown without its password.
    options.warnings->Warn(script, origin.line, column, dbaccess::RedactConnectionText(text));
}

qint64 Interpreter::SourceColumn(const CLine& line, qsizetype index) const
{
    // The segments' rendered lengths lead from the rendered line back to the line's own text.
    const QString& text = line.Text();
    qsizetype rendered = 0;
    qsizetype own = 0;
    for (const QString& piece : line.Segments()) {
        const bool reference = piece.size() >= 2 && piece.front() == u'$' && piece.back() == u'$';
        const qsizetype size = reference ? variables->GetVariable(piece).size() : piece.size();
        if (index < rendered + size)
            return ColumnOf(text, reference ? own : own + (index - rendered));
        rendered += size;
        own += piece.size();
    }
    return ColumnOf(text, own + (index - rendered));
}

void Interpreter::CheckSource(const CLine& line)
{
    if (lineNo > textChecked) {
        textChecked = lineNo;
        const QString& text = line.Text();
        // "<!--", blanks, then the section sign: a directive meant, which the blank makes text.
        const QStringView start(MarkerStart::Text);
        const QStringView open = start.first(start.size() - 1);
        if (const qsizetype after = BlankBeforeSign(text)) {
            const QString word = Directive::MarkerWord(start.toString() + text.mid(after + 1));
            std::vector<QStringView> keywords;
            for (const Directive::Marker& marker : Directive::Markers) {
                if (!options.classic || !Directive::Extended(marker.kind))
                    keywords.push_back(QStringView(marker.text).sliced(start.size()));
            }
            const QStringView typed = QStringView(word).sliced(start.size());
            std::optional<size_t> meant;
            for (size_t k = 0; k < keywords.size() && !meant; ++k) {
                if (typed.compare(keywords[k], Qt::CaseInsensitive) == 0)
                    meant = k;
            }
            if (!meant)
                meant = Spelling::Closest(typed, keywords, Qt::CaseInsensitive);
            Warn(ColumnOf(text, open.size()),
                QStringLiteral("a blank between <!-- and %1 makes the line no directive; it is "
                               "taken as text")
                        .arg(start.back())
                    + (meant ? QStringLiteral("; did you mean %1%2?").arg(start, keywords[*meant])
                             : QString()));
        }
        // An odd number of "$" where a reference is meant: a lone "$" pairs with the next one,
        // and every reference after it is cut wrong.
        std::vector<qsizetype> dollars;
        for (qsizetype i = text.indexOf(u'$'); i >= 0; i = text.indexOf(u'$', i + 1))
            dollars.push_back(i);
        if (dollars.size() % 2 == 1) {
            bool meant = false;
            for (size_t k = 0; k + 1 < dollars.size() && !meant; ++k) {
                meant = ReadsAsName(
                    QStringView(text).sliced(dollars[k] + 1, dollars[k + 1] - dollars[k] - 1));
            }
            // The lone one is likely the first that the cut pairs with text that reads as no
            // name; when the cut pairs every other one into a name, the lone one is the last,
            // which shifts nothing.
            qsizetype lone = -1;
            for (size_t k = 0; k + 1 < dollars.size() && meant; k += 2) {
                if (!ReadsAsName(QStringView(text).sliced(
                        dollars[k] + 1, dollars[k + 1] - dollars[k] - 1))) {
                    lone = dollars[k];
                    break;
                }
            }
            if (lone >= 0) {
                Warn(ColumnOf(text, lone),
                    QStringLiteral("the line holds %1 $, an odd number: a lone $ pairs with the "
                                   "next one and shifts every reference after it; write it as "
                                   "&#36;")
                        .arg(dollars.size()));
            }
        }
    }
    if (skipDepth == 0)
        CheckReferences(line);
}

void Interpreter::CheckReferences(const CLine& line)
{
    const auto number = static_cast<size_t>(lineNo);
    if (number < referencesChecked.size() && referencesChecked[number])
        return;
    if (number >= referencesChecked.size())
        referencesChecked.resize(number + 1 + number / 2);
    referencesChecked[number] = true;
    const QString& text = line.Text();
    // A line that starts like a directive and is none has its warning; its references are text
    // that was meant otherwise.
    if ((Directive::LooksLikeMarker(text) && !KindOf(text)) || BlankBeforeSign(text))
        return;
    // A define's name is set by the line, so it stays as written while it has no value yet.
    qsizetype from = 0;
    if (Directive::Find(text) == Directive::Kind::Define)
        from = std::max<qsizetype>(0, text.indexOf(u'=', MarkerStart::Text.size()) + 1);
    std::vector<QString> names;
    bool listed = false;
    qsizetype own = 0;
    for (const QString& piece : line.Segments()) {
        const qsizetype at = own;
        own += piece.size();
        if (at < from || piece.size() < 2 || piece.front() != u'$' || piece.back() != u'$')
            continue;
        const QStringView inner = QStringView(piece).sliced(1, piece.size() - 2);
        if (!ReadsAsName(inner) || variables->HasValue(piece))
            continue;
        // The clock names are known in their own spelling only.
        QString meant;
        for (const std::u16string_view clock : { CVariables::TimeName, CVariables::DateName }) {
            const QStringView name(clock);
            if (QStringView(piece).compare(name, Qt::CaseInsensitive) == 0)
                meant = name.toString();
        }
        if (meant.isEmpty()) {
            if (!listed) {
                names = variables->NamesWithValues();
                names.push_back(QStringView(CVariables::TimeName).toString());
                names.push_back(QStringView(CVariables::DateName).toString());
                listed = true;
            }
            std::vector<QStringView> inners;
            inners.reserve(names.size());
            std::vector<size_t> of; // the name of each candidate
            for (size_t k = 0; k < names.size(); ++k) {
                const QString& name = names[k];
                if (name.size() >= 2 && name.front() == u'$' && name.back() == u'$') {
                    inners.push_back(QStringView(name).sliced(1, name.size() - 2));
                    of.push_back(k);
                }
            }
            if (const std::optional<size_t> closest
                = Spelling::Closest(inner, inners, Qt::CaseInsensitive))
                meant = names[of[*closest]];
        }
        Warn(ColumnOf(text, at),
            QStringLiteral("no variable %1 has a value here, so the reference stays as written")
                    .arg(piece)
                + (meant.isEmpty() ? QString() : QStringLiteral("; did you mean %1?").arg(meant)));
    }
}

void Interpreter::CheckForeachrec(const CLine& line, const QString& rendered, bool found)
{
    // The clauses as Directive::CutForeachrec takes them: " in " from the text, then " as " from
    // what is left.
    const qsizetype markerLength
        = qsizetype(Directive::Markers[static_cast<size_t>(Kind::Foreachrec)].text.size());
    QString text = Directive::Text(rendered, markerLength);
    // Where the text begins in the rendered line, to give columns.
    const qsizetype offset = rendered.indexOf(text, markerLength);
    const auto clauseWarning = [&](QStringView separator, const QString& why, qsizetype at,
                                   const QString& name, const QString& what, qsizetype shift) {
        const QString word = separator.trimmed().toString();
        Warn(SourceColumn(line, offset + at + shift),
            QStringLiteral("%1 took \"%2 %3\" as %4, %5; if the %6 belongs to the SQL, write it "
                           "in upper case (%7), or in brackets ([%6]) where it is a name")
                .arg(Directive::MarkerText(Kind::Foreachrec), separator.trimmed(), name, what, why,
                    word, word.toUpper()));
    };
    qsizetype at = 0;
    QString name;
    // A name that an open database has is the clause meant.
    QString why = ClauseReadsAsSql(text, u" in ", at, name);
    if (!why.isEmpty())
        why = QStringLiteral("from inside what reads as SQL (") + why + u')';
    else if (!name.isEmpty())
        why = QStringLiteral("and no database of that name is open");
    if (!why.isEmpty() && !found)
        clauseWarning(u" in ", why, at, name, QStringLiteral("its database's name"), 0);
    // The " as " clause is searched in the text without the " in " clause; its place in the
    // rendered text lies further by what that cut took, when it comes after it.
    const qsizetype inAt = text.indexOf(u" in ");
    qsizetype removed = 0;
    if (inAt >= 0) {
        const qsizetype before = text.size();
        Directive::ExtractClause(text, u" in ");
        removed = before - text.size();
    }
    name.clear();
    why = ClauseReadsAsSql(text, u" as ", at, name);
    if (!why.isEmpty()) {
        why = QStringLiteral("from inside what reads as SQL (") + why + u')';
        clauseWarning(u" as ", why, at, name, QStringLiteral("its record set's name"),
            inAt >= 0 && at > inAt ? removed : 0);
    }
}
