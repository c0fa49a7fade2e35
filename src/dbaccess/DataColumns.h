// What the CSV and JSON tables share: how a column's kind follows from its values, and the
// names under which a file's tables are registered.
#pragma once

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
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
    const auto isDigit = [&s, n](size_t at) { return at < n && s[at] >= '0' && s[at] <= '9'; };
    // Moves past a run of digits; whether there was one.
    const auto digits = [&]() {
        const size_t from = i;
        while (isDigit(i))
            ++i;
        return i > from;
    };
    if (i < n && s[i] == '-')
        ++i;
    if (s.substr(i, 1) == "0" && isDigit(i + 1))
        return DataKind::Text;
    if (!digits())
        return DataKind::Text;
    bool integer = true;
    if (i < n && s[i] == '.') {
        integer = false;
        ++i;
        if (!digits())
            return DataKind::Text;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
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

// Equality lookups: a key for each value as SQL compares it, numbers by their value (an integer
// and a real of the same value share it), texts by their UTF-8 bytes. Keys may collide; SQLite
// checks every record that a lookup finds, so a lookup needs to find only a superset.
inline std::uint64_t MixKey(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}
inline std::uint64_t NumberKey(double value)
{
    if (value == 0)
        value = 0; // -0.0 equals 0.0
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return MixKey(bits);
}
inline std::uint64_t TextKey(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return MixKey(hash ^ 0x5bd1e995ULL);
}

// What a lookup of a value in a column finds: no record (a NULL), the records under a key, or
// nothing certain, when only a scan of every record can tell.
struct Lookup {
    bool none = false;
    std::optional<std::uint64_t> key;
};

// The lookup of value in a column that holds numbers only (numeric) or texts only. Where SQL's
// conversions could make a record equal that the key would miss, nothing certain.
inline Lookup LookupOf(sqlite3_value* value, bool numeric)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return { true, {} }; // = NULL holds for no record
    case SQLITE_INTEGER:
        if (numeric)
            return { false, NumberKey(double(sqlite3_value_int64(value))) };
        break;
    case SQLITE_FLOAT:
        if (numeric)
            return { false, NumberKey(sqlite3_value_double(value)) };
        break;
    case SQLITE_TEXT: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const std::string_view text(bytes, size_t(sqlite3_value_bytes(value)));
        if (!numeric)
            return { false, TextKey(text) };
        double number = 0;
        if (NumberKind(text) != DataKind::Text
            && std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc())
            return { false, NumberKey(number) };
        break;
    }
    default:
        break;
    }
    return {};
}

// Chooses the first equality on a column of info (compared as bytes) for a lookup: idxNum is
// the column + 1, the value is the filter's one argument, and SQLite still checks it. rows is
// the table's count of records.
inline void ChooseLookup(sqlite3_index_info* info, qint64 rows)
{
    info->estimatedCost = double(rows);
    info->estimatedRows = rows;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& constraint = info->aConstraint[i];
        if (!constraint.usable || constraint.op != SQLITE_INDEX_CONSTRAINT_EQ
            || constraint.iColumn < 0)
            continue;
        const char* collation = sqlite3_vtab_collation(info, i);
        if (collation && sqlite3_stricmp(collation, "BINARY") != 0)
            continue;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 0;
        info->idxNum = constraint.iColumn + 1;
        info->estimatedCost = 10;
        info->estimatedRows = 10;
        return;
    }
}

// Whether db already knows a table of that name: one of SQLite's own table-valued functions
// (json_each, pragma_table_info, ...), which a data file's table must not replace.
inline bool NameTaken(sqlite3* db, const QByteArray& name)
{
    QByteArray quoted = name;
    quoted.replace('"', "\"\"");
    const QByteArray sql = "SELECT * FROM \"" + quoted + "\"";
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    sqlite3_finalize(statement);
    return rc == SQLITE_OK;
}

// The names a data file's table is known by: the file's name without its extension (unless
// SQLite reserves it), and "data".
QStringList DataTableNames(const QString& absolutePath);

} // namespace dbaccess
