// Walks a statement's rows and turns SQLite values into field values: kinds as stored, except
// that a column declared as a date carries ISO date text as a date and a column declared as
// yes/no carries 0 and 1 as a yes/no value.
#include "SqlRecordset.h"

#include "IsoDateTime.h"

#include <sqlite3.h>

#include <cstring>
#include <string_view>

namespace dbaccess {

namespace {

// The declared type up to any "(" and without blanks, e.g. "DATETIME" of "DateTime (8)".
std::string_view TypeName(const char* decltype_)
{
    if (!decltype_)
        return {};
    std::string_view name(decltype_);
    name = name.substr(0, name.find('('));
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return name;
}

bool IsOneOf(std::string_view name, std::initializer_list<const char*> candidates)
{
    for (const char* candidate : candidates) {
        if (name.size() == std::strlen(candidate)
            && sqlite3_strnicmp(name.data(), candidate, int(name.size())) == 0)
            return true;
    }
    return false;
}

} // namespace

SqlRecordset::SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementPtr statement)
    : SqlRecordset(std::move(connection), StatementLease { std::move(statement), {} })
{
}

SqlRecordset::SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementLease lease)
    : connection(std::move(connection))
    , statement(std::move(lease.statement))
    , shape(std::move(lease.shape))
{
    sqlite3_stmt* stmt = this->statement.get();
    const int count = sqlite3_column_count(stmt);
    fields.reserve(count);
    declared.reserve(count);
    for (int i = 0; i < count; ++i) {
        fields.emplace_back(QString::fromUtf8(sqlite3_column_name(stmt, i)), Variant());
        const std::string_view type = TypeName(sqlite3_column_decltype(stmt, i));
        if (IsOneOf(type, { "DATE", "DATETIME", "TIMESTAMP" }))
            declared.push_back(Declared::DateTime);
        else if (IsOneOf(type, { "BOOLEAN", "BOOL", "BIT", "YESNO" }))
            declared.push_back(Declared::Boolean);
        else
            declared.push_back(Declared::Plain);
    }
    Step();
}

SqlRecordset::~SqlRecordset()
{
    // Finalize before the connection may close (members also go in this order); a statement of
    // the cache goes back to it instead.
    if (!shape.isEmpty())
        connection->GiveBack({ std::move(statement), shape });
    statement.reset();
}

void SqlRecordset::Step()
{
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW)
        return;
    if (rc == SQLITE_DONE) {
        eof = true;
        return;
    }
    eof = true;
    throw EngineError(connection->ErrorText());
}

void SqlRecordset::MoveFirst()
{
    if (position == 0) {
        if (eof)
            throw EngineError(QStringLiteral("The query yields no records"));
        return;
    }
    sqlite3_reset(statement.get());
    eof = false;
    position = 0;
    fieldsPosition = -1;
    Step();
    if (eof)
        throw EngineError(QStringLiteral("The query yields no records"));
}

void SqlRecordset::MoveNext()
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    ++position;
    Step();
}

bool SqlRecordset::Eof() const { return eof; }

std::vector<QString> SqlRecordset::FieldNames()
{
    std::vector<QString> names;
    names.reserve(fields.size());
    for (const Field& field : fields)
        names.push_back(field.Name());
    return names;
}

const std::vector<Field>& SqlRecordset::Fields()
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    if (fieldsPosition != position) {
        for (int i = 0; i < int(fields.size()); ++i)
            fields[i].SetValue(ColumnValue(i));
        fieldsPosition = position;
    }
    return fields;
}

std::optional<RawValue> SqlRecordset::Peek(size_t column) const
{
    if (eof || column >= fields.size())
        return std::nullopt;
    sqlite3_stmt* stmt = statement.get();
    const int i = static_cast<int>(column);
    // The declared kinds that reshape values are left to ColumnValue.
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return RawValue {};
    case SQLITE_INTEGER:
        if (declared[column] == Declared::Boolean)
            return std::nullopt;
        return RawValue { Variant::Kind::Integer, sqlite3_column_int64(stmt, i), {} };
    case SQLITE_TEXT: {
        if (declared[column] == Declared::DateTime)
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return RawValue { Variant::Kind::Text, 0, QByteArrayView(text, sqlite3_column_bytes(stmt, i)) };
    }
    default:
        return std::nullopt;
    }
}

Variant SqlRecordset::ColumnValue(int column) const
{
    sqlite3_stmt* stmt = statement.get();
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const qint64 value = sqlite3_column_int64(stmt, column);
        if (declared[column] == Declared::Boolean && (value == 0 || value == 1))
            return Variant::FromBoolean(value == 1);
        return Variant::FromInteger(value);
    }
    case SQLITE_FLOAT:
        return Variant::FromReal(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (declared[column] == Declared::DateTime) {
            if (const auto date = ParseIsoDateTime(std::string_view(text, bytes)))
                return Variant::FromDateTime(*date);
        }
        return Variant::FromText(QString::fromUtf8(text, bytes));
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, column);
        const int bytes = sqlite3_column_bytes(stmt, column);
        return Variant::FromBlob(QByteArray(static_cast<const char*>(data), bytes));
    }
    default:
        return Variant();
    }
}

} // namespace dbaccess
