// JSON files as virtual tables: the file is parsed once as it opens (the library keeps the
// members of each object in their order), and each table's rows are the objects of one array.
// Columns are the union of the objects' keys in first-seen order; nested objects and arrays are
// their JSON text, so that SQLite's json functions reach into them.
#include "DataColumns.h"
#include "DataFileBackend.h"
#include "JetModule.h"
#include "SqlConnection.h"
#include "SqlDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

namespace dbaccess {

namespace {

    using Json = nlohmann::ordered_json;

    // One array of the file as SQL sees it. columns, kinds and numbers run in parallel, and their
    // position is the SQL column number.
    struct JsonTable {
        QStringList names; // what SQL calls it
        // Points into JsonDocument::root, so the root must not be changed or replaced once its
        // tables are described.
        const Json* rows; // an array of objects, inside the document
        std::vector<std::string> columns; // the keys as the file spells them
        std::unordered_map<std::string, size_t> index; // column by key
        std::vector<DataKind> kinds;
        // Kept apart from kinds, because the one merged kind of a mixed column does not tell
        // whether numbers are among its values. Filter needs to know that before it trusts a
        // lookup.
        std::vector<bool> numbers; // per column: whether it holds a number
        // Per column, once a lookup has asked for it: each record's key and row, in key order.
        mutable std::map<size_t, std::vector<std::pair<std::uint64_t, size_t>>> lookups;
    };

    // The parsed file and its tables; shared by the modules that name them.
    struct JsonDocument {
        // Holds the values that each table's rows, and the cursors' value pointers, refer to.
        Json root;
        // Filled completely before the first module is registered: JsonVtab keeps the address of
        // an element, which a growing vector would move.
        std::vector<JsonTable> tables;
    };

    // The client data of one registered module. Its share of the document keeps the parsed file
    // alive as long as SQLite knows the module.
    struct TableModule {
        std::shared_ptr<JsonDocument> document;
        size_t table;
        std::shared_ptr<VirtualTableKinds> kinds;
    };

    struct JsonVtab {
        // Must stay the first member: SQLite hands back a pointer to base, and the callbacks cast
        // it to the whole struct.
        sqlite3_vtab base;
        const JsonTable* table;
        VirtualTableKinds* kinds; // kept alive by the module's client data
    };

    // The memory comes from sqlite3_malloc and is released with sqlite3_free, which runs no
    // destructors. The vector and the string are therefore held by pointer and deleted in Close.
    struct JsonCursor {
        sqlite3_vtab_cursor base;
        const JsonTable* table;
        size_t row;
        std::vector<const Json*>* values; // owned: the current object's value of each column
        std::string* text; // owned: a nested value's text
        // A lookup's rows, from next to last.
        const std::pair<std::uint64_t, size_t>* next;
        const std::pair<std::uint64_t, size_t>* last;
        // Chooses what moves the cursor: the range from next to last when true, row counting up
        // when false.
        bool lookup;
        bool atEnd;
    };

    DataKind KindOf(const Json& value)
    {
        switch (value.type()) {
        case Json::value_t::null:
            return DataKind::None;
        case Json::value_t::boolean:
            return DataKind::Boolean;
        case Json::value_t::number_integer:
            return DataKind::Integer;
        case Json::value_t::number_unsigned:
            // SQLite's integers are signed with 64 bits: 9223372036854775807 is still an integer,
            // 9223372036854775808 becomes a real.
            return value.get<std::uint64_t>()
                    <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                ? DataKind::Integer
                : DataKind::Real;
        case Json::value_t::number_float:
            return DataKind::Real;
        default:
            return DataKind::Text;
        }
    }

    bool IsTable(const Json& value)
    {
        // An empty array has no keys to make columns from, so it is no table.
        if (!value.is_array() || value.empty())
            return false;
        for (const Json& element : value) {
            if (!element.is_object())
                return false;
        }
        return true;
    }

    // Goes through the whole array once, since a key may first appear in the last object. For
    // [{"a":1},{"b":"x","a":2}] the columns are a and b, at 0 and 1, and the first object has no
    // value for b.
    JsonTable Describe(const QStringList& names, const Json& rows)
    {
        JsonTable table { names, &rows, {}, {}, {}, {}, {} };
        for (const Json& object : rows) {
            for (const auto& [key, value] : object.items()) {
                // The size before the push is the position that the new column gets. A known key
                // keeps its old position and added is false.
                auto [at, added] = table.index.try_emplace(key, table.columns.size());
                if (added) {
                    table.columns.push_back(key);
                    table.kinds.push_back(DataKind::None);
                    table.numbers.push_back(false);
                }
                if (value.is_number())
                    table.numbers[at->second] = true;
                // Nulls do not take part, so a column of integers and nulls stays one of integers;
                // a column of nulls alone keeps DataKind::None.
                if (const DataKind kind = KindOf(value); kind != DataKind::None)
                    table.kinds[at->second] = Widen(table.kinds[at->second], kind);
            }
        }
        return table;
    }

    QByteArray SchemaOf(const JsonTable& table)
    {
        QStringList names;
        for (const std::string& key : table.columns)
            names << QString::fromStdString(key);
        // Keys that differ in the file can be the same name to SQL, as "Id" and "id" are. Position
        // i still has to mean table.columns[i], because Column and Filter work with positions and
        // not with these names.
        names = UniqueColumnNames(names);
        // SQLite ignores the table name in a declared schema, so x serves for all of them.
        QString sql = QStringLiteral("CREATE TABLE x(");
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i > 0)
                sql += QLatin1Char(',');
            sql += QuoteIdentifier(names[i]) + QLatin1Char(' ')
                + QLatin1String(DeclaredType(table.kinds[size_t(i)]));
        }
        sql += QLatin1Char(')');
        return sql.toUtf8();
    }

    ColumnKind ColumnKindOf(DataKind kind)
    {
        return kind == DataKind::Boolean ? ColumnKind::Boolean : ColumnKind::Plain;
    }

    int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**)
    {
        // aux is the TableModule given at registration. It outlives the table made here, so plain
        // pointers into it suffice.
        const auto* module = static_cast<const TableModule*>(aux);
        const JsonTable& table = module->document->tables[module->table];
        const int rc = sqlite3_declare_vtab(db, SchemaOf(table).constData());
        if (rc != SQLITE_OK)
            return rc;
        // Allocated after the schema was accepted, so the error return above has nothing to free.
        auto* vtab = static_cast<JsonVtab*>(sqlite3_malloc(sizeof(JsonVtab)));
        if (!vtab)
            return SQLITE_NOMEM;
        *vtab = JsonVtab { {}, &table, module->kinds.get() };
        std::vector<ColumnKind> kinds;
        for (const DataKind kind : table.kinds)
            kinds.push_back(ColumnKindOf(kind));
        // Registered under the address of base, the same pointer that Disconnect gets and
        // unregisters.
        vtab->kinds->Register(&vtab->base, std::move(kinds));
        *out = &vtab->base;
        return SQLITE_OK;
    }

    int Disconnect(sqlite3_vtab* vtab)
    {
        // Unregistered before the memory is freed, so that kinds does not keep the address of a
        // table that is gone.
        reinterpret_cast<JsonVtab*>(vtab)->kinds->Unregister(vtab);
        sqlite3_free(vtab->zErrMsg);
        sqlite3_free(reinterpret_cast<JsonVtab*>(vtab));
        return SQLITE_OK;
    }

    // A full scan, or a lookup of one value, so that a join on a column does not read every
    // row for each row.
    int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info)
    {
        // The row count gives the planner the cost of a scan. The chosen plan comes back to Filter
        // as idxNum: 0 for a scan, otherwise the column's position plus one.
        ChooseLookup(
            info, qMax<qint64>(1, qint64(reinterpret_cast<JsonVtab*>(vtab)->table->rows->size())));
        return SQLITE_OK;
    }

    // The key of a value as Column gives it to SQL; none for null.
    std::optional<std::uint64_t> ValueKey(const JsonTable& table, size_t column, const Json& value)
    {
        // Has to agree with Column case by case: a value that gets another key here than SQL sees
        // would be missed by a lookup, though a scan finds it.
        switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return std::nullopt;
        case Json::value_t::boolean:
            if (table.kinds[column] == DataKind::Boolean)
                return NumberKey(value.get<bool>() ? 1 : 0);
            return TextKey(value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            // Integers go through double so that 2 and 2.0 share a key. Large ones can share a key
            // as well, as 9007199254740992 and 9007199254740993 do, so an equal key alone does not
            // prove equal values.
            return NumberKey(double(value.get<std::int64_t>()));
        case Json::value_t::number_unsigned:
            return NumberKey(double(value.get<std::uint64_t>()));
        case Json::value_t::number_float:
            return NumberKey(value.get<double>());
        case Json::value_t::string:
            return TextKey(value.get_ref<const std::string&>());
        default:
            // The same arguments as in Column, so that the key is made from the very text that SQL
            // gets.
            return TextKey(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }

    // Built at the first lookup of a column and kept with the table, so a join pays for one pass
    // and one sort. The reference stays valid while other columns are added, since a std::map does
    // not move its elements; cursors rely on that.
    const std::vector<std::pair<std::uint64_t, size_t>>& LookupsOf(
        const JsonTable& table, size_t column)
    {
        if (const auto found = table.lookups.find(column); found != table.lookups.end())
            return found->second;
        std::vector<std::pair<std::uint64_t, size_t>> entries;
        const std::string& name = table.columns[column];
        for (size_t row = 0; row < table.rows->size(); ++row) {
            const Json& object = (*table.rows)[row];
            // Objects without the key, and nulls, get no entry: in SQL both are NULL, which equals
            // nothing.
            if (const auto member = object.find(name); member != object.end()) {
                if (const auto key = ValueKey(table, column, *member))
                    entries.emplace_back(*key, row);
            }
        }
        // Pairs sort by key and then by row, so rows with the same key are neighbours in file
        // order. With the values 5, 3, 5 the entries of rows 0 and 2 stand side by side.
        std::sort(entries.begin(), entries.end());
        return table.lookups.emplace(column, std::move(entries)).first->second;
    }

    int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out)
    {
        auto* cursor = static_cast<JsonCursor*>(sqlite3_malloc(sizeof(JsonCursor)));
        if (!cursor)
            return SQLITE_NOMEM;
        // The cursor starts at its end and becomes readable through Filter, which SQLite calls
        // before it reads a row.
        const JsonTable* table = reinterpret_cast<JsonVtab*>(vtab)->table;
        *cursor = JsonCursor { {}, table, 0, new std::vector<const Json*>(table->columns.size()),
            new std::string, nullptr, nullptr, false, true };
        *out = &cursor->base;
        return SQLITE_OK;
    }

    int Close(sqlite3_vtab_cursor* base)
    {
        auto* cursor = reinterpret_cast<JsonCursor*>(base);
        delete cursor->values;
        delete cursor->text;
        sqlite3_free(cursor);
        return SQLITE_OK;
    }

    // Finds the current object's value of each column, once per row.
    void Load(JsonCursor* cursor)
    {
        // Cleared first, because an object need not have all the keys: a pointer left from the row
        // before would show that row's value. A null pointer becomes NULL in Column.
        std::fill(cursor->values->begin(), cursor->values->end(), nullptr);
        if (cursor->row >= cursor->table->rows->size())
            return;
        // at() finds each key, since Describe entered the keys of all objects of this array.
        for (const auto& [key, value] : (*cursor->table->rows)[cursor->row].items())
            (*cursor->values)[cursor->table->index.at(key)] = &value;
    }

    // The next row of a lookup, or of the scan.
    void Step(JsonCursor* cursor)
    {
        // Works on a position that is already set: a lookup takes the entry at next and moves past
        // it, while a scan uses row as Filter or Next left it. At the end nothing is loaded.
        if (cursor->lookup) {
            cursor->atEnd = cursor->next == cursor->last;
            if (!cursor->atEnd)
                cursor->row = (cursor->next++)->second;
        } else {
            cursor->atEnd = cursor->row >= cursor->table->rows->size();
        }
        if (!cursor->atEnd)
            Load(cursor);
    }

    int Filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv)
    {
        auto* cursor = reinterpret_cast<JsonCursor*>(base);
        const JsonTable& table = *cursor->table;
        // Set anew on each call, because SQLite may filter one cursor many times, for instance
        // once per outer row of a join.
        cursor->row = 0;
        cursor->lookup = false;
        if (idxNum > 0 && argc == 1) {
            // Undoes the plus one that keeps 0 free for the scan: idxNum 3 asks for column 2.
            const size_t column = size_t(idxNum - 1);
            const DataKind kind = table.kinds[column];
            const bool numeric
                = kind == DataKind::Integer || kind == DataKind::Real || kind == DataKind::Boolean;
            // A column of texts and numbers compares each as itself: only a scan can tell.
            if (numeric || !table.numbers[column]) {
                const Lookup lookup = LookupOf(argv[0], numeric);
                // No row can equal the value sought, so the cursor ends without building the
                // column's entries.
                if (lookup.none) {
                    cursor->atEnd = true;
                    return SQLITE_OK;
                }
                // Without a key the cursor stays a scan, which returns all rows and leaves the
                // comparison to SQLite.
                if (lookup.key) {
                    const auto& entries = LookupsOf(table, column);
                    // The comparison looks at the key alone, so the 0 for the row has no effect
                    // and the range covers all rows with that key. An unknown key gives first ==
                    // past, and Step ends at once.
                    const auto [first, past] = std::equal_range(entries.begin(), entries.end(),
                        std::pair<std::uint64_t, size_t>(*lookup.key, 0),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
                    cursor->next = entries.data() + (first - entries.begin());
                    cursor->last = entries.data() + (past - entries.begin());
                    cursor->lookup = true;
                }
            }
        }
        Step(cursor);
        return SQLITE_OK;
    }

    int Next(sqlite3_vtab_cursor* base)
    {
        auto* cursor = reinterpret_cast<JsonCursor*>(base);
        // In a lookup the row comes from the entries, and Step advances through them itself.
        if (!cursor->lookup)
            ++cursor->row;
        Step(cursor);
        return SQLITE_OK;
    }

    int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<JsonCursor*>(base)->atEnd; }

    void ResultText(sqlite3_context* context, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text before the call returns. That is needed, as
        // callers pass temporaries and the cursor's reused buffer. The length is passed too, so a
        // zero byte inside does not end the text.
        sqlite3_result_text64(
            context, text.data(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }

    int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column)
    {
        auto* cursor = reinterpret_cast<JsonCursor*>(base);
        // Load left a pointer into the document here, or null where the object lacks the key.
        const Json* value = (*cursor->values)[size_t(column)];
        if (!value) {
            sqlite3_result_null(context);
            return SQLITE_OK;
        }
        switch (value->type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            sqlite3_result_null(context);
            break;
        case Json::value_t::boolean:
            // Yes/No in a column of yes/no values; in a mixed column its JSON text.
            if (cursor->table->kinds[size_t(column)] == DataKind::Boolean)
                sqlite3_result_int(context, value->get<bool>() ? 1 : 0);
            else
                ResultText(context, value->get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_integer:
            // An integer in a column of numbers with decimals is one of them.
            if (cursor->table->kinds[size_t(column)] == DataKind::Real)
                sqlite3_result_double(context, double(value->get<std::int64_t>()));
            else
                sqlite3_result_int64(context, value->get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            // The cast to a signed integer is made for values that KindOf found to fit.
            // 18446744073709551615 does not fit and is given as a double, the nearest being about
            // 1.8e19.
            if (KindOf(*value) == DataKind::Integer
                && cursor->table->kinds[size_t(column)] != DataKind::Real)
                sqlite3_result_int64(context, sqlite3_int64(value->get<std::uint64_t>()));
            else
                sqlite3_result_double(context, double(value->get<std::uint64_t>()));
            break;
        case Json::value_t::number_float:
            sqlite3_result_double(context, value->get<double>());
            break;
        case Json::value_t::string:
            ResultText(context, value->get_ref<const std::string&>());
            break;
        default:
            *cursor->text = value->dump(-1, ' ', false, Json::error_handler_t::replace);
            ResultText(context, *cursor->text);
            break;
        }
        return SQLITE_OK;
    }

    // The object's place in the array, counted from 1. It is the same whether a scan or a lookup
    // reached the row.
    int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid)
    {
        *rowid = sqlite3_int64(reinterpret_cast<JsonCursor*>(base)->row + 1);
        return SQLITE_OK;
    }

    // Read-only and eponymous only (no xCreate): no xUpdate, no transactions.
    const sqlite3_module jsonModule = {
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

    // SQLite calls this when the module goes away, and also when its registration fails, so a
    // failed sqlite3_create_module_v2 leaves nothing to delete.
    void ReleaseModule(void* aux) { delete static_cast<TableModule*>(aux); }

    // The parser's reason without its exception's tag: "parse error at line 3, column 5: ...".
    QString ParseReason(const std::exception& e)
    {
        QString reason = QString::fromUtf8(e.what());
        if (reason.startsWith(QLatin1Char('['))) {
            // The tag ends at the first "] ", and close + 2 skips both characters. A message
            // without such a tag is returned whole.
            const qsizetype close = reason.indexOf(QLatin1String("] "));
            if (close > 0)
                reason = reason.mid(close + 2);
        }
        return reason;
    }

} // namespace

std::unique_ptr<Database> OpenJsonDatabase(
    const QString& absolutePath, std::shared_ptr<RunControl> control)
{
    QFile file(absolutePath);
    if (!file.open(QIODevice::ReadOnly))
        throw EngineError(QStringLiteral("The file cannot be opened"), file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error and does not report the error itself, so it is
    // asked for here.
    if (file.error() != QFileDevice::NoError)
        throw EngineError(QStringLiteral("The file cannot be read"), file.errorString());
    file.close();
    auto document = std::make_shared<JsonDocument>();
    try {
        // Parsed straight into the shared document, because the tables described below point into
        // this root.
        document->root = Json::parse(bytes.cbegin(), bytes.cend());
    } catch (const Json::exception& e) {
        throw EngineError(QStringLiteral("The file is no valid JSON"), ParseReason(e));
    }
    const Json& root = document->root;
    if (root.is_array()) {
        if (!IsTable(root))
            throw EngineError(
                QStringLiteral("The file's array holds no objects, or more than objects"));
        document->tables.push_back(Describe(DataTableNames(absolutePath), root));
    } else if (root.is_object()) {
        for (const auto& [key, value] : root.items()) {
            // Other members are passed over: {"version":1,"items":[{"id":7}]} gives the one table
            // items.
            if (IsTable(value))
                document->tables.push_back(Describe({ QString::fromStdString(key) }, value));
        }
        if (document->tables.empty())
            throw EngineError(
                QStringLiteral("No member of the file's object is an array of objects"));
    } else {
        throw EngineError(QStringLiteral("The file holds neither an array nor an object"));
    }
    auto connection = SqlConnection::OpenMemory();
    const std::shared_ptr<VirtualTableKinds> kinds = connection->TableKinds();
    for (size_t i = 0; i < document->tables.size(); ++i) {
        // One array may be reachable under several names; each name becomes a module of its own
        // over the same table i.
        for (const QString& tableName : document->tables[i].names) {
            const QByteArray name = tableName.toUtf8();
            if (name.isEmpty() || sqlite3_strnicmp(name.constData(), "sqlite_", 7) == 0
                || NameTaken(connection->Handle(), name))
                continue; // a name SQLite reserves, or one of its own tables
            // The module's name is the table's name: SQLite lets a query use such a module without
            // a CREATE VIRTUAL TABLE. Each TableModule shares the document, which therefore
            // outlives this function.
            if (sqlite3_create_module_v2(connection->Handle(), name.constData(), &jsonModule,
                    new TableModule { document, i, kinds }, &ReleaseModule)
                != SQLITE_OK)
                throw EngineError(connection->ErrorText());
        }
    }
    connection->Restrict();
    connection->StopWhen(std::move(control));
    return std::make_unique<SqlDatabase>(std::move(connection));
}

} // namespace dbaccess
