// What the CSV and JSON tables share: how a column's kind follows from its values, and the
// names under which a file's tables are registered.
#pragma once

#include <QString>
#include <QStringList>

#include <charconv>
#include <string_view>

namespace dbaccess {

// The kind of a data file's column, from the values seen so far: it starts as None (no value
// seen) and widens to Integer, Real, Boolean or, for any mixture beyond Integer and Real, Text.
enum class DataKind : unsigned char { None, Integer, Real, Boolean, Text };

inline DataKind Widen(DataKind column, DataKind value)
{
    if (column == DataKind::None || column == value)
        return value;
    if ((column == DataKind::Integer && value == DataKind::Real)
        || (column == DataKind::Real && value == DataKind::Integer))
        return DataKind::Real;
    return DataKind::Text;
}

// A number as JSON writes one: an optional "-", "0" or digits without a leading zero, optional
// decimals, an optional exponent. So "007" or "+1" is no number and stays text, as it is.
inline DataKind NumberKind(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && s[i] == '-')
        ++i;
    if (i == n || s[i] < '0' || s[i] > '9')
        return DataKind::Text;
    if (s[i] == '0' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')
        return DataKind::Text;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i;
    bool integer = true;
    if (i < n && s[i] == '.') {
        integer = false;
        ++i;
        const size_t digits = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == digits)
            return DataKind::Text;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t digits = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == digits)
            return DataKind::Text;
    }
    if (i != n)
        return DataKind::Text;
    if (integer) {
        long long value = 0;
        // Beyond 64 bits an integer would lose digits as a number: it stays text.
        if (std::from_chars(s.data(), s.data() + n, value).ec != std::errc())
            return DataKind::Text;
        return DataKind::Integer;
    }
    double real = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + n, real);
    return ec == std::errc() && end == s.data() + n ? DataKind::Real : DataKind::Text;
}

inline const char* DeclaredType(DataKind kind)
{
    switch (kind) {
    case DataKind::Integer:
        return "INTEGER";
    case DataKind::Real:
        return "REAL";
    case DataKind::Boolean:
        return "BOOLEAN";
    case DataKind::None:
        return "TEXT";
    case DataKind::Text:
        break;
    }
    return "";
}

// The column names of a header as SQL can name them: an empty name becomes "columnN" (N from
// 1), a name met before (compared without case) gets "_2", "_3", ... appended.
inline QStringList UniqueColumnNames(const QStringList& names)
{
    QStringList unique;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString base = names[i].isEmpty() ? QStringLiteral("column%1").arg(i + 1) : names[i];
        QString name = base;
        for (int n = 2; unique.contains(name, Qt::CaseInsensitive); ++n)
            name = base + QStringLiteral("_%1").arg(n);
        unique << name;
    }
    return unique;
}

// The names a data file's table is known by: the file's name without its extension (unless
// SQLite reserves it), and "data".
QStringList DataTableNames(const QString& absolutePath);

} // namespace dbaccess
