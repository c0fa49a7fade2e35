// CSV, TSV and JSON files as read-only databases: their tables are virtual tables of an
// in-memory SQLite connection, queried with SQLite's SQL.
#pragma once

#include "dbaccess/Database.h"

#include <memory>

class RunControl;

namespace dbaccess {

// The one table of the CSV (separator ',') or TSV ('\t') file at absolutePath, named after the
// file without its extension and also "data". Its columns come from the header row; a column
// whose every value is an integer is INTEGER, every value a number REAL, otherwise TEXT; an
// empty field is NULL. The file is read as a stream, once to learn the kinds and once more for
// each query that reads the table. EngineError when the file cannot be read or has no header.
std::unique_ptr<Database> OpenCsvDatabase(
    const QString& absolutePath, char separator, std::shared_ptr<RunControl> control = nullptr);

// The tables of the JSON file at absolutePath: an array of objects is one table named after the
// file (and "data"); an object whose members are arrays of objects one table per member.
// EngineError with the parser's reason and position when the file is no such JSON.
std::unique_ptr<Database> OpenJsonDatabase(
    const QString& absolutePath, std::shared_ptr<RunControl> control = nullptr);

} // namespace dbaccess
