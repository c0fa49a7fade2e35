// Queries that differ only in the numbers their columns are compared with: which numbers make a
// shape, and that running them through a reused statement gives exactly what compiling each
// text gives: the records, their order, the column names, and the errors.
#include "DbTestSupport.h"
#include "StatementCache.h"
#include "dbaccess/DBEngine.h"

#include <QScopeGuard>
#include <QTest>

#include "TestDatabase.h"

using namespace dbaccess;
using namespace dbtest;

namespace {

// The expected lists follow from these rows: customer 1 has orders 2, 4 and 6, customer 2 has 1
// and 3, customer 3 has 5, and customer 4 has none. A number bound wrongly therefore gives visibly
// different items.
constexpr const char* shopSql = R"(
CREATE TABLE Orders(Id INTEGER PRIMARY KEY, CustomerId INTEGER, Item TEXT, Qty INTEGER);
CREATE INDEX ByCustomer ON Orders(CustomerId);
INSERT INTO Orders VALUES (1, 2, 'b1', 1), (2, 1, 'a1', 2), (3, 2, 'b2', 3), (4, 1, 'a2', 4),
  (5, 3, 'c1', 5), (6, 1, 'a3', 6);
)";

// The same rows, and a partial index, which lets a number choose the plan.
constexpr const char* partialSql = R"(
CREATE TABLE Orders(Id INTEGER PRIMARY KEY, CustomerId INTEGER, Item TEXT, Qty INTEGER);
CREATE INDEX Big ON Orders(Qty DESC) WHERE CustomerId = 1;
INSERT INTO Orders VALUES (1, 2, 'b1', 1), (2, 1, 'a1', 2), (3, 2, 'b2', 3), (4, 1, 'a2', 4),
  (5, 3, 'c1', 5), (6, 1, 'a3', 6);
)";

} // namespace

// The first test looks at ShapeOf alone, as text in and text out. The others run whole queries
// through the engine and compare with results written out by hand, so they hold whether or not a
// statement was reused. One of them sets the SQLite version that the reuse code believes in, which
// is not part of this object and has to be put back.
class TestStatementCache : public QObject {
    Q_OBJECT
    DatabaseFolder dir;
    // Database whose plain index on CustomerId serves any customer number alike.
    QString shop;
    // Database whose partial index serves CustomerId = 1 alone, so the plan can depend on the
    // number in the text.
    QString partial;
    DBEngine engine;

private slots:
    void initTestCase()
    {
        shop = dir.Make("shop.db", shopSql);
        partial = dir.Make("partial.db", partialSql);
    }

    // A row gives the text, the shape expected for it, and the numbers taken out in the order of
    // their parameters. When no number can be taken out there is no shape, written here as an
    // empty string with no values.
    void shapes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("shape"); // empty: none
        QTest::addColumn<QList<qint64>>("values");
        QTest::newRow("a column compared with a number")
            << "SELECT Item FROM Orders WHERE CustomerId = 17 ORDER BY Id"
            << "SELECT Item FROM Orders WHERE CustomerId = ?1 ORDER BY Id" << QList<qint64> { 17 };
        // Parameters are numbered from the left, the comparison operator stays as it was typed,
        // and 0060 gives the value 60.
        QTest::newRow("several, == and no blanks, qualified and quoted names")
            << "SELECT * FROM t WHERE t.a=5 AND \"b c\" == 0060 OR [d]=7"
            << "SELECT * FROM t WHERE t.a=?1 AND \"b c\" == ?2 OR [d]=?3"
            << QList<qint64> { 5, 60, 7 };
        QTest::newRow("positional ORDER BY stays")
            << "SELECT a FROM t ORDER BY 1" << QString() << QList<qint64> {};
        QTest::newRow("number first stays")
            << "SELECT a FROM t WHERE 5 = a" << QString() << QList<qint64> {};
        // The minus sign stands between the operator and the digits, so the digits are not what
        // the column is directly compared with.
        QTest::newRow("negative stays")
            << "SELECT a FROM t WHERE a = -5" << QString() << QList<qint64> {};
        // Taking just the digits before the point would leave ".5" behind the parameter. The
        // exponent and hex rows below guard against the same kind of cut in the middle of a
        // number.
        QTest::newRow("real stays")
            << "SELECT a FROM t WHERE a = 5.5" << QString() << QList<qint64> {};
        QTest::newRow("exponent stays")
            << "SELECT a FROM t WHERE a = 1e3" << QString() << QList<qint64> {};
        QTest::newRow("hex stays")
            << "SELECT a FROM t WHERE a = 0x10" << QString() << QList<qint64> {};
        // Nineteen digits can exceed the largest 64-bit integer, 9223372036854775807. This number
        // would fit, but it stays in the text all the same.
        QTest::newRow("19 digits stay")
            << "SELECT a FROM t WHERE a = 1234567890123456789" << QString() << QList<qint64> {};
        QTest::newRow("in a string")
            << "SELECT a FROM t WHERE b = 'a = 5'" << QString() << QList<qint64> {};
        QTest::newRow("in a comment")
            << "SELECT a FROM t -- a = 5\n/* b = 6 */" << QString() << QList<qint64> {};
        // SQLite gives a bare ? the number after the highest one used so far. Turning 5 into ?1
        // would make the caller's own parameter the second instead of the first.
        QTest::newRow("own parameters")
            << "SELECT a FROM t WHERE a = 5 AND b = ?" << QString() << QList<qint64> {};
        QTest::newRow("own named parameters")
            << "SELECT a FROM t WHERE a = 5 AND b = :b" << QString() << QList<qint64> {};
        QTest::newRow("LIMIT stays") << "SELECT a FROM t LIMIT 5" << QString() << QList<qint64> {};
        // SQLite estimates "column = 0" and "column = 1" otherwise than "column = ?".
        QTest::newRow("0 and 1 stay")
            << "SELECT a FROM t WHERE a = 0 OR b = 1" << QString() << QList<qint64> {};
        // The value counts, not the spelling: 00, 01 and 0001 are still 0 and 1 and stay. The 2 is
        // the first number taken out, so it becomes ?1 although it is the fourth comparison.
        QTest::newRow("0 and 1 with leading zeros stay")
            << "SELECT a FROM t WHERE a = 00 AND b = 01 AND c = 0001 AND d = 2"
            << "SELECT a FROM t WHERE a = 00 AND b = 01 AND c = 0001 AND d = ?1"
            << QList<qint64> { 2 };
        // The counterpart of the row above: 10 merely starts with a 1, and 02 has a leading zero
        // but the value 2, so both are taken out.
        QTest::newRow("2 and 10 become parameters")
            << "SELECT a FROM t WHERE a = 10 AND b = 02"
            << "SELECT a FROM t WHERE a = ?1 AND b = ?2" << QList<qint64> { 10, 2 };
        // Expressions that are equal in the text stay equal in the shape, and unequal ones unequal.
        QTest::newRow("equal numbers share a parameter")
            << "SELECT a = 5, max(a = 05) FROM t WHERE b = 7 GROUP BY a = 5"
            << "SELECT a = ?1, max(a = ?1) FROM t WHERE b = ?2 GROUP BY a = ?1"
            << QList<qint64> { 5, 7 };
        // Above, 5 and 05 share a parameter. For a number past 32 bits only equal spelling does: a
        // and c share ?1, while 05000000000 gets ?2 although it has the same value, so the value
        // is listed twice.
        QTest::newRow("beyond 32 bits by spelling")
            << "SELECT a FROM t WHERE a = 5000000000 AND b = 05000000000 AND c = 5000000000"
            << "SELECT a FROM t WHERE a = ?1 AND b = ?2 AND c = ?1"
            << QList<qint64> { 5000000000, 5000000000 };
        // The 7 after (b) does not follow a plain column name and stays, and so does the 8 of
        // LIMIT. The equal numbers compared with a and c then stay as well, since equal numbers
        // must not become unequal in the shape. That leaves nothing to take out.
        QTest::newRow("equal to a number that stays")
            << "SELECT a FROM t WHERE a = 7 AND (b) = 7 AND c = 8 LIMIT 8 OFFSET 0x7" << QString()
            << QList<qint64> {};
        // The 9 that stays equals neither 7 nor 8, so it does not hold them back.
        QTest::newRow("beside a number that stays")
            << "SELECT a FROM t WHERE a = 7 AND c = 8 LIMIT 9"
            << "SELECT a FROM t WHERE a = ?1 AND c = ?2 LIMIT 9" << QList<qint64> { 7, 8 };
    }

    void shapes()
    {
        QFETCH(QString, sql);
        QFETCH(QString, shape);
        QFETCH(QList<qint64>, values);
        const std::optional<QueryShape> found = ShapeOf(sql);
        // An expected empty text means that ShapeOf must return nothing, not a shape with an empty
        // text.
        QCOMPARE(found.has_value(), !shape.isEmpty());
        if (found) {
            QCOMPARE(found->text, shape);
            // Copied into a QList because QCOMPARE needs the same type on both sides.
            QCOMPARE(QList<qint64>(found->values.begin(), found->values.end()), values);
        }
    }

    void reusedStatementsGiveEachTextsRecords()
    {
        // The same queries run with a plain and with a partial index: whichever plan is chosen,
        // the records and their order must agree.
        for (const QString& path : { shop, partial }) {
            auto db = engine.OpenDatabase(path);
            // Twice round, and with a loop of the same shape open inside another.
            for (int round = 0; round < 2; ++round) {
                QCOMPARE(Rows(*db, "SELECT Item, Qty FROM Orders WHERE CustomerId = 1 ORDER BY Id"),
                    QStringList({ "T:a1 | I:2", "T:a2 | I:4", "T:a3 | I:6" }));
                // This record set stays open on customer 2 while the next query, of the same
                // shape, asks for customer 3. If both used one statement at a time, binding 3
                // would take the records from under the outer loop; b1 and then b2 show that it
                // kept its own.
                auto outer
                    = db->OpenRecordset("SELECT Item FROM Orders WHERE CustomerId = 2 ORDER BY Id");
                QCOMPARE(Rows(*db, "SELECT Item FROM Orders WHERE CustomerId = 3 ORDER BY Id"),
                    QStringList({ "T:c1" }));
                outer->MoveFirst();
                QCOMPARE(Describe(outer->Fields()[0].Value()), QStringLiteral("T:b1"));
                outer->MoveNext();
                QCOMPARE(Describe(outer->Fields()[0].Value()), QStringLiteral("T:b2"));
                // Customer 4 has no orders. Asked after queries that found some, a reused
                // statement must start at its end and show nothing of the earlier run.
                QVERIFY(
                    db->OpenRecordset("SELECT Item FROM Orders WHERE CustomerId = 4 ORDER BY Id")
                        ->Eof());
            }
        }
    }

    // Statements are reused only with a SQLite whose planner the reuse was checked on; with
    // another every text is compiled, with the same records, and a run with warnings is told.
    void reuseOnlyOnProvenVersions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QString>("warning");
        // Taken from the list itself, so the row stays right when the proven versions change.
        QTest::newRow("proven") << ReuseProvenSqliteVersions[0] << true << QString();
        // SQLite's version number is major * 1000000 + minor * 1000 + patch, so 3045001 has to
        // appear as 3.45.1 in the warning and the 3040000 below as 3.40.0.
        QTest::newRow("later")
            << 3045001 << false
            << "SQLite 3.45.1 is not among the versions whose planner the statement reuse was "
               "checked on; every query is compiled anew";
        QTest::newRow("earlier")
            << 3040000 << false
            << "SQLite 3.40.0 is not among the versions whose planner the statement reuse was "
               "checked on; every query is compiled anew";
    }

    void reuseOnlyOnProvenVersions()
    {
        QFETCH(int, version);
        QFETCH(bool, reused);
        QFETCH(QString, warning);
        // Set before the database is opened, so that the connection and the two functions checked
        // next go by the same version.
        SetSqliteVersionForTests(version);
        // A failed QCOMPARE returns from the slot at once. The guard still resets the version
        // then; otherwise the tests after this one would run with the pretended one.
        const auto restore = qScopeGuard([] { SetSqliteVersionForTests(0); });
        QCOMPARE(ReusesStatements(), reused);
        QCOMPARE(StatementReuseWarning(), warning);
        auto db = engine.OpenDatabase(shop);
        // The second round repeats the text, which is where a reused statement could differ from a
        // newly compiled one. The records have to be the same with either kind of version.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(Rows(*db, "SELECT Item, Qty FROM Orders WHERE CustomerId = 2 ORDER BY Id"),
                QStringList({ "T:b1 | I:1", "T:b2 | I:3" }));
        }
        // The same shape as the text run twice above, with 3 in place of 2, so on a proven version
        // it can be served for a number not asked for before.
        const std::optional<QueryShape> shape
            = ShapeOf("SELECT Item, Qty FROM Orders WHERE CustomerId = 3 ORDER BY Id");
        QVERIFY(shape);
        std::unique_ptr<Recordset> records = db->OpenShaped(*shape);
        // OpenShaped gives a null pointer when statements are not reused, so a caller has to test
        // the result before using it.
        QCOMPARE(bool(records), reused);
        if (records)
            QCOMPARE(Describe(records->Fields()[0].Value()), QStringLiteral("T:c1"));
    }

    void aNumberThatChoosesThePlanIsNotBound()
    {
        // The partial index serves customer 1 and not customer 2: the text for 2, met first,
        // scans the table, and the one for 1 must still read the index, in its order.
        auto db = engine.OpenDatabase(partial);
        // Without ORDER BY the order shows the plan: a table scan gives the rows by Id, b1 and
        // then b2.
        QCOMPARE(Rows(*db, "SELECT Item FROM Orders WHERE CustomerId = 2 AND Qty > 0"),
            QStringList({ "T:b1", "T:b2" }));
        // The partial index lists customer 1 by falling Qty: a3 (6), a2 (4), a1 (2). A table scan
        // would give a1, a2, a3, so this order proves that the index was used.
        QCOMPARE(Rows(*db, "SELECT Item FROM Orders WHERE CustomerId = 1 AND Qty > 0"),
            QStringList({ "T:a3", "T:a2", "T:a1" }));
    }

    // SQLite names a result column without an alias after its expression as written. Two texts of
    // one shape therefore differ in their column names, and neither may show the other's number or
    // a parameter.
    void namesThatHoldTheNumberStayTheTexts()
    {
        auto db = engine.OpenDatabase(shop);
        QCOMPARE(ColumnNames(*db, "SELECT CustomerId = 1 FROM Orders WHERE Id = 1"),
            QStringList({ "CustomerId = 1" }));
        QCOMPARE(ColumnNames(*db, "SELECT CustomerId = 2 FROM Orders WHERE Id = 1"),
            QStringList({ "CustomerId = 2" }));
        // Order 1 belongs to customer 2, so the comparison yields 1. The value is checked along
        // with the name, since both depend on the number.
        QCOMPARE(
            Rows(*db, "SELECT CustomerId = 2 FROM Orders WHERE Id = 1"), QStringList({ "I:1" }));
    }

    void errorsStayEachTextsOwn()
    {
        auto db = engine.OpenDatabase(shop);
        // The second round makes sure that a failure in the first leaves nothing behind that would
        // change the message.
        for (int round = 0; round < 2; ++round) {
            try {
                // The message names the column as the caller wrote it and says nothing of a shape
                // or a parameter.
                db->OpenRecordset("SELECT Item FROM Orders WHERE NoSuchColumn = 1");
                QFAIL("no error");
            } catch (const EngineError& error) {
                QCOMPARE(error.Description(), QStringLiteral("no such column: NoSuchColumn"));
            }
            try {
                // This looks like a column compared with a number. The refusal still has to name
                // the setting, as it does for the text itself, and not complain about a parameter
                // that the caller never wrote.
                db->OpenRecordset("PRAGMA cache_size = 5");
                QFAIL("no error");
            } catch (const EngineError& error) {
                QCOMPARE(error.Description(),
                    QStringLiteral("Changing the setting cache_size is not allowed"));
            }
        }
    }
};

// No window system is needed; a core application is enough.
QTEST_GUILESS_MAIN(TestStatementCache)
#include "tst_statementcache.moc"
