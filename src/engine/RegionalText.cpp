// Text forms under the regional settings.
#include "RegionalText.h"


namespace RegionalText {

QString TimeFormat(const QLocale& locale)
{
    // Drop the time-zone letter "t" outside quoted literals.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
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

    // Decodes strict UTF-8 into out, over its old content; false, with out undefined, at the first
    // sequence that is not valid UTF-8 or at a byte-order mark, which QString::fromUtf8 treats
    // in its own way.
    bool DecodeUtf8(QByteArrayView bytes, QString& out)
    {
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
        const qsizetype n = bytes.size();
        out.resize(n); // never more UTF-16 units than bytes
        char16_t* d = reinterpret_cast<char16_t*>(out.data());
        char16_t* const begin = d;
        qsizetype i = 0;
        if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
            return false;
        while (i < n) {
            const unsigned char c = s[i];
            if (c < 0x80) {
                *d++ = c;
                ++i;
                continue;
            }
            if (c >= 0xC2 && c <= 0xDF) {
                if (i + 1 >= n || (s[i + 1] & 0xC0) != 0x80)
                    return false;
                *d++ = static_cast<char16_t>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
                i += 2;
                continue;
            }
            if (c >= 0xE0 && c <= 0xEF) {
                if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80)
                    return false;
                const char16_t u = static_cast<char16_t>(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
                if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))
                    return false; // overlong, or a surrogate
                *d++ = u;
                i += 3;
                continue;
            }
            if (c >= 0xF0 && c <= 0xF4) {
                if (i + 3 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80)
                    return false;
                const char32_t u = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
                if (u < 0x10000 || u > 0x10FFFF)
                    return false;
                *d++ = QChar::highSurrogate(u);
                *d++ = QChar::lowSurrogate(u);
                i += 4;
                continue;
            }
            return false;
        }
        out.resize(d - begin);
        return true;
    }

} // namespace

QString FieldText(const dbaccess::Variant& value, const QLocale& locale)
{
    using Kind = dbaccess::Variant::Kind;
    switch (value.kind()) {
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
        const dbaccess::DateTime& dt = value.DateTime();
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

void AssignFieldText(const dbaccess::RawValue& value, QString& out)
{
    using Kind = dbaccess::Variant::Kind;
    switch (value.kind) {
    case Kind::Integer: {
        // Plain decimal, as QString::number gives it.
        const bool negative = value.integer < 0;
        quint64 magnitude = negative ? 0 - static_cast<quint64>(value.integer) : static_cast<quint64>(value.integer);
        char16_t digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        out.resize(n + (negative ? 1 : 0));
        char16_t* d = reinterpret_cast<char16_t*>(out.data());
        if (negative)
            *d++ = u'-';
        while (n > 0)
            *d++ = digits[--n];
        return;
    }
    case Kind::Text:
        // What is not plain valid UTF-8 takes QString::fromUtf8's own replacements.
        if (!DecodeUtf8(value.utf8, out))
            out = QString::fromUtf8(value.utf8);
        return;
    default:
        out.resize(0);
        return;
    }
}

} // namespace RegionalText
