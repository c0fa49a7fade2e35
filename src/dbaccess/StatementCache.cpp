// Query shapes and the statements compiled for them.
#include "StatementCache.h"

#include <sqlite3.h>

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace dbaccess {

namespace {

bool IsNameStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}

bool IsNamePart(char16_t c)
{
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

// The end of the quoted text that starts at i with quote and ends with close (a doubled close
// stands for itself); the text's end when it is not closed.
qsizetype QuotedEnd(QStringView s, qsizetype i, char16_t close)
{
    for (qsizetype j = i + 1; j < s.size(); ++j) {
        if (s[j] == close) {
            if (close != u']' && j + 1 < s.size() && s[j + 1] == close) {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    return s.size();
}

// Whether SQLite's planner treats the whole number as it treats a parameter in its place. This
// rests on the planner of the linked SQLite, 3.40: for a term "column = value" that no index
// serves it caps a table's estimated rows at a quarter for a parameter or any other literal, but
// at half for a literal integer from -1 to 1, taken for a flag (whereLoopOutputAdjust). A
// join compared with 0 or 1 then gets another join order than the parameter's plan, and with it
// other rows under LIMIT and other values from group_concat. The planner's other estimates that
// depend on a value are out of a shape's reach: the value statistics of sqlite_stat4 (not built
// into the library, and PlansDependOnValues refuses databases holding them), partial indexes and
// indexes on expressions (refused the same way), and LIKE or GLOB patterns, IN lists, LIMIT and
// OFFSET, likelihood() and ORDER BY column numbers, none of which is a number after "column =".
bool PlannedLikeAParameter(qint64 value) { return value < -1 || value > 1; }

// How SQLite tells integer literals apart when it compares expressions, which decides the plan
// where it matches GROUP BY or ORDER BY terms with result columns, windows with windows and
// aggregates with aggregates ("a = 5 ... a = 5" are one expression, "a = ?1 ... a = ?2" two): by
// value when the literal fits in 32 bits, else by its spelling. Empty for a token that is no
// integer literal.
QString LiteralKey(QStringView token)
{
    const bool hex = token.size() > 2 && token[0] == u'0' && (token[1] == u'x' || token[1] == u'X');
    const QStringView digits = hex ? token.sliced(2) : token;
    for (const QChar c : digits) {
        const bool digit = c >= u'0' && c <= u'9';
        if (!digit && !(hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))))
            return {};
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    if (ok && value <= 0x7fffffff)
        return QStringLiteral("v") + QString::number(value);
    return QStringLiteral("s") + token.toString();
}

// A number in a query text: where it is, whether it may become a parameter (a whole number of
// at most 18 digits after a name and "=" or "=="), and its LiteralKey.
struct Number {
    qsizetype start;
    qsizetype end;
    bool candidate;
    QString key;
};

// The numbers of sql, in order; nullopt when the text has parameters of its own. The tokens that
// matter are names (bare or quoted), "=" and "==", and numbers; strings and comments are passed
// over whole.
std::optional<std::vector<Number>> NumbersOf(QStringView s)
{
    std::vector<Number> numbers;
    bool lastName = false; // the token before is a name
    bool lastEquals = false; // the tokens before are a name and "="
    qsizetype i = 0;
    while (i < s.size()) {
        const char16_t c = s[i].unicode();
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') {
            ++i;
            continue;
        }
        bool name = false;
        bool equals = false;
        if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
            const qsizetype end = s.indexOf(u'\n', i);
            i = end < 0 ? s.size() : end;
            continue; // a comment is no token
        } else if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
            const qsizetype end = s.indexOf(u"*/", i + 2);
            i = end < 0 ? s.size() : end + 2;
            continue;
        } else if (c == u'\'') {
            i = QuotedEnd(s, i, u'\'');
        } else if (c == u'"' || c == u'`' || c == u'[') {
            i = QuotedEnd(s, i, c == u'[' ? u']' : c);
            name = true;
        } else if (c == u'?' || c == u':' || c == u'@' || c == u'$') {
            return std::nullopt; // the text has parameters of its own
        } else if (IsNameStart(c)) {
            while (i < s.size() && IsNamePart(s[i].unicode()))
                ++i;
            name = true;
        } else if (c >= u'0' && c <= u'9') {
            const qsizetype start = i;
            bool digits = true;
            while (i < s.size() && (IsNamePart(s[i].unicode()) || s[i] == u'.')) {
                digits = digits && s[i] >= u'0' && s[i] <= u'9';
                ++i;
            }
            // "1e5", "0x1F", "2.5" and numbers too long for 64 bits stay as they are.
            const QStringView token = s.sliced(start, i - start);
            numbers.push_back(
                { start, i, lastEquals && digits && token.size() <= 18, LiteralKey(token) });
        } else if (c == u'=') {
            i += (i + 1 < s.size() && s[i + 1] == u'=') ? 2 : 1;
            equals = lastName;
        } else {
            ++i;
        }
        lastName = name;
        lastEquals = equals;
    }
    return numbers;
}

} // namespace

std::optional<QueryShape> ShapeOf(const QString& sql)
{
    const QStringView s(sql);
    std::optional<std::vector<Number>> numbers = NumbersOf(s);
    if (!numbers)
        return std::nullopt;
    auto valueOf = [&](const Number& number) {
        return s.sliced(number.start, number.end - number.start).toLongLong();
    };
    // Numbers SQLite takes for the same literal share a parameter, so that expressions equal in
    // the text stay equal in the shape and those that differ stay different; a number equal to
    // one that stays in the text stays too.
    std::vector<QString> literalKeys;
    for (Number& number : *numbers) {
        number.candidate = number.candidate && PlannedLikeAParameter(valueOf(number));
        if (!number.candidate && !number.key.isEmpty())
            literalKeys.push_back(number.key);
    }
    QueryShape shape;
    std::vector<QString> parameterKeys; // of ?1, ?2, ...
    qsizetype copied = 0; // sql up to here is in shape.text
    for (const Number& number : *numbers) {
        if (!number.candidate
            || std::find(literalKeys.begin(), literalKeys.end(), number.key) != literalKeys.end())
            continue;
        auto parameter = std::find(parameterKeys.begin(), parameterKeys.end(), number.key);
        if (parameter == parameterKeys.end()) {
            parameterKeys.push_back(number.key);
            shape.values.push_back(valueOf(number));
            parameter = parameterKeys.end() - 1;
        }
        shape.text += s.sliced(copied, number.start - copied);
        shape.text += QChar(u'?') + QString::number(parameter - parameterKeys.begin() + 1);
        copied = number.end;
    }
    if (shape.values.empty())
        return std::nullopt;
    shape.text += s.sliced(copied);
    return shape;
}

StatementCache::StatementCache(SqlConnection& connection)
    : connection(connection)
    , db(connection.Handle())
{
}

StatementLease StatementCache::Lend(const QString& sql)
{
    const std::optional<QueryShape> shape = ShapeOf(sql);
    if (!shape || PlansDependOnValues())
        return StatementLease(connection.Prepare(sql));
    if (StatementPtr reused = Reuse(*shape))
        return StatementLease(std::move(reused), *this, shape->text);
    const bool tried = Knows(shape->text);
    // The text itself is compiled as ever, so its errors are reported as ever.
    StatementPtr original = connection.Prepare(sql);
    if (!tried)
        Learn(*shape, original.get(), sql);
    return StatementLease(std::move(original));
}

StatementPtr StatementCache::Compile(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v3(db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    return StatementPtr(raw);
}

bool StatementCache::AnyRow(const char* sql)
{
    sqlite3_stmt* raw = nullptr;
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
        valueDependentPlans = AnyRow("SELECT 1 FROM sqlite_schema WHERE name IN ('sqlite_stat3', 'sqlite_stat4')")
            || AnyRow("SELECT 1 FROM sqlite_schema AS t, pragma_index_list(t.name) AS i "
                      "WHERE t.type = 'table' AND i.partial")
            || AnyRow("SELECT 1 FROM sqlite_schema AS t, pragma_index_list(t.name) AS i, "
                      "pragma_index_xinfo(i.name) AS c WHERE t.type = 'table' AND c.cid = -2");
    }
    return *valueDependentPlans;
}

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
    if (rc != SQLITE_DONE)
        lines.clear();
    return lines;
}

bool StatementCache::Proves(sqlite3_stmt* shaped, sqlite3_stmt* original, const QString& shapeText, const QString& sql)
{
    const int count = sqlite3_column_count(original);
    if (sqlite3_column_count(shaped) != count)
        return false;
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
    for (int i = 0; i < count; ++i) {
        if (!same(sqlite3_column_name(shaped, i), sqlite3_column_name(original, i))
            || !same(sqlite3_column_decltype(shaped, i), sqlite3_column_decltype(original, i)))
            return false;
    }
    const std::vector<QString> plan = PlanOf(sql);
    return !plan.empty() && plan == PlanOf(shapeText);
}

void StatementCache::Learn(const QueryShape& shape, sqlite3_stmt* original, const QString& sql)
{
    if (entries.size() >= MaxShapes)
        return;
    Entry& entry = entries[shape.text];
    StatementPtr shaped = Compile(shape.text);
    if (shaped && sqlite3_bind_parameter_count(shaped.get()) == int(shape.values.size())
        && Proves(shaped.get(), original, shape.text, sql)) {
        entry.proven = true;
        entry.idle = std::move(shaped);
    }
}

StatementPtr StatementCache::Reuse(const QueryShape& shape)
{
    const auto it = entries.find(shape.text);
    if (it == entries.end() || !it->second.proven)
        return {};
    // The idle statement, or a second one while the first is in use by an enclosing loop.
    StatementPtr statement = it->second.idle ? std::move(it->second.idle) : Compile(shape.text);
    if (!statement)
        return {};
    for (size_t k = 0; k < shape.values.size(); ++k) {
        if (sqlite3_bind_int64(statement.get(), int(k + 1), shape.values[k]) != SQLITE_OK)
            return {};
    }
    return statement;
}

void StatementCache::GiveBack(const QString& shapeText, StatementPtr statement)
{
    const auto it = entries.find(shapeText);
    if (it == entries.end() || it->second.idle || !statement)
        return; // finalized here
    sqlite3_reset(statement.get());
    sqlite3_clear_bindings(statement.get());
    it->second.idle = std::move(statement);
}

StatementLease::StatementLease(StatementPtr statement)
    : statement(std::move(statement))
{
}

StatementLease::StatementLease(StatementPtr statement, StatementCache& owner, QString shape)
    : statement(std::move(statement))
    , owner(&owner)
    , shape(std::move(shape))
{
}

StatementLease::StatementLease(StatementLease&& other) noexcept
    : statement(std::move(other.statement))
    , owner(std::exchange(other.owner, nullptr))
    , shape(std::move(other.shape))
{
}

StatementLease::~StatementLease()
{
    if (owner)
        owner->GiveBack(shape, std::move(statement));
}

} // namespace dbaccess
