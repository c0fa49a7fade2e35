// Whole runs of korvane-cli. Each folder under cases/ holds script.htms, the expected page
// (expected.html, compared byte for byte), optionally pages/ (further pages the run writes, each
// compared with the file of its name in the run's folder), messages.txt (the expected lines on
// standard error), args.txt (the command line, default "script.htms out.html"), env.txt
// (KEY=VALUE lines) and *.sql files that become SQLite databases (*.db) beside them. The marker
// @JET@ in a script stands for the folder of the shared Jet test files.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

namespace {

// Runs the command line program in a fresh temporary folder and compares its messages, exit code
// and page with what is expected. For the data-driven cases, cases_data makes a row for each case
// folder, PrepareCase fills the temporary folder, RunCli runs the program there, and cases
// compares the result with the case's own files. The other tests write their input inline and
// mostly share RunCli. The temporary folder must be filled before the run, and pages are read from
// it before it goes out of scope and is deleted.
const QString Cli = QStringLiteral(KORVANE_CLI);
const QString CasesDir = QStringLiteral(KORVANE_CASES_DIR);
// What a test checks of a run. The page is a copy of the output's bytes, so it stays usable apart
// from the file.
struct Result {
    int exitCode = -1;
    QStringList messages;
    QByteArray page;
};

// Output is taken relative to folder and must name the same file as the output argument in args;
// the two are not linked, so a caller that changes one has to change the other. An absolute output
// is used as it is.
Result RunCli(const QString& folder, const QStringList& args, const QStringList& env = {},
    const QString& output = "out.html")
{
    ProgramOptions options;
    options.env = env;
    const ProgramRun run = RunProgram(Cli, args, folder, options);
    return { run.exitCode, run.lines, ReadBytes(QDir(folder).filePath(output)) };
}

// Copies the case folder into dir, turning *.sql into databases and @JET@ into the Jet folder.
QString PrepareCase(const QString& name, const QString& dir)
{
    // Gives an empty string on success and otherwise the reason, which the caller shows through
    // QVERIFY2. It stops at the first failure and leaves the files copied so far.
    const QDir source(CasesDir + "/" + name);
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = source.relativeFilePath(from);
        const QString to = dir + "/" + relative;
        // Subfolders are made here as files are met, since the iterator lists only files.
        QDir().mkpath(QFileInfo(to).path());
        QByteArray bytes = ReadBytes(from);
        if (relative.endsWith(".sql")) {
            // The four characters of ".sql" give way to ".db": pages/shop.sql becomes
            // pages/shop.db. The SQL text itself is not copied.
            const QString error = MakeDatabase(to.chopped(4) + ".db", bytes);
            if (!error.isEmpty())
                return relative + ": " + error;
            continue;
        }
        // This applies to every copied file, not just script.htms, so a copy may differ from its
        // source. cases has to allow for that when it compares scripts.
        bytes.replace("@JET@", QFile::encodeName(JetDir()));
        if (!WriteBytes(to, bytes))
            return "cannot write " + to;
    }
    return QString();
}

// Blank lines are dropped, so a final newline adds no empty entry: "a\n\nb\n" gives a and b. A
// carriage return would stay on its line.
QStringList Lines(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestGolden : public QObject {
    Q_OBJECT
private slots:
    void cases_data()
    {
        QTest::addColumn<QString>("name");
        const QStringList names
            = QDir(CasesDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // Without this a wrong or empty cases folder would yield no rows and leave nothing tested.
        QVERIFY(!names.isEmpty());
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << name;
    }
    // Runs one case folder in a copy, so the source folder serves as the untouched reference for
    // every comparison.
    void cases()
    {
        QFETCH(QString, name);
        const QString source = CasesDir + "/" + name;
        // Only the top script.htms is searched, so a case that needs the Jet files must have the
        // marker there.
        if (ReadBytes(source + "/script.htms").contains("@JET@"))
            REQUIRE_JET();
        QTemporaryDir dir;
        const QString prepared = PrepareCase(name, dir.path());
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

        QStringList args { "script.htms", "out.html" };
        // Arguments are split at white space with no quoting, so none can contain a space. The
        // last one must be the output file, because args.last() is what RunCli reads back.
        if (QFile::exists(source + "/args.txt"))
            args = QString::fromUtf8(ReadBytes(source + "/args.txt")).simplified().split(' ');
        const QStringList env = Lines(ReadBytes(source + "/env.txt"));
        const QStringList expectedMessages = Lines(ReadBytes(source + "/messages.txt"));

        const Result result = RunCli(dir.path(), args, env, args.last());
        QCOMPARE(result.messages, expectedMessages);
        QCOMPARE(result.page, ReadBytes(source + "/expected.html"));
        // A run that reports any message is expected to exit with 1, even when it has written its
        // page.
        QCOMPARE(result.exitCode, expectedMessages.isEmpty() ? 0 : 1);
        const QDir pages(source + "/pages");
        QDirIterator page(pages.path(), QDir::Files, QDirIterator::Subdirectories);
        // PrepareCase also copied the expected files, to pages/ in the run's folder. The path is
        // therefore taken relative to pages/: pages/a.html is compared with a.html beside the
        // script, which the run wrote, and not with its own copy.
        while (page.hasNext()) {
            const QString expected = page.next();
            QCOMPARE(ReadBytes(dir.path() + "/" + pages.relativeFilePath(expected)),
                ReadBytes(expected));
        }

        // Databases and the script are never changed by a run.
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            // Scripts with the marker are left out, as PrepareCase rewrote their copies and they
            // would differ even if the run never touched them.
            if (from.endsWith(".htms") && !ReadBytes(from).contains("@JET@"))
                QCOMPARE(ReadBytes(dir.path() + "/" + QDir(source).relativeFilePath(from)),
                    ReadBytes(from));
        }
    }

    void bundledExample()
    {
        const QString example = QStringLiteral(KORVANE_SOURCE_DIR "/examples/shop");
        QTemporaryDir dir;
        QVERIFY(QFile::copy(example + "/index.htms", dir.filePath("index.htms")));
        // MakeDatabase returns an error text, so empty means success. The example's index.html is
        // not copied, so the page compared below can only come from the run.
        QVERIFY(MakeDatabase(dir.filePath("shop.db"), ReadBytes(example + "/shop.sql")).isEmpty());
        const Result result = RunCli(dir.path(), { "index.htms", "index.html" }, {}, "index.html");
        QCOMPARE(result.messages, QStringList());
        QCOMPARE(result.page, ReadBytes(example + "/index.html"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        // An empty stdoutStart means that standard output is not checked.
        QTest::addColumn<QString>("stdoutStart");
        QTest::newRow("no arguments") << QStringList {} << 2 << "";
        QTest::newRow("one argument") << QStringList { "a.htms" } << 2 << "";
        QTest::newRow("three arguments") << QStringList { "a", "b", "c" } << 2 << "";
        QTest::newRow("unknown option") << QStringList { "--frobnicate", "a", "b" } << 2 << "";
        QTest::newRow("version") << QStringList { "--version" } << 0
                                 << "korvane-cli " KORVANE_VERSION;
        QTest::newRow("help") << QStringList { "--help" } << 0 << "Usage:";
    }
    // Exit code 2 stands for a command line that is refused, apart from the 1 of a run with
    // messages, and must come with some text on standard error.
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutStart);
        QProcess process;
        process.start(Cli, args);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(stdoutStart.isEmpty() || out.startsWith(stdoutStart), qPrintable(out));
        if (exitCode == 2)
            QVERIFY(!process.readAllStandardError().isEmpty());
    }

    // The script lies in site/ while the page is looked for in the folder above; a page written
    // beside the script would not be found. The content also shows that $scriptfile$ keeps the
    // folder as given.
    void outputIsTakenFromTheCallersFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("site"));
        QVERIFY(WriteBytes(dir.filePath("site/index.htms"), "$scriptfile$\r\n"));
        const Result result
            = RunCli(dir.path(), { "site/index.htms", "page.html" }, {}, "page.html");
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.page, "site/index.htms\r\n");
    }

    void messagesAreOneLineEach()
    {
        QTemporaryDir dir;
        const Result result = RunCli(dir.path(), { "missing.htms", "out.html" });
        QCOMPARE(result.exitCode, 1);
        // The second line is the system's own text for ENOENT, fetched here so that the test does
        // not depend on its wording.
        QCOMPARE(result.messages,
            QStringList({ "Error opening scriptfile: missing.htms",
                "  " + QString::fromLocal8Bit(strerror(ENOENT)),
                "No script or output file open" }));
    }

    void largeScript()
    {
        QTemporaryDir dir;
        QByteArray script;
        for (int i = 1; i <= 100000; ++i)
            script += "<p>" + QByteArray::number(i) + " $appname$</p>\r\n";
        script += "<!--\xC2\xA7if x-->\r\n";
        QVERIFY(WriteBytes(dir.filePath("script.htms"), script));
        const Result result = RunCli(dir.path(), { "script.htms", "out.html" });
        QCOMPARE(result.messages,
            QStringList({ QString::fromUtf8(
                "script.htms(100001): Error in <!--§if: operator not found") }));
        QCOMPARE(result.page.count("\r\n"), 100000);
        QVERIFY(result.page.endsWith("<p>100000 KORVANE</p>\r\n"));
    }

    void loopOverManyRecords()
    {
        QTemporaryDir dir;
        QVERIFY(MakeDatabase(dir.filePath("big.db"),
            "CREATE TABLE t(n INTEGER);"
            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100000) "
            "INSERT INTO t SELECT n FROM c;")
                    .isEmpty());
        // The literals are split after \xA7 where the next word starts with f or d. Those are
        // hexadecimal digits and would otherwise be read as part of the escape.
        QVERIFY(WriteBytes(dir.filePath("script.htms"),
            "<!--\xC2\xA7opendb big.db-->\r\n<!--\xC2\xA7"
            "foreachrec SELECT n FROM t ORDER BY n-->\r\n<li>$n$</li>\r\n"
            "<!--\xC2\xA7nextrec-->\r\n<!--\xC2\xA7"
            "define x-->\r\n"));
        const Result result = RunCli(dir.path(), { "script.htms", "out.html" });
        QCOMPARE(result.messages,
            QStringList(
                { QString::fromUtf8("script.htms(5): Error in <!--§define: = not found") }));
        QCOMPARE(result.page.count("\r\n"), 100000);
        QVERIFY(result.page.startsWith("<li>1</li>\r\n<li>2</li>\r\n"));
        QVERIFY(result.page.endsWith("<li>100000</li>\r\n"));
    }

    void brokenJetFiles_data()
    {
        QTest::addColumn<int>("keep"); // bytes of the real file kept; -1: none at all (empty file)
        QTest::newRow("empty file") << -1;
        QTest::newRow("first page only") << 4096;
        QTest::newRow("cut in the middle") << 60000;
    }
    void brokenJetFiles()
    {
        REQUIRE_JET();
        QFETCH(int, keep);
        QTemporaryDir dir;
        const QByteArray whole = ReadBytes(JetDir() + "/indexTestV1997.mdb");
        QVERIFY(!whole.isEmpty());
        // A keep beyond the file's size would copy it whole and leave nothing broken, so the rows
        // must stay below the size of the real file.
        QVERIFY(WriteBytes(dir.filePath("broken.mdb"), keep < 0 ? QByteArray() : whole.left(keep)));
        QVERIFY(WriteBytes(dir.filePath("script.htms"),
            "<!--\xC2\xA7opendb broken.mdb as j-->\r\n<!--\xC2\xA7"
            "foreachrec SELECT * FROM Table2-->\r\n$data$\r\n<!--\xC2\xA7nextrec-->\r\nend\r\n"));
        const Result result = RunCli(dir.path(), { "script.htms", "out.html" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.messages.join('|')));
        // A file cut short fails at the open, or, when its catalog is still whole, at the query.
        const QString first = result.messages.value(0);
        QVERIFY2(first == "script.htms(1): Error opening databasej: broken.mdb"
                || first == "script.htms(2): Error in sql statement: SELECT * FROM Table2",
            qPrintable(first));
        // The page is the same whichever step failed: the loop's body appears once with $data$
        // left as written, and the text after the loop still follows.
        QCOMPARE(result.page, "$data$\r\nend\r\n");
    }
};

// The tests need an application object but no GUI. The moc file is included after the class
// because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestGolden)
#include "tst_golden.moc"
