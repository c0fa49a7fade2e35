// CSV and TSV files as virtual tables: each cursor reads the file anew as a stream, so that a
// table of any length is scanned in flat memory; SQLite does the rest of the query (filters,
// joins, ordering). The kinds of the columns come from one read of the whole file as it opens.
#include "CsvReader.h"
#include "DataColumns.h"
#include "DataFileBackend.h"
#include "JetModule.h"
#include "SqlConnection.h"
#include "SqlDatabase.h"
#include "common/FileName.h"
#include "common/RunInterrupt.h"
#include "common/TextCodec.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace dbaccess {

namespace {

    // What the file's table is: its file, its columns and their kinds, and how its text is
    // encoded. Shared by the modules that name it and every cursor's table.
    struct CsvTable {
        QByteArray fileName;
        char separator;
        QString shownName; // the file's name, for messages
        QStringList columns;
        std::vector<DataKind> kinds;
        Encoding encoding = Encoding::Utf8;
        bool repair = false; // UTF-8 by its byte-order mark, yet holding invalid bytes
        qint64 rows = 0;
        // Per column, once a lookup has asked for it: every record's key, in key order.
        struct Entry {
            std::uint64_t key;
            qint64 row;
            qint64 offset;
            qint64 line;
            friend bool operator<(const Entry& a, const Entry& b)
            {
                return a.key < b.key || (a.key == b.key && a.row < b.row);
            }
        };
        mutable std::map<size_t, std::vector<Entry>> indexes;
    };

    struct CsvVtab {
        sqlite3_vtab base;
        const CsvTable* table; // kept alive by the module's client data
    };

    struct CsvCursor {
        sqlite3_vtab_cursor base;
        CsvReader* reader; // owned; deleted in Close
        const CsvTable* table;
        qint64 row;
        bool atEnd;
        std::string* text; // owned: a field's text decoded to UTF-8
        // A lookup's records, from next to last; none for a scan.
        const CsvTable::Entry* next;
        const CsvTable::Entry* last;
        bool lookup;
    };

    QString Decoded(const CsvTable& table, const std::string& bytes)
    {
        if (table.encoding == Encoding::Windows1252)
            return TextCodec::Decode(QByteArray::fromStdString(bytes), Encoding::Windows1252);
        QByteArray repaired;
        TextCodec::RepairUtf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())), repaired);
        return QString::fromUtf8(repaired);
    }

    // Reads the whole file once: the header's names, each column's kind, the encoding.
    void Scan(CsvTable& table, const std::shared_ptr<RunControl>& control)
    {
        CsvReader reader(table.fileName, table.separator);
        if (!reader.Next())
            throw EngineError(QStringLiteral("The file has no header row"));
        std::vector<std::string> header;
        for (size_t i = 0; i < reader.Count(); ++i)
            header.push_back(reader.Field(i));
        bool utf8 = true;
        for (const std::string& name : header)
            utf8 = utf8
                && TextCodec::IsValidUtf8(QByteArrayView(name.data(), qsizetype(name.size())));
        const size_t width = header.size();
        table.kinds.assign(width, DataKind::None);
        while (reader.Next()) {
            if (width > 1 && reader.IsEmptyLine())
                continue;
            if ((++table.rows & 0xFFFF) == 0 && control && control->StopRequested())
                throw EngineError(QStringLiteral("The run was stopped"));
            // A record of another width is reported when a query reaches it.
            const size_t n = std::min(width, reader.Count());
            for (size_t i = 0; i < n; ++i) {
                const std::string& field = reader.Field(i);
                if (utf8
                    && !TextCodec::IsValidUtf8(
                        QByteArrayView(field.data(), qsizetype(field.size()))))
                    utf8 = false;
                if (field.empty() || table.kinds[i] == DataKind::Text)
                    continue;
                table.kinds[i] = Widen(table.kinds[i], NumberKind(field));
            }
        }
        if (reader.HasByteOrderMark()) {
            table.encoding = Encoding::Utf8;
            table.repair = !utf8;
        } else {
            table.encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1252;
        }
        QStringList names;
        for (const std::string& name : header)
            names << Decoded(table, name);
        table.columns = UniqueColumnNames(names);
    }

    QByteArray SchemaOf(const CsvTable& table)
    {
        QString sql = QStringLiteral("CREATE TABLE x(");
        for (qsizetype i = 0; i < table.columns.size(); ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += QuoteIdentifier(table.columns[i]) + QLatin1Char(' ')
                + QLatin1String(DeclaredType(table.kinds[size_t(i)]));
        }
        sql += QLatin1Char(')');
        return sql.toUtf8();
    }

    void SetError(sqlite3_vtab* vtab, const QString& text)
    {
        sqlite3_free(vtab->zErrMsg);
        vtab->zErrMsg = sqlite3_mprintf("%s", text.toUtf8().constData());
    }

    QString FailureText(const EngineError& e)
    {
        return e.Reason().isEmpty() ? e.Description()
                                    : e.Description() + QStringLiteral(": ") + e.Reason();
    }

    int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**)
    {
        const auto* table = static_cast<const std::shared_ptr<CsvTable>*>(aux)->get();
        const int rc = sqlite3_declare_vtab(db, SchemaOf(*table).constData());
        if (rc != SQLITE_OK)
            return rc;
        auto* vtab = static_cast<CsvVtab*>(sqlite3_malloc(sizeof(CsvVtab)));
        if (!vtab)
            return SQLITE_NOMEM;
        *vtab = CsvVtab { {}, table };
        *out = &vtab->base;
        return SQLITE_OK;
    }

    int Disconnect(sqlite3_vtab* vtab)
    {
        sqlite3_free(vtab->zErrMsg);
        sqlite3_free(reinterpret_cast<CsvVtab*>(vtab));
        return SQLITE_OK;
    }

    // A full scan, or a lookup of one value: a join on a column reads the file once for the
    // column's keys, then only the records that match.
    int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
    {
        ChooseLookup(info, qMax<qint64>(1, reinterpret_cast<CsvVtab*>(vtab)->table->rows));
        return SQLITE_OK;
    }

    // The key of a field, as LookupOf makes it for the column's kind; none for an empty field.
    std::optional<std::uint64_t> FieldKey(
        const CsvTable& table, size_t column, const std::string& field)
    {
        if (field.empty())
            return std::nullopt;
        const char* begin = field.data();
        const char* end = begin + field.size();
        switch (table.kinds[column]) {
        case DataKind::Integer: {
            qint64 value = 0;
            std::from_chars(begin, end, value);
            return NumberKey(double(value));
        }
        case DataKind::Real: {
            double value = 0;
            std::from_chars(begin, end, value);
            return NumberKey(value);
        }
        default:
            break;
        }
        if (table.encoding == Encoding::Utf8 && !table.repair)
            return TextKey(field);
        return TextKey(Decoded(table, field).toStdString());
    }

    // The keys of column, read once from the file.
    const std::vector<CsvTable::Entry>& IndexOf(const CsvTable& table, size_t column)
    {
        if (const auto found = table.indexes.find(column); found != table.indexes.end())
            return found->second;
        std::vector<CsvTable::Entry> entries;
        CsvReader reader(table.fileName, table.separator);
        reader.Next(); // the header row
        const size_t width = size_t(table.columns.size());
        qint64 row = 0;
        while (reader.Next()) {
            if (width > 1 && reader.IsEmptyLine())
                continue;
            ++row;
            // A record of another width is left to a scan to report.
            if (reader.Count() != width)
                continue;
            if (const auto key = FieldKey(table, column, reader.Field(column)))
                entries.push_back({ *key, row, reader.Offset(), reader.Line() });
        }
        std::sort(entries.begin(), entries.end());
        return table.indexes.emplace(column, std::move(entries)).first->second;
    }

    int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out)
    {
        const CsvTable* table = reinterpret_cast<CsvVtab*>(vtab)->table;
        try {
            auto reader = std::make_unique<CsvReader>(table->fileName, table->separator);
            auto* cursor = static_cast<CsvCursor*>(sqlite3_malloc(sizeof(CsvCursor)));
            if (!cursor)
                return SQLITE_NOMEM;
            *cursor = CsvCursor { {}, reader.release(), table, 0, true, new std::string, nullptr,
                nullptr, false };
            *out = &cursor->base;
            return SQLITE_OK;
        } catch (const EngineError& e) {
            SetError(vtab, FailureText(e));
            return SQLITE_ERROR;
        }
    }

    int Close(sqlite3_vtab_cursor* base)
    {
        auto* cursor = reinterpret_cast<CsvCursor*>(base);
        delete cursor->reader;
        delete cursor->text;
        sqlite3_free(cursor);
        return SQLITE_OK;
    }

    // The next record of the file, which must have the header's width.
    int Advance(CsvCursor* cursor)
    {
        try {
            const size_t width = size_t(cursor->table->columns.size());
            if (cursor->lookup) {
                // The records of a lookup, each read where the index found it.
                if (cursor->next == cursor->last) {
                    cursor->atEnd = true;
                    return SQLITE_OK;
                }
                const CsvTable::Entry& entry = *cursor->next++;
                cursor->reader->Seek(entry.offset, entry.line);
                if (!cursor->reader->Next() || cursor->reader->Count() != width) {
                    SetError(cursor->base.pVtab,
                        QStringLiteral("%1 has changed while it was read")
                            .arg(cursor->table->shownName));
                    return SQLITE_ERROR;
                }
                cursor->row = entry.row;
                return SQLITE_OK;
            }
            for (;;) {
                if (!cursor->reader->Next()) {
                    cursor->atEnd = true;
                    return SQLITE_OK;
                }
                if (!(width > 1 && cursor->reader->IsEmptyLine()))
                    break;
            }
            ++cursor->row;
            const size_t count = cursor->reader->Count();
            if (count != width) {
                SetError(cursor->base.pVtab,
                    QStringLiteral("Line %1 of %2 has %3 fields, the header row %4")
                        .arg(cursor->reader->Line())
                        .arg(cursor->table->shownName)
                        .arg(count)
                        .arg(width));
                // The code for a virtual table's content that cannot be read: the record, not
                // the query, is at fault.
                return SQLITE_CORRUPT_VTAB;
            }
            return SQLITE_OK;
        } catch (const EngineError& e) {
            SetError(cursor->base.pVtab,
                cursor->table->shownName + QStringLiteral(": ") + FailureText(e));
            return SQLITE_ERROR;
        }
    }

    int Filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv)
    {
        auto* cursor = reinterpret_cast<CsvCursor*>(base);
        cursor->next = cursor->last = nullptr;
        cursor->lookup = false;
        cursor->row = 0;
        cursor->atEnd = false;
        try {
            if (idxNum > 0 && argc == 1) {
                const size_t column = size_t(idxNum - 1);
                const DataKind kind = cursor->table->kinds[column];
                const Lookup lookup
                    = LookupOf(argv[0], kind == DataKind::Integer || kind == DataKind::Real);
                if (lookup.none) {
                    cursor->atEnd = true;
                    return SQLITE_OK;
                }
                if (lookup.key) {
                    const std::vector<CsvTable::Entry>& entries = IndexOf(*cursor->table, column);
                    const auto [first, past] = std::equal_range(entries.begin(), entries.end(),
                        CsvTable::Entry { *lookup.key, 0, 0, 0 },
                        [](const CsvTable::Entry& a, const CsvTable::Entry& b) {
                            return a.key < b.key;
                        });
                    cursor->next = entries.data() + (first - entries.begin());
                    cursor->last = entries.data() + (past - entries.begin());
                    cursor->lookup = true;
                    return Advance(cursor);
                }
            }
            cursor->reader->Rewind();
            cursor->reader->Next(); // the header row
        } catch (const EngineError& e) {
            SetError(base->pVtab, FailureText(e));
            return SQLITE_ERROR;
        }
        return Advance(cursor);
    }

    int Next(sqlite3_vtab_cursor* base) { return Advance(reinterpret_cast<CsvCursor*>(base)); }

    int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<CsvCursor*>(base)->atEnd; }

    int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
    {
        auto* cursor = reinterpret_cast<CsvCursor*>(base);
        const std::string& field = cursor->reader->Field(size_t(column));
        if (field.empty()) {
            sqlite3_result_null(context);
            return SQLITE_OK;
        }
        const char* begin = field.data();
        const char* end = begin + field.size();
        switch (cursor->table->kinds[size_t(column)]) {
        case DataKind::Integer: {
            sqlite3_int64 value = 0;
            std::from_chars(begin, end, value);
            sqlite3_result_int64(context, value);
            return SQLITE_OK;
        }
        case DataKind::Real: {
            double value = 0;
            std::from_chars(begin, end, value);
            sqlite3_result_double(context, value);
            return SQLITE_OK;
        }
        default:
            break;
        }
        if (cursor->table->encoding == Encoding::Utf8 && !cursor->table->repair) {
            sqlite3_result_text64(
                context, begin, sqlite3_uint64(field.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            return SQLITE_OK;
        }
        *cursor->text = Decoded(*cursor->table, field).toStdString();
        sqlite3_result_text64(context, cursor->text->data(), sqlite3_uint64(cursor->text->size()),
            SQLITE_TRANSIENT, SQLITE_UTF8);
        return SQLITE_OK;
    }

    int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid)
    {
        *rowid = reinterpret_cast<CsvCursor*>(base)->row;
        return SQLITE_OK;
    }

    // Read-only and eponymous only (no xCreate): no xUpdate, no transactions.
    const sqlite3_module csvModule = {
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

    void ReleaseModule(void* aux) { delete static_cast<std::shared_ptr<CsvTable>*>(aux); }

} // namespace

// The names a data file's table is known by: the file's name without its extension, and "data".
QStringList DataTableNames(const QString& absolutePath)
{
    QStringList names;
    const QString own = QFileInfo(absolutePath).completeBaseName();
    if (!own.isEmpty() && !own.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        names << own;
    if (names.isEmpty() || own.compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        names << QStringLiteral("data");
    return names;
}

std::unique_ptr<Database> OpenCsvDatabase(
    const QString& absolutePath, char separator, std::shared_ptr<RunControl> control)
{
    auto table = std::make_shared<CsvTable>();
    const std::optional<QByteArray> name = FileName::Encode(absolutePath);
    if (!name)
        throw EngineError(FileName::UnrepresentableReason());
    table->fileName = *name;
    table->separator = separator;
    table->shownName = QFileInfo(absolutePath).fileName();
    Scan(*table, control);
    auto connection = SqlConnection::OpenMemory();
    for (const QString& tableName : DataTableNames(absolutePath)) {
        if (NameTaken(connection->Handle(), tableName.toUtf8()))
            continue; // reachable as data
        if (sqlite3_create_module_v2(connection->Handle(), tableName.toUtf8().constData(),
                &csvModule, new std::shared_ptr<CsvTable>(table), &ReleaseModule)
            != SQLITE_OK)
            throw EngineError(connection->ErrorText());
    }
    connection->Restrict();
    connection->StopWhen(std::move(control));
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
