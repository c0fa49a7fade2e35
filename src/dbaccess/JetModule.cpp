// Virtual tables over Jet tables: full scans only, one libmdb reader per cursor. SQLite does
// the rest of the query (filters, joins, ordering), so Jet users get its whole dialect.
#include "JetModule.h"

#include "DBEngine.h"

#include <sqlite3.h>

namespace dbaccess {

namespace {

constexpr const char* moduleName = "jet";

// Standard-layout structs that SQLite sees: its base struct first, then plain pointers.
struct JetVtab {
    sqlite3_vtab base;
    JetFile* file; // kept alive by the module's client data
    int table;
};

struct JetCursor {
    sqlite3_vtab_cursor base;
    JetTableReader* reader; // owned; deleted in Close
};

const char* DeclaredType(JetType type)
{
    switch (type) {
    case JetType::Text:
    case JetType::Memo: return "TEXT COLLATE NOCASE";
    case JetType::Guid: return "TEXT COLLATE NOCASE";
    case JetType::DateTime: return "DATETIME";
    case JetType::Currency: return "CURRENCY";
    case JetType::Boolean: return "BOOLEAN";
    case JetType::Byte:
    case JetType::Integer:
    case JetType::Long:
    case JetType::BigInt: return "INTEGER";
    case JetType::Single:
    case JetType::Double:
    case JetType::Numeric: return "REAL";
    case JetType::Binary:
    case JetType::Ole: return "BLOB";
    case JetType::Complex:
    case JetType::Unknown: break;
    }
    return "";
}

QByteArray SchemaOf(const JetTable& table)
{
    QString sql = QStringLiteral("CREATE TABLE x(");
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0)
            sql += QLatin1Char(',');
        sql += QuoteIdentifier(table.columns[i].name) + QLatin1Char(' ')
            + QLatin1String(DeclaredType(table.columns[i].type));
    }
    sql += QLatin1Char(')');
    return sql.toUtf8();
}

void SetError(sqlite3_vtab* vtab, const char* text)
{
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", text);
}

// xCreate and xConnect: argv[3] is the table's position in the file's list.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out,
    char** error)
{
    auto* file = static_cast<std::shared_ptr<JetFile>*>(aux)->get();
    const int table = argc > 3 ? std::atoi(argv[3]) : -1;
    if (table < 0 || table >= int(file->Tables().size())) {
        *error = sqlite3_mprintf("no such Jet table");
        return SQLITE_ERROR;
    }
    const int rc = sqlite3_declare_vtab(db, SchemaOf(file->Tables()[table]).constData());
    if (rc != SQLITE_OK)
        return rc;
    auto* vtab = static_cast<JetVtab*>(sqlite3_malloc(sizeof(JetVtab)));
    if (!vtab)
        return SQLITE_NOMEM;
    *vtab = JetVtab { {}, file, table };
    *out = &vtab->base;
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab)
{
    sqlite3_free(vtab->zErrMsg);
    sqlite3_free(reinterpret_cast<JetVtab*>(vtab));
    return SQLITE_OK;
}

// Every plan is a full scan; the row count steers SQLite's join order.
int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
{
    const auto* jet = reinterpret_cast<JetVtab*>(vtab);
    const qint64 rows = qMax<qint64>(1, jet->file->Tables()[jet->table].rowCount);
    info->estimatedCost = double(rows);
    info->estimatedRows = rows;
    return SQLITE_OK;
}

int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out)
{
    auto* jet = reinterpret_cast<JetVtab*>(vtab);
    try {
        std::unique_ptr<JetTableReader> reader = jet->file->OpenReader(jet->table);
        auto* cursor = static_cast<JetCursor*>(sqlite3_malloc(sizeof(JetCursor)));
        if (!cursor)
            return SQLITE_NOMEM;
        *cursor = JetCursor { {}, reader.release() };
        *out = &cursor->base;
        return SQLITE_OK;
    } catch (const std::exception& e) {
        SetError(vtab, e.what());
        return SQLITE_ERROR;
    }
}

int Close(sqlite3_vtab_cursor* base)
{
    auto* cursor = reinterpret_cast<JetCursor*>(base);
    delete cursor->reader;
    sqlite3_free(cursor);
    return SQLITE_OK;
}

JetTableReader& ReaderOf(sqlite3_vtab_cursor* base)
{
    return *reinterpret_cast<JetCursor*>(base)->reader;
}

int Filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**)
{
    try {
        ReaderOf(base).Rewind();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        SetError(base->pVtab, e.what());
        return SQLITE_ERROR;
    }
}

int Next(sqlite3_vtab_cursor* base)
{
    try {
        ReaderOf(base).Next();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        SetError(base->pVtab, e.what());
        return SQLITE_ERROR;
    }
}

int Eof(sqlite3_vtab_cursor* base) { return ReaderOf(base).AtEnd(); }

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
{
    try {
        const JetValue value = ReaderOf(base).Value(column);
        if (const auto* integer = std::get_if<qint64>(&value)) {
            sqlite3_result_int64(context, *integer);
        } else if (const auto* real = std::get_if<double>(&value)) {
            sqlite3_result_double(context, *real);
        } else if (const auto* text = std::get_if<QString>(&value)) {
            sqlite3_result_text16(context, text->utf16(), int(text->size() * 2), SQLITE_TRANSIENT);
        } else if (const auto* bytes = std::get_if<QByteArray>(&value)) {
            sqlite3_result_blob64(context, bytes->constData(), sqlite3_uint64(bytes->size()),
                SQLITE_TRANSIENT);
        } else {
            sqlite3_result_null(context);
        }
        return SQLITE_OK;
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
        return SQLITE_ERROR;
    }
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid)
{
    *rowid = ReaderOf(base).RowNumber();
    return SQLITE_OK;
}

// Read-only: no xUpdate, no transactions.
const sqlite3_module jetModule = {
    /* iVersion */ 0,
    /* xCreate */ Connect,
    /* xConnect */ Connect,
    /* xBestIndex */ BestIndex,
    /* xDisconnect */ Disconnect,
    /* xDestroy */ Disconnect,
    /* xOpen */ Open,
    /* xClose */ Close,
    /* xFilter */ Filter,
    /* xNext */ Next,
    /* xEof */ Eof,
    /* xColumn */ Column,
    /* xRowid */ Rowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

void ReleaseFile(void* aux) { delete static_cast<std::shared_ptr<JetFile>*>(aux); }

} // namespace

QString QuoteIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void AddJetTables(SqlConnection& connection, std::shared_ptr<JetFile> file)
{
    sqlite3* db = connection.Handle();
    JetFile& jet = *file;
    // The connection owns the client data from here on, also when registering fails.
    if (sqlite3_create_module_v2(db, moduleName, &jetModule,
            new std::shared_ptr<JetFile>(std::move(file)), &ReleaseFile)
        != SQLITE_OK)
        throw EngineError(connection.ErrorText());
    for (std::size_t i = 0; i < jet.Tables().size(); ++i) {
        const QString sql = QStringLiteral("CREATE VIRTUAL TABLE %1 USING %2(%3)")
                                .arg(QuoteIdentifier(jet.Tables()[i].name),
                                    QLatin1String(moduleName), QString::number(i));
        // A name SQLite reserves ("sqlite_...") or a schema it rejects leaves the table out.
        sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    }
}

} // namespace dbaccess
