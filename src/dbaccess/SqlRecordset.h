// A record set over one compiled SQLite statement, stepped forward. Both backends deliver
// their records through it, so they behave alike.
#pragma once

#include "DBEngine.h"
#include "SqlConnection.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace dbaccess {

// The ten-thousandths that an exact decimal text ("-12.5", "922337203685477.5807": digits and
// at most four decimals) spells, within the 64 bits of currency; nothing for any other text.
std::optional<qint64> CurrencyOfText(std::string_view text);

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
    std::optional<RawValue> Peek(size_t column) const override;

private:
    void Step();
    Variant ColumnValue(int column) const;

    std::shared_ptr<SqlConnection> connection; // outlives statement: declared first
    StatementPtr statement;
    QString shape; // the cache's shape of statement, if it came from the cache
    std::vector<Field> fields; // names set once; values refreshed per record
    std::vector<ColumnKind> declared; // how each column's kind shapes its values
    bool eof = false;
    qint64 position = 0; // 0 for the first record
    qint64 fieldsPosition = -1; // the record whose values fields hold
};

} // namespace dbaccess
