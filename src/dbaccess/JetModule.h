// The SQLite virtual-table module through which SQL reads a Jet file's tables.
#pragma once

#include "JetFile.h"
#include "SqlConnection.h"

#include <memory>

namespace dbaccess {

// Registers the module on connection and creates one virtual table per table of file, under
// the table's own name. Text columns compare without case, as in Jet; dates, currency and
// yes/no columns are declared DATETIME, CURRENCY and BOOLEAN. A table whose name SQLite
// reserves is left out.
void AddJetTables(SqlConnection& connection, std::shared_ptr<JetFile> file);

// An SQL identifier in double quotes, inner quotes doubled.
QString QuoteIdentifier(const QString& name);

} // namespace dbaccess
