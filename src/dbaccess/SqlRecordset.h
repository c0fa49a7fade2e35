// A record set over one compiled SQLite statement, stepped forward. Both backends deliver
// their records through it, so they behave alike.
#pragma once

#include "SqlConnection.h"
#include "dbaccess/Database.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3_value;

namespace dbaccess {

// The ten-thousandths that an exact decimal text ("-12.5", "922337203685477.5807": digits and
// at most four decimals) spells, within the 64 bits of currency; nothing for any other text.
std::optional<qint64> CurrencyOfText(std::string_view text);
// The ten-thousandths of a number whose shortest decimal text has at most four decimals.
std::optional<qint64> CurrencyOfReal(double value);

class SqlRecordset final : public Recordset {
public:
    // Runs statement up to its first record; EngineError when that step fails.
    SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementPtr statement);
    // The same with a statement from the connection's cache, which gets it back at the end.
    SqlRecordset(std::shared_ptr<SqlConnection> connection, StatementLease lease);
    ~SqlRecordset() override;

    void MoveFirst() override;
    void MoveNext() override;
    bool Eof() const override;
    const std::vector<Field>& Fields() override;
    std::vector<QString> FieldNames() override;
    bool NamesAre(const std::vector<QString>& names) override;
    FieldView View(size_t column) override;
    void ViewRecord(std::span<FieldView> views) override;

private:
    // Reads the current record's value of a column, by the rules of the column's declared kind:
    // the reader of each column follows from its kind in columns, which the statement's cache
    // keeps for every record set of the statement.
    using Reader = FieldView (SqlRecordset::*)(int column);
    static Reader ReaderOf(ColumnKind kind);
    FieldView ReadPlain(int column);
    void ViewPlain(int column, FieldView& view);
    FieldView ReadHeld(int column, sqlite3_value* value); // ReadPlain's real and blob values
    FieldView ReadBoolean(int column);
    FieldView ReadCurrency(int column);
    FieldView ReadDateTime(int column);
    // Keeps value as the column's value of the current record and shows it.
    FieldView Hold(int column, Variant value);

    void Step();

    std::shared_ptr<SqlConnection> connection; // outlives statement: declared first
    StatementLease statement; // finalized, or given back to the cache, before connection goes
    std::shared_ptr<const ResultColumns> columns; // the cache's, for a statement it lends again
    std::vector<Field> fields; // made at the first call of Fields(); values refreshed per record
    bool plainOnly = true; // every column's reader is ReadPlain
    // The values of the current record that a view cannot show raw, one slot per column; made
    // when the first such value is read.
    std::vector<Variant> held;
    bool eof = false;
    qint64 position = 0; // 0 for the first record
    qint64 fieldsPosition = -1; // the record whose values fields hold
};

} // namespace dbaccess
