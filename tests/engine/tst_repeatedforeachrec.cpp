// An inner foreachrec taken up again runs its query through the statement kept for the query's
// shape without rendering the line, where its values are numbers that become parameters: the
// line gives that shape only then, and the page and the messages are those of the same passes
// run through their texts, whatever the values are and however they change from pass to pass.
#include "CLine.h"
#include "ScriptRun.h"
#include "TestDatabase.h"

#include <QScopeGuard>
#include <QTest>

namespace {

const QString Start = QString::fromUtf8("<!--\u00A7");

constexpr const char* shopSql = R"(
CREATE TABLE Orders(Id INTEGER PRIMARY KEY, CustomerId INTEGER, Item TEXT);
CREATE INDEX ByCustomer ON Orders(CustomerId);
INSERT INTO Orders VALUES (1, 2, '%1-b1'), (2, 3, '%1-c1'), (3, 2, '%1-b2'), (4, 0, '%1-z1'),
  (5, 1, '%1-o1'), (6, 5000000000, '%1-big'), (7, 3, '%1-c2');
-- A value whose reading fails, for one customer.
CREATE TABLE Big(CustomerId INTEGER, x INTEGER);
INSERT INTO Big VALUES (2, -5), (3, -9223372036854775808), (5000000000, 7);
-- The values of the outer loop's passes, in order, and the database each names.
CREATE TABLE Vals(k INTEGER PRIMARY KEY, v, db TEXT);
INSERT INTO Vals(v, db) VALUES (2, 'a'), (3, 'b'), (0, 'a'), (2, 'a'), (1, 'b'), ('01', 'a'), (3, 'a'),
  ('abc', 'b'), (2, 'b'), ('3 as x', 'a'), (3, 'a'), ('2 in b', 'a'), (2, 'b'), ('', 'a'), (3, 'b'),
  ('02', 'a'), (NULL, 'a'), (2, 'a'), (5000000000, 'b'), ('05000000000', 'a'), (3, 'a'), (4, 'a'),
  (2, 'a');
)";

// The inner loops of each pass: by the field's value (held as UTF-8), by a variable defined from
// it (held as text), one whose database is named by a value, and one whose first record fails
// for a value (its nextrec then takes the outer loop on). With shapes false, the first two
// name their database by a variable as well, which keeps their lines from a form of their own:
// they run through their text on every pass.
QByteArray Script(const QString& a, const QString& b, bool shapes)
{
    const QString inA = shapes ? "in a" : "in $A$";
    const QString inB = shapes ? "in b" : "in $B$";
    // $D$ is "$", so that the define names $n$ on every pass, not its value.
    const QString body = Start + "define $D$n$D$=$a:o:v$-->\r\n" + Start
        + "foreachrec SELECT Item FROM Orders WHERE CustomerId = $a:o:v$ ORDER BY Id " + inA
        + " as i-->\r\n" + "v $a:o:v$: $a:i:Item$\r\n" + Start + "nextrec-->\r\n" + Start
        + "foreachrec SELECT Item, CustomerId FROM Orders WHERE CustomerId == $n$ " + inB
        + " as i-->\r\n" + "n $n$: $b:i:Item$ $b:i:CustomerId$\r\n" + Start + "nextrec-->\r\n"
        + Start + "foreachrec SELECT Item FROM Orders WHERE CustomerId = $a:o:v$ in $a:o:db$-->\r\n"
        + "db $a:o:db$: $a:Item$ $b:Item$\r\n" + Start + "nextrec-->\r\n" + Start
        + "foreachrec SELECT abs(x) AS x FROM Big WHERE CustomerId = $a:o:v$ " + inA
        + " as j-->\r\n" + "x $a:j:x$\r\n" + Start
        + "nextrec-->\r\n"
        // The reference at the end of the SQL, before "-->" and before blanks and "-->"; with
        // shapes false a reference at the start of the SQL (an empty one) keeps them from forms.
        + Start + "foreachrec " + (shapes ? "" : "$E$ ") + "SELECT Item FROM Orders " + inA
        + " as e WHERE CustomerId = $a:o:v$-->\r\n" + "e $a:o:v$: $a:e:Item$\r\n" + Start
        + "nextrec-->\r\n" + Start + "foreachrec " + (shapes ? "" : "$E$ ")
        + "SELECT Item FROM Orders " + inB + " as f WHERE CustomerId=$n$   -->\r\n"
        + "f $n$: $b:f:Item$\r\n" + Start + "nextrec-->\r\n";
    return (Start + "opendb " + a + " as a-->\r\n" + Start + "opendb " + b + " as b-->\r\n" + Start
        + "define $D$=$-->\r\n" + Start + "define $A$=a-->\r\n" + Start + "define $B$=b-->\r\n"
        + Start + "define $E$=-->\r\n" + Start
        + "foreachrec SELECT v, db FROM Vals ORDER BY k in a as o-->\r\n" + body + Start
        + "nextrec-->\r\n")
        .toUtf8();
}

// The messages of a run, with its script's path taken out.
QString Messages(const ScriptRun& run)
{
    QStringList messages;
    for (qsizetype k = 0; k < run.recorder.messages.size(); ++k)
        messages << QString(run.recorder.messages[k]).replace(run.scriptPath(), "SCRIPT") + " / "
                + run.recorder.details[k];
    return messages.join(u'\n');
}

} // namespace

class TestRepeatedForeachrec : public QObject {
    Q_OBJECT
    DatabaseFolder dir;
    QString a;
    QString b;

private slots:
    void initTestCase()
    {
        a = dir.Make("a.db", QString::fromUtf8(shopSql).arg("a").toUtf8());
        b = dir.Make("b.db", QString::fromUtf8(shopSql).arg("b").toUtf8());
    }

    // The passes through the shapes' statements, against the same passes through their texts.
    void passesGiveTheirTextsPages()
    {
        ScriptRun shaped;
        shaped.Run(Script(a, b, true));
        ScriptRun texts;
        texts.Run(Script(a, b, false));
        QCOMPARE(QString::fromUtf8(shaped.output), QString::fromUtf8(texts.output));
        QCOMPARE(Messages(shaped), Messages(texts));
        // The passes reach the records of both databases, and errors of the texts.
        const QByteArray& page = texts.output;
        QVERIFY(page.contains("v 2: a-b2\r\n"));
        QVERIFY(page.contains("n 5000000000: b-big 5000000000\r\n"));
        QVERIFY(page.contains("db b: a-c2 b-c2\r\n"));
        QVERIFY(page.contains("e 2: a-b2\r\n"));
        QVERIFY(page.contains("f 5000000000: b-big\r\n"));
        QVERIFY(Messages(texts).contains("no such column: abc"));
        QVERIFY(Messages(texts).contains("integer overflow"));
        QVERIFY(Messages(texts).contains("The query yields no records"));
    }

    // With a SQLite whose planner the reuse was not checked on, the passes compile their texts:
    // the same page and messages, and a run with warnings is told once, at the first opendb.
    void passesOfAnUncheckedSqlite()
    {
        struct Warnings : WarningSink {
            QStringList seen;
            // The script puts clauses inside its SQL on purpose, which other warnings name; only
            // the warning of the statements' reuse counts here.
            void Warn(const QString&, qint64 line, qint64, const QString& text) override
            {
                if (text.startsWith(QStringLiteral("SQLite ")))
                    seen << QString::number(line) + ": " + text;
            }
        } warnings;
        ScriptRun texts;
        texts.options.warnings = &warnings;
        texts.Run(Script(a, b, false));
        QCOMPARE(warnings.seen, QStringList());
        dbaccess::SetSqliteVersionForTests(3045001);
        const auto restore = qScopeGuard([] { dbaccess::SetSqliteVersionForTests(0); });
        ScriptRun unchecked;
        unchecked.options.warnings = &warnings;
        unchecked.Run(Script(a, b, true));
        QCOMPARE(QString::fromUtf8(unchecked.output), QString::fromUtf8(texts.output));
        QCOMPARE(Messages(unchecked), Messages(texts));
        QCOMPARE(warnings.seen,
            QStringList { "1: SQLite 3.45.1 is not among the versions whose planner the statement "
                          "reuse was checked "
                          "on; every query is compiled anew" });
    }

    // Which values the line's shape is made of: numbers that become parameters, in whichever
    // form the value is held; anything else takes the way through the text.
    void shapeOnlyOfNumbersThatBecomeParameters_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("asText");
        QTest::addColumn<QString>("shape"); // empty: none
        const QString shape = "SELECT a FROM t WHERE a = ?1 AND b = ?2";
        QTest::newRow("a number") << "17" << false << shape;
        QTest::newRow("a number held as text") << "18" << true << shape;
        QTest::newRow("leading zeros") << "0019" << false << shape;
        QTest::newRow("0") << "0" << false << QString();
        QTest::newRow("1") << "1" << true << QString();
        QTest::newRow("01") << "01" << false << QString();
        QTest::newRow("equal to a number of the text")
            << "7" << false << "SELECT a FROM t WHERE a = ?1 AND b = ?1";
        QTest::newRow("text") << "abc" << false << QString();
        QTest::newRow("a negative number") << "-5" << true << QString();
        QTest::newRow("an as clause") << "5 as x" << false << QString();
        QTest::newRow("an in clause") << "5 in d2" << true << QString();
        QTest::newRow("empty") << "" << false << QString();
        QTest::newRow("19 digits") << "1234567890123456789" << false << QString();
        QTest::newRow("digits beyond Latin-1")
            << QString::fromUtf8("\u0661\u0662") << true << QString();
    }

    void shapeOnlyOfNumbersThatBecomeParameters()
    {
        QFETCH(QString, value);
        QFETCH(bool, asText);
        QFETCH(QString, shape);
        auto variables = std::make_shared<CVariables>();
        CLine line;
        line.SetVariables(variables, "$", "$");
        line.SetLine(Start + "foreachrec SELECT a FROM t WHERE a = $v$ AND b = 7 in d as r-->");
        QString dbname;
        QString relname;
        variables->SetVariable("$v$", "2");
        QVERIFY(!line.ForeachrecShape(dbname, relname)); // before its form is made
        line.ForeachrecClauses(line.GetLine());
        // Each value twice, after a number and after itself.
        for (int pass = 0; pass < 2; ++pass) {
            if (asText)
                variables->SetVariable("$v$", value);
            else
                variables->SlotFor("$v$").SetUtf8(value.toUtf8());
            const dbaccess::QueryShape* found = line.ForeachrecShape(dbname, relname);
            QCOMPARE(found ? found->text : QString(), shape);
            if (found) {
                QCOMPARE(found->values.front(), value.toLongLong());
                QCOMPARE(dbname, QStringLiteral("d"));
                QCOMPARE(relname, QStringLiteral("r"));
            }
        }
        variables->SetVariable("$v$", "2");
        QVERIFY(line.ForeachrecShape(dbname, relname));
    }

    void noShapeOfALineWhoseValuesMoveItsClauses()
    {
        auto variables = std::make_shared<CVariables>();
        variables->SetVariable("$v$", "2");
        variables->SetVariable("$d$", "d");
        for (const char* text : { "foreachrec SELECT a FROM t WHERE a = $v$ in $d$-->",
                 "foreachrec SELECT a FROM t WHERE a = '$v$' in d-->",
                 "foreachrec SELECT a FROM t WHERE a = $v$" }) {
            CLine line;
            line.SetVariables(variables, "$", "$");
            line.SetLine(Start + text);
            line.ForeachrecClauses(line.GetLine());
            QString dbname;
            QString relname;
            // A reference at the end of a line without its closing "-->" may make one.
            QVERIFY2(!line.ForeachrecShape(dbname, relname), text);
        }
    }

    // A reference that ends the SQL is a place, whether "-->" follows at once or after blanks;
    // an empty value there leaves the line's own cut, which trims the blanks before it.
    void aReferenceAtTheEndOfTheSql()
    {
        auto variables = std::make_shared<CVariables>();
        for (const char* text : { "foreachrec SELECT a FROM t WHERE a = $v$-->",
                 "foreachrec SELECT a FROM t in d WHERE a=$v$   -->" }) {
            CLine line;
            line.SetVariables(variables, "$", "$");
            line.SetLine(Start + text);
            variables->SetVariable("$v$", "");
            const QString rendered = line.GetLine();
            QCOMPARE(line.ForeachrecClauses(rendered).sql, Directive::CutForeachrec(rendered).sql);
            QVERIFY2(line.HasForeachrecForm(), text);
            for (const char* value : { "2", "5000000000", "0", "abc", "", "x--", "-->" }) {
                variables->SetVariable("$v$", value);
                const QString filled = line.GetLine();
                QCOMPARE(line.ForeachrecClauses(filled).sql, Directive::CutForeachrec(filled).sql);
                QString dbname;
                QString relname;
                const dbaccess::QueryShape* shape = line.ForeachrecShape(dbname, relname);
                const bool number = QByteArray(value) == "2" || QByteArray(value) == "5000000000";
                QCOMPARE(bool(shape), number);
                if (shape)
                    QVERIFY(shape->text.endsWith("?1"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestRepeatedForeachrec)
#include "tst_repeatedforeachrec.moc"
