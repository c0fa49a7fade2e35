// Whole runs of korvane-cli on PostgreSQL databases of a server of the test's own: loops nested
// on one connection with the inner query built from the outer record, every value kind under
// two locales, a write refused, connection failures without the password, a PostgreSQL module
// that cannot be loaded, and a million
// records read in flat memory (the peak resident set of the korvane-cli process, from wait4),
// and a long query cancelled on the server when the run is ended by a signal or its time limit.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "PeakRun.h"
#include "PgTestServer.h"
#include "TestFiles.h"

#include <csignal>

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);

constexpr const char* fixtureSql = R"(
CREATE TABLE customers(id int PRIMARY KEY, name text);
INSERT INTO customers VALUES (1, 'A'), (2, 'B');
CREATE TABLE orders(customer int, item text);
INSERT INTO orders VALUES (1, 'a1'), (1, 'a2'), (2, 'b1');
CREATE TABLE kinds(id int, i int, big bigint, f double precision, n numeric(12,4), b boolean,
  d date, t time, ts timestamp, tz timestamptz, tx text, vc varchar(8), ar int[], js json, nul text);
INSERT INTO kinds VALUES
  (1, -7, 9007199254740993, 1234.5, 1234.5000, true, '2021-11-02', '08:30:00',
   '2021-11-02 13:45:07', '2021-11-02 12:45:07+00', 'Grüße <b>', 'kurz', '{1,2}', '{"k": 1.5}', NULL),
  (2, 0, 0, 0.00001, -0.0500, false, '2021-11-02', '00:00:00', '2021-11-02 00:00:00',
   '2021-07-01 22:30:00+00', '', '', '{}', 'null', NULL),
  (3, 42, -1, 1e20, 7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
CREATE TABLE counter(n int);
INSERT INTO counter VALUES (1), (2);
CREATE FUNCTION bump() RETURNS int LANGUAGE sql AS 'INSERT INTO counter VALUES (99) RETURNING n';
CREATE TABLE big AS SELECT g AS id, repeat('x', 100) || g AS payload FROM generate_series(1, 1000000) g;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader;
GRANT INSERT ON counter TO reader;
)";

QByteArray Crlf(QByteArray text) { return text.replace("\n", "\r\n"); }

} // namespace

class TestPgRuns : public QObject {
    Q_OBJECT
    PgTestServer server;
    QTemporaryDir dir;

    QByteArray Opendb(const QString& uri, const char* name = "shop")
    {
        return "<!--§opendb " + uri.toUtf8() + " as " + name + "-->\n";
    }

    // The server process of the reader's pg_sleep, once it runs; 0 when none runs within a minute.
    qint64 SleepingBackend()
    {
        QElapsedTimer started;
        started.start();
        while (started.elapsed() < 60000) {
            const qint64 backend
                = server
                      .Value("SELECT pid FROM pg_stat_activity WHERE usename = 'reader' AND "
                             "wait_event = 'PgSleep'")
                      .toLongLong();
            if (backend != 0)
                return backend;
            QTest::qWait(20);
        }
        return 0;
    }

    // The test server's main process.
    pid_t Postmaster()
    {
        return pid_t(ReadBytes(server.SocketDir() + "/../data/postmaster.pid")
                         .split('\n')
                         .value(0)
                         .toLongLong());
    }

private slots:
    void initTestCase()
    {
        if (server.Running())
            QVERIFY2(server.Exec(fixtureSql).isEmpty(), qPrintable(server.Exec(fixtureSql)));
    }

    // The inner query takes the outer record's id: a cursor each, on the one connection.
    void nestedLoops()
    {
        REQUIRE_PG(server);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT id, name FROM customers ORDER BY id in shop as c-->\n"
                  "<h2>$shop:c:Name$</h2>\n"
                  "<!--§foreachrec SELECT item FROM orders WHERE customer = $shop:c:Id$ ORDER BY "
                  "item in shop as o-->\n"
                  "<p>$shop:o:Item$ of $shop:c:Name$</p>\n"
                  "<!--§nextrec-->\n"
                  "<hr>\n"
                  "<!--§nextrec-->\n"
                  "end\n"));
        QCOMPARE(run.messages, QStringList());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.page,
            Crlf("<h2>A</h2>\n<p>a1 of A</p>\n<p>a2 of A</p>\n<hr>\n<h2>B</h2>\n<p>b1 of "
                 "B</p>\n<hr>\nend\n"));
    }

    void valueKinds_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("page");
        // timestamptz in the session's zone, the test server's Europe/Berlin
        QTest::newRow("C")
            << "C.UTF-8"
            << QByteArray("[-7][9007199254740993][1234.5][1234.5][True][2 Nov 2021][08:30:00]"
                          "[2 Nov 2021 13:45:07][2 Nov 2021 13:45:07][Grüße "
                          "<b>][kurz][{1,2}][{\"k\": 1.5}][]\r\n"
                          "[0][0][1E-05][-0.05][False][2 Nov 2021][00:00:00][2 Nov 2021]"
                          "[2 Jul 2021 00:30:00][][][{}][null][]\r\n"
                          "[42][-1][1E+20][7][][][][][][][][][][]\r\n");
        QTest::newRow("de")
            << "de_DE.UTF-8"
            << QByteArray("[-7][9007199254740993][1234,5][1234,5][True][02.11.2021][08:30:00]"
                          "[02.11.2021 13:45:07][02.11.2021 13:45:07][Grüße "
                          "<b>][kurz][{1,2}][{\"k\": 1.5}][]\r\n"
                          "[0][0][1E-05][-0,05][False][02.11.2021][00:00:00][02.11.2021]"
                          "[02.07.2021 00:30:00][][][{}][null][]\r\n"
                          "[42][-1][1E+20][7][][][][][][][][][][]\r\n");
    }
    void valueKinds()
    {
        REQUIRE_PG(server);
        QFETCH(QString, locale);
        QFETCH(QByteArray, page);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT * FROM kinds ORDER BY id-->\n"
                  "[$i$][$big$][$f$][$n$][$b$][$d$][$t$][$ts$][$tz$][$tx$][$vc$][$ar$][$js$][$nul$]"
                  "\n"
                  "<!--§nextrec-->\n"),
            locale);
        QCOMPARE(run.messages, QStringList());
        QCOMPARE(QString::fromUtf8(run.page), QString::fromUtf8(page));
    }

    // A text value and a column name that begin with U+FEFF keep it: in the page, and in an if.
    void leadingFeff()
    {
        REQUIRE_PG(server);
        const CliRun run = RunCli(Cli, dir.path(),
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT chr(65279) || 'x' AS v, 'y' AS \"\xEF\xBB\xBFn\"-->\n"
                  "[$v$]\n<!--§if $v$==x-->\nwithout\n<!--§endif-->\n"
                  "<!--§if "
                  "$v$==\xEF\xBB\xBFx-->\nwith\n<!--§endif-->\n[$\xEF\xBB\xBFn$]\n<!--§nextrec-->"
                  "\n");
        QCOMPARE(run.messages, QStringList());
        QCOMPARE(run.page, QByteArray("[\xEF\xBB\xBFx]\nwith\n[y]\n"));
    }

    // bytea is binary data, as a BLOB in a file: no text form; the fields before it are set,
    // and the loop ends at its nextrec.
    void byteaLikeBlob()
    {
        REQUIRE_PG(server);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT g AS id, '\\x00ff'::bytea AS photo FROM "
                  "generate_series(1, 2) g-->\n"
                  "<li>$id$</li>\n"
                  "<!--§nextrec-->\n"
                  "<p>the run goes on</p>\n"));
        QCOMPARE(run.messages,
            QStringList({ "script.htms(2): Error reading record: Field photo: binary data has no "
                          "text form" }));
        QCOMPARE(run.page, Crlf("<li>1</li>\n<p>the run goes on</p>\n"));
    }

    // The message of a refused write carries the server's reason; the table is unchanged and
    // the run goes on.
    void writeRefused()
    {
        REQUIRE_PG(server);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT bump() AS n-->\n"
                  "[$n$]\n"
                  "<!--§foreachrec DELETE FROM counter-->\n"
                  "<!--§foreachrec SELECT count(*) AS c FROM counter-->\n"
                  "[$c$]\n"
                  "<!--§nextrec-->\n"));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.messages,
            QStringList({ "script.htms(2): Error in sql statement: SELECT bump() AS n",
                "  cannot execute INSERT in a read-only transaction",
                "script.htms(4): Error in sql statement: DELETE FROM counter",
                "  syntax error at or near \"DELETE\"" }));
        QCOMPARE(run.page, Crlf("[$n$]\n[2]\n"));
        QCOMPARE(server.Value("SELECT count(*) FROM counter"), QString("2"));
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("reason");
        const QString reader = server.ReaderUri("Wrong@Pass");
        QTest::newRow("wrong password") << reader << QString(reader).replace("Wrong%40Pass", "***")
                                        << "password authentication failed for user \"reader\"";
        const QString gone
            = "postgresql://ann:Wrong%40Pass@/korvane?host=" + dir.path() + "/nothing";
        QTest::newRow("no server")
            << gone << QString(gone).replace("Wrong%40Pass", "***") << "No such file or directory";
        const QString param = "postgres:///korvane?host=" + server.SocketDir()
            + "&user=reader&password=Wrong%40Pass";
        QTest::newRow("password parameter")
            << param << QString(param).replace("Wrong%40Pass", "***")
            << "password authentication failed";
    }
    void connectionFailures()
    {
        REQUIRE_PG(server);
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        QFETCH(QString, reason);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(uri) + "<!--§opendb " + uri.toUtf8() + " as shop-->\n"
                + "<!--§foreachrec SELECT 1 AS one in shop-->\n"
                  "after\n"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.messages.size() >= 4, qPrintable(run.messages.join('\n')));
        QCOMPARE(run.messages[0], "script.htms(1): Error opening databaseshop: " + shown);
        QVERIFY2(run.messages[1].startsWith("  ") && run.messages[1].contains(reason),
            qPrintable(run.messages[1]));
        QCOMPARE(run.messages.last(), QString("script.htms(3): No Database opened"));
        const QString all = run.messages.join('\n');
        QVERIFY2(!all.contains("Wrong") && !all.contains("Pass"), qPrintable(all));
        QCOMPARE(run.page, QByteArray("after\r\n"));
    }

    // korvane-cli loads its PostgreSQL module from beside itself: a copy of the program beside a
    // module that is no shared object (or beside none, with no module installed: then the reason
    // names the package to install) fails each server opendb with the loader's reason, hides the
    // password, and runs on.
    void moduleNotLoadable_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("no shared object") << true;
        if (!QFile::exists(QStringLiteral(KORVANE_PGMODULE_INSTALLED)))
            QTest::newRow("no module") << false;
    }
    void moduleNotLoadable()
    {
        QFETCH(bool, broken);
        const QString uri
            = "postgresql://ann:Wrong%40Pass@/korvane?host=" + dir.path() + "/nothing";
        CheckModuleNotLoadable(Cli, dir.path(), broken, "korvane-pg.so", "korvane-postgresql", uri,
            Crlf(Opendb(uri) + "<!--§foreachrec SELECT 1 AS one in shop-->\nafter\n"), "after\r\n");
    }

    // The second opendb under a registered name is refused; its message hides the password too.
    void nameInUseHidesPassword()
    {
        REQUIRE_PG(server);
        const QString uri = server.ReaderUri();
        const QString encoded = QUrl::toPercentEncoding(PgTestServer::ReaderPassword);
        const CliRun run = RunCli(Cli, dir.path(),
            Crlf(Opendb(uri) + Opendb(uri, "SHOP")
                + "<!--§foreachrec SELECT name FROM customers ORDER BY id in "
                  "shop-->\n$shop:name$\n<!--§nextrec-->\n"));
        QCOMPARE(run.messages,
            QStringList({ "script.htms(2): Database name SHOP already in use: "
                + QString(uri).replace(encoded, "***") }));
        QCOMPARE(run.page, Crlf("A\nB\n"));
    }

    // A million records of some 110 bytes each: the peak of the whole run stays far below the
    // data, and within a few MiB of that of a run over a thousand of them.
    void millionRowsInFlatMemory()
    {
        REQUIRE_PG(server);
        const QByteArray loop
            = "<!--§foreachrec SELECT id, payload FROM big WHERE id <= %1 ORDER BY id-->\n"
              "<li>$id$ $payload$</li>\n"
              "<!--§nextrec-->\n";
        const long dataKiB
            = server.Value("SELECT sum(octet_length(payload) + 4) / 1024 FROM big").toLong();
        CheckFlatMemory(Cli, dir.path(), Opendb(server.ReaderUri()) + loop, dataKiB, "\r\n");
    }

    // How many queries of the reader the server is running now.
    int ActiveReaderQueries()
    {
        return server
            .Value("SELECT count(*) FROM pg_stat_activity WHERE usename = 'reader' AND state = "
                   "'active'")
            .toInt();
    }

    // Polls for up to limitMs until the server runs no query of the reader; the time it took,
    // -1 when some query still runs.
    qint64 WaitForNoReaderQuery(int limitMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (ActiveReaderQueries() == 0)
                return clock.elapsed();
            if (clock.elapsed() > limitMs)
                return -1;
            QTest::qWait(20);
        }
    }

    // A signal ends korvane-cli while the server sleeps in its query: the query is cancelled
    // before the program ends, so the server is idle at once (a query left behind would sleep on
    // for an hour, as nothing asks the server to stop it).
    void signalCancelsServerQuery_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalCancelsServerQuery()
    {
        REQUIRE_PG(server);
        QFETCH(int, signal);
        QVERIFY(WriteBytes(dir.path() + "/script.htms",
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT pg_sleep(3600) AS s in "
                  "shop-->\n$shop:s$\n<!--§nextrec-->\n"));
        QVERIFY(WriteBytes(dir.path() + "/out.html", "old page"));
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(Cli, { "script.htms", "out.html" });
        QVERIFY(cli.waitForStarted());
        QElapsedTimer started;
        started.start();
        while (server
                   .Value("SELECT count(*) FROM pg_stat_activity WHERE usename = 'reader' AND "
                          "wait_event = 'PgSleep'")
                   .toInt()
            == 0) {
            QVERIFY2(started.elapsed() < 60000, "the query did not start on the server");
            QVERIFY2(cli.state() == QProcess::Running, cli.readAllStandardError().constData());
            QTest::qWait(20);
        }
        ::kill(pid_t(cli.processId()), signal);
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 128 + signal);
        const qint64 idleAfter = WaitForNoReaderQuery(5000);
        QVERIFY2(idleAfter >= 0, "the server still runs the query of the ended program");
        qInfo("no query of ours on the server %lld ms after the program ended", idleAfter);
        QCOMPARE(ReadBytes(dir.path() + "/out.html"), QByteArray("old page"));
    }

    // A signal while the whole server has stopped answering: the cancel request is not taken,
    // and the program ends all the same, a few seconds later (by SIGALRM), its page removed.
    void signalWithAServerThatHangs()
    {
        REQUIRE_PG(server);
        QVERIFY(WriteBytes(dir.path() + "/script.htms",
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT pg_sleep(3600) AS s in "
                  "shop-->\n$shop:s$\n<!--§nextrec-->\n"));
        QVERIFY(WriteBytes(dir.path() + "/out.html", "old page"));
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(Cli, { "script.htms", "out.html" });
        QVERIFY(cli.waitForStarted());
        const qint64 backend = SleepingBackend();
        QVERIFY2(backend != 0, "the query did not start on the server");
        const pid_t postmaster = Postmaster();
        QVERIFY(postmaster > 0);
        QCOMPARE(::kill(postmaster, SIGSTOP), 0);
        ::kill(pid_t(cli.processId()), SIGTERM);
        const bool finished = cli.waitForFinished(60000);
        ::kill(postmaster, SIGCONT);
        server.Value("SELECT pg_terminate_backend(" + QByteArray::number(backend) + ")");
        QVERIFY(finished);
        QVERIFY(cli.readAllStandardError().contains("Interrupted by SIGTERM"));
        QCOMPARE(ReadBytes(dir.path() + "/out.html"), QByteArray("old page"));
    }

    // --timeout ends a run whose query the server takes too long for, or that loops on through
    // a query's endless records: the message, exit status 1, the old page, and no query left.
    void timeLimitCancelsServerQuery_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("a query that sleeps") << QByteArray("SELECT pg_sleep(3600) AS s");
        QTest::newRow("endless records") << QByteArray(
            "WITH RECURSIVE c(s) AS (SELECT 1 UNION ALL SELECT s + 1 FROM c) SELECT s FROM c");
    }
    void timeLimitCancelsServerQuery()
    {
        REQUIRE_PG(server);
        QFETCH(QByteArray, query);
        QVERIFY(WriteBytes(dir.path() + "/script.htms",
            Opendb(server.ReaderUri()) + "before\n<!--§foreachrec " + query
                + " in shop-->\n$shop:s$\n<!--§nextrec-->\nafter\n"));
        QVERIFY(WriteBytes(dir.path() + "/out.html", "old page"));
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        QElapsedTimer clock;
        clock.start();
        cli.start(Cli, { "--timeout", "1", "script.htms", "out.html" });
        QVERIFY(cli.waitForFinished(60000));
        const qint64 took = clock.elapsed();
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts),
            QStringList({ "Run time limit reached", "  after 1 s" }));
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(took < 30000, qPrintable(QString::number(took)));
        qInfo("the run ended %lld ms after it started", took);
        QCOMPARE(ReadBytes(dir.path() + "/out.html"), QByteArray("old page"));
        QVERIFY2(
            WaitForNoReaderQuery(5000) >= 0, "the server still runs the query of the ended run");
    }

    // A server that stops answering in the middle of a query takes no cancel: the run ends a
    // few seconds after its limit all the same, with the message. The query's process stops;
    // with the server's own process stopped too, a cancel request is never answered.
    void timeLimitWithAServerThatHangs_data()
    {
        QTest::addColumn<bool>("wholeServer");
        QTest::newRow("the query's process") << false;
        QTest::newRow("the whole server") << true;
    }
    void timeLimitWithAServerThatHangs()
    {
        QFETCH(bool, wholeServer);
        REQUIRE_PG(server);
        QVERIFY(WriteBytes(dir.path() + "/script.htms",
            Opendb(server.ReaderUri())
                + "<!--§foreachrec SELECT pg_sleep(3600) AS s in "
                  "shop-->\n$shop:s$\n<!--§nextrec-->\n"
                + "<!--§foreachrec SELECT 1 AS t in shop-->\n$shop:t$\n<!--§nextrec-->\n"));
        QVERIFY(WriteBytes(dir.path() + "/out.html", "old page"));
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        QElapsedTimer clock;
        clock.start();
        cli.start(Cli, { "--timeout", "2", "script.htms", "out.html" });
        QVERIFY(cli.waitForStarted());
        const qint64 backend = SleepingBackend();
        QVERIFY2(backend != 0, "the query did not start on the server");
        const pid_t postmaster = Postmaster();
        QVERIFY(postmaster > 0);
        QCOMPARE(::kill(pid_t(backend), SIGSTOP), 0);
        if (wholeServer)
            QCOMPARE(::kill(postmaster, SIGSTOP), 0);
        const bool finished = cli.waitForFinished(60000);
        const qint64 took = clock.elapsed();
        ::kill(postmaster, SIGCONT);
        ::kill(pid_t(backend), SIGCONT);
        server.Value("SELECT pg_terminate_backend(" + QByteArray::number(backend) + ")");
        QVERIFY(finished);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts),
            QStringList({ "Run time limit reached", "  after 2 s" }));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(ReadBytes(dir.path() + "/out.html"), QByteArray("old page"));
        QVERIFY2(took < 40000, qPrintable(QString::number(took)));
        qInfo("the run ended %lld ms after it started", took);
    }
};

QTEST_GUILESS_MAIN(TestPgRuns)
#include "tst_pgruns.moc"
