// The clock's text forms under the regional settings.
#include "RegionalClock.h"

#include <algorithm>
#include <vector>

namespace RegionalClock {

namespace {

    // A piece of a date-time format: a field (a run of one pattern letter, such as "HH" or
    // "t"), a quoted literal with its quotes, or unquoted literal text.
    struct FormatPiece {
        enum Kind { Field, Quoted, Literal } kind;
        QString text;
    };

    bool IsTimeLetter(QChar c)
    {
        return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' || c == u'a'
            || c == u'A' || c == u't';
    }

    std::vector<FormatPiece> SplitFormat(const QString& format)
    {
        std::vector<FormatPiece> pieces;
        qsizetype i = 0;
        while (i < format.size()) {
            const QChar c = format[i];
            qsizetype j = i + 1;
            FormatPiece::Kind kind = FormatPiece::Literal;
            if (c == u'\'') {
                // To the closing quote; '' inside is a quote.
                kind = FormatPiece::Quoted;
                while (j < format.size()) {
                    if (format[j] == u'\'' && (j + 1 >= format.size() || format[j + 1] != u'\''))
                        break;
                    j += format[j] == u'\'' ? 2 : 1;
                }
                j = std::min(j + 1, format.size());
            } else if (IsTimeLetter(c)) {
                kind = FormatPiece::Field;
                while (j < format.size() && format[j] == c)
                    ++j;
                if ((c == u'a' || c == u'A') && j < format.size()
                    && (format[j] == u'p' || format[j] == u'P'))
                    ++j; // "ap", "AP"
            } else {
                while (j < format.size() && format[j] != u'\'' && !IsTimeLetter(format[j]))
                    ++j;
            }
            if (kind == FormatPiece::Literal && !pieces.empty()
                && pieces.back().kind == FormatPiece::Literal)
                pieces.back().text += format.mid(i, j - i);
            else
                pieces.push_back({ kind, format.mid(i, j - i) });
            i = j;
        }
        return pieces;
    }

    // What parts a zone from the fields beside it: blanks and commas.
    bool IsSeparator(QChar c)
    {
        return c.isSpace() || c == u',' || c == u'\u060C' || c == u'\u3001' || c == u'\uFF0C';
    }

    QChar ClosingBracket(QChar open)
    {
        switch (open.unicode()) {
        case u'(':
            return u')';
        case u'[':
            return u']';
        case u'{':
            return u'}';
        case u'\uFF08':
            return u'\uFF09'; // full-width brackets
        case u'\uFF3B':
            return u'\uFF3D';
        default:
            return QChar();
        }
    }

    bool OnlySeparators(const QString& text)
    {
        return std::all_of(text.cbegin(), text.cend(), IsSeparator);
    }

    void ChopSeparators(QString& text)
    {
        while (!text.isEmpty() && IsSeparator(text.back()))
            text.chop(1);
    }

    void DropLeadingSeparators(QString& text)
    {
        qsizetype n = 0;
        while (n < text.size() && IsSeparator(text[n]))
            ++n;
        text.remove(0, n);
    }

} // namespace

QString TimeFormat(const QLocale& locale)
{
    return WithoutZone(locale.timeFormat(QLocale::LongFormat));
}

QString WithoutZone(const QString& format)
{
    // The zone's field goes with what encloses it (brackets) and the separator that parts it
    // from the fields beside it, so that nothing is left of it: "HH:mm:ss (t)" gives "HH:mm:ss",
    // "t HH:mm:ss" "HH:mm:ss", "h:mm:ss AP, t" "h:mm:ss AP".
    std::vector<FormatPiece> pieces = SplitFormat(format);
    for (size_t i = 0; i < pieces.size();) {
        if (pieces[i].kind != FormatPiece::Field || !pieces[i].text.startsWith(u't')) {
            ++i;
            continue;
        }
        pieces.erase(pieces.begin() + qsizetype(i));
        FormatPiece* before
            = i > 0 && pieces[i - 1].kind == FormatPiece::Literal ? &pieces[i - 1] : nullptr;
        FormatPiece* after
            = i < pieces.size() && pieces[i].kind == FormatPiece::Literal ? &pieces[i] : nullptr;
        if (before && after) {
            QString open = before->text, close = after->text;
            ChopSeparators(open);
            DropLeadingSeparators(close);
            const QChar closing = open.isEmpty() ? QChar() : ClosingBracket(open.back());
            if (!closing.isNull() && close.startsWith(closing)) {
                open.chop(1);
                close.remove(0, 1);
                before->text = open;
                after->text = close;
            }
        }
        // Nothing but separators on one side: the zone was the first or the last field.
        const bool first = i == 0 || (i == 1 && before && OnlySeparators(before->text));
        const bool last = i == pieces.size()
            || (i + 1 == pieces.size() && after && OnlySeparators(after->text));
        if (last) {
            if (after)
                after->text.clear();
            if (before)
                ChopSeparators(before->text);
        } else if (after) {
            DropLeadingSeparators(after->text);
            if (first && before)
                before->text.clear();
        }
    }
    QString result;
    for (const FormatPiece& piece : pieces)
        result += piece.text;
    return result.trimmed();
}

QString ShortDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

} // namespace RegionalClock
