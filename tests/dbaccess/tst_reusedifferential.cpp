// Pages made with the statement reuse against SQLite running each query text on a connection
// of its own. Random small tables (with and without sqlite_stat1, with and without
// indexes), random two- and three-table joins around a substituted number, rows under LIMIT and
// group_concat, whose order follows the plan, and numbers such as 0, 1, -1, 00, 01, -01 and 1.0
// met in a random order. The seed is fixed, so a failure names a case that can be run again.
#include "ScriptRun.h"
#include "TestDatabase.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <sqlite3.h>

namespace {

constexpr quint32 Seed = 20261223;
constexpr int Cases = 40;
constexpr int ValuesPerCase = 10;
constexpr int QueriesPerCase = 8;
const QStringList ValuePool { "0", "1", "-1", "00", "01", "-01", "1.0", "001", "2", "3", "02", "-2",
    "10", "003" };
const QStringList ParameterValues { "2", "3", "02", "10" };
const QStringList Tables { "a", "b", "c" };
const QStringList Columns { "x", "y" };
const QString Mark = QStringLiteral("@V@"); // where the outer number goes
const QString Directive = QString::fromUtf8("<!--§");

// An inner query with Mark where the number goes, and how many result columns (c1, c2, ...) it has.
struct Query {
    QString sql;
    int columns = 0;
};

class Generator {
public:
    explicit Generator(quint32 seed)
        : random(seed)
    {
    }

    // Three tables of the same columns, some indexes, the numbers to try (table vals), and at
    // times sqlite_stat1.
    QByteArray DatabaseSql(const QStringList& values)
    {
        QString sql = "PRAGMA synchronous = OFF; BEGIN;";
        for (const QString& table : Tables) {
            sql += QString("CREATE TABLE %1(x INTEGER, y INTEGER, z TEXT);").arg(table);
            const int rows = 1 + Below(Chance(30) ? 40 : 8);
            for (int r = 0; r < rows; ++r) {
                sql += QString("INSERT INTO %1 VALUES (%2, %3, '%4');")
                           .arg(table, Cell(), Cell(), QString(QChar(u'p' + Below(3))));
            }
            int index = 0;
            for (const char* columns : { "x", "y", "x, y", "y, x" }) {
                ++index;
                if (Chance(10))
                    sql += QString("CREATE INDEX %1%2 ON %1(%3);")
                               .arg(table)
                               .arg(index)
                               .arg(columns);
            }
        }
        sql += "CREATE TABLE vals(k INTEGER, v TEXT);";
        for (int k = 0; k < values.size(); ++k)
            sql += QString("INSERT INTO vals VALUES (%1, '%2');").arg(k).arg(values[k]);
        sql += "COMMIT;";
        if (Chance(50))
            sql += "ANALYZE;";
        return sql.toUtf8();
    }

    QStringList Values()
    {
        // Often a number that becomes a parameter first, so that its shape is proven on it.
        QStringList values { Chance(50) ? Pick(ParameterValues) : Pick(ValuePool) };
        while (values.size() < ValuesPerCase)
            values << Pick(ValuePool);
        return values;
    }

    Query MakeQuery()
    {
        const int count = Chance(40) ? 3 : 2;
        QStringList aliases;
        for (int t = 1; t <= count; ++t)
            aliases << QString("t%1").arg(t);
        auto column = [&](int t) { return aliases[t] + "." + Pick(Columns); };

        // Join terms, the number's terms and an extra filter, each on some table.
        std::vector<QStringList> termsOf(count); // the terms of table t and the tables before it
        for (int t = 1; t < count; ++t) {
            if (Chance(50))
                termsOf[t] << column(t) + " = " + column(Below(t));
        }
        // The number's table and the others' filters decide the join order.
        const int numbered = Below(count);
        termsOf[numbered] << column(numbered) + " = " + Mark;
        if (Chance(25)) {
            const int t = Below(count);
            termsOf[t] << column(t) + " = " + Mark;
        }
        for (int t = 0; t < count; ++t) {
            if (Chance(t == numbered ? 20 : 60)) {
                const QStringList filters { column(t) + " = 3", column(t) + " = 2",
                    column(t) + " = 1", column(t) + " = 0", aliases[t] + ".z = 'p'",
                    column(t) + " > 0" };
                termsOf[t] << Pick(filters);
            }
        }

        // Either all tables listed and every term in WHERE, or JOIN ... ON with each table's terms.
        QString from = QString("FROM %1 AS t1").arg(Pick(Tables));
        QStringList where = termsOf[0];
        const bool joins = Chance(40);
        for (int t = 1; t < count; ++t) {
            const QString table = QString("%1 AS %2").arg(Pick(Tables), aliases[t]);
            if (joins && !termsOf[t].isEmpty()) {
                from += QString(Chance(25) ? " LEFT JOIN " : " JOIN ") + table + " ON "
                    + termsOf[t].join(" AND ");
            } else {
                from += ", " + table;
                where << termsOf[t];
            }
        }
        const QString whereText = where.isEmpty() ? QString() : " WHERE " + where.join(" AND ");

        // One record always (an empty result is an error of the script), whose text shows the
        // rows in the plan's order: group_concat over the join, or over its first rows.
        QStringList rowids;
        for (const QString& alias : aliases)
            rowids << alias + ".rowid";
        const QString row = rowids.join(" || '.' || ");
        Query query;
        query.columns = 2;
        switch (Below(3)) {
        case 0:
            query.sql
                = "SELECT group_concat(" + row + ", ' ') AS c1, count(*) AS c2 " + from + whereText;
            break;
        case 1:
            query.sql = "SELECT " + row + " AS r " + from + whereText;
            if (Chance(40))
                query.sql += " ORDER BY " + column(Below(count)); // ties keep the plan's order
            query.sql += QString(" LIMIT %1").arg(1 + Below(3));
            query.sql
                = "SELECT group_concat(r, ' ') AS c1, count(*) AS c2 FROM (" + query.sql + ")";
            break;
        default:
            query.sql = "SELECT DISTINCT " + column(0) + " || '.' || " + aliases[count - 1]
                + ".z AS r " + from + whereText + " LIMIT 2";
            query.sql
                = "SELECT group_concat(r, ' ') AS c1, count(*) AS c2 FROM (" + query.sql + ")";
            break;
        }
        return query;
    }

private:
    int Below(int n) { return int(random.bounded(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    const QString& Pick(const QStringList& list) { return list[Below(int(list.size()))]; }
    // Small numbers, so that joins and the number's terms find rows, and at times NULL.
    QString Cell() { return Chance(10) ? QString("NULL") : QString::number(Below(6) - 2); }

    QRandomGenerator random;
};

// The page line of a record of query: the number, then the fields.
QString RecordLine(const QString& number, const QString& database, const Query& query)
{
    QString line = number;
    for (int c = 1; c <= query.columns; ++c)
        line += QString("|$%1:i:c%2$").arg(database).arg(c);
    return line;
}

QString Loop(const QString& sql, const QString& database, const QString& body)
{
    return Directive + "foreachrec " + sql + " in " + database + " as i-->\r\n" + body + "\r\n"
        + Directive + "nextrec-->\r\n";
}

// Each number of vals in turn, and inside it every query: the statements are reused.
QByteArray ReusingScript(const QString& database, const std::vector<Query>& queries)
{
    QString script = Directive + "opendb " + database + " as d-->\r\n";
    script += Directive + "foreachrec SELECT v FROM vals ORDER BY k in d as o-->\r\n";
    for (const Query& query : queries) {
        const QString sql = QString(query.sql).replace(Mark, "$d:o:v$");
        script += Loop(sql, "d", RecordLine("$d:o:v$", "d", query));
    }
    script += Directive + "nextrec-->\r\n";
    return script.toUtf8();
}

// The record line of each query text, compiled on a connection of its own.
QStringList LiteralLines(
    const QString& database, const QStringList& values, const std::vector<Query>& queries)
{
    QStringList lines;
    for (const QString& value : values) {
        for (const Query& query : queries) {
            sqlite3* db = nullptr;
            sqlite3_open_v2(
                QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* statement = nullptr;
            const QByteArray sql = QString(query.sql).replace(Mark, value).toUtf8();
            QString line = value;
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
                && sqlite3_step(statement) == SQLITE_ROW) {
                for (int c = 0; c < query.columns; ++c)
                    line += u'|'
                        + QString::fromUtf8(
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
            } else {
                line += "|error: " + QString::fromUtf8(sqlite3_errmsg(db));
            }
            sqlite3_finalize(statement);
            sqlite3_close(db);
            lines << line;
        }
    }
    return lines;
}

} // namespace

class TestReuseDifferential : public QObject {
    Q_OBJECT
private slots:
    void reusedStatementsGiveEachTextsPage()
    {
        Generator generator(Seed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        int rows = 0; // that the inner queries counted
        for (int c = 0; c < Cases; ++c) {
            const QStringList values = generator.Values();
            const QString database = dir.filePath(QString("case%1.db").arg(c));
            QCOMPARE(MakeDatabase(database, generator.DatabaseSql(values)), QString());
            std::vector<Query> queries;
            for (int q = 0; q < QueriesPerCase; ++q)
                queries.push_back(generator.MakeQuery());

            ScriptRun reusing;
            reusing.Run(ReusingScript(database, queries));
            QCOMPARE(reusing.recorder.messages.join("\n"), QString());
            const QStringList page
                = QString::fromUtf8(reusing.output).split("\r\n", Qt::SkipEmptyParts);
            const QStringList expected = LiteralLines(database, values, queries);
            QCOMPARE(page.size(), expected.size());
            for (qsizetype k = 0; k < page.size(); ++k) {
                if (page[k] != expected[k]) {
                    const QString text = QString(queries[k % QueriesPerCase].sql)
                                             .replace(Mark, values[k / QueriesPerCase]);
                    QFAIL(qPrintable(
                        QString("case %1, numbers %2, the text\n%3\ngives\n%4\nand the page\n%5")
                            .arg(c)
                            .arg(values.join(' '), text, expected[k], page[k])));
                }
                rows += expected[k].section(u'|', 2, 2).toInt();
            }
        }
        // Enough rows that a changed order would show: more than one for each query on average.
        QVERIFY2(rows > Cases * QueriesPerCase * ValuesPerCase, qPrintable(QString::number(rows)));
    }
};

QTEST_GUILESS_MAIN(TestReuseDifferential)
#include "tst_reusedifferential.moc"
