// Text forms under the regional settings.
#include "RegionalText.h"

#include "common/TextCodec.h"

#include <algorithm>
#include <vector>

namespace RegionalText {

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

namespace {

    // Up to 15 significant digits, plain notation from 1E-4 up to below 1E15, else "1E+20".
    QString NumberText(double value, const QLocale& locale)
    {
        QString text = QString::number(value, 'g', 15);
        text.replace(u'e', u'E');
        const QString point = locale.decimalPoint();
        if (point != u".")
            text.replace(u'.', point);
        return text;
    }

    // The date and time rounded to the nearest second; half a second and more counts up, into
    // the next day at midnight.
    dbaccess::DateTime ToWholeSeconds(dbaccess::DateTime dt)
    {
        if (!dt.time.isValid() || dt.time.msec() == 0)
            return dt;
        const int seconds = (dt.time.msecsSinceStartOfDay() + 500) / 1000;
        if (seconds >= 86400) {
            dt.date = dt.date.addDays(1);
            dt.time = QTime(0, 0);
        } else {
            dt.time = QTime::fromMSecsSinceStartOfDay(seconds * 1000);
        }
        return dt;
    }

} // namespace

QString FieldText(const dbaccess::Variant& value, const QLocale& locale)
{
    using Kind = dbaccess::Variant::Kind;
    switch (value.ValueKind()) {
    case Kind::Null:
        return QString();
    case Kind::Text:
        return value.Text();
    case Kind::Integer:
        return QString::number(value.Integer());
    case Kind::Real:
        return NumberText(value.Real(), locale);
    case Kind::Boolean:
        return value.Boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime: {
        const dbaccess::DateTime dt = ToWholeSeconds(value.DateTime());
        const QString time = locale.toString(dt.time, TimeFormat(locale));
        if (dt.IsTimeOnly())
            return time;
        const QString date = locale.toString(dt.date, ShortDateFormat(locale));
        return (!dt.time.isValid() || dt.time == QTime(0, 0)) ? date : date + u' ' + time;
    }
    case Kind::Decimal: {
        QString text = value.Decimal().digits;
        const QString point = locale.decimalPoint();
        if (point != u".")
            text.replace(u'.', point);
        return text;
    }
    case Kind::Blob:
        break;
    }
    throw dbaccess::EngineError(QStringLiteral("binary data has no text form"));
}

void AssignFieldText(const dbaccess::FieldView& view, const QLocale& locale, CVariables::Slot& slot)
{
    using Kind = dbaccess::Variant::Kind;
    if (view.value) {
        slot.SetText(FieldText(*view.value, locale));
        return;
    }
    switch (view.kind) {
    case Kind::Integer:
        AssignInteger(view.integer, slot);
        return;
    case Kind::Text:
        if (StoredAsBytes(view.utf8))
            slot.SetUtf8(view.utf8);
        else
            slot.SetText(dbaccess::TextFromUtf8(view.utf8));
        return;
    default:
        slot.SetUtf8({});
        return;
    }
}

} // namespace RegionalText
