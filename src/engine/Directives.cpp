// Text handling of the directives.
#include "Directives.h"

#include "MarkerStart.h"
#include "common/MModule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Directive {

// Letter case and the like are left to PrefixLength; a marker counts only when the matched length
// is that of its whole text. Markers such as endif and else, or if and include, share their first
// letter, so the letter test narrows the choice and the full comparison settles it.
std::optional<Kind> Find(QStringView line)
{
    // Every marker begins with "<!--" and the section sign; most lines fail that at once.
    if (!MarkerStart::BeginsWith(line))
        return std::nullopt;
    for (const Marker& marker : Markers) {
        const QStringView text(marker.text.data(), static_cast<qsizetype>(marker.text.size()));
        // The first letter of the keyword tells the markers apart; only that one is compared.
        if (line.size() < text.size() || line[5] != text[5])
            continue;
        if (MModule::PrefixLength(line, text) != text.size())
            continue;
        // A line that ends with the keyword has no next character and passes. "<!--§else-->" is
        // Else, because "-" follows, while "<!--§elsewhere" goes on to the remaining markers and
        // ends as no directive.
        if (Extended(marker.kind) && line.size() > text.size()) {
            const QChar next = line[text.size()];
            if (next.isLetterOrNumber() || next == u'_')
                continue;
        }
        return marker.kind;
    }
    return std::nullopt;
}

bool LooksLikeMarker(QStringView line) { return MarkerStart::BeginsWith(line); }

QString MarkerWord(QStringView line)
{
    qsizetype end = line.indexOf(u' ');
    // The search starts behind the opening "<!--", so that its own dashes cannot be taken for the
    // start of a "-->".
    const qsizetype close = line.indexOf(u"-->", 4);
    // The nearer of blank and "-->" wins: "<!--§foo-->" and "<!--§foo bar-->" both give
    // "<!--§foo".
    if (end < 0 || (close >= 0 && close < end))
        end = close;
    if (end < 0)
        end = line.size();
    return line.first(std::min<qsizetype>(end, 40)).toString();
}

QString Trim(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    // For a text of blanks alone begin has already reached end, so this loop does not run and the
    // result is empty.
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString Text(QStringView line, qsizetype markerLength)
{
    QString text = Trim(line.mid(markerLength));
    if (text.endsWith(u"-->")) {
        text.chop(3);
        // Cutting "-->" uncovers the blank that usually stands before it: "x -->" becomes "x " and
        // then "x".
        text = Trim(text);
    }
    return text;
}

QString ExtractClause(QString& text, QStringView separator)
{
    const qsizetype p = text.indexOf(separator);
    if (p < 0)
        return QString();
    const qsizetype a = p + separator.size();
    qsizetype b = text.indexOf(u' ', a); // the name runs up to and including this blank
    if (b < 0)
        b = text.size() - 1;
    const QString name = a <= b ? Trim(QStringView(text).sliced(a, b - a + 1)) : QString();
    // The blank that opened the separator stays and the one after the name goes, so the neighbours
    // remain one blank apart and a following clause still has its leading blank. "T in db as rel
    // select x" gives "db" and leaves "T as rel select x", in which " as " is still found.
    text = text.left(p + 1) + text.mid(b + 1);
    return name;
}

namespace {

    qsizetype ForeachrecMarkerLength()
    {
        // Indexing by Kind holds only while Markers lists its entries in the order of the enum.
        return static_cast<qsizetype>(Markers[static_cast<size_t>(Kind::Foreachrec)].text.size());
    }

} // namespace

ForeachrecClauses CutForeachrec(QStringView line)
{
    const qsizetype markerLength = ForeachrecMarkerLength();
    QString text = Text(line, markerLength);
    ForeachrecClauses parts;
    // Each call shortens text for the next, so " as " is searched in what the " in " clause left
    // behind, and the SQL is what remains after both.
    parts.dbname = ExtractClause(text, u" in ");
    parts.relname = ExtractClause(text, u" as ");
    parts.sql = Trim(text);
    return parts;
}

std::optional<ForeachrecForm> ForeachrecForm::Learn(QStringView marked, size_t count)
{
    // The bound keeps the placeholders within U+E000 to U+E0FF, inside the private-use range.
    if (count > MaxReferences)
        return std::nullopt;
    auto reference = [count](QChar c) -> qsizetype {
        const size_t k = size_t(c.unicode()) - 0xE000;
        return c.unicode() >= 0xE000 && k < count ? qsizetype(k) : -1;
    };
    auto holdsReference = [&reference](QStringView text) {
        return std::any_of(
            text.begin(), text.end(), [&reference](QChar c) { return reference(c) >= 0; });
    };
    const qsizetype markerLength = ForeachrecMarkerLength();
    if (marked.size() < markerLength || holdsReference(marked.first(markerLength)))
        return std::nullopt;
    // The closing "-->" is taken off by the text's last three characters.
    const QString text = Trim(marked.sliced(markerLength));
    // A value here could complete or break a closing "-->": after "--", the value ">" would make
    // one that the marked line does not have.
    if (holdsReference(QStringView(text).last(std::min<qsizetype>(3, text.size()))))
        return std::nullopt;
    ForeachrecForm form;
    form.marked = CutForeachrec(marked);
    // Each reference once in the SQL (none in a clause, then), with text of the line before and
    // after it, so that the SQL is trimmed where it was whatever the value.
    const QString& sql = form.marked.sql;
    std::vector<bool> seen(count, false);
    qsizetype from = 0;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const qsizetype k = reference(sql[i]);
        if (k < 0)
            continue;
        // A reference at the very start is refused because a value that is empty or begins with a
        // blank would change what the trimming removes there.
        if (i == 0 || seen[size_t(k)])
            return std::nullopt;
        // At the SQL's end a value is followed by the closing "-->" (the text's last three
        // characters hold no reference): an empty one would let the trimming take the blanks
        // before it, which Fits leaves to CLine to refuse.
        if (i == sql.size() - 1)
            form.last = k;
        seen[size_t(k)] = true;
        // Text is added only when there is some, so neighbouring references leave no empty piece.
        // For the SQL "a=", reference 0, " b" the pieces are text 0 to 2, the reference at 2, and
        // text from 3 of length 2.
        if (i > from)
            form.pieces.push_back({ from, i - from });
        form.pieces.push_back({ i, 0, k });
        from = i + 1;
    }
    // A reference not met in the SQL was cut away with a clause, whose name would then change with
    // the value.
    if (std::find(seen.begin(), seen.end(), false) != seen.end())
        return std::nullopt;
    if (from < sql.size())
        form.pieces.push_back({ from, sql.size() - from });
    return form;
}

std::vector<QString> ForeachrecForm::SqlLiterals(std::vector<size_t>& references) const
{
    // Starting with one literal and adding one per reference keeps the literals one more than the
    // references; an empty literal stands between neighbouring references.
    std::vector<QString> literals(1);
    references.clear();
    for (const Piece& piece : pieces) {
        if (piece.reference < 0) {
            literals.back() += QStringView(marked.sql).sliced(piece.start, piece.length);
        } else {
            references.push_back(size_t(piece.reference));
            literals.emplace_back();
        }
    }
    return literals;
}

bool ForeachrecForm::Fits(QStringView rendered, qsizetype start, qsizetype end)
{
    for (qsizetype i = start; i < end; ++i) {
        if (rendered[i] == u' ')
            return false;
    }
    // The surrounding characters matter even for an empty value: "i" and "n" on either side of it
    // close up to "in", which could start a clause.
    while (start > 0 && rendered[start - 1] != u' ')
        --start;
    while (end < rendered.size() && rendered[end] != u' ')
        ++end;
    const QStringView run = rendered.sliced(start, end - start);
    return run != u"in" && run != u"as";
}

std::optional<Comparison> SplitComparison(const QString& text, bool extended)
{
    const auto split = [&text](const Operator& op) -> std::optional<Comparison> {
        const QStringView symbol(op.symbol.data(), static_cast<qsizetype>(op.symbol.size()));
        const qsizetype at = text.indexOf(symbol);
        if (at < 0)
            return std::nullopt;
        return Comparison { op, text.left(at), text.mid(at + symbol.size()) };
    };
    // The table's order decides, not the position in text: "a<b==c" splits at "==" into "a<b" and
    // "c", and ">=" is found before its own ">". Both sides keep their blanks.
    for (const Operator& op : Operators) {
        if (std::optional<Comparison> comparison = split(op))
            return comparison;
    }
    return extended ? split(NotEqual) : std::nullopt;
}

bool IsNumeric(const QString& operand, const QLocale& locale)
{
    bool hasDigit = false;
    for (QChar c : operand)
        hasDigit = hasDigit || c.isDigit();
    // A word without a digit is text even if the locale's parser would read it as infinity or
    // not-a-number.
    if (!hasDigit)
        return false;
    bool ok = false;
    const double value = locale.toDouble(operand, &ok);
    return ok && std::isfinite(value);
}

double NumericValue(QStringView operand)
{
    // Gather the characters that are not skipped, then read the longest number at the start.
    std::string s;
    s.reserve(static_cast<size_t>(operand.size()));
    for (QChar c : operand) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        // A character beyond ASCII becomes one that no number contains, so it ends the number
        // instead of being skipped.
        s += c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '\x7f';
    }
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const size_t start = i;
    auto digits = [&] {
        const size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i > from;
    };
    bool any = digits();
    if (i < s.size() && s[i] == '.') {
        const size_t dot = i++;
        // digits() must run first, as it also moves i past the fraction. "5." and ".5" are
        // numbers; a lone "." is put back and gives 0.
        if (!digits() && !any)
            i = dot;
        else
            any = true;
    }
    if (!any)
        return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        const size_t mark = i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        // An exponent mark without digits is not part of the number: "2e+" reads as 2.
        if (!digits())
            i = mark;
    }
    // The sign is left out because from_chars takes no leading "+"; it is applied to the result.
    std::string number = s.substr(start, i - start);
    if (!number.empty() && number.front() == '.')
        number.insert(number.begin(), '0');
    double value = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return negative ? -value : value;
}

namespace {

    // -1, 0 or 1 for left below, equal to or above right.
    int Order(const QString& left, const QString& right, const QLocale& locale)
    {
        const bool leftNumber = IsNumeric(left, locale);
        const bool rightNumber = IsNumeric(right, locale);
        if (leftNumber && rightNumber) {
            const double l = NumericValue(left), r = NumericValue(right);
            return l < r ? -1 : (r < l ? 1 : 0);
        }
        if (leftNumber)
            return -1;
        if (rightNumber)
            return 1;
        // Only two texts get here, compared by UTF-16 code unit, so "Z" is below "a" and "10"
        // would be below "9" had both not been numbers.
        const int c = QStringView(left).compare(right, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

} // namespace

bool Holds(const Comparison& comparison, const QLocale& locale)
{
    const int order = Order(comparison.left, comparison.right, locale);
    switch (comparison.op.relation) {
    case Relation::Equal:
        return order == 0;
    case Relation::AtLeast:
        return order >= 0;
    case Relation::AtMost:
        return order <= 0;
    case Relation::Greater:
        return order > 0;
    case Relation::Less:
        return order < 0;
    case Relation::NotEqual:
        return order != 0;
    }
    // The switch returns for every Relation, so only a value outside the enum arrives here.
    return false;
}

} // namespace Directive
