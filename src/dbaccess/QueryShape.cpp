// The shapes of query texts: which of their numbers become parameters, and the forms that give
// the shape of a text with numbers filled in without reading it again.
#include "dbaccess/QueryShape.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace dbaccess {

namespace {

    bool IsNameStart(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
    }

    bool IsNamePart(char16_t c) { return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }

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
    // rests on the planner of SQLite 3.40 (ReuseProvenSqliteVersions): for a term "column = value"
    // that no index serves it caps a table's estimated rows at a quarter for a parameter or any
    // other literal, but
    // at half for a literal integer from -1 to 1, taken for a flag (whereLoopOutputAdjust). A
    // join compared with 0 or 1 then gets another join order than the parameter's plan, and with it
    // other rows under LIMIT and other values from group_concat. The planner's other estimates that
    // depend on a value are out of a shape's reach: the value statistics of sqlite_stat4 (not built
    // into the library, and PlansDependOnValues refuses databases holding them), partial indexes
    // and indexes on expressions (refused the same way), and LIKE or GLOB patterns, IN lists, LIMIT
    // and OFFSET, likelihood() and ORDER BY column numbers, none of which is a number after "column
    // =".
    bool PlannedLikeAParameter(qint64 value) { return value < -1 || value > 1; }

    // How SQLite tells integer literals apart when it compares expressions, which decides the plan
    // where it matches GROUP BY or ORDER BY terms with result columns, windows with windows and
    // aggregates with aggregates ("a = 5 ... a = 5" are one expression, "a = ?1 ... a = ?2" two):
    // by value when the literal fits in 32 bits, else by its spelling. Empty for a token that is no
    // integer literal.
    QString LiteralKey(QStringView token)
    {
        const bool hex
            = token.size() > 2 && token[0] == u'0' && (token[1] == u'x' || token[1] == u'X');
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

    // The numbers of sql, in order; nullopt when the text has parameters of its own. The tokens
    // that matter are names (bare or quoted), "=" and "==", and numbers; strings and comments are
    // passed over whole.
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

namespace {
    std::atomic<int> versionForTests { 0 };
} // namespace

int SqliteVersion()
{
    const int set = versionForTests.load(std::memory_order_relaxed);
    return set != 0 ? set : sqlite3_libversion_number();
}

void SetSqliteVersionForTests(int version)
{
    versionForTests.store(version, std::memory_order_relaxed);
}

bool ReusesStatements()
{
    const int version = SqliteVersion();
    return std::find(
               std::begin(ReuseProvenSqliteVersions), std::end(ReuseProvenSqliteVersions), version)
        != std::end(ReuseProvenSqliteVersions);
}

QString StatementReuseWarning()
{
    if (ReusesStatements())
        return QString();
    const int version = SqliteVersion();
    return QStringLiteral(
        "SQLite %1.%2.%3 is not among the versions whose planner the statement reuse was "
        "checked on; every query is compiled anew")
        .arg(version / 1000000)
        .arg(version / 1000 % 1000)
        .arg(version % 1000);
}

std::optional<QueryShape> ShapeOf(const QString& sql)
{
    // The text read as a form without places: one set of rules for a text and for a form.
    std::optional<ShapeForm> form = ShapeForm::Read({ sql });
    if (!form || !form->Fill({}) || form->shape.values.empty())
        return std::nullopt;
    return std::move(form->shape);
}

std::optional<ShapeForm> ShapeForm::Learn(const std::vector<QString>& literals)
{
    if (literals.size() < 2)
        return std::nullopt;
    return Read(literals);
}

std::optional<ShapeForm> ShapeForm::Read(const std::vector<QString>& literals)
{
    if (literals.empty())
        return std::nullopt;
    // The text with a number in every place: how the text around a place reads it, and how it
    // reads the text after it, is the same for every run of digits there.
    constexpr QStringView probe = u"2";
    QString text;
    std::vector<qsizetype> places;
    std::vector<qsizetype> starts; // where each literal begins in text
    for (size_t k = 0; k < literals.size(); ++k) {
        if (k > 0) {
            places.push_back(text.size());
            text += probe;
        }
        starts.push_back(text.size());
        text += literals[k];
    }
    const std::optional<std::vector<Number>> numbers = NumbersOf(text);
    if (!numbers)
        return std::nullopt;
    ShapeForm form;
    form.literals = literals;
    size_t found = 0; // places met so far
    std::vector<const Number*> parameters; // the numbers of the text that may become parameters
    for (const Number& number : *numbers) {
        const bool atPlace = found < places.size() && number.start == places[found];
        if (atPlace) {
            if (number.end != number.start + probe.size() || !number.candidate)
                return std::nullopt;
            Parameter parameter;
            parameter.place = qsizetype(found++);
            form.parameters.push_back(parameter);
            continue;
        }
        if (found < places.size() && number.end > places[found])
            return std::nullopt; // a place within a longer number
        const qint64 value
            = QStringView(text).sliced(number.start, number.end - number.start).toLongLong();
        if (number.candidate && PlannedLikeAParameter(value)) {
            parameters.push_back(&number);
            Parameter parameter;
            parameter.value = value;
            parameter.literal = found;
            parameter.start = number.start - starts[found];
            parameter.end = number.end - starts[found];
            form.parameters.push_back(parameter);
        } else if (!number.key.isEmpty()) {
            if (number.key.front() == u'v')
                form.stayingValues.push_back(QStringView(number.key).sliced(1).toULongLong());
            else
                form.stayingSpellings.push_back(QStringView(number.key).sliced(1).toLatin1());
        }
    }
    if (found != places.size())
        return std::nullopt; // a place within a name, a string or a comment
    // The keys of the numbers of the text that become parameters; those equal to a number that
    // stays, stay too.
    size_t next = 0;
    std::vector<Parameter> kept;
    for (Parameter& parameter : form.parameters) {
        if (parameter.place >= 0) {
            kept.push_back(std::move(parameter));
            continue;
        }
        const QString& key = parameters[next++]->key;
        if (key.front() == u'v')
            parameter.keyValue = QStringView(key).sliced(1).toULongLong();
        else
            parameter.spelling = QStringView(key).sliced(1).toLatin1();
        const bool stays = parameter.spelling.isEmpty()
            ? std::find(form.stayingValues.begin(), form.stayingValues.end(), parameter.keyValue)
                != form.stayingValues.end()
            : std::find(
                  form.stayingSpellings.begin(), form.stayingSpellings.end(), parameter.spelling)
                != form.stayingSpellings.end();
        if (!stays)
            kept.push_back(std::move(parameter));
    }
    form.parameters = std::move(kept);
    return form;
}

const QueryShape* ShapeForm::Fill(std::span<const QByteArrayView> digits)
{
    if (digits.size() != Places())
        return nullptr;
    scratchPattern.clear();
    scratchKeys.clear();
    scratchValues.clear();
    for (const Parameter& parameter : parameters) {
        Key key = KeyOf(parameter);
        qint64 value = parameter.value;
        if (parameter.place >= 0) {
            const QByteArrayView number = digits[size_t(parameter.place)];
            if (number.isEmpty() || number.size() > 18)
                return nullptr;
            value = 0;
            for (const char c : number) {
                if (c < '0' || c > '9')
                    return nullptr;
                value = value * 10 + (c - '0');
            }
            if (!PlannedLikeAParameter(value))
                return nullptr;
            // As LiteralKey: by value within 32 bits, else by spelling.
            key = value <= 0x7fffffff ? Key { quint64(value), {} } : Key { 0, number };
            const bool stays = key.spelling.isEmpty()
                ? std::find(stayingValues.begin(), stayingValues.end(), key.value)
                    != stayingValues.end()
                : std::find(stayingSpellings.begin(), stayingSpellings.end(), key.spelling)
                    != stayingSpellings.end();
            if (stays)
                return nullptr;
        }
        const auto same = std::find(scratchKeys.begin(), scratchKeys.end(), key);
        if (same == scratchKeys.end()) {
            scratchKeys.push_back(key);
            scratchValues.push_back(value);
            scratchPattern.push_back(int(scratchKeys.size()) - 1);
        } else {
            scratchPattern.push_back(int(same - scratchKeys.begin()));
        }
    }
    if (scratchPattern != pattern || shape.text.isEmpty()) {
        // Numbers shared otherwise than last time make another text: each parameter's number
        // replaced by the parameter it takes.
        QString text;
        size_t next = 0; // in parameters
        auto parameterText
            = [&] { return QChar(u'?') + QString::number(scratchPattern[next++] + 1); };
        for (size_t k = 0; k < literals.size(); ++k) {
            const QStringView literal(literals[k]);
            qsizetype copied = 0;
            while (next < parameters.size() && parameters[next].place < 0
                && parameters[next].literal == k) {
                const Parameter& parameter = parameters[next];
                text += literal.sliced(copied, parameter.start - copied);
                text += parameterText();
                copied = parameter.end;
            }
            text += literal.sliced(copied);
            if (k + 1 < literals.size())
                text += parameterText(); // place k, which is always a parameter
        }
        shape.text = std::move(text);
        shape.values.swap(scratchValues);
        pattern = scratchPattern;
        return &shape;
    }
    shape.values.swap(scratchValues);
    return &shape;
}

} // namespace dbaccess
