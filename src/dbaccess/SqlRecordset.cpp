// Walks a statement's rows and turns SQLite values into field values: kinds as stored, except
// that a column declared as a date carries ISO date text as a date, a column declared as
// yes/no carries 0 and 1 as a yes/no value, and a column declared as currency carries an
// amount with at most four decimals (a number, or its exact decimal text) as currency; a large
// amount that a table handed on as a double shows exactly (see VirtualTableKinds::NoteAmount).
#include "SqlRecordset.h"

#include "dbaccess/IsoDateTime.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace dbaccess {

namespace {

    // Currency holds what fits in 64 bits of ten-thousandths.
    constexpr qint64 CurrencyLimit = -922337203685477;

    // The exact decimal of an amount of ten-thousandths: "-12.5", "922337203685477.5807".
    DecimalText CurrencyDigits(qint64 tenThousandths)
    {
        const bool negative = tenThousandths < 0;
        const quint64 magnitude = negative ? 0 - quint64(tenThousandths) : quint64(tenThousandths);
        QString digits
            = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10000);
        unsigned fraction = unsigned(magnitude % 10000);
        if (fraction != 0) {
            int places = 4;
            while (fraction % 10 == 0) {
                fraction /= 10;
                --places;
            }
            digits += QStringLiteral(".%1").arg(fraction, places, 10, QLatin1Char('0'));
        }
        return DecimalText { digits };
    }

} // namespace

std::optional<qint64> CurrencyOfText(std::string_view text)
{
    // [-]digits[.up to four digits], within the 64-bit range
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i += negative;
    const size_t digitsStart = i;
    unsigned __int128 amount = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        amount = amount * 10 + unsigned(text[i++] - '0');
    if (i == digitsStart || i - digitsStart > 15)
        return std::nullopt;
    int decimals = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && decimals < 4) {
            amount = amount * 10 + unsigned(text[i++] - '0');
            ++decimals;
        }
        if (decimals == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    for (; decimals < 4; ++decimals)
        amount *= 10;
    const unsigned __int128 limit
        = negative ? (unsigned __int128)(INT64_MAX) + 1 : (unsigned __int128)INT64_MAX;
    if (amount > limit)
        return std::nullopt;
    return negative ? qint64(0 - (quint64)amount) : qint64(amount);
}

std::optional<qint64> CurrencyOfReal(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 922337203685477.0)
        return std::nullopt;
    char text[40];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return CurrencyOfText(std::string_view(text, size_t(written.ptr - text)));
}

SqlRecordset::SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementPtr statement)
    : SqlRecordset(std::move(connection), StatementLease(std::move(statement)))
{
}

SqlRecordset::SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementLease lease)
    : connection(std::move(connection))
    , statement(std::move(lease))
    , columns(
          statement.Columns() ? statement.Columns() : this->connection->Columns(statement.Handle()))
{
    plainOnly = std::all_of(columns->kinds.begin(), columns->kinds.end(),
        [](ColumnKind kind) { return ReaderOf(kind) == &SqlRecordset::ReadPlain; });
    Step();
}

SqlRecordset::~SqlRecordset() = default;

void SqlRecordset::Step()
{
    const int rc = sqlite3_step(statement.Handle());
    if (rc == SQLITE_ROW)
        return;
    if (rc == SQLITE_DONE) {
        eof = true;
        return;
    }
    eof = true;
    if (rc == SQLITE_CORRUPT_VTAB)
        throw EngineError::UnreadableRecord(connection->ErrorText());
    throw EngineError(connection->ErrorText());
}

void SqlRecordset::MoveFirst()
{
    if (position == 0) {
        if (eof)
            throw EngineError::NoRecords();
        return;
    }
    sqlite3_reset(statement.Handle());
    eof = false;
    position = 0;
    fieldsPosition = -1;
    Step();
    if (eof)
        throw EngineError::NoRecords();
}

void SqlRecordset::MoveNext()
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    ++position;
    Step();
}

bool SqlRecordset::Eof() const { return eof; }

std::vector<QString> SqlRecordset::FieldNames() { return columns->names; }

bool SqlRecordset::NamesAre(const std::vector<QString>& names)
{
    // Names copied from these share their text, which then needs no comparing.
    return std::equal(columns->names.begin(), columns->names.end(), names.begin(), names.end(),
        [](const QString& own, const QString& other) {
            return (own.constData() == other.constData() && own.size() == other.size())
                || own == other;
        });
}

const std::vector<Field>& SqlRecordset::Fields()
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    if (fieldsPosition != position) {
        const std::vector<QString>& names = columns->names;
        if (fields.size() == names.size()) {
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i].SetValue(View(i).ToVariant());
        } else {
            // The first call: the fields are made with their names.
            fields.clear();
            fields.reserve(names.size());
            for (size_t i = 0; i < names.size(); ++i)
                fields.emplace_back(names[i], View(i).ToVariant());
        }
        fieldsPosition = position;
    }
    return fields;
}

FieldView SqlRecordset::View(size_t column)
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    if (column >= columns->kinds.size())
        throw EngineError(QStringLiteral("No such field"));
    return (this->*ReaderOf(columns->kinds[column]))(int(column));
}

SqlRecordset::Reader SqlRecordset::ReaderOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Boolean:
        return &SqlRecordset::ReadBoolean;
    case ColumnKind::Currency:
        return &SqlRecordset::ReadCurrency;
    case ColumnKind::DateTime:
        return &SqlRecordset::ReadDateTime;
    case ColumnKind::Plain:
        break;
    }
    return &SqlRecordset::ReadPlain;
}

FieldView SqlRecordset::Hold(int column, Variant value)
{
    if (held.empty())
        held.resize(columns->kinds.size()); // once: the views shown so far hold no slot
    Variant& slot = held[size_t(column)];
    slot = std::move(value);
    return FieldView::Of(slot);
}

// Kinds as stored.
inline FieldView SqlRecordset::ReadPlain(int column)
{
    FieldView view;
    ViewPlain(column, view);
    return view;
}

// ReadPlain into view (see FieldView's Show functions).
inline void SqlRecordset::ViewPlain(int column, FieldView& view)
{
    // One look-up of the value instead of one per call (the connection is used by one thread at
    // a time, so the value needs no protection of its own).
    sqlite3_value* value = sqlite3_column_value(statement.Handle(), column);
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        view.ShowInteger(sqlite3_value_int64(value));
        return;
    case SQLITE_TEXT: {
        // The text first, then its size in that form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        view.ShowText(QByteArrayView(text, sqlite3_value_bytes(value)));
        return;
    }
    case SQLITE_NULL:
        view.ShowNull();
        return;
    default:
        view = ReadHeld(column, value);
        return;
    }
}

// A real number or binary data, which a view cannot show raw.
FieldView SqlRecordset::ReadHeld(int column, sqlite3_value* value)
{
    if (sqlite3_value_type(value) == SQLITE_FLOAT)
        return Hold(column, Variant::FromReal(sqlite3_value_double(value)));
    const void* data = sqlite3_value_blob(value);
    const int bytes = sqlite3_value_bytes(value);
    return Hold(column, Variant::FromBlob(QByteArray(static_cast<const char*>(data), bytes)));
}

void SqlRecordset::ViewRecord(std::span<FieldView> views)
{
    if (eof)
        throw EngineError(QStringLiteral("No current record"));
    const std::vector<ColumnKind>& kinds = columns->kinds;
    if (views.size() > kinds.size())
        throw EngineError(QStringLiteral("No such field"));
    // A record of columns without a declared kind, the most common, is read without the calls
    // through the readers' pointers.
    if (plainOnly) {
        for (size_t i = 0; i < views.size(); ++i)
            ViewPlain(int(i), views[i]);
        return;
    }
    for (size_t i = 0; i < views.size(); ++i)
        views[i] = (this->*ReaderOf(kinds[i]))(int(i));
}

// 0 and 1 as a yes/no value.
FieldView SqlRecordset::ReadBoolean(int column)
{
    sqlite3_stmt* stmt = statement.Handle();
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER) {
        const qint64 value = sqlite3_column_int64(stmt, column);
        if (value == 0 || value == 1)
            return Hold(column, Variant::FromBoolean(value == 1));
    }
    return ReadPlain(column);
}

// An amount with at most four decimals, a number or its exact decimal text, as currency.
FieldView SqlRecordset::ReadCurrency(int column)
{
    sqlite3_stmt* stmt = statement.Handle();
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const qint64 value = sqlite3_column_int64(stmt, column);
        if (value >= CurrencyLimit && -value >= CurrencyLimit)
            return Hold(column, Variant::FromDecimal(CurrencyDigits(value * 10000)));
        break;
    }
    case SQLITE_FLOAT: {
        const double real = sqlite3_column_double(stmt, column);
        if (const VirtualTableKinds* tables = connection->KnownTableKinds();
            tables && VirtualTableKinds::NeedsNote(real)) {
            if (const auto amount = tables->ExactAmount(real))
                return Hold(column, Variant::FromDecimal(CurrencyDigits(*amount)));
        }
        if (const auto amount = CurrencyOfReal(real))
            return Hold(column, Variant::FromDecimal(CurrencyDigits(*amount)));
        break;
    }
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (const auto amount = CurrencyOfText(std::string_view(text, size_t(bytes))))
            return Hold(column, Variant::FromDecimal(CurrencyDigits(*amount)));
        break;
    }
    default:
        break;
    }
    return ReadPlain(column);
}

// ISO date text as a date.
FieldView SqlRecordset::ReadDateTime(int column)
{
    sqlite3_stmt* stmt = statement.Handle();
    if (sqlite3_column_type(stmt, column) == SQLITE_TEXT) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (const auto date = ParseIsoDateTime(std::string_view(text, size_t(bytes))))
            return Hold(column, Variant::FromDateTime(*date));
    }
    return ReadPlain(column);
}

} // namespace dbaccess
