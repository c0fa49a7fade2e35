// The shape of a query text: the text with each whole number that a column is compared with
// ("WHERE CustomerId = 17") replaced by a parameter. An inner record loop runs one query per
// outer record whose text differs from the last one only in such numbers; the queries of one
// shape can run through one compiled statement with the numbers bound (see StatementCache).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace dbaccess {

// The SQLite versions (as sqlite3_libversion_number gives them) whose planner the tests of
// statement reuse have passed on: the reuse of a shape's statement rests on that planner (see
// PlannedLikeAParameter), so it is on only with one of these. Add a version once the
// differential tests pass on it.
inline constexpr int ReuseProvenSqliteVersions[] = { 3040001 };

// The linked SQLite's version, or the one set by SetSqliteVersionForTests.
int SqliteVersion();
// Takes version for the linked SQLite's in what follows (0: the linked one again); for tests.
void SetSqliteVersionForTests(int version);
// Whether compiled statements are reused for the queries of a shape: SqliteVersion() is among
// the proven versions. Elsewhere every query text is compiled.
bool ReusesStatements();
// What a run with warnings says once when the reuse is off; empty when it is on.
QString StatementReuseWarning();

// The shape of a query text and the numbers that fill it in.
struct QueryShape {
    QString text; // the numbers replaced by ?1, ?2, ...
    std::vector<qint64> values; // for ?1, ?2, ...
};

// The shape of sql: each whole number of at most 18 digits that follows a name (a column) and
// "=" or "==" becomes a parameter, except those SQLite plans otherwise than a parameter (0 and
// 1, in any spelling) and those equal to a number that stays in the text; numbers SQLite takes
// for the same literal ("5", "05") share one parameter. nullopt when there is no such number, or
// when the text has parameters of its own. The text is read as a ShapeForm without places, so
// the rules are those of the forms.
std::optional<QueryShape> ShapeOf(const QString& sql);

// A query text with places where numbers are filled in anew for each run (an inner loop's
// query with the outer record's key in it). The text around the places is read once; the shape
// of the text filled in is then found from the numbers alone, the same as ShapeOf gives it.
class ShapeForm {
public:
    // The form of literals[0], a place, literals[1], ..., a place, literals[n]. nullopt when there
    // is no place, when the text has parameters of its own, or when a number in a place would not
    // become a parameter by where it stands: not after a name and "=" or "==", or not a token of
    // its own (within a name, a string or a comment, or run together with the text beside it).
    static std::optional<ShapeForm> Learn(const std::vector<QString>& literals);

    size_t Places() const { return literals.size() - 1; }

    // The shape ShapeOf gives the text with digits[k] in place k, for places filled with plain
    // digits that all become parameters. Null when that is not so, or not told without reading
    // the text: a place filled with anything but 1 to 18 ASCII digits, or with 0 or 1 in any
    // spelling, or with a number equal to one that stays in the text. The shape is valid until
    // the next call.
    const QueryShape* Fill(std::span<const QByteArrayView> digits);

private:
    friend std::optional<QueryShape> ShapeOf(const QString& sql);
    // The form of literals with any number of places, none too: ShapeOf's text is one literal.
    static std::optional<ShapeForm> Read(const std::vector<QString>& literals);

    // How ShapeOf tells literals apart: by value below 2^31, else by their spelling.
    struct Key {
        quint64 value = 0;
        QByteArrayView spelling; // empty when by value
        friend bool operator==(const Key& a, const Key& b)
        {
            return a.value == b.value && a.spelling == b.spelling;
        }
    };
    // A number that becomes a parameter: one of the text, or a place.
    struct Parameter {
        qsizetype place = -1; // -1 for a number of the text
        size_t literal = 0; // where a number of the text stands: literals[literal][start, end)
        qsizetype start = 0;
        qsizetype end = 0;
        qint64 value = 0; // of a number of the text
        QByteArray spelling; // of a number of the text whose key is its spelling
        quint64 keyValue = 0; // of a number of the text whose key is its value
    };
    static Key KeyOf(const Parameter& parameter)
    {
        return Key { parameter.keyValue, parameter.spelling };
    }

    std::vector<QString> literals;
    std::vector<Parameter> parameters; // in the order of the text
    std::vector<QByteArray> stayingSpellings; // keys of numbers that stay in the text
    std::vector<quint64> stayingValues;
    // The last shape made, and the parameter each entry of parameters took in it.
    QueryShape shape;
    std::vector<int> pattern;
    // Reused from call to call.
    std::vector<int> scratchPattern;
    std::vector<Key> scratchKeys;
    std::vector<qint64> scratchValues;
};

} // namespace dbaccess
