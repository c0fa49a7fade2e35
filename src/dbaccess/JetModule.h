// The SQLite virtual tables through which SQL reads a Jet file's tables.
#pragma once

#include "JetFile.h"
#include "SqlConnection.h"

#include <memory>

namespace dbaccess {

// Makes each table of file a table of connection under its own name, declared only when a
// query first names it: an eponymous virtual table, whose columns are fetched from the reader
// then. Text columns compare, sort and match LIKE without case for every letter, as in Jet;
// dates, currency and yes/no columns are declared DATETIME, CURRENCY and BOOLEAN. A table
// whose name SQLite reserves is left out.
void AddJetTables(SqlConnection& connection, std::shared_ptr<JetFile> file);

// An SQL identifier in double quotes, inner quotes doubled.
QString QuoteIdentifier(const QString& name);

} // namespace dbaccess
