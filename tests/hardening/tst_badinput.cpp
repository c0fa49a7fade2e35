// Bad input, end to end through korvane-cli: scripts that are binary, huge or deeply nested,
// database paths that name no database or a damaged one, SQL that tries to write, and outputs
// and scripts that cannot be written or read. Every run must end with the expected messages,
// go on where it should, and leave the script and every database byte for byte as they were.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

// The bytes of a literal, NULs included.
template <size_t N> QByteArray Bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

const char* const ShopSql
    = "CREATE TABLE T(Id INTEGER, Name TEXT, Photo BLOB);"
      "INSERT INTO T VALUES (1, 'A', NULL), (2, 'B', x'00ff'), (3, 'C', NULL);";

struct Result {
    int exitCode = -1;
    QStringList messages;
    QStringList details; // the lines indented by two blanks, without them
    QByteArray page;
    qint64 milliseconds = 0;
};

// A folder with a script and databases; remembers every file's bytes to prove they stay.
struct Site {
    QTemporaryDir dir;
    QMap<QString, QByteArray> before;

    QString Path(const QString& name) const { return dir.filePath(name); }
    void Snapshot()
    {
        before.clear();
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith("out.html"))
                before[path] = ReadBytes(path);
        }
    }
    // The files other than the page: the same names, the same bytes.
    bool Unchanged() const
    {
        QMap<QString, QByteArray> now;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith("out.html"))
                now[path] = ReadBytes(path);
        }
        return now == before;
    }
    Result Run(
        const QStringList& args = { "script.htms", "out.html" }, const QString& asUser = QString())
    {
        Snapshot();
        QElapsedTimer timer;
        timer.start();
        // Another user may not reach the build folder, so that user runs a copy of the program
        // from a folder that everyone may enter.
        QTemporaryDir programDir;
        const QString program = programDir.filePath("korvane-cli");
        Result result;
        ProgramRun run;
        if (asUser.isEmpty()) {
            run = RunProgram(Cli, args, dir.path());
        } else if (QFile::copy(Cli, program)
            && QFile::setPermissions(programDir.path(), QFileDevice::Permissions(0x7755))
            && QFile::setPermissions(program, QFileDevice::Permissions(0x7755))) {
            run = RunProgram("setpriv",
                QStringList { "--reuid=" + asUser, "--regid=" + asUser, "--clear-groups", program }
                    + args,
                dir.path());
        }
        result.milliseconds = timer.elapsed();
        result.exitCode = run.exitCode;
        for (const QString& line : run.lines) {
            if (line.startsWith("  "))
                result.details << line.mid(2);
            else
                result.messages << line;
        }
        result.page = ReadBytes(Path("out.html"));
        return result;
    }
};

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    // Bytes that are no valid UTF-8 make a Windows-1252 script, which passes through byte for
    // byte: NUL, stray C1 bytes, a lone section sign, a cut multi-byte sequence.
    void binaryScript()
    {
        Site site;
        const QByteArray first = Bytes("a\0b\xFF\xFE\x80\x81\x8D\x9D \xA7 \xC3( \xE2\x82");
        const QByteArray second = Bytes("\0\0\0");
        const QByteArray third = Bytes("\x7F$\0$");
        QVERIFY(
            WriteBytes(site.Path("script.htms"), first + "\r\n" + second + "\r" + third + "\r\n"));
        const Result result = site.Run();
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.page, first + "\r\n" + second + "\r\n" + third + "\r\n");
        QVERIFY(site.Unchanged());
    }

    // Huge lines and deep nesting: each case ends quickly with the page it should.
    void hugeAndDeep_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("messages");
        const QByteArray tenMegabytes = QByteArray(10 * 1024 * 1024, 'x') + "$appname$";
        QTest::newRow("a 10 MB line") << tenMegabytes + "\r\n"
                                      << QByteArray(10 * 1024 * 1024, 'x') + "KORVANE\r\n"
                                      << 0;
        const QByteArray dollars(100000, '$');
        QTest::newRow("100,000 dollar signs") << dollars + "\r\n" << dollars + "\r\n" << 0;
        QTest::newRow("100,001 dollar signs") << dollars + "$\r\n" << dollars + "$\r\n" << 0;
        QByteArray nested;
        for (int i = 0; i < 10000; ++i)
            nested += S + "if 1==2-->\r\n";
        nested += "hidden\r\n";
        for (int i = 0; i < 10000; ++i)
            nested += S + "endif-->\r\n";
        QTest::newRow("10,000 nested false ifs") << nested + "after\r\n"
                                                 << QByteArray("after\r\n") << 0;
        QByteArray unmatched;
        for (int i = 0; i < 10000; ++i)
            unmatched += S + "nextrec-->\r\n";
        QTest::newRow("10,000 unmatched nextrecs") << unmatched + "after\r\n"
                                                   << QByteArray("after\r\n") << 10000;
    }
    void hugeAndDeep()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, page);
        QFETCH(int, messages);
        Site site;
        QVERIFY(WriteBytes(site.Path("script.htms"), script));
        const Result result = site.Run();
        QCOMPARE(result.messages.size(), messages);
        if (messages > 0) {
            QCOMPARE(result.messages.first(),
                QString::fromUtf8("script.htms(1): Unexpected <!--§nextrec"));
            QCOMPARE(result.messages.last(),
                QString::fromUtf8("script.htms(10000): Unexpected <!--§nextrec"));
        }
        QVERIFY(result.page == page);
        QVERIFY2(result.milliseconds < 60000, qPrintable(QString::number(result.milliseconds)));
        QVERIFY(site.Unchanged());
    }

    // opendb of paths that name no database, or a damaged one: the message, then the run goes
    // on (the foreachrec finds no database, the next line is written).
    void opendbOfNoDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString notFound = "script.htms(1): Database d not found: x";
        const QString notOpened = "script.htms(1): Error opening databased: x";
        QTest::newRow("a folder") << "folder" << notFound;
        QTest::newRow("a FIFO") << "fifo" << notFound;
        QTest::newRow("a symbolic link loop") << "loop" << notFound;
        QTest::newRow("an empty file") << "empty" << notOpened;
        QTest::newRow("an SQLite file cut short") << "sqlite-truncated" << notOpened;
        QTest::newRow("an SQLite file with a damaged schema page") << "sqlite-corrupt" << notOpened;
        QTest::newRow("a Jet file cut short") << "jet-truncated" << notOpened;
        QTest::newRow("a Jet file whose catalog crashes libmdb") << "jet-catalog" << notOpened;
        QTest::newRow("a Jet file whose catalog makes libmdb loop") << "jet-loop" << notOpened;
    }
    void opendbOfNoDatabase()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Site site;
        const QString x = site.Path("x");
        QVERIFY(MakeDatabase(site.Path("good.db"), ShopSql).isEmpty());
        const QByteArray good = ReadBytes(site.Path("good.db"));
        if (kind == "folder") {
            QVERIFY(QDir(site.dir.path()).mkdir("x"));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(x).constData(), 0600), 0);
        } else if (kind == "loop") {
            QVERIFY(QFile::link("x", x));
        } else if (kind == "empty") {
            QVERIFY(WriteBytes(x, {}));
        } else if (kind == "sqlite-truncated") {
            QVERIFY(WriteBytes(x, good.left(1000)));
        } else if (kind == "sqlite-corrupt") {
            QByteArray damaged = good;
            for (qsizetype i = 100; i < qMin<qsizetype>(damaged.size(), 4096); ++i)
                damaged[i] = char(0xA5);
            QVERIFY(WriteBytes(x, damaged));
        } else {
            REQUIRE_JET();
            QByteArray jet
                = ReadBytes(JetDir() + (kind == "jet-loop" ? "/test2V2003.mdb" : "/testV1997.mdb"));
            QVERIFY(jet.size() == 118784 || jet.size() == 274432);
            if (kind == "jet-loop") {
                // Found by fuzzing: with these bytes in a catalog page, libmdb reads the catalog
                // without end, its memory growing, until the reader process's time is up.
                const QByteArray bytes = Bytes("\x38\x00\x00\x00\x32\x00\x50\x00\x52\x00");
                for (qsizetype i = 0; i < bytes.size(); ++i) {
                    if (i != 2 && i != 5) // these two bytes stay as they are
                        jet[138740 + i] = bytes[i];
                }
            } else if (kind == "jet-truncated") {
                jet.truncate(4096);
            } else {
                // Page 2 holds the catalog's table definition; this byte points its usage map
                // elsewhere, and libmdb then follows a null map while it reads the catalog.
                jet[4131] = char(0x88);
            }
            QVERIFY(WriteBytes(x, jet));
        }
        QVERIFY(WriteBytes(site.Path("script.htms"),
            S + "opendb x as d-->\r\n" + S + "foreachrec SELECT 1 AS v in d-->\r\n$v$\r\n" + S
                + "nextrec-->\r\n" + S + "opendb good.db-->\r\n" + S
                + "foreachrec SELECT Name FROM T ORDER BY Id-->\r\n$Name$\r\n" + S
                + "nextrec-->\r\n"));
        const Result result = site.Run();
        QCOMPARE(result.messages,
            QStringList({ message, "script.htms(2): No Database opened",
                QString::fromUtf8("script.htms(4): Unexpected <!--§nextrec") }));
        // The first message says why.
        QCOMPARE(result.details.size(), 1);
        QVERIFY(!result.details[0].trimmed().isEmpty());
        QCOMPARE(result.page, QByteArray("$v$\r\nA\r\nB\r\nC\r\n"));
        QVERIFY2(result.milliseconds < 30000, qPrintable(QString::number(result.milliseconds)));
        QVERIFY(site.Unchanged());
    }

    // Query results that are binary or huge: BLOBs have no text form and are reported; a text
    // of several megabytes is written whole.
    void blobsAndHugeTexts()
    {
        Site site;
        QVERIFY(MakeDatabase(site.Path("shop.db"), ShopSql).isEmpty());
        QVERIFY(WriteBytes(site.Path("script.htms"),
            S + "opendb shop.db-->\r\n" + S
                + "foreachrec SELECT zeroblob(1000000) AS b-->\r\n[$b$]\r\n" + S + "nextrec-->\r\n"
                + S
                + "foreachrec SELECT length(t) AS n, t FROM (SELECT printf('%.*c', 5000000, 'y') "
                  "AS t)-->\r\n$n$:$t$\r\n"
                + S + "nextrec-->\r\n" + "after\r\n"));
        const Result result = site.Run();
        QCOMPARE(result.messages,
            QStringList(
                { "script.htms(2): Error reading record: Field b: binary data has no text form" }));
        QCOMPARE(result.page, "[$b$]\r\n5000000:" + QByteArray(5000000, 'y') + "\r\nafter\r\n");
        QVERIFY(site.Unchanged());
    }

    // An engine error while a loop reads its records (a value without a text form, a step of
    // the query that fails) is reported where it happens and ends that loop at its own nextrec:
    // a record that was read still gets its pass, and an enclosing loop goes on as if the
    // inner one had ended normally.
    void engineErrorsEndTheirOwnLoop_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("messages");
        // abs() of the smallest integer fails when the query steps onto that row (rows come in
        // the order they were stored).
        const QByteArray overflow = "abs(-9223372036854775807 - 1)";
        QTest::newRow("the step to the second record fails")
            << "SELECT Name FROM T WHERE Id = 1 OR (Id = 2 AND " + overflow + ")"
            << QByteArray("<h>1</h>\r\nA\r\n</h>\r\n<h>2</h>\r\nA\r\n</h>\r\nend\r\n")
            << QStringList { "script.htms(3): Error reading record: integer overflow",
                   "script.htms(3): Error reading record: integer overflow" };
        QTest::newRow("the step to the third record fails")
            << "SELECT Name FROM T WHERE Id < 3 OR (Id = 3 AND " + overflow + ")"
            << QByteArray("<h>1</h>\r\nA\r\nB\r\n</h>\r\n<h>2</h>\r\nA\r\nB\r\n</h>\r\nend\r\n")
            << QStringList { "script.htms(5): Error reading record: integer overflow",
                   "script.htms(5): Error reading record: integer overflow" };
        QTest::newRow("the first record has no text form")
            << QByteArray("SELECT Photo AS Name FROM T WHERE Id = 2")
            << QByteArray("<h>1</h>\r\n$Name$\r\n</h>\r\n<h>2</h>\r\n$Name$\r\n</h>\r\nend\r\n")
            << QStringList {
                   "script.htms(3): Error reading record: Field Name: binary data has no text form",
                   "script.htms(3): Error reading record: Field Name: binary data has no text form"
               };
        QTest::newRow("the second record has no text form")
            << QByteArray(
                   "SELECT CASE Id WHEN 2 THEN Photo ELSE Name END AS Name FROM T ORDER BY Id")
            << QByteArray("<h>1</h>\r\nA\r\n</h>\r\n<h>2</h>\r\nA\r\n</h>\r\nend\r\n")
            << QStringList {
                   "script.htms(5): Error reading record: Field Name: binary data has no text form",
                   "script.htms(5): Error reading record: Field Name: binary data has no text form"
               };
    }
    void engineErrorsEndTheirOwnLoop()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QByteArray, page);
        QFETCH(QStringList, messages);
        Site site;
        QVERIFY(MakeDatabase(site.Path("shop.db"), ShopSql).isEmpty());
        QVERIFY(WriteBytes(site.Path("script.htms"),
            S + "opendb shop.db-->\r\n" + S
                + "foreachrec SELECT Id AS n FROM T WHERE Id < 3 ORDER BY Id as o-->\r\n" + S
                + "foreachrec " + inner + "-->\r\n" // line 3
                + "$Name$\r\n" + S + "nextrec-->\r\n" // lines 4 and 5
                + "</h>\r\n" + S + "nextrec-->\r\nend\r\n"));
        // The outer loop's heading is written before the inner loop starts.
        QByteArray script = ReadBytes(site.Path("script.htms"));
        script.replace("o-->\r\n", "o-->\r\n<h>$o:n$</h>\r\n");
        QVERIFY(WriteBytes(site.Path("script.htms"), script));
        const Result result = site.Run();
        QStringList expected;
        for (const QString& message : messages)
            expected << QString(message).replace("(3)", "(4)").replace("(5)", "(6)");
        QCOMPARE(result.messages, expected);
        QCOMPARE(result.page, page);
        QVERIFY(site.Unchanged());
    }

    // SQL that would write, reach another file, change a setting or load code is refused as a
    // failed query; no file appears or changes.
    void sqlThatReachesOut_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("reason");
        QTest::newRow("delete") << QByteArray("DELETE FROM T") << "";
        QTest::newRow("insert returning")
            << QByteArray("INSERT INTO T VALUES (9, 'Z', NULL) RETURNING Id") << "";
        QTest::newRow("create table") << QByteArray("CREATE TABLE U(x)") << "";
        QTest::newRow("attach") << QByteArray("ATTACH 'other.db' AS o") << "";
        QTest::newRow("attach in a select")
            << QByteArray("SELECT * FROM T; ATTACH 'other.db' AS o") << "";
        QTest::newRow("vacuum into") << QByteArray("VACUUM INTO 'copy.db'") << "";
        QTest::newRow("load_extension") << QByteArray("SELECT load_extension('libother')") << "";
        QTest::newRow("writable_schema") << QByteArray("PRAGMA writable_schema = 1") << "";
        QTest::newRow("query_only off") << QByteArray("PRAGMA query_only = 0") << "";
        QTest::newRow("journal mode") << QByteArray("PRAGMA journal_mode = WAL") << "";
    }
    void sqlThatReachesOut()
    {
        QFETCH(QByteArray, sql);
        Site site;
        QVERIFY(MakeDatabase(site.Path("shop.db"), ShopSql).isEmpty());
        QVERIFY(WriteBytes(site.Path("script.htms"),
            S + "opendb shop.db-->\r\n" + S + "foreachrec " + sql + "-->\r\nrow\r\n" + S
                + "nextrec-->\r\nafter\r\n"));
        const Result result = site.Run();
        QCOMPARE(result.messages,
            QStringList({ "script.htms(2): Error in sql statement: " + QString::fromUtf8(sql),
                QString::fromUtf8("script.htms(4): Unexpected <!--§nextrec") }));
        QCOMPARE(result.details.size(), 1);
        QVERIFY(!result.details[0].trimmed().isEmpty());
        QCOMPARE(result.page, QByteArray("row\r\nafter\r\n"));
        QVERIFY(site.Unchanged());
    }

    // A full disk: the write fails, the run stops with the message, and nothing else happens.
    void outputOnFullDisk()
    {
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("this system has no /dev/full");
        Site site;
        QByteArray script;
        for (int i = 0; i < 20000; ++i)
            script += "<p>line " + QByteArray::number(i) + " of a page that does not fit</p>\r\n";
        QVERIFY(WriteBytes(site.Path("script.htms"), script));
        const Result result = site.Run({ "script.htms", "/dev/full" });
        QCOMPARE(result.messages,
            QStringList({ "Error writing outputfile: /dev/full No space left on device" }));
        QCOMPARE(result.exitCode, 1);
        QVERIFY(site.Unchanged());
    }

    // Scripts that cannot be read: both messages with the system's reason, and the output
    // untouched: an old page stays, and where there was none no file is made.
    void unreadableScript_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("oldPage");
        QTest::newRow("no read permission") << "permissions" << EACCES << false;
        QTest::newRow("a symbolic link loop") << "loop" << ELOOP << true;
        QTest::newRow("a folder") << "folder" << EISDIR << true;
    }
    void unreadableScript()
    {
        QFETCH(QString, kind);
        QFETCH(int, reason);
        QFETCH(bool, oldPage);
        Site site;
        const QString script = site.Path("script.htms");
        QString user;
        if (kind == "permissions") {
            QVERIFY(WriteBytes(script, "secret\r\n"));
            QVERIFY(QFile::setPermissions(script, QFileDevice::WriteOwner));
            if (::geteuid() == 0) {
                // root reads anything: run as nobody, who may write the folder but not read this.
                user = "65534";
                QVERIFY(QFile::setPermissions(site.dir.path(), QFileDevice::Permissions(0x7777)));
            }
        } else if (kind == "loop") {
            QVERIFY(QFile::link("script.htms", script));
        } else {
            QVERIFY(QDir(site.dir.path()).mkdir("script.htms"));
        }
        if (oldPage)
            QVERIFY(WriteBytes(site.Path("out.html"), "old page"));
        const Result result = site.Run({ "script.htms", "out.html" }, user);
        QCOMPARE(result.messages,
            QStringList(
                { "Error opening scriptfile: script.htms", "No script or output file open" }));
        QCOMPARE(result.details,
            QStringList { QString::fromLocal8Bit(strerror(reason)) }); // the system's reason
        QCOMPARE(result.exitCode, 1);
        if (oldPage)
            QCOMPARE(ReadBytes(site.Path("out.html")), QByteArray("old page"));
        else
            QVERIFY(!QFileInfo::exists(site.Path("out.html")));
        QCOMPARE(QDir(site.dir.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                     .filter(".korvane-"),
            QStringList());
        QVERIFY(site.Unchanged());
    }
};

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
