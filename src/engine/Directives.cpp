// Text handling of the directives.
#include "Directives.h"

#include "MModule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace Directive {

std::optional<Kind> Find(QStringView line)
{
    // Every marker begins with "<!--" and the section sign; most lines fail that at once.
    if (line.size() < 5 || line[0] != u'<' || line[4] != u'\u00A7')
        return std::nullopt;
    for (const Marker& marker : Markers) {
        const QStringView text(marker.text.data(), static_cast<qsizetype>(marker.text.size()));
        // The first letter of the keyword tells the markers apart; only that one is compared.
        if (line.size() < text.size() || line[5] != text[5])
            continue;
        if (MModule::PrefixLength(line, text) == text.size())
            return marker.kind;
    }
    return std::nullopt;
}

bool LooksLikeMarker(QStringView line)
{
    return MModule::PrefixLength(line, u"<!--\u00A7") == 5;
}

QString MarkerWord(QStringView line)
{
    qsizetype end = line.indexOf(u' ');
    const qsizetype close = line.indexOf(u"-->", 4);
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
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString Text(QStringView line, qsizetype markerLength)
{
    QString text = Trim(line.mid(markerLength));
    if (text.endsWith(u"-->")) {
        text.chop(3);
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
    text = text.left(p + 1) + text.mid(b + 1);
    return name;
}

std::optional<Comparison> SplitComparison(const QString& text)
{
    for (size_t op = 0; op < Operators.size(); ++op) {
        const QStringView symbol(Operators[op].data(), static_cast<qsizetype>(Operators[op].size()));
        const qsizetype at = text.indexOf(symbol);
        if (at >= 0)
            return Comparison { op, text.left(at), text.mid(at + symbol.size()) };
    }
    return std::nullopt;
}

bool IsNumeric(const QString& operand, const QLocale& locale)
{
    bool hasDigit = false;
    for (QChar c : operand)
        hasDigit = hasDigit || c.isDigit();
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
        if (!digits())
            i = mark;
    }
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
        const int c = QStringView(left).compare(right, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }

} // namespace

bool Holds(const Comparison& comparison, const QLocale& locale)
{
    const int order = Order(comparison.left, comparison.right, locale);
    switch (comparison.op) {
    case 0:
        return order == 0;
    case 1:
        return order >= 0;
    case 2:
        return order <= 0;
    case 3:
        return order > 0;
    default:
        return order < 0;
    }
}

} // namespace Directive
