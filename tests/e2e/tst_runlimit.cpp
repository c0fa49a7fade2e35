// korvane-cli --timeout: a run that passes its limit ends with the message and exit status 1,
// the old page kept, whether SQLite is inside one step that never ends, the run loop goes
// through endless passes of a fast query, or the query runs over a Jet file's tables; a run
// within its limit is not touched; a limit that is no number of seconds is a usage error.
// (The PostgreSQL cases are in tst_pgruns.)
#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

const QByteArray Endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)";

ProgramRun Run(const QString& folder, const QStringList& args)
{
    ProgramOptions options;
    options.timeoutMs = 120000;
    return RunProgram(Cli, args, folder, options);
}

} // namespace

class TestRunLimit : public QObject {
    Q_OBJECT
    DatabaseFolder folder;

private slots:
    void initTestCase()
    {
        folder.Make("d.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);");
    }

    void endsTheRun_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("detail");
        QTest::newRow("a step that never ends")
            << S + "opendb d.db-->\nbefore\n" + S + "foreachrec " + Endless
                + " SELECT count(*) AS n FROM c-->\n$n$\n" + S + "nextrec-->\nafter\n"
            << "1"
            << "  after 1 s";
        QTest::newRow("endless passes of a fast query") << S + "opendb d.db-->\n" + S
                + "foreachrec " + Endless + " SELECT x FROM c-->\n<p>$x$</p>\n" + S + "nextrec-->\n"
                                                        << "0.5"
                                                        << "  after 0.5 s";
        QTest::newRow("passes of an inner loop")
            << S + "opendb d.db-->\n" + S + "foreachrec " + Endless + " SELECT x FROM c-->\n" + S
                + "foreachrec SELECT x AS y FROM t-->\n$x$.$y$\n" + S + "nextrec-->\n" + S
                + "nextrec-->\n"
            << "0.5"
            << "  after 0.5 s";
        QTest::newRow("a Jet file's tables") << S + "opendb " + QFile::encodeName(JetDir())
                + "/indexTestV1997.mdb-->\n" + S + "foreachrec " + Endless
                + " SELECT count(*) AS n FROM c, Table1-->\n$n$\n" + S + "nextrec-->\n"
                                             << "1"
                                             << "  after 1 s";
    }
    void endsTheRun()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, limit);
        QFETCH(QString, detail);
        if (QByteArray(QTest::currentDataTag()).contains("Jet"))
            REQUIRE_JET();
        QVERIFY(WriteBytes(folder.filePath("s.htms"), script));
        QVERIFY(WriteBytes(folder.filePath("out.html"), "old page"));
        QElapsedTimer clock;
        clock.start();
        const ProgramRun run = Run(folder.path(), { "--timeout", limit, "s.htms", "out.html" });
        const qint64 took = clock.elapsed();
        QCOMPARE(run.lines, QStringList({ "Run time limit reached", detail }));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(ReadBytes(folder.filePath("out.html")), QByteArray("old page"));
        // Generous: the limit is what matters, not how soon after it the run has ended.
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        qInfo("ended after %lld ms", took);
        QCOMPARE(QDir(folder.path()).entryList({ "*.tmp", ".*out*" }, QDir::Files | QDir::Hidden),
            QStringList());
    }

    // A run within its limit writes its page as without one.
    void withinTheLimit()
    {
        QVERIFY(WriteBytes(folder.filePath("s.htms"),
            S + "opendb d.db-->\n" + S + "foreachrec SELECT x FROM t-->\n$x$\n" + S
                + "nextrec-->\n"));
        QVERIFY(WriteBytes(folder.filePath("out.html"), "old page"));
        const ProgramRun run = Run(folder.path(), { "--timeout", "600", "s.htms", "out.html" });
        QCOMPARE(run.lines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(ReadBytes(folder.filePath("out.html")), QByteArray("1\n2\n"));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QString>("limit");
        for (const char* limit : { "0", "-1", "0.0001", "x", "", "nan", "inf", "1e10", "1s" })
            QTest::newRow(limit) << QString::fromLatin1(limit);
    }
    void usageErrors()
    {
        QFETCH(QString, limit);
        QVERIFY(WriteBytes(folder.filePath("s.htms"), "a\n"));
        const ProgramRun run = Run(folder.path(), { "--timeout", limit, "s.htms", "out.html" });
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.lines.value(0),
            "korvane-cli: --timeout needs a number of seconds above 0: " + limit);
    }

    void help()
    {
        const ProgramRun run = Run(folder.path(), { "--help" });
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("--timeout <SECONDS>"));
        QVERIFY(QString::fromUtf8(run.out).simplified().contains("\"Run time limit reached\""));
    }
};

QTEST_GUILESS_MAIN(TestRunLimit)
#include "tst_runlimit.moc"
