// Whole runs of korvane-cli on MariaDB databases of a server of the test's own: loops nested with
// the inner query built from the outer record (each inner loop reads through a connection of
// its own while the outer one streams), every value kind under two locales, writes refused with
// the table unchanged, connection failures without the password, a million records read in
// flat memory, and a long query killed on the server when the run's time limit passes.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "MyTestServer.h"
#include "PeakRun.h"
#include "ProgramRun.h"
#include "TestFiles.h"

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);

constexpr const char* fixtureSql = R"(
CREATE TABLE customers(id int PRIMARY KEY, name varchar(20));
INSERT INTO customers VALUES (1, 'A'), (2, 'B');
CREATE TABLE orders(customer int, item varchar(20));
INSERT INTO orders VALUES (1, 'a1'), (1, 'a2'), (2, 'b1');
CREATE TABLE kinds(id int, i int, big bigint, ubig bigint unsigned, f double, n decimal(12,4),
  b bool, bt bit(1), d date, t time, ts datetime(3), tx varchar(20), js json, bits bit(8),
  nul text);
INSERT INTO kinds VALUES
  (1, -7, 9007199254740993, 18446744073709551615, 1234.5, 1234.5000, true, b'1', '2021-11-02',
   '08:30:00', '2021-11-02 13:45:07.250', 'Grüße <b>', '{"k": 1.5}', b'101', NULL),
  (2, 0, 0, 0, 0.00001, -0.0500, false, b'0', '2021-11-02', '00:00:00', '2021-11-02 00:00:00',
   '', '[]', b'0', NULL),
  (3, 42, -1, 7, 1e20, 7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CREATE TABLE counter(n int);
INSERT INTO counter VALUES (1), (2);
CREATE TABLE big(id int PRIMARY KEY, payload varchar(200));
INSERT INTO big SELECT seq, CONCAT(REPEAT('x', 100), seq) FROM seq_1_to_1000000;
GRANT INSERT, UPDATE, DELETE ON korvane.counter TO reader@localhost;
)";

} // namespace

class TestMyRuns : public QObject {
    Q_OBJECT
    MyTestServer server;
    QTemporaryDir dir;

    QByteArray Opendb(const QString& uri, const char* name = "shop")
    {
        return "<!--§opendb " + uri.toUtf8() + " as " + name + "-->\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (server.Running())
            QCOMPARE(server.Exec(fixtureSql), QString());
    }

    void nestedLoops()
    {
        REQUIRE_MY(server);
        for (const char* scheme : { "mysql", "mariadb" }) {
            const CliRun run = RunCli(Cli, dir.path(),
                Opendb(server.ReaderUri(MyTestServer::ReaderPassword, scheme))
                    + "<!--§foreachrec SELECT id, name FROM customers ORDER BY id in shop as c-->\n"
                      "<h2>$shop:c:name$</h2>\n"
                      "<!--§foreachrec SELECT item FROM orders WHERE customer = $shop:c:id$ "
                      "ORDER BY item in shop as o-->\n"
                      "<p>$shop:o:item$</p>\n"
                      "<!--§nextrec-->\n"
                      "<!--§nextrec-->\n");
            QCOMPARE(run.messages, QStringList());
            QCOMPARE(
                run.page, QByteArray("<h2>A</h2>\n<p>a1</p>\n<p>a2</p>\n<h2>B</h2>\n<p>b1</p>\n"));
        }
    }

    void everyValueKind_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("C") << "C.UTF-8"
                           << QByteArray("-7|9007199254740993|18446744073709551615|1234.5|1234.5|"
                                         "True|True|2 Nov 2021|08:30:00|2 Nov 2021 13:45:07|"
                                         "Grüße <b>|{\"k\": 1.5}|\n"
                                         "0|0|0|1E-05|-0.05|False|False|2 Nov 2021|00:00:00|2 Nov "
                                         "2021||[]|\n"
                                         "42|-1|7|1E+20|7||||||||\n");
        QTest::newRow("de_DE") << "de_DE.UTF-8"
                               << QByteArray("-7|9007199254740993|18446744073709551615|1234,5|"
                                             "1234,5|True|True|02.11.2021|08:30:00|02.11.2021 "
                                             "13:45:07|Grüße <b>|{\"k\": 1.5}|\n"
                                             "0|0|0|1E-05|-0,05|False|False|02.11.2021|00:00:00|"
                                             "02.11.2021||[]|\n"
                                             "42|-1|7|1E+20|7||||||||\n");
    }
    void everyValueKind()
    {
        REQUIRE_MY(server);
        QFETCH(QString, locale);
        QFETCH(QByteArray, page);
        const CliRun run = RunCli(Cli, dir.path(),
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT i, big, ubig, f, n, b, bt, d, t, ts, tx, js, nul FROM "
                  "kinds ORDER BY id-->\n"
                  "$i$|$big$|$ubig$|$f$|$n$|$b$|$bt$|$d$|$t$|$ts$|$tx$|$js$|$nul$\n"
                  "<!--§nextrec-->\n",
            locale.toLatin1().constData());
        QCOMPARE(run.messages, QStringList());
        QCOMPARE(run.page, page);
    }

    // Nothing writes, though the reader may write the table: the transaction is read-only, and a
    // statement without result columns (one that would change the session or end the
    // transaction, after which a write could run) is refused before it runs.
    void writesRefused()
    {
        REQUIRE_MY(server);
        const CliRun run = RunCli(Cli, dir.path(),
            Opendb(server.ReaderUri())
                + "<!--§foreachrec INSERT INTO counter VALUES (99)-->\n"
                  "<!--§foreachrec DELETE FROM counter-->\n"
                  "<!--§foreachrec SET SESSION TRANSACTION READ WRITE-->\n"
                  "<!--§foreachrec COMMIT-->\n"
                  "<!--§foreachrec INSERT INTO counter SELECT 98 RETURNING n-->\n"
                  "<!--§foreachrec SELECT n FROM counter ORDER BY n-->\n"
                  "$n$\n"
                  "<!--§nextrec-->\n");
        const QString noRecords
            = "  The database is open for reading only; the statement yields no records";
        const QString readOnly = "  Cannot execute statement in a READ ONLY transaction";
        QCOMPARE(run.messages,
            QStringList({ "script.htms(2): Error in sql statement: INSERT INTO counter VALUES (99)",
                readOnly, "script.htms(3): Error in sql statement: DELETE FROM counter", readOnly,
                "script.htms(4): Error in sql statement: SET SESSION TRANSACTION READ WRITE",
                noRecords, "script.htms(5): Error in sql statement: COMMIT", noRecords,
                "script.htms(6): Error in sql statement: INSERT INTO counter SELECT 98 RETURNING n",
                readOnly }));
        QCOMPARE(run.page, QByteArray("1\n2\n"));
        QCOMPARE(server.Value("SELECT GROUP_CONCAT(n ORDER BY n) FROM counter"), QString("1,2"));
    }

    // No message shows the password, neither as written nor decoded.
    void connectionFailuresHideThePassword()
    {
        REQUIRE_MY(server);
        const QString wrong = "wr0ng%Pass@word";
        const QString uri = server.ReaderUri(wrong);
        const CliRun run = RunCli(Cli, dir.path(),
            Opendb(uri) + Opendb(uri + "&bogus=1", "other")
                + Opendb(server.ReaderUri(MyTestServer::ReaderPassword) + "&connect_timeout=x",
                    "third"));
        QCOMPARE(run.exitCode, 1);
        const QString all = run.messages.join('\n');
        for (const QString& secret :
            { wrong, QString(QUrl::toPercentEncoding(wrong)), QString(MyTestServer::ReaderPassword),
                QString(QUrl::toPercentEncoding(MyTestServer::ReaderPassword)) })
            QVERIFY2(!all.contains(secret), qPrintable(all));
        QCOMPARE(run.messages.value(0),
            "script.htms(1): Error opening databaseshop: "
                + QString(uri).replace(QUrl::toPercentEncoding(wrong), "***"));
        QCOMPARE(run.messages.value(1),
            QString("  Access denied for user 'reader'@'localhost' (using password: YES)"));
        QCOMPARE(run.messages.value(3), QString("  unknown parameter \"bogus\""));
        QCOMPARE(run.messages.value(5), QString("  connect_timeout must be a number of seconds"));
    }

    // korvane-cli loads its MariaDB module from beside itself: a copy of the program beside a
    // module that is no shared object (or beside none, with no module installed: then the reason
    // names the package to install) fails each server opendb with the reason, hides the
    // password, and runs on. No server is needed: the module is loaded before any connection.
    void moduleNotLoadable_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("no shared object") << true << "mysql";
        if (!QFile::exists(QStringLiteral(KORVANE_MYMODULE_INSTALLED))) {
            QTest::newRow("no module, mysql") << false << "mysql";
            QTest::newRow("no module, mariadb") << false << "mariadb";
        }
    }
    void moduleNotLoadable()
    {
        QFETCH(bool, broken);
        QFETCH(QString, scheme);
        const QString uri
            = scheme + "://ann:Wrong%40Pass@/korvane?socket=" + dir.path() + "/nothing";
        CheckModuleNotLoadable(Cli, dir.path(), broken, "korvane-mariadb.so", "korvane-mariadb",
            uri, Opendb(uri) + "<!--§foreachrec SELECT 1 AS one in shop-->\nafter\n", "after\n");
    }

    // A million records of some 110 bytes each, streamed: the peak of the whole run stays far
    // below the data, and within a few MiB of that of a run over a thousand of them.
    void millionRowsInFlatMemory()
    {
        REQUIRE_MY(server);
        const QByteArray loop
            = "<!--§foreachrec SELECT id, payload FROM big WHERE id <= %1 ORDER BY id-->\n"
              "<li>$id$ $payload$</li>\n"
              "<!--§nextrec-->\n";
        const long dataKiB
            = server.Value("SELECT SUM(LENGTH(payload) + 4) DIV 1024 FROM big").toLong();
        CheckFlatMemory(Cli, dir.path(), Opendb(server.ReaderUri()) + loop, dataKiB);
    }

    // --timeout ends a query that sleeps on the server: the run ends at once with the message,
    // and the server runs the query no more.
    void timeoutKillsTheQuery()
    {
        REQUIRE_MY(server);
        QVERIFY(WriteBytes(dir.filePath("script.htms"),
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT SLEEP(300) AS s-->\n$s$\n<!--§nextrec-->\n"));
        QElapsedTimer timer;
        timer.start();
        const ProgramRun run = RunProgram(
            Cli, { "--timeout", "1", "script.htms", "out.html" }, dir.path(), { {}, {}, 120000 });
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.lines.join('\n').contains("Run time limit reached"), run.err.constData());
        QElapsedTimer polled;
        polled.start();
        QString running;
        while (polled.elapsed() < 30000) {
            running = server.Value("SELECT COUNT(*) FROM information_schema.processlist WHERE "
                                   "user = 'reader' AND info LIKE 'SELECT SLEEP%'");
            if (running == "0")
                break;
            QTest::qWait(100);
        }
        QCOMPARE(running, QString("0"));
    }
};

QTEST_GUILESS_MAIN(TestMyRuns)
#include "tst_myruns.moc"
