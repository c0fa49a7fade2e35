// Parsing and writing ISO date texts without locale or allocation in the parse path, since
// the parse runs once per date field of every record.
#include "dbaccess/IsoDateTime.h"

#include <cstdio>

namespace dbaccess {

namespace {

    // Reads exactly count digits at pos; advances pos.
    bool ReadDigits(std::string_view text, size_t& pos, int count, int& value)
    {
        // Checked before any character is read, so the loop needs no bounds test. On failure pos
        // stays where it was, but value may hold a part of the number.
        if (pos + count > text.size())
            return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        pos += count;
        return true;
    }

    // Moves pos only on a match, so callers can use it to test for an optional separator and then
    // try something else at the same place.
    bool ReadChar(std::string_view text, size_t& pos, char expected)
    {
        if (pos >= text.size() || text[pos] != expected)
            return false;
        ++pos;
        return true;
    }

    // HH:MM[:SS[.f{1,3}]] at pos.
    std::optional<QTime> ReadTime(std::string_view text, size_t& pos)
    {
        int hour = 0, minute = 0, second = 0, ms = 0;
        if (!ReadDigits(text, pos, 2, hour) || !ReadChar(text, pos, ':')
            || !ReadDigits(text, pos, 2, minute))
            return std::nullopt;
        if (ReadChar(text, pos, ':')) {
            if (!ReadDigits(text, pos, 2, second))
                return std::nullopt;
            if (ReadChar(text, pos, '.')) {
                int digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // Digits after the third are passed over but dropped, not rounded: ".9876"
                    // gives 987 ms.
                    if (digits < 3)
                        ms = ms * 10 + (text[pos] - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0)
                    return std::nullopt;
                // Scales a short fraction to milliseconds: ".5" reads as 5, then becomes 50 and
                // 500.
                for (int i = digits; i < 3; ++i)
                    ms *= 10;
            }
        }
        // Two digits can still be out of range: QTime refuses hour 24 and second 60.
        const QTime time(hour, minute, second, ms);
        if (!time.isValid())
            return std::nullopt;
        return time;
    }

} // namespace

std::optional<DateTime> ParseIsoDateTime(std::string_view text)
{
    size_t pos = 0;
    // A colon as the third character marks a time without a date, as in "12:30"; a date has a
    // digit of its year there.
    if (text.size() >= 3 && text[2] == ':') {
        // Anything left after the time, such as a "Z" or an offset, makes the whole text no date.
        const auto time = ReadTime(text, pos);
        if (!time || pos != text.size())
            return std::nullopt;
        return DateTime { DateTime::TimeOnlyDate(), *time };
    }
    int year = 0, month = 0, day = 0;
    if (!ReadDigits(text, pos, 4, year) || !ReadChar(text, pos, '-')
        || !ReadDigits(text, pos, 2, month) || !ReadChar(text, pos, '-')
        || !ReadDigits(text, pos, 2, day))
        return std::nullopt;
    // QDate knows the lengths of the months, so "2023-02-29" is refused here although its digits
    // are well formed.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    if (pos == text.size())
        return DateTime { date, QTime(0, 0) };
    if (!ReadChar(text, pos, ' ') && !ReadChar(text, pos, 'T'))
        return std::nullopt;
    const auto time = ReadTime(text, pos);
    if (!time || pos != text.size())
        return std::nullopt;
    return DateTime { date, *time };
}

QString FormatIsoDateTime(const DateTime& value)
{
    char buffer[32];
    const QDate& d = value.date;
    const QTime& t = value.time;
    int length
        = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year(), d.month(), d.day());
    // Midnight is left out, so a date parsed without a time is written back as it was; "2024-05-01
    // 00:00:00" also comes out as "2024-05-01". A value parsed from a time alone is written with
    // its TimeOnlyDate in front.
    if (t.isValid() && t != QTime(0, 0)) {
        length += std::snprintf(buffer + length, sizeof buffer - length, " %02d:%02d:%02d",
            t.hour(), t.minute(), t.second());
        // With a four-digit year the longest text has 10 + 9 + 4 = 23 characters, which fits the
        // buffer with its NUL.
        if (t.msec() != 0)
            length += std::snprintf(buffer + length, sizeof buffer - length, ".%03d", t.msec());
    }
    return QString::fromLatin1(buffer, length);
}

} // namespace dbaccess
