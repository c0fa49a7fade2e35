// Virtual tables over Jet tables: full scans only, one reader per cursor. SQLite does the rest
// of the query (filters, joins, ordering), so Jet users get its whole dialect. Every currency
// amount is a number in SQL.
#include "JetModule.h"

#include "JetText.h"
#include "SqlRecordset.h"
#include "dbaccess/Database.h"

#include <sqlite3.h>

#include <charconv>

namespace dbaccess {

namespace {

    using jetwire::Cell;
    using jetwire::Tag;

    // What each module (one per Jet table) knows: the file, the table's number, and where the
    // connection keeps its tables' column kinds.
    struct TableModule {
        std::shared_ptr<JetFile> file;
        int table;
        std::shared_ptr<VirtualTableKinds> kinds;
    };

    // Standard-layout structs that SQLite sees: its base struct first, then plain pointers.
    struct JetVtab {
        sqlite3_vtab base;
        JetFile* file; // kept alive by the module's client data
        int table;
        VirtualTableKinds* kinds; // likewise
        const std::vector<ColumnKind>* columns; // this table's, kept in kinds
    };

    ColumnKind KindOf(JetType type)
    {
        switch (type) {
        case JetType::DateTime:
            return ColumnKind::DateTime;
        case JetType::Boolean:
            return ColumnKind::Boolean;
        case JetType::Currency:
            return ColumnKind::Currency;
        default:
            return ColumnKind::Plain;
        }
    }

    struct JetCursor {
        sqlite3_vtab_cursor base;
        JetTableReader* reader; // owned; deleted in Close
    };

    QString DeclaredType(JetType type)
    {
        switch (type) {
        case JetType::Text:
        case JetType::Memo:
        case JetType::Guid:
            return QStringLiteral("TEXT COLLATE ") + QLatin1String(JetCollation);
        case JetType::DateTime:
            return QStringLiteral("DATETIME");
        case JetType::Currency:
            return QStringLiteral("CURRENCY");
        case JetType::Boolean:
            return QStringLiteral("BOOLEAN");
        case JetType::Byte:
        case JetType::Integer:
        case JetType::Long:
        case JetType::BigInt:
            return QStringLiteral("INTEGER");
        case JetType::Single:
        case JetType::Double:
        case JetType::Numeric:
            return QStringLiteral("REAL");
        case JetType::Binary:
        case JetType::Ole:
            return QStringLiteral("BLOB");
        case JetType::Complex:
        case JetType::Unknown:
            break;
        }
        return {};
    }

    QByteArray SchemaOf(const JetTable& table)
    {
        QString sql = QStringLiteral("CREATE TABLE x(");
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += QuoteIdentifier(table.columns[i].name) + QLatin1Char(' ')
                + DeclaredType(table.columns[i].type);
        }
        sql += QLatin1Char(')');
        return sql.toUtf8();
    }

    // What a failure says through SQLite's error text: the message, and the reason behind it.
    QByteArray FailureText(const std::exception& e)
    {
        QByteArray text(e.what());
        if (const auto* engine = dynamic_cast<const EngineError*>(&e);
            engine && !engine->Reason().isEmpty())
            text += ": " + engine->Reason().toUtf8();
        return text;
    }

    void SetError(sqlite3_vtab* vtab, const char* text)
    {
        sqlite3_free(vtab->zErrMsg);
        vtab->zErrMsg = sqlite3_mprintf("%s", text);
    }

    // xConnect: the first query that names the table fetches its columns.
    int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** error)
    {
        const auto* module = static_cast<TableModule*>(aux);
        std::vector<ColumnKind> kinds;
        try {
            const JetTable& table = module->file->Describe(module->table);
            const int rc = sqlite3_declare_vtab(db, SchemaOf(table).constData());
            if (rc != SQLITE_OK)
                return rc;
            for (const JetColumn& column : table.columns)
                kinds.push_back(KindOf(column.type));
        } catch (const std::exception& e) {
            *error = sqlite3_mprintf("%s", FailureText(e).constData());
            return SQLITE_ERROR;
        }
        auto* vtab = static_cast<JetVtab*>(sqlite3_malloc(sizeof(JetVtab)));
        if (!vtab)
            return SQLITE_NOMEM;
        *vtab = JetVtab { {}, module->file.get(), module->table, module->kinds.get(), nullptr };
        vtab->kinds->Register(&vtab->base, std::move(kinds));
        vtab->columns = vtab->kinds->Find(&vtab->base);
        *out = &vtab->base;
        return SQLITE_OK;
    }

    int Disconnect(sqlite3_vtab* vtab)
    {
        reinterpret_cast<JetVtab*>(vtab)->kinds->Unregister(vtab);
        sqlite3_free(vtab->zErrMsg);
        sqlite3_free(reinterpret_cast<JetVtab*>(vtab));
        return SQLITE_OK;
    }

    // Every plan is a full scan; the row count steers SQLite's join order.
    int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
    {
        const auto* jet = reinterpret_cast<JetVtab*>(vtab);
        qint64 rows = 1;
        try {
            rows = qMax<qint64>(1, jet->file->Describe(jet->table).rowCount); // known since Connect
        } catch (const std::exception&) {
        }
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
            SetError(vtab, FailureText(e).constData());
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
            SetError(base->pVtab, FailureText(e).constData());
            return SQLITE_ERROR;
        }
    }

    int Next(sqlite3_vtab_cursor* base)
    {
        try {
            ReaderOf(base).Next();
            return SQLITE_OK;
        } catch (const std::exception& e) {
            SetError(base->pVtab, FailureText(e).constData());
            return SQLITE_ERROR;
        }
    }

    int Eof(sqlite3_vtab_cursor* base) { return ReaderOf(base).AtEnd(); }

    bool IsCurrency(sqlite3_vtab_cursor* base, int column)
    {
        const auto* vtab = reinterpret_cast<const JetVtab*>(base->pVtab);
        return vtab->columns && size_t(column) < vtab->columns->size()
            && (*vtab->columns)[size_t(column)] == ColumnKind::Currency;
    }

    VirtualTableKinds& KindsOf(sqlite3_vtab_cursor* base)
    {
        return *reinterpret_cast<JetVtab*>(base->pVtab)->kinds;
    }

    // An amount that the reader sent as its exact text (a double cannot hold it) goes to SQL as the
    // nearest double, so that it orders and compares as a number; the amount itself is noted with
    // it. False when text is no amount.
    bool AmountAsReal(sqlite3_vtab_cursor* base, sqlite3_context* context, std::string_view text)
    {
        const std::optional<qint64> amount = CurrencyOfText(text);
        double real = 0;
        if (!amount
            || std::from_chars(text.data(), text.data() + text.size(), real).ec != std::errc())
            return false;
        KindsOf(base).NoteAmount(real, *amount);
        sqlite3_result_double(context, real);
        return true;
    }

    // The cell as the reader sent it: text goes to SQLite as the UTF-8 it is.
    int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
    {
        try {
            const Cell& cell = ReaderOf(base).Value(column);
            switch (cell.tag) {
            case Tag::Integer:
                sqlite3_result_int64(context, cell.integer);
                break;
            case Tag::Real:
                // Large amounts that a double holds exactly are noted too: a neighbour that it
                // cannot hold may share the double.
                if (VirtualTableKinds::NeedsNote(cell.real) && IsCurrency(base, column)) {
                    if (const std::optional<qint64> amount = CurrencyOfReal(cell.real))
                        KindsOf(base).NoteAmount(cell.real, *amount);
                }
                sqlite3_result_double(context, cell.real);
                break;
            case Tag::Text:
                if (IsCurrency(base, column) && AmountAsReal(base, context, cell.bytes))
                    break;
                if (cell.terminated) // SQLite then keeps the NUL, and reading the text needs no
                                     // copy
                    sqlite3_result_text(context, cell.bytes.data(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_result_text64(context, cell.bytes.data(),
                        sqlite3_uint64(cell.bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case Tag::Bytes:
                sqlite3_result_blob64(context, cell.bytes.data(), sqlite3_uint64(cell.bytes.size()),
                    SQLITE_TRANSIENT);
                break;
            case Tag::Failed:
                sqlite3_result_error(context, cell.bytes.data(), int(cell.bytes.size()));
                return SQLITE_ERROR;
            case Tag::Null:
                sqlite3_result_null(context);
                break;
            }
            return SQLITE_OK;
        } catch (const std::exception& e) {
            sqlite3_result_error(context, FailureText(e).constData(), -1);
            return SQLITE_ERROR;
        }
    }

    int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid)
    {
        *rowid = ReaderOf(base).RowNumber();
        return SQLITE_OK;
    }

    // Read-only and eponymous only (no xCreate): no xUpdate, no transactions.
    const sqlite3_module jetModule = {
        /* iVersion */ 0,
        /* xCreate */ nullptr,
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

    void ReleaseModule(void* aux) { delete static_cast<TableModule*>(aux); }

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
    AddJetText(connection);
    const std::shared_ptr<VirtualTableKinds> kinds = connection.TableKinds();
    for (std::size_t i = 0; i < file->TableNames().size(); ++i) {
        const QByteArray name = file->TableNames()[i].toUtf8();
        if (name.isEmpty() || sqlite3_strnicmp(name.constData(), "sqlite_", 7) == 0)
            continue; // a name SQLite reserves
        // The connection owns the client data from here on, also when registering fails.
        if (sqlite3_create_module_v2(db, name.constData(), &jetModule,
                new TableModule { file, int(i), kinds }, &ReleaseModule)
            != SQLITE_OK)
            throw EngineError(connection.ErrorText());
    }
}

} // namespace dbaccess
