// What a server database promises beyond the server's own rules, through whole runs of
// korvane-cli: no form of URI, however malformed, shows a password or another secret parameter
// in any message, warning or detail, whether the server refuses, cannot be reached or accepts;
// a run that holds a connection secret leaves no core file when it crashes; a role with SELECT
// rights only writes nowhere, not even through dblink; and a value past the bound of every value
// is refused as SQLite refuses it.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "PgTestServer.h"
#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

#include <signal.h>

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);

QString Encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The script that puts the URI through every message it can reach: a failed or successful
// open, a second open under the same name, a line that looks like a directive, a query.
QByteArray SecretScript(const QString& uri)
{
    const QByteArray u = uri.toUtf8();
    return "<!--§opendb " + u + " as shop-->\r\n" + "<!--§opendb " + u + " as SHOP-->\r\n"
        + "<!--§connect:" + u + "-->\r\n"
        + "<!--§foreachrec SELECT 1 AS one in shop-->\r\n[$shop:one$]\r\n<!--§nextrec-->\r\n"
        // The URI where a database's name belongs: not found, and said so without its password.
        + "<!--§foreachrec SELECT 2 AS two in " + u + "-->\r\n<!--§nextrec-->\r\n";
}

// The names of the files in folder, and of the files that hold one of the secrets.
QStringList FilesHolding(const QString& folder, const QStringList& secrets)
{
    QStringList holding;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QByteArray bytes = ReadBytes(file.filePath());
        for (const QString& secret : secrets) {
            if (bytes.contains(secret.toUtf8()))
                holding.push_back(file.fileName());
        }
    }
    return holding;
}

} // namespace

class TestPgSecrets : public QObject {
    Q_OBJECT
    PgTestServer server;
    QTemporaryDir dir;

    // The reader's password as a URI's parameter, its user part holding none.
    QString ReaderParamUri(const QString& extra) const
    {
        return "postgresql://reader@/korvane?host=" + Encoded(server.SocketDir())
            + "&password=" + Encoded(PgTestServer::ReaderPassword) + extra;
    }
    QString dblinkProblem; // why dblink cannot be used on the test server, if it cannot

    // A URI and a dblink connection string for role on the test database.
    QString RoleUri(const QString& role, const QString& password) const
    {
        return "postgresql://" + role + ':' + Encoded(password)
            + "@/korvane?host=" + Encoded(server.SocketDir());
    }
    QString RoleConninfo(const QString& role, const QString& password) const
    {
        return "host=" + server.SocketDir() + " dbname=korvane user=" + role
            + " password=" + password;
    }

private slots:
    void initTestCase()
    {
        if (!server.Running())
            return;
        // web: the role with SELECT rights only that the help recommends; reader may write notes.
        const QString error
            = server.Exec("CREATE TABLE t(a int); CREATE TABLE notes(n int);"
                          "CREATE ROLE web LOGIN PASSWORD 'Web-pw-123';"
                          "GRANT CONNECT ON DATABASE korvane TO web;"
                          "GRANT USAGE ON SCHEMA public TO web;"
                          "GRANT SELECT ON ALL TABLES IN SCHEMA public TO web;"
                          "GRANT SELECT ON t TO reader; GRANT SELECT, INSERT ON notes TO reader;");
        QVERIFY2(error.isEmpty(), qPrintable(error));
        dblinkProblem = server.Exec("CREATE EXTENSION dblink");
    }

    void secretsNeverShown_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("secrets"); // none may show, as written or decoded
        QTest::addColumn<bool>("needsServer");
        QTest::addColumn<bool>("opens");
        const QString none = Encoded(dir.filePath("no-server-here"));
        QTest::newRow("user part, refused") << "postgresql://bob:Hunter2secret@/shop?host=" + none
                                            << QStringList { "Hunter2secret" } << false << false;
        QTest::newRow("raw / in the password")
            << "postgresql://bob:B0bPass/w@rd@host/db" << QStringList { "B0bPass", "w@rd" } << false
            << false;
        QTest::newRow("raw / after a port-like start")
            << "postgresql://bob:5432/w@rdX@/shop?host=" + none << QStringList { "5432/w", "w@rdX" }
            << false << false;
        QTest::newRow("raw @ in the password")
            << "postgresql://bob:p@ss5ecret@/shop?host=" + none
            << QStringList { "p@ss5ecret", "ss5ecret" } << false << false;
        QTest::newRow("raw ? in the password")
            << "postgresql://bob:pa?ssw0rd@/shop?host=" + none
            << QStringList { "pa?ssw0rd", "ssw0rd" } << false << false;
        QTest::newRow("bad percent sign")
            << "postgresql://bob:pa%zzsecret@/shop?host=" + none
            << QStringList { "pa%zzsecret", "zzsecret" } << false << false;
        QTest::newRow("sslpassword parameter")
            << "postgresql://bob@/shop?host=" + none + "&sslpassword=Ssl-K3y-pass&sslmode=disable"
            << QStringList { "Ssl-K3y-pass" } << false << false;
        QTest::newRow("encoded password parameter")
            << "postgres:///shop?host=" + none + "&user=bob&PassWord=Par%40m-pw"
            << QStringList { "Par%40m-pw", "Par@m-pw" } << false << false;
        QTest::newRow("unknown parameter after the password")
            << "postgres:///shop?password=Bad9secret&nosuch=1" << QStringList { "Bad9secret" }
            << false << false;
        QTest::newRow("misspelt scheme, taken as a file")
            << "PostgreSQL://bob:Hunter3secret@host/db" << QStringList { "Hunter3secret" } << false
            << false;
        QTest::newRow("key=value string, taken as a file")
            << "host=" + none + " dbname=shop password=Kv5ecret-pw" << QStringList { "Kv5ecret-pw" }
            << false << false;
        QTest::newRow("wrong password, server refuses")
            << server.ReaderUri("Wr0ng/Pa@ss") << QStringList { "Wr0ng", "Pa@ss" } << true << false;
        QTest::newRow("right password, server accepts")
            << server.ReaderUri()
            << QStringList { PgTestServer::ReaderPassword, Encoded(PgTestServer::ReaderPassword) }
            << true << true;
        QTest::newRow("sslpassword, server accepts")
            << ReaderParamUri("&sslpassword=Unused-Ssl-pw")
            << QStringList { PgTestServer::ReaderPassword, Encoded(PgTestServer::ReaderPassword),
                   "Unused-Ssl-pw" }
            << true << true;
        QTest::newRow("unencoded password, server refuses")
            << "postgresql://reader:" + QString(PgTestServer::ReaderPassword)
                + "@/korvane?host=" + Encoded(server.SocketDir())
            << QStringList { PgTestServer::ReaderPassword, "s3cr%t", "pw/Q" } << true << false;
    }
    void secretsNeverShown()
    {
        QFETCH(QString, uri);
        QFETCH(QStringList, secrets);
        QFETCH(bool, needsServer);
        QFETCH(bool, opens);
        if (needsServer)
            REQUIRE_PG(server);
        QTemporaryDir folder;
        const QByteArray script = SecretScript(uri);
        QVERIFY(WriteBytes(folder.filePath("script.htms"), script));
        const ProgramRun run
            = RunProgram(Cli, { "--warn", "script.htms", "out.html" }, folder.path());
        const QString shown = QString::fromUtf8(run.out + run.err);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(shown.contains("***"), qPrintable(shown));
        for (const QString& secret : secrets)
            QVERIFY2(!shown.contains(secret), qPrintable(secret + " shown in:\n" + shown));
        QVERIFY2(shown.contains("warning: unknown directive"), qPrintable(shown));
        // The second open says the name is in use when the first one opened.
        QCOMPARE(shown.contains("Database name SHOP already in use"), opens);
        // The page holds the script's own line that is taken as text, and nothing else of it.
        const QByteArray page = ReadBytes(folder.filePath("out.html"));
        const QByteArray asText = "<!--§connect:" + uri.toUtf8() + "-->\r\n";
        QCOMPARE(page, asText + (opens ? "[1]\r\n" : "[$shop:one$]\r\n"));
    }

    // A crash (a signal whose default is a core dump) while a query of a connection with a
    // password runs leaves no core file: the process is not dumpable once it opens a server
    // database. The same crash of a run on an SQLite file does leave one, which shows that
    // cores are written here at all (core_pattern and the hard limit allow them); else the
    // test skips.
    void noCoreDumpWithSecret_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGSEGV") << int(SIGSEGV);
        QTest::newRow("SIGABRT") << int(SIGABRT);
    }
    void noCoreDumpWithSecret()
    {
        QFETCH(int, signal);
        REQUIRE_PG(server);
        const QString pattern
            = QString::fromLatin1(ReadBytes("/proc/sys/kernel/core_pattern")).trimmed();
        if (pattern.startsWith('|') || pattern.contains('/'))
            QSKIP(qPrintable(
                "cores are not written to the program's folder here: core_pattern " + pattern));

        QTemporaryDir control;
        QCOMPARE(MakeDatabase(control.filePath("n.db"), "CREATE TABLE n(i);"), QString());
        QVERIFY(WriteBytes(control.filePath("script.htms"),
            "<!--§opendb n.db-->\r\n<!--§foreachrec WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL "
            "SELECT k + 1 FROM c) "
            "SELECT count(*) AS n FROM c-->\r\n$n$\r\n<!--§nextrec-->\r\n"));
        QTemporaryDir secret;
        QVERIFY(WriteBytes(secret.filePath("script.htms"),
            "<!--§opendb " + server.ReaderUri().toUtf8()
                + "-->\r\n"
                  "<!--§foreachrec SELECT pg_sleep(30) AS s, 'korvane-core-test' AS "
                  "marker-->\r\n$s$\r\n<!--§nextrec-->\r\n"));

        // Starts the run in folder with cores allowed, waits until ready() holds, sends the
        // signal; the names of the core files left.
        const auto crash = [&](const QString& folder, const std::function<bool()>& ready) {
            QProcess run;
            run.setWorkingDirectory(folder);
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start("bash",
                { "-c",
                    "ulimit -c unlimited 2>/dev/null || exit 99; exec \"$0\" script.htms out.html",
                    Cli });
            if (!run.waitForStarted())
                return QStringList { "not started" };
            QElapsedTimer waited;
            waited.start();
            while (!ready() && waited.elapsed() < 60000 && run.state() == QProcess::Running)
                QThread::msleep(50);
            if (run.state() == QProcess::Running) {
                QThread::msleep(200); // the run is inside its query now
                ::kill(pid_t(run.processId()), signal);
            }
            run.waitForFinished(60000);
            if (run.exitStatus() == QProcess::NormalExit && run.exitCode() == 99)
                return QStringList { "no-core-limit" };
            return QDir(folder).entryList({ "core*" }, QDir::Files);
        };

        const QStringList controlCores = crash(control.path(), [] { return true; });
        if (controlCores == QStringList { "no-core-limit" })
            QSKIP("the core file size cannot be raised here");
        if (controlCores.isEmpty())
            QSKIP(
                "a crashed run leaves no core file here (a sanitizer, or the system, keeps them)");

        const QStringList cores = crash(secret.path(), [&] {
            // The query runs in the fetch of the cursor's first records.
            return server.Value("SELECT count(*) FROM pg_stat_activity WHERE usename = 'reader' "
                                "AND state = 'active'")
                == "1";
        });
        QCOMPARE(cores, QStringList());
        const QStringList holding = FilesHolding(
            secret.path(), { PgTestServer::ReaderPassword, Encoded(PgTestServer::ReaderPassword) });
        QCOMPARE(holding, QStringList({ "script.htms" }));
    }

    // The read-only transaction does not stop a function that opens a connection of its own:
    // reader, who may insert, writes through dblink. The role with SELECT rights only that the
    // help recommends writes nowhere, and may not call the server's functions that the
    // transaction lets through. The dblink password never shows.
    void selectOnlyRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("reason"); // empty: the call succeeds
        const QString insert = "dblink_exec('%1', 'INSERT INTO notes VALUES (1)')";
        QTest::newRow("reader writes through dblink")
            << "reader" << PgTestServer::ReaderPassword << insert << "";
        QTest::newRow("web, dblink refused")
            << "web"
            << "Web-pw-123" << insert << "permission denied for table notes";
        for (const char* function : { "pg_switch_wal", "pg_reload_conf", "pg_stat_reset" })
            QTest::newRow(qPrintable(QString("web, ") + function))
                << "web"
                << "Web-pw-123" << QString(function) + "()"
                << QString("permission denied for function ") + function;
    }
    void selectOnlyRole()
    {
        QFETCH(QString, role);
        QFETCH(QString, password);
        QFETCH(QString, call);
        QFETCH(QString, reason);
        REQUIRE_PG(server);
        const bool dblink = call.startsWith("dblink");
        if (dblink && !dblinkProblem.isEmpty())
            QSKIP(qPrintable("dblink is not installed with the test server: " + dblinkProblem));
        const QString before = server.Value("SELECT count(*) FROM notes");
        QTemporaryDir folder;
        const QString sql
            = "SELECT " + (dblink ? call.arg(RoleConninfo(role, password)) : call) + " AS r";
        QVERIFY(WriteBytes(folder.filePath("script.htms"),
            "<!--§opendb " + RoleUri(role, password).toUtf8() + "-->\r\n" + "<!--§foreachrec "
                + sql.toUtf8() + "-->\r\n[$r$]\r\n<!--§nextrec-->\r\n"));
        const ProgramRun run = RunProgram(Cli, { "script.htms", "out.html" }, folder.path());
        const QString shown = QString::fromUtf8(run.out + run.err);
        QVERIFY2(
            !shown.contains(password) && !shown.contains(Encoded(password)), qPrintable(shown));
        if (reason.isEmpty()) {
            QCOMPARE(shown, QString());
            QCOMPARE(ReadBytes(folder.filePath("out.html")), QByteArray("[INSERT 0 1]\r\n"));
            QCOMPARE(
                server.Value("SELECT count(*) FROM notes"), QString::number(before.toInt() + 1));
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.lines.size() >= 2, qPrintable(shown));
            QCOMPARE(run.lines[0],
                "script.htms(2): Error in sql statement: " + QString(sql).replace(password, "***"));
            QVERIFY2(run.lines[1].contains(reason), qPrintable(shown));
            QCOMPARE(server.Value("SELECT count(*) FROM notes"), before);
        }
    }

    // A value past the bound of every value (256 MiB) ends its query as SQLite's length limit
    // does, with the same messages: at the first record the query fails, at a later one the
    // loop ends after the records before it. The same script runs on an SQLite file and on
    // the server, only the expression that makes the long value differs.
    void valueBoundAsSqlite()
    {
        REQUIRE_PG(server);
        QTemporaryDir folder;
        QCOMPARE(MakeDatabase(folder.filePath("n.db"), "CREATE TABLE n(i);"), QString());
        const QByteArray script
            = "<!--§opendb %db-->\r\n"
              "<!--§foreachrec SELECT %big AS v-->\r\n[$v$]\r\n<!--§nextrec-->\r\n"
              "<!--§foreachrec WITH g(g) AS (VALUES (1), (2), (3)) "
              "SELECT g, CASE WHEN g = 2 THEN %big ELSE 'ok' END AS v FROM g-->\r\n"
              "[$g$ $v$]\r\n<!--§nextrec-->\r\nend\r\n";
        const auto run = [&](const QByteArray& db, const QByteArray& big) {
            QVERIFY(WriteBytes(folder.filePath("script.htms"),
                QByteArray(script).replace("%db", db).replace("%big", big)));
            const ProgramRun result = RunProgram(Cli, { "script.htms", "out.html" }, folder.path());
            QCOMPARE(result.exitCode, 1);
            QStringList messages = result.lines;
            messages.replaceInStrings(QString::fromUtf8(big), "BIG");
            QCOMPARE(messages,
                QStringList({ "script.htms(2): Error in sql statement: SELECT BIG AS v",
                    "  string or blob too big", "script.htms(4): Unexpected <!--§nextrec",
                    "script.htms(5): Error reading record: string or blob too big" }));
            QCOMPARE(
                ReadBytes(folder.filePath("out.html")), QByteArray("[$v$]\r\n[1 ok]\r\nend\r\n"));
        };
        // 268435458 characters, two past the bound
        run("n.db", "hex(zeroblob(134217729))");
        run(server.ReaderUri().toUtf8(), "repeat('x', 268435458)");
    }
};

QTEST_GUILESS_MAIN(TestPgSecrets)
#include "tst_pgsecrets.moc"
