// Query shapes and the statements compiled for them.
#include "StatementCache.h"

#include <sqlite3.h>

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dbaccess {

// Runs a query whose text differs from an earlier one only in its numbers on the statement already
// compiled for their common shape. Lend derives the shape and asks Reuse; on a miss the connection
// compiles the text itself and Learn tries the shape for later queries. LendShaped starts from a
// shape and goes to Reuse directly. A lent statement travels in a StatementLease, whose destructor
// hands it to GiveBack, so the cache must outlive its leases. Entries are never erased and map
// nodes do not move, so pointers to them stay valid.
StatementCache::StatementCache(StatementCompiler& connection, sqlite3* db)
    : connection(connection)
    , db(db)
    , reuse(ReusesStatements())
{
}

StatementLease StatementCache::Lend(const QString& sql)
{
    if (!reuse)
        return StatementLease(connection.Prepare(sql));
    const std::optional<QueryShape> shape = ShapeOf(sql);
    if (!shape || PlansDependOnValues())
        return StatementLease(connection.Prepare(sql));
    if (std::optional<StatementLease> reused = Reuse(*shape))
        return std::move(*reused);
    // Also true for a shape that was tried and failed, which is therefore not tried again. With
    // "CustomerId = 17" and then "CustomerId = 18", the first text is compiled and its shape
    // tried; if that proves, the second only binds 18.
    const bool tried = Knows(shape->text);
    // The text itself is compiled as ever, so its errors are reported as ever.
    StatementPtr original = connection.Prepare(sql);
    if (!tried)
        Learn(*shape, original.get(), sql);
    return StatementLease(std::move(original));
}

std::optional<StatementLease> StatementCache::LendShaped(const QueryShape& shape)
{
    if (!reuse || PlansDependOnValues())
        return std::nullopt;
    return Reuse(shape);
}

StatementPtr StatementCache::Compile(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_stmt* raw = nullptr;
    // A failed compile leaves raw null and reports nothing; callers take a null statement as "no
    // reuse".
    sqlite3_prepare_v3(
        db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    return StatementPtr(raw);
}

bool StatementCache::AnyRow(const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    // Failure counts as true because true is the cautious answer: it turns shapes off.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK || !raw) {
        sqlite3_finalize(raw);
        return true;
    }
    const StatementPtr statement(raw);
    const int rc = sqlite3_step(raw);
    return rc != SQLITE_DONE;
}

bool StatementCache::PlansDependOnValues()
{
    if (!valueDependentPlans) {
        valueDependentPlans
            = AnyRow("SELECT 1 FROM sqlite_schema WHERE name IN ('sqlite_stat3', 'sqlite_stat4')")
            || AnyRow("SELECT 1 FROM sqlite_schema AS t, pragma_index_list(t.name) AS i "
                      "WHERE t.type = 'table' AND i.partial")
            || AnyRow("SELECT 1 FROM sqlite_schema AS t, pragma_index_list(t.name) AS i, "
                      "pragma_index_xinfo(i.name) AS c WHERE t.type = 'table' AND c.cid = -2");
    }
    return *valueDependentPlans;
}

// Each step of the plan becomes one line, such as "2 0 " followed by its detail; column 2 of the
// result is skipped.
std::vector<QString> StatementCache::PlanOf(const QString& text)
{
    std::vector<QString> lines;
    const StatementPtr plan = Compile(QStringLiteral("EXPLAIN QUERY PLAN ") + text);
    if (!plan)
        return lines;
    int rc;
    while ((rc = sqlite3_step(plan.get())) == SQLITE_ROW) {
        // id, parent, detail
        lines.push_back(QString::number(sqlite3_column_int(plan.get(), 0)) + u' '
            + QString::number(sqlite3_column_int(plan.get(), 1)) + u' '
            + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 3))));
    }
    // A plan cut short by an error must not pass for a whole one.
    if (rc != SQLITE_DONE)
        lines.clear();
    return lines;
}

bool StatementCache::Proves(
    sqlite3_stmt* shaped, sqlite3_stmt* original, const QString& shapeText, const QString& sql)
{
    const int count = sqlite3_column_count(original);
    if (sqlite3_column_count(shaped) != count)
        return false;
    // SQLite gives a null declared type for an expression column, and strcmp must not see null.
    auto same = [](const char* a, const char* b) {
        return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
    };
    for (int i = 0; i < count; ++i) {
        if (!same(sqlite3_column_name(shaped, i), sqlite3_column_name(original, i))
            || !same(sqlite3_column_decltype(shaped, i), sqlite3_column_decltype(original, i)))
            return false;
    }
    const std::vector<QString> plan = PlanOf(sql);
    // Without the empty check, two plans that both failed would compare equal and count as proof.
    return !plan.empty() && plan == PlanOf(shapeText);
}

void StatementCache::Learn(const QueryShape& shape, sqlite3_stmt* original, const QString& sql)
{
    if (entries.size() >= MaxShapes)
        return;
    // The entry is made before the trial, so that a failure is remembered too.
    Entry& entry = entries[shape.text];
    StatementPtr shaped = Compile(shape.text);
    // Reuse binds one value to each parameter by position, so the counts must match.
    if (shaped && sqlite3_bind_parameter_count(shaped.get()) == int(shape.values.size())
        && Proves(shaped.get(), original, shape.text, sql)) {
        entry.proven = true;
        entry.idle = std::move(shaped);
    }
}

std::optional<StatementLease> StatementCache::Reuse(const QueryShape& shape)
{
    // The text asked for last time, as its caller keeps it, is known without comparing it again.
    const bool asked
        = lastAsked.constData() == shape.text.constData() && lastAsked.size() == shape.text.size();
    // Three lookups, cheapest first: the same string buffer as last time, the same text as the
    // last key, then the map.
    if (!lastEntry || (!asked && *lastShape != shape.text)) {
        const auto it = entries.find(shape.text);
        if (it == entries.end())
            return std::nullopt;
        lastShape = &it->first;
        lastEntry = &it->second;
    }
    // Set only once lastEntry belongs to this shape; a miss returns earlier and leaves both
    // describing the previous one.
    if (!asked)
        lastAsked = shape.text;
    Entry& entry = *lastEntry;
    if (!entry.proven)
        return std::nullopt;
    // The idle statement, or a second one while the first is in use by an enclosing loop.
    StatementPtr statement = entry.idle ? std::move(entry.idle) : Compile(shape.text);
    if (!statement)
        return std::nullopt;
    for (size_t k = 0; k < shape.values.size(); ++k) {
        // SQLite numbers parameters from 1, so values {17, 5} go to parameters 1 and 2.
        if (sqlite3_bind_int64(statement.get(), int(k + 1), shape.values[k]) != SQLITE_OK) {
            // A later statement could get the freed address and be taken for the one whose columns
            // are kept.
            if (entry.columnsOf == statement.get())
                entry.columnsOf = nullptr; // finalized here
            return std::nullopt;
        }
    }
    // The columns are read again after SQLite has compiled the statement anew (a changed schema).
    const int recompiles = sqlite3_stmt_status(statement.get(), SQLITE_STMTSTATUS_REPREPARE, 0);
    // A second statement lent for a nested loop takes over columnsOf, so the first has its columns
    // read again when next lent.
    if (entry.columnsOf != statement.get() || entry.recompiles != recompiles) {
        entry.columns = connection.Columns(statement.get());
        entry.columnsOf = statement.get();
        entry.recompiles = recompiles;
    }
    return StatementLease(std::move(statement), *this, entry, entry.columns);
}

void StatementCache::GiveBack(Entry& entry, StatementPtr statement)
{
    if (!statement)
        return;
    // Only one idle statement is kept per shape: of two nested loops, the one ending first fills
    // the slot and the other's statement is dropped.
    if (entry.idle) {
        if (entry.columnsOf == statement.get())
            entry.columnsOf = nullptr;
        return; // finalized here
    }
    // The numbers stay bound: Reuse binds every parameter of the shape anew.
    sqlite3_reset(statement.get());
    entry.idle = std::move(statement);
}

StatementLease::StatementLease(StatementPtr statement)
    : statement(std::move(statement))
{
}

StatementLease::StatementLease(StatementPtr statement, StatementCache& owner, CachedShape& shape,
    std::shared_ptr<const ResultColumns> columns)
    : statement(std::move(statement))
    , owner(&owner)
    , shape(&shape)
    , columns(std::move(columns))
{
}

// Clearing the source's owner keeps its destructor from giving back a statement it no longer
// holds.
StatementLease::StatementLease(StatementLease&& other) noexcept
    : statement(std::move(other.statement))
    , owner(std::exchange(other.owner, nullptr))
    , shape(std::exchange(other.shape, nullptr))
    , columns(std::move(other.columns))
{
}

StatementLease::~StatementLease()
{
    if (owner)
        owner->GiveBack(*shape, std::move(statement));
}

} // namespace dbaccess
