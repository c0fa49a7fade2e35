// The text forms read here are PostgreSQL's output with DateStyle ISO and the shortest exact
// float digits: "t"/"f", "-12", "1.5e+20", "1234.5000", "2024-03-15", "13:45:07.25",
// "2024-03-15 13:45:07+01" and bytea as "\x" with hex digits.
#include "PgValues.h"

#include "dbaccess/IsoDateTime.h"

#include <charconv>
#include <cmath>

namespace dbaccess {

namespace {

    // Type oids of the built-in types, as pg_type.h gives them.
    enum : unsigned int {
        // Built-in types have the same oids on every server, so a column's kind can be told
        // without a catalogue query.
        BoolOid = 16,
        ByteaOid = 17,
        Int8Oid = 20,
        Int2Oid = 21,
        Int4Oid = 23,
        OidOid = 26,
        Float4Oid = 700,
        Float8Oid = 701,
        DateOid = 1082,
        TimeOid = 1083,
        TimestampOid = 1114,
        TimestampTzOid = 1184,
        NumericOid = 1700,
    };

    // The common fallback of the converters below: a text that does not parse is kept as it came
    // instead of raising an error. The view's length is passed on, so the text needs no
    // terminating null.
    Variant AsText(std::string_view text)
    {
        return Variant::FromText(TextFromUtf8(QByteArrayView(text.data(), qsizetype(text.size()))));
    }

    // "1234.5000" -> "1234.5", "-0.00" -> "0"; NaN and the infinities stay text.
    Variant DecimalValue(std::string_view text)
    {
        std::string_view digits = text;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative)
            digits.remove_prefix(1);
        // Only plain digits and points pass, so an empty text, a lone "-" or a form with an
        // exponent is returned whole, sign included.
        if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos)
            return AsText(text);
        // Zeros are cut only behind a point: "100" stays "100", while "100.00" loses two zeros and
        // then the point. The point also stops the loop before it can reach the integer digits.
        if (digits.find('.') != std::string_view::npos) {
            while (digits.back() == '0')
                digits.remove_suffix(1);
            if (digits.back() == '.')
                digits.remove_suffix(1);
        }
        // Tested after the trimming, so that "-0.00", by now "0", loses its sign, while "-0.50"
        // becomes "-0.5".
        const bool zero = digits.find_first_not_of("0.") == std::string_view::npos;
        QString result;
        if (negative && !zero)
            result += u'-';
        result += QLatin1StringView(digits.data(), qsizetype(digits.size()));
        return Variant::FromDecimal({ result });
    }

    Variant RealValue(std::string_view text)
    {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars also accepts "NaN" and "Infinity", hence the isfinite test. The end test
        // refuses a text of which only the beginning is a number, and a value outside double's
        // range comes back as an error.
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
            return AsText(text);
        return Variant::FromReal(value);
    }

    Variant IntegerValue(std::string_view text)
    {
        qint64 value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return AsText(text); // an oid beyond the signed range cannot occur; kept safe anyway
        return Variant::FromInteger(value);
    }

    // The ISO part of a date or time text; a zone offset after the time ("+01", "-05:30") is
    // cut off, since PostgreSQL has already written the value in the session's time zone.
    Variant DateTimeValue(std::string_view text, bool zoned)
    {
        std::string_view local = text;
        if (zoned) {
            // The search starts at index 11, just behind the ten characters of the date and the
            // space, so that the date's own hyphens are not taken for an offset. "2024-03-15
            // 13:45:07+01" is cut at index 19, which leaves "2024-03-15 13:45:07".
            const size_t offset = local.find_first_of("+-", 11);
            if (offset != std::string_view::npos)
                local = local.substr(0, offset);
        }
        if (const auto value = ParseIsoDateTime(local))
            return Variant::FromDateTime(*value);
        return AsText(text);
    }

    Variant BytesValue(std::string_view text)
    {
        // The two characters of the prefix are skipped and the rest is read as hex pairs: "\x4142"
        // gives the two bytes "AB", and a bare "\x" an empty blob. A text without the prefix is
        // taken as the bytes themselves.
        if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x')
            return Variant::FromBlob(
                QByteArray::fromHex(QByteArray(text.data() + 2, qsizetype(text.size() - 2))));
        return Variant::FromBlob(QByteArray(text.data(), qsizetype(text.size())));
    }

} // namespace

// The integer widths share one kind because qint64 holds them all, the unsigned 32-bit oid
// included. A new case here also needs a converter in PgValue that can read the type's text.
PgColumn PgColumnOf(unsigned int typeOid)
{
    switch (typeOid) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return PgColumn::Integer;
    case Float4Oid:
    case Float8Oid:
        return PgColumn::Real;
    case NumericOid:
        return PgColumn::Decimal;
    case BoolOid:
        return PgColumn::Boolean;
    case DateOid:
        return PgColumn::Date;
    case TimeOid:
        return PgColumn::Time;
    case TimestampOid:
        return PgColumn::Timestamp;
    case TimestampTzOid:
        return PgColumn::TimestampTz;
    case ByteaOid:
        return PgColumn::Bytes;
    default:
        return PgColumn::Text;
    }
}

// SQL null has no representation here, so a caller must tell it apart beforehand: an empty text is
// converted like any other, to an empty text for the number kinds and to an empty blob for Bytes.
Variant PgValue(PgColumn column, std::string_view text)
{
    switch (column) {
    case PgColumn::Integer:
        return IntegerValue(text);
    case PgColumn::Real:
        return RealValue(text);
    case PgColumn::Decimal:
        return DecimalValue(text);
    case PgColumn::Boolean:
        if (text == "t" || text == "f")
            return Variant::FromBoolean(text == "t");
        return AsText(text);
    case PgColumn::Date:
    case PgColumn::Time:
    case PgColumn::Timestamp:
        return DateTimeValue(text, false);
    case PgColumn::TimestampTz:
        return DateTimeValue(text, true);
    case PgColumn::Bytes:
        return BytesValue(text);
    case PgColumn::Text:
        break;
    }
    return AsText(text);
}

} // namespace dbaccess
