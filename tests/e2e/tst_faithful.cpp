// korvane-cli keeps what it is given: a text value or column name that begins with U+FEFF, a
// UTF-8 script with a damaged byte (read as UTF-8, with one message), $outputfile$ as the
// caller wrote it; and $time$ shows the clock and nothing of the zone in any locale.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

namespace {

const QString Cli = QStringLiteral(KORVANE_CLI);
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script
const QByteArray Bom = "\xEF\xBB\xBF"; // U+FEFF in UTF-8

ProgramRun Run(const QString& folder, const QStringList& args, const QStringList& env = {})
{
    ProgramOptions options;
    options.env = QStringList { "SOURCE_DATE_EPOCH" } + env;
    options.timeoutMs = 60000;
    return RunProgram(Cli, args, folder, options);
}

} // namespace

class TestFaithful : public QObject {
    Q_OBJECT
private slots:
    // A value made by the query and a column named with a leading U+FEFF keep it, in the page,
    // in a define and in an if; the same value without it is another value.
    void leadingFeff_data()
    {
        QTest::addColumn<QString>("database"); // empty: a SQLite database of the test's own
        QTest::newRow("SQLite") << QString();
        QTest::newRow("Jet") << QStringLiteral("emptyJet4.mdb");
    }
    void leadingFeff()
    {
        QFETCH(QString, database);
        DatabaseFolder dir;
        QString path;
        if (database.isEmpty()) {
            path = dir.Make(QStringLiteral("t.db"),
                "CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('" + Bom + "x" + "');");
        } else {
            REQUIRE_JET();
            path = JetDir() + u'/' + database;
        }
        // A query of the table where there is one, and a value made in SQL everywhere.
        const QByteArray stored = database.isEmpty()
            ? S + "foreachrec SELECT a FROM t-->\n[$a$]\n" + S + "nextrec-->\n"
            : QByteArray();
        const QByteArray script = S + "opendb " + path.toUtf8() + "-->\n" + stored + S
            + "foreachrec SELECT char(65279) || 'x' AS v, 'y' AS \"" + Bom + "n\"-->\n" + "[$v$]\n"
            + S + "define $w$=$v$-->\n[$w$]\n" + S + "if $v$==x-->\nwithout\n" + S + "endif-->\n"
            + S + "if $v$==" + Bom + "x-->\nwith\n" + S + "endif-->\n" + "[$" + Bom + "n$]\n" + S
            + "nextrec-->\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), script));
        const QByteArray value = "[" + Bom + "x]\n";
        // --warn takes every line through its text rather than its bytes.
        for (const QStringList& options : { QStringList(), QStringList { "--warn" } }) {
            const ProgramRun run = Run(dir.path(), options + QStringList { "s.htms", "out.html" });
            QCOMPARE(run.lines, QStringList());
            QCOMPARE(ReadBytes(dir.filePath("out.html")),
                (database.isEmpty() ? value : QByteArray()) + value + value + "with\n[y]\n");
        }
    }

    // The same for what the command line gives: a -D value and file names.
    void leadingFeffOnTheCommandLine()
    {
        QTemporaryDir dir;
        const QString feff(QChar(0xFEFF));
        QVERIFY(WriteBytes(dir.filePath(feff + "s.htms"),
            "[$v$]\n" + S + "if $v$==x-->\nwithout\n" + S + "endif-->\n[$scriptfile$]\n"));
        const ProgramRun run
            = Run(dir.path(), { "-D", "v=" + feff + "x", feff + "s.htms", feff + "out.html" });
        QCOMPARE(run.lines, QStringList());
        QCOMPARE(
            ReadBytes(dir.filePath(feff + "out.html")), "[" + Bom + "x]\n[" + Bom + "s.htms]\n");
    }

    // One stray byte in a UTF-8 script: its directives run all the same (no line of them, nor
    // the password in a URI, reaches the page), and one message names the first damaged line.
    void damagedScript_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("fromInput"); // the script on standard input
        QTest::newRow("a file") << QStringList { "s.htms", "out.html" } << false;
        QTest::newRow("a file, --warn") << QStringList { "--warn", "s.htms", "out.html" } << false;
        QTest::newRow("standard input") << QStringList { "-", "out.html" } << true;
        QTest::newRow("standard input, --warn")
            << QStringList { "--warn", "-", "out.html" } << true;
    }
    void damagedScript()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, fromInput);
        DatabaseFolder dir;
        dir.Make(QStringLiteral("shop.db"),
            "CREATE TABLE Customers(Name TEXT); INSERT INTO Customers VALUES ('Ada'), ('Bob');");
        const QByteArray script = "<html>\r\n<!-- caf\xE9 -->\r\n" + S
            + "opendb postgresql://anna:Hunter2secret@/shop?host="
            + dir.filePath("nosocket").toUtf8() + " as pg-->\r\n" + S + "opendb shop.db-->\r\n" + S
            + "foreachrec SELECT Name FROM Customers ORDER BY Name-->\r\n"
            + "<p>$Name$ \xC3\xA9 \xFF</p>\r\n" + S + "nextrec-->\r\n" + S
            + "define $x$=caf\xE9-->\r\n$x$\r\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), script));
        ProgramOptions options;
        options.env = { "SOURCE_DATE_EPOCH" };
        options.timeoutMs = 60000;
        if (fromInput)
            options.input = script;
        const ProgramRun run = RunProgram(Cli, args, dir.path(), options);
        const QString name = fromInput ? QStringLiteral("-") : QStringLiteral("s.htms");
        QCOMPARE(run.lines.value(0), "Invalid UTF-8 in scriptfile: " + name);
        QCOMPARE(run.lines.value(1),
            QStringLiteral(
                "  Line 2 holds a byte that is not valid UTF-8; each such byte is read as U+FFFD"));
        // The next message is the server's refusal, its password masked; that is all.
        QVERIFY2(run.lines.value(2).startsWith(
                     name + "(3): Error opening databasepg: postgresql://anna:***@"),
            qPrintable(run.lines.join('\n')));
        QCOMPARE(run.lines.filter(QRegularExpression("^[^ ]")).size(), 2);
        QVERIFY(!run.err.contains("Hunter2secret"));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(ReadBytes(dir.filePath("out.html")),
            QByteArray("<html>\r\n<!-- caf\xEF\xBF\xBD -->\r\n<p>Ada \xC3\xA9 "
                       "\xEF\xBF\xBD</p>\r\n<p>Bob \xC3\xA9 \xEF\xBF\xBD</p>\r\n"
                       "caf\xEF\xBF\xBD\r\n"));
    }

    // A script without the marker in its UTF-8 form is Windows-1252, as before: passed through
    // byte for byte, without a message.
    void windows1252Script()
    {
        DatabaseFolder dir;
        dir.Make(QStringLiteral("shop.db"),
            "CREATE TABLE Customers(Name TEXT); INSERT INTO Customers VALUES ('Ada');");
        const QByteArray script
            = "<!-- caf\xE9 \xC2\xA7 -->\r\n<!--\xA7opendb shop.db-->\r\n<!--\xA7"
              "foreachrec SELECT Name FROM Customers-->\r\n"
              "<p>$Name$ \x80\xFF</p>\r\n<!--\xA7"
              "nextrec-->\r\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), script));
        for (const QStringList& options : { QStringList(), QStringList { "--warn" } }) {
            const ProgramRun run = Run(dir.path(), options + QStringList { "s.htms", "out.html" });
            QCOMPARE(run.lines, QStringList());
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(ReadBytes(dir.filePath("out.html")),
                QByteArray("<!-- caf\xE9 \xC2\xA7 -->\r\n<p>Ada \x80\xFF</p>\r\n"));
        }
    }

    // $outputfile$ is the output as given, as $scriptfile$ is the script; a relative output is
    // still taken from the caller's folder, not from the script's, where the run goes.
    void outputFileAsGiven_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("page"); // where it lands, from the caller's folder
        QTest::newRow("a name") << "out.html"
                                << "out.html";
        QTest::newRow("in a folder") << "pages/out.html"
                                     << "pages/out.html";
        QTest::newRow("with . and ..") << "./pages/../out.html"
                                       << "out.html";
        QTest::newRow("absolute") << QString() << "abs.html"; // the folder's path + "/abs.html"
    }
    void outputFileAsGiven()
    {
        QFETCH(QString, output);
        QFETCH(QString, page);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("scripts/pages"));
        QVERIFY(QDir(dir.path()).mkpath("pages"));
        if (output.isEmpty())
            output = dir.filePath("abs.html");
        QVERIFY(WriteBytes(dir.filePath("scripts/s.htms"), "[$scriptfile$][$outputfile$]\n"));
        const ProgramRun run = Run(dir.path(), { "scripts/s.htms", output });
        QCOMPARE(run.lines, QStringList());
        QCOMPARE(
            QString::fromUtf8(ReadBytes(dir.filePath(page))), "[scripts/s.htms][" + output + "]\n");
        QVERIFY(!QFile::exists(dir.filePath("scripts/" + page)));
    }

    // $time$ under the system's locale: hours, minutes and seconds, nothing of the zone.
    void timeUnderLocales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("format"); // what the locale's clock looks like without a zone
        QTest::newRow("fa_IR, the zone in brackets") << "fa_IR"
                                                     << "HH:mm:ss";
        QTest::newRow("sq_AL, the zone after a comma") << "sq_AL"
                                                       << "h:mm:ss AP";
        QTest::newRow("my_MM, the zone first") << "my_MM"
                                               << "HH:mm:ss";
    }
    void timeUnderLocales()
    {
        QFETCH(QString, locale);
        QFETCH(QString, format);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "[$time$]\n"));
        // 2021-11-02 13:04:05 UTC
        const ProgramRun run = Run(dir.path(), { "s.htms", "out.html" },
            { "LC_ALL=" + locale + ".UTF-8", "SOURCE_DATE_EPOCH=1635858245" });
        QCOMPARE(run.lines, QStringList());
        const QString time = QLocale(locale).toString(QTime(13, 4, 5), format);
        QCOMPARE(QString::fromUtf8(ReadBytes(dir.filePath("out.html"))),
            u'[' + time + QStringLiteral("]\n"));
    }
};

QTEST_GUILESS_MAIN(TestFaithful)
#include "tst_faithful.moc"
