// korvane-cli as a Linux tool, end to end: LF-only scripts, standard input and output, -D,
// SOURCE_DATE_EPOCH, the reasons behind messages, control characters in messages, --warn,
// --escape-html, --watch, and the order of opendb's checks.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

#include <csignal>
#include <cstring>
#include <sys/types.h>

using namespace Qt::StringLiterals;

namespace {

// Path of the built program, set by the build. The tests start it as a separate process, so they
// see what a shell would see.
const QString Cli = QStringLiteral(KORVANE_CLI);
// Kept apart from the keywords for a reason: in a literal such as "\xA7define" the letters d, e
// and f are hex digits and would become part of the escape.
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

using Result = ProgramRun;

// Runs the program in folder, so scripts and pages can be given by bare names and messages quote
// them that way. The result holds its output, its messages split into lines, and its exit code.
Result Run(const QString& folder, const QStringList& args, const QByteArray& input = {},
    const QStringList& env = {})
{
    ProgramOptions options;
    options.input = input;
    // The bare name comes first and the caller's entries after it, so a test that gives
    // SOURCE_DATE_EPOCH a value has the later word.
    options.env = QStringList { "SOURCE_DATE_EPOCH" } + env;
    options.timeoutMs = 60000;
    return RunProgram(Cli, args, folder, options);
}

// Two customers, Ada and Bob by Id. Loops over this table make two passes, which tests rely on to
// show that something is reported once and not once per pass.
const char* const ShopSql = "CREATE TABLE Customers(Id INTEGER, Name TEXT);"
                            "INSERT INTO Customers VALUES (1, 'Ada'), (101, 'Bob');";

// A temporary folder with the shop database, and script as s.htms when one is given.
struct ShopFolder : DatabaseFolder {
    // A null script, the default, writes no s.htms, so tests can add their own files. An empty one
    // that is not null would be written as an empty file.
    explicit ShopFolder(const QByteArray& script = {})
    {
        Make(QStringLiteral("shop.db"), ShopSql);
        if (!script.isNull() && !WriteBytes(filePath(QStringLiteral("s.htms")), script))
            QTest::qFail("cannot write s.htms", __FILE__, __LINE__);
    }
};

// Waits, with the event loop running, until text appears in what process has written to
// standard error; false when it has not within ms.
bool WaitForError(QProcess& process, QByteArray& seen, const QByteArray& text, int ms = 15000)
{
    // The caller keeps seen from call to call, and it is searched before any waiting, so text that
    // arrived together with an earlier answer is not missed. The wait also ends when the process
    // does, so a crash fails at once instead of after the full time.
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text)) {
        if (timer.elapsed() > ms || process.state() != QProcess::Running)
            return false;
        // Waits at most 100 ms at a stretch, so that the time limit and the state of the process
        // are looked at again even when nothing is written.
        process.waitForReadyRead(100);
        seen += process.readAllStandardError();
    }
    return true;
}

// Table1 of testV1997.mdb: the currency H of its two rows, "a" (0) and "abcdefg" (3.5).
constexpr qsizetype FirstRowCurrency = 65520;
// Offset in the file where the amount of the row abcdefg starts. Like the one above it fits this
// very file, which is why JetWithAmounts checks the bytes there first.
constexpr qsizetype SecondRowCurrency = 65466;

// testV1997.mdb with H of its rows "a" and "abcdefg" set to these ten-thousandths; empty when the
// file is not as expected.
QByteArray JetWithAmounts(qint64 first, qint64 second)
{
    QByteArray bytes = ReadBytes(JetDir() + "/testV1997.mdb");
    // Currency is stored as a 64-bit count of ten-thousandths, low byte first. The bytes b8 88 00
    // are 0x88B8 = 35000, which is 3.5, and eight zero bytes are 0. If either differs, the offsets
    // do not fit the file and nothing is overwritten.
    if (bytes.mid(FirstRowCurrency, 8) != QByteArray(8, '\0')
        || bytes.mid(SecondRowCurrency, 3) != QByteArray::fromHex("b88800"))
        return {};
    // Copies the eight bytes as the machine holds them, which matches the file on a little-endian
    // machine. The length of the file does not change.
    std::memcpy(bytes.data() + FirstRowCurrency, &first, sizeof first);
    std::memcpy(bytes.data() + SecondRowCurrency, &second, sizeof second);
    return bytes;
}

// The Jet reader programs among the children of pid.
int ReadersOf(qint64 pid)
{
    // Compares the start of the name only, and counts just the processes that ChildrenOf lists for
    // pid.
    int readers = 0;
    for (const auto& [child, name] : ChildrenOf(int(pid)))
        readers += name.startsWith(QLatin1String("korvane-jetread"));
    return readers;
}

} // namespace

// A slot writes its script and databases into a temporary folder of its own, runs the program
// there, and compares messages, exit code and page bytes. Since nothing is shared, the slots can
// run alone or in any order. Throughout, exit code 0 stands for a run without errors, 1 for a run
// that reported some, and 2 for a command line or environment that was refused.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // A script with an LF and no CR is a Linux text file, in either code page; any CR keeps the
    // specified line ends byte for byte.
    void lineEnds_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("messages");
        const QByteArray body = "define $a$=x-->\n<p>$a$</p>\n\n";
        // The define and the faulty if leave no line in the page, not even an empty one, and the
        // LF line ends stay LF.
        QTest::newRow("LF, UTF-8") << S + body + S + "if nope-->\n\xC3\xA9\n"
                                   << QByteArray("<p>x</p>\n\n\xC3\xA9\n")
                                   << QStringList { QString::fromUtf8(
                                          "script.htms(4): Error in <!--§if: operator not found") };
        // The same script with § as the single byte A7 and é as E9. The page keeps that code page,
        // while the message is UTF-8 in either case.
        QTest::newRow("LF, Windows-1252")
            << "<!--\xA7" + body + "<!--\xA7if nope-->\n\xE9\n"
            << QByteArray("<p>x</p>\n\n\xE9\n")
            << QStringList { QString::fromUtf8(
                   "script.htms(4): Error in <!--§if: operator not found") };
        QTest::newRow("CR LF with a stray LF")
            << QByteArray("a\nb\r\n") + S + "if nope-->\r\nc\r\n"
            << QByteArray("a\nb\r\nc\r\n")
            << QStringList { QString::fromUtf8(
                   "script.htms(2): Error in <!--§if: operator not found") };
        // Without any LF the script does not count as a Linux text file, so its single line ends
        // in CR LF in the page.
        QTest::newRow("no line end at all")
            << QByteArray("only") << QByteArray("only\r\n") << QStringList();
    }
    void lineEnds()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, page);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("script.htms"), script));
        // Started in the folder with a bare name, so the messages begin with script.htms and not
        // with a temporary path.
        const Result result = Run(dir.path(), { "script.htms", "out.html" });
        QCOMPARE(result.lines, messages);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), page);
    }

    // The README's example, saved as a Linux editor saves it.
    void readmeExampleWithLf()
    {
        const QString readme
            = QString::fromUtf8(ReadBytes(QStringLiteral(KORVANE_SOURCE_DIR "/README.md")));
        // Takes the first html block: the lazy match stops at the next fence, and the option lets
        // the dot cross line ends. Changing that block in the README means changing the expected
        // page below.
        const QRegularExpressionMatch block = QRegularExpression(
            "```html\\n(.*?)```", QRegularExpression::DotMatchesEverythingOption)
                                                  .match(readme);
        QVERIFY(block.hasMatch());
        // Supplies the shop database whose customers, Ada and Bob, the expected page lists.
        const ShopFolder dir;
        QVERIFY(WriteBytes(dir.filePath("readme.htms"), block.captured(1).toUtf8()));
        const Result result = Run(dir.path(), { "readme.htms", "readme.html" });
        QCOMPARE(result.lines, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("readme.html")),
            QByteArray("<h1>Our shop</h1>\n<h2>Ada</h2>\n<h2>Bob</h2>\n<p>a new customer</p>\n"));
    }

    // "-": the script from standard input, with database paths from the current folder, and the
    // page to standard output.
    void standardStreams()
    {
        const ShopFolder dir;
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        // Five lines, the last a define without its =. The error there is reported as -(5), with
        // the dash standing for the script's name, and it must not reach the page, which shares
        // the terminal with it.
        const QByteArray script = S + "opendb shop.db-->\n" + S
            + "foreachrec SELECT Name FROM Customers ORDER BY Id-->\n"
            + "$Name$ $scriptfile$ $outputfile$\n" + S + "nextrec-->\n" + S + "define x-->\n";
        const Result result = Run(dir.path(), { "-", "-" }, script);
        // Both name variables give the dash as it was typed. The page alone is on standard output;
        // the message is checked separately.
        QCOMPARE(result.out, QByteArray("Ada - -\nBob - -\n"));
        QCOMPARE(result.lines,
            QStringList { QString::fromUtf8("-(5): Error in <!--§define: = not found") });
        QCOMPARE(result.exitCode, 1);
        // The dash must not be taken for a file name, or the page would lie in the folder as a
        // file called "-".
        QVERIFY(!QFile::exists(dir.filePath("-")));

        // A file name beside a stream: the page goes to the file, taken from the current folder.
        const Result toFile = Run(dir.path(), { "-", "sub/page.html" }, "$outputfile$\n");
        QCOMPARE(toFile.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("sub/page.html")),
            QByteArray("sub/page.html\n")); // $outputfile$ as given
    }

    // Standard output is written as it stands: what a redirection with >> holds stays.
    void standardOutputIsNotEmptied()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "page\n"));
        QVERIFY(WriteBytes(dir.filePath("log.txt"), "before\n"));
        // Started directly and not through Run, because the test needs standard output to go to a
        // file opened for appending.
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.setStandardOutputFile(dir.filePath("log.txt"), QIODevice::Append);
        process.start(Cli, { "s.htms", "-" });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(ReadBytes(dir.filePath("log.txt")), QByteArray("before\npage\n"));
    }

    // A page that cannot be opened stops the run before any line is handled. The message gives the
    // full path although a relative one was typed, then the system's reason, then the closing
    // line.
    void outputInAMissingFolder()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "page\n"));
        const Result result = Run(dir.path(), { "s.htms", "nowhere/out.html" });
        QCOMPARE(result.lines,
            QStringList({ "Error opening outputfile: " + dir.filePath("nowhere/out.html"),
                "  No such file or directory", "No script or output file open" }));
    }

    // The script of the test has one line with three variables. A variable without a value stays
    // in the page as written, which shows which definitions arrived.
    void defines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("exitCode");
        // The argument is cut at its first =, so eq gets the value a=b.
        QTest::newRow("two, one with = in its value")
            << QStringList { "-D", "who=World", "--define", "eq=a=b" }
            << QByteArray("World a=b $other$\n") << 0;
        // Both are applied in order, so B replaces A. This differs from a second define in a
        // script, where the name is filled in first.
        QTest::newRow("joined to the option, the last one wins")
            << QStringList { "-Dwho=A", "-Dwho=B" } << QByteArray("B $eq$ $other$\n") << 0;
        QTest::newRow("names compare without case")
            << QStringList { "-D", "WHO=x" } << QByteArray("x $eq$ $other$\n") << 0;
        // An empty value is a definition: the variable disappears from the line, and the blank
        // after it stays.
        QTest::newRow("empty value")
            << QStringList { "-D", "who=" } << QByteArray(" $eq$ $other$\n") << 0;
        // This row and the two below are refused with exit code 2. Their empty expected page means
        // that nothing was written.
        QTest::newRow("no =") << QStringList { "-D", "who" } << QByteArray() << 2;
        QTest::newRow("no name") << QStringList { "-D", "=x" } << QByteArray() << 2;
        QTest::newRow("a $ in the name") << QStringList { "-D", "$who$=x" } << QByteArray() << 2;
    }
    void defines()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, page);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "$who$ $eq$ $other$\n"));
        const Result result = Run(dir.path(), args + QStringList { "s.htms", "out.html" });
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), page);
        // A refused definition has to tell the user the form expected.
        if (exitCode == 2)
            QVERIFY(result.err.contains("NAME=VALUE"));
    }

    // -D is a define before the first line: a define of the same variable in the script has the
    // name filled in first, as a second define of one name has, and sets another variable.
    void scriptDefineMeetsCommandLineValue()
    {
        QTemporaryDir dir;
        QVERIFY(
            WriteBytes(dir.filePath("s.htms"), "$v$\n" + S + "define $v$=script-->\n$v$ $cli$\n"));
        const Result result = Run(dir.path(), { "-D", "v=cli", "s.htms", "out.html" });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("cli\ncli $cli$\n"));
    }

    // The same moment in two time zones gives the same page: the clock is read in UTC.
    void sourceDateEpoch()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "$date$ $time$\n"));
        // POSIX zone rules, which need no time-zone database.
        const QString epoch = "SOURCE_DATE_EPOCH=1700000000"; // 2023-11-14 22:13:20 UTC
        // In these rules the number is what to add to local time to get UTC, so JST-9 is nine
        // hours ahead and EST5 five behind. Local clocks would give 07:13:20 on the 15th and
        // 17:13:20 on the 14th, so using either zone would show in the page.
        const Result tokyo = Run(dir.path(), { "s.htms", "tokyo.html" }, {}, { epoch, "TZ=JST-9" });
        const Result newYork = Run(dir.path(), { "s.htms", "ny.html" }, {}, { epoch, "TZ=EST5" });
        QCOMPARE(tokyo.exitCode, 0);
        QCOMPARE(newYork.exitCode, 0);
        const QByteArray page = ReadBytes(dir.filePath("tokyo.html"));
        QCOMPARE(ReadBytes(dir.filePath("ny.html")), page);
        // Compared with the written-out moment as well, since two equal pages could still both be
        // wrong.
        QCOMPARE(page, QByteArray("14 Nov 2023 22:13:20\n"));
        // Another locale gives its own forms of the same moment.
        const Result german = Run(
            dir.path(), { "s.htms", "de.html" }, {}, { epoch, "TZ=JST-9", "LC_ALL=de_DE.UTF-8" });
        QCOMPARE(ReadBytes(dir.filePath("de.html")), QByteArray("14.11.2023 22:13:20\n"));
        // Not a count of seconds: a usage error, and no page.
        const Result bad
            = Run(dir.path(), { "s.htms", "bad.html" }, {}, { "SOURCE_DATE_EPOCH=yesterday" });
        QCOMPARE(bad.exitCode, 2);
        QVERIFY(bad.err.contains("SOURCE_DATE_EPOCH"));
        // The value is checked before the page is opened, so a refused run leaves no empty file
        // behind.
        QVERIFY(!QFile::exists(dir.filePath("bad.html")));
    }

    // Each message keeps its text; its reason follows, indented.
    void reasons_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("lines");
        // The foreachrec failed and opened no loop, so the nextrec after it has nothing to close
        // and is reported too. One bad query thus gives three lines: the message, the indented
        // reason, and the second message.
        QTest::newRow("bad SQL") << S + "opendb shop.db-->\n" + S
                + "foreachrec SELEC * FROM Customers-->\n" + S + "nextrec-->\n"
                                 << QStringList {
                                        "s.htms(2): Error in sql statement: SELEC * FROM Customers",
                                        "  near \"SELEC\": syntax error",
                                        QString::fromUtf8("s.htms(3): Unexpected <!--§nextrec")
                                    };
        // The highest Id is 101, so the query is valid and finds nothing. It is reported like a
        // failed one, and the reason line is what tells the two apart.
        QTest::newRow("a query that ran and gave no record")
            << S + "opendb shop.db-->\n" + S
                + "foreachrec SELECT * FROM Customers WHERE Id > 1000-->\n" + S + "nextrec-->\n"
            << QStringList {
                   "s.htms(2): Error in sql statement: SELECT * FROM Customers WHERE Id > 1000",
                   "  The query yields no records",
                   QString::fromUtf8("s.htms(3): Unexpected <!--§nextrec")
               };
        QTest::newRow("a database that is missing")
            << S + "opendb gone.db as g-->\n"
            << QStringList { "s.htms(1): Database g not found: gone.db",
                   "  No such file or directory" };
        // The script names itself as the database: a file that surely exists and is plain text.
        QTest::newRow("a file that is no database")
            << S + "opendb s.htms as g-->\n"
            << QStringList { "s.htms(1): Error opening databaseg: s.htms",
                   "  The file is neither an SQLite nor a Jet/Access database: s.htms" };
    }
    void reasons()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, lines);
        const ShopFolder dir(script);
        const Result result = Run(dir.path(), { "s.htms", "out.html" });
        QCOMPARE(result.lines, lines);
        // Reported errors do not stop the script, but they do show in the exit code.
        QCOMPARE(result.exitCode, 1);
    }

    void missingScriptHasItsReason()
    {
        QTemporaryDir dir;
        const Result result = Run(dir.path(), { "missing.htms", "out.html" });
        // The script is opened first, so its failure is the one reported. No message about the
        // page follows, just the closing line.
        QCOMPARE(result.lines,
            QStringList({ "Error opening scriptfile: missing.htms", "  No such file or directory",
                "No script or output file open" }));
    }

    // A field value with an escape sequence, quoted in a message, never reaches the terminal raw.
    void controlCharactersInMessages()
    {
        QTemporaryDir dir;
        // The value starts with an escape sequence that colours a terminal and adds a bell, a
        // delete character and U+009B, so it covers control characters below the blank, at 127 and
        // above it.
        QVERIFY(MakeDatabase(dir.filePath("t.db"),
            "CREATE TABLE t(v TEXT); INSERT INTO t VALUES (char(27) || '[31mred' || char(7) || "
            "char(127) || char(155) || 'x');")
                    .isEmpty());
        // The inner foreachrec uses the field value as its SQL. That cannot be compiled, so the
        // message quotes the value in full.
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb t.db-->\n" + S + "foreachrec SELECT v FROM t-->\n" + S
                + "foreachrec $v$-->\n" + S + "nextrec-->\n" + S + "nextrec-->\n"));
        const Result result = Run(dir.path(), { "s.htms", "out.html" });
        // Each control character appears as \x and two hex digits, U+009B included, while the
        // printable rest stays readable.
        QCOMPARE(result.lines.value(0),
            "s.htms(3): Error in sql statement: \\x1b[31mred\\x07\\x7f\\x9bx");
        QCOMPARE(
            result.lines.value(1), "  unrecognized token: \"\\x1b\""); // the detail, escaped too
        // The cast matters where char is signed: the bytes of a UTF-8 character would be negative
        // there and count as less than 0x20.
        for (const char c : result.err)
            QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F),
                qPrintable(QString::number(c)));
        QVERIFY(
            !result.err.contains("\xC2\x9B")); // U+009B, which a terminal may take for an escape
    }

    void warnings_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("warnings");
        // A correct script with a directive of several kinds and a plain HTML comment. The comment
        // has no § after its opening, so it is no misspelt directive.
        QTest::newRow("none") << S + "opendb shop.db-->\n" + S + "if 1==1-->\n" + S
                + "foreachrec SELECT Name FROM Customers-->\n$Name$\n" + S + "nextrec-->\n" + S
                + "endif-->\n<!-- a comment -->\n"
                              << QStringList();
        QTest::newRow("a misspelt keyword")
            << "a\n" + S + "defne $x$=1-->\n"
            << QStringList { QString::fromUtf8(
                   "s.htms(2:1): warning: unknown directive <!--§defne; the line is taken as text; "
                   "did you mean <!--§define?") };
        // Keywords are compared with their case, so If is unknown. The loop meets the line twice,
        // for Ada and for Bob, and the warning still appears once.
        QTest::newRow("a keyword in capitals, once although a loop repeats it")
            << S + "opendb shop.db-->\n" + S + "foreachrec SELECT Name FROM Customers-->\n" + S
                + "If $Name$==Ada-->\n" + S + "nextrec-->\n"
            << QStringList { QString::fromUtf8(
                   "s.htms(3:1): warning: unknown directive <!--§If; the "
                   "line is taken as text; did you mean <!--§if?") };
        // A suggestion needs a keyword close by: els and inclde each lack one letter, while
        // frobnicate resembles nothing and gets the warning without a question.
        QTest::newRow("a misspelt new keyword, and one too far from any")
            << S + "if 1==1-->\n" + S + "els-->\n" + S + "endif-->\n" + S + "inclde a.htms-->\n" + S
                + "frobnicate-->\n"
            << QStringList { QString::fromUtf8(
                                 "s.htms(2:1): warning: unknown directive <!--§els; the "
                                 "line is taken as text; did you mean <!--§else?"),
                   QString::fromUtf8(
                       "s.htms(4:1): warning: unknown directive <!--§inclde; the line "
                       "is taken as text; did you mean <!--§include?"),
                   QString::fromUtf8("s.htms(5:1): warning: unknown directive <!--§frobnicate; the "
                                     "line is taken as text") };
        QTest::newRow("an if left open")
            << S + "if 1==2-->\nhidden\n" + S + "if 1==1-->\n" + S + "endif-->\n"
            << QStringList { QString::fromUtf8("s.htms(1:1): warning: <!--§if without <!--§endif "
                                               "before the end of the script") };
        // Lines that an if skips are still looked at for unknown keywords, which is where this
        // mistake hides the rest of the page. The open if can be known only at the end, so its
        // warning comes second.
        QTest::newRow("a misspelt endif in a skipped block")
            << S + "if 1==2-->\nhidden\n" + S + "edif-->\n"
            << QStringList { QString::fromUtf8(
                                 "s.htms(3:1): warning: unknown directive <!--§edif; "
                                 "the line is taken as text; did you mean <!--§endif?"),
                   QString::fromUtf8("s.htms(1:1): warning: <!--§if without <!--§endif before the "
                                     "end of the script") };
        // Two passes open the if twice and nextrec does not close it. Both are the same line of
        // the script, so one warning is enough.
        QTest::newRow("an if that each pass of a loop leaves open, once")
            << S + "opendb shop.db-->\n" + S + "foreachrec SELECT Name FROM Customers-->\n" + S
                + "if 1==1-->\n$Name$\n" + S + "nextrec-->\n"
            << QStringList { QString::fromUtf8("s.htms(3:1): warning: <!--§if without <!--§endif "
                                               "before the end of the script") };
        QTest::newRow("several ifs left open, in the order they were opened, each once")
            << S + "if 1==1-->\n" + S + "if 1==1-->\n" + S + "if 1==1-->\n" + S + "endif-->\n" + S
                + "if 2==2-->\n" + S + "opendb shop.db-->\n" + S
                + "foreachrec SELECT Name FROM Customers-->\n" + S + "if 1==1-->\n$Name$\n" + S
                + "nextrec-->\n" + S + "if 1==2-->\n"
            << QStringList { QString::fromUtf8("s.htms(1:1): warning: <!--§if without <!--§endif "
                                               "before the end of the script"),
                   QString::fromUtf8("s.htms(2:1): warning: <!--§if without <!--§endif before the "
                                     "end of the script"),
                   QString::fromUtf8("s.htms(5:1): warning: <!--§if without <!--§endif before the "
                                     "end of the script"),
                   QString::fromUtf8("s.htms(8:1): warning: <!--§if without <!--§endif before the "
                                     "end of the script"),
                   QString::fromUtf8("s.htms(11:1): warning: <!--§if without <!--§endif before the "
                                     "end of the script") };
        QTest::newRow("a foreachrec left open")
            << S + "opendb shop.db-->\n" + S + "foreachrec SELECT Name FROM Customers-->\n$Name$\n"
            << QStringList { QString::fromUtf8("s.htms(2:1): warning: <!--§foreachrec without "
                                               "<!--§nextrec before the end of the script") };
    }
    void warnings()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, warnings);
        const ShopFolder dir(script);
        // The same script runs without and with --warn. The first run must be silent, and it
        // provides the page that the second is compared with.
        const Result plain = Run(dir.path(), { "s.htms", "plain.html" });
        const Result warned = Run(dir.path(), { "--warn", "s.htms", "warned.html" });
        QCOMPARE(plain.lines, QStringList());
        QCOMPARE(warned.lines, warnings);
        // Warnings change neither the page nor the exit status.
        QCOMPARE(warned.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("warned.html")), ReadBytes(dir.filePath("plain.html")));
    }

    void escapeHtml()
    {
        QTemporaryDir dir;
        // The value holds all five characters that are escaped: the two angle brackets, the
        // ampersand, and both kinds of quote. The doubled quote is SQL's way to write one inside a
        // string.
        QVERIFY(MakeDatabase(dir.filePath("t.db"),
            "CREATE TABLE t(v TEXT, n INTEGER); INSERT INTO t VALUES ('<a href=\"x\">Tom & "
            "Jerry''s</a>', 5);")
                    .isEmpty());
        // The define holds the same kinds of characters, but as text of the script. It comes out
        // unchanged on the very line where the field is escaped.
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "define $d$=<b title=\"a & b's\">-->\n" + S + "opendb t.db-->\n" + S
                + "foreachrec SELECT v, n FROM t-->\n" + "<i>$v$</i> $n$ $d$\n" + S
                + "nextrec-->\n"));
        const Result escaped = Run(dir.path(), { "--escape-html", "s.htms", "escaped.html" });
        QCOMPARE(escaped.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("escaped.html")),
            QByteArray("<i>&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;</i> 5 <b "
                       "title=\"a & b's\">\n"));
        // Without the option the field goes into the page as stored, which shows that escaping has
        // to be asked for.
        const Result plain = Run(dir.path(), { "s.htms", "plain.html" });
        QCOMPARE(ReadBytes(dir.filePath("plain.html")),
            QByteArray("<i><a href=\"x\">Tom & Jerry's</a></i> 5 <b title=\"a & b's\">\n"));
    }

    // --escape-html escapes a field value where it becomes page text (a line written, a define's
    // value) and nowhere else: if, foreachrec and opendb see the value itself, and a line's kind
    // comes from the values themselves. Scripts are written here in UTF-8 with "§" for the marker's
    // sign; a Windows-1252 row encodes script and page in that code page.
    void escapeHtmlWhereValuesBecomePageText_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("windows1252");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("page");
        // Lines that most of the rows share; a row adds one next for each loop it opened.
        const QString open = u"<!--§opendb shop.db-->\n"_s;
        const QString all = u"<!--§foreachrec SELECT Name FROM c ORDER BY Id-->\n"_s;
        const QString next = u"<!--§nextrec-->\n"_s;
        // After the loop a field keeps the value of the last record, and that value is escaped as
        // in the loop. Characters outside ASCII are left as they are.
        QTest::newRow("plain lines, every pass and after the loop")
            << QStringList() << false << open + all + "<p>$Name$</p>\n" + next + "last: $Name$\n"
            << u"<p>Ben &amp; Jerry</p>\n<p>A &lt;b&gt; &quot;c&quot; &#39;d&#39;</p>\n<p>Grüße &amp; 日本</p>\nlast: Grüße &amp; 日本\n"_s;
        // The conditions are written with the raw characters. Compared with escaped text, neither
        // would be true and the page would be empty.
        QTest::newRow("if sees the value itself") << QStringList() << false
                                                  << open + all
                + u"<!--§if $Name$==Ben & Jerry-->\n1 $Name$\n<!--§endif-->\n"
                  u"<!--§if $Name$==A <b> \"c\" 'd'-->\n2 $Name$\n<!--§endif-->\n"_s
                + next << u"1 Ben &amp; Jerry\n2 A &lt;b&gt; &quot;c&quot; &#39;d&#39;\n"_s;
        // The outer name goes into the inner SQL as stored; as Ben &amp; Jerry it would match no
        // customer. Id 2 is left out because its name holds single quotes, which would end the SQL
        // string.
        QTest::newRow("an inner query takes the outer value itself")
            << QStringList() << false
            << open
                + u"<!--§foreachrec SELECT Name FROM c WHERE Id <> 2 ORDER BY Id as c-->\n"
                  u"<!--§foreachrec SELECT Item FROM o WHERE Customer = '$c:Name$' ORDER BY Item "
                  u"as o-->\n"
                  u"$c:Name$: $o:Item$\n"_s
                + next + next
            << u"Ben &amp; Jerry: Cone &amp; &lt;Cup&gt;\nBen &amp; Jerry: Spoon\nGrüße &amp; 日本: Tea\n"_s;
        // The file is really called a&b.db. With an escaped name opendb would look for a file that
        // is not there.
        QTest::newRow("opendb sees the value itself") << QStringList() << false
                                                      << open
                + u"<!--§foreachrec SELECT 'a&b.db' AS f-->\n<!--§opendb $f$ as ab-->\n"
                  u"<!--§foreachrec SELECT v FROM t in ab-->\n$f$ $ab:v$\n"_s
                + next + next << u"a&amp;b.db x&lt;y\n"_s;
        // The field is escaped as it enters the define, and the define's value is then written as
        // it is. Escaping again would give &amp;amp; in the page.
        QTest::newRow("a define of a field value is written escaped once") << QStringList() << false
                                                                           << open
                + u"<!--§foreachrec SELECT Name FROM c WHERE Id = 1-->\n<!--§define $d$=<b>$Name$</b>-->\n$d$\n"_s
                + next + "$d$\n" << u"<b>Ben &amp; Jerry</b>\n<b>Ben &amp; Jerry</b>\n"_s;
        // A define holds page text: an if on its value compares the escaped text.
        QTest::newRow("an if on a define's value compares its escaped text")
            << QStringList() << false
            << open
                + u"<!--§foreachrec SELECT Name FROM c WHERE Id = 1-->\n<!--§define $d$=$Name$-->\n"_s
                + next
                + u"<!--§if $d$==Ben & Jerry-->\nraw\n<!--§endif-->\n<!--§if $d$==Ben &amp; Jerry-->\nescaped\n<!--§endif-->\n"_s
            << u"escaped\n"_s;
        // The kind comes from the values themselves; a define's value is still page text.
        QTest::newRow("values that make lines directives")
            << QStringList() << false
            << open
                + u"<!--§foreachrec SELECT Line FROM d ORDER BY Id-->\n$Line$\nin $Line$\n<!--§endif-->\n"_s
                + next + "x=$x$\n"
            << u"in &lt;!--§define $x$=1 &amp; &lt;2&gt;--&gt;\nin &lt;!--§if A &amp; B==A &amp; B\nx=1 & <2>\n"_s;
        // The option concerns field values alone: the same characters from the command line and
        // from a define stay unescaped on lines where a field beside them is escaped.
        QTest::newRow("-D values and the script's own text are never escaped")
            << QStringList { "-D", "v=<i>&'</i>" } << false
            << open + u"<!--§define $t$=<b>\"&\"</b>-->\n$v$ & <b> $t$\n"_s + all + "$v$ $Name$\n"
                + next
            << u"<i>&'</i> & <b> <b>\"&\"</b>\n<i>&'</i> Ben &amp; Jerry\n<i>&'</i> A &lt;b&gt; "
               u"&quot;c&quot; &#39;d&#39;\n"
               u"<i>&'</i> Grüße &amp; 日本\n"_s;
        // Text that is not valid UTF-8 is held as text (with U+FFFD), not as bytes.
        QTest::newRow("values held as text")
            << QStringList() << false
            << open
                + u"<!--§foreachrec SELECT CAST(X'FF' AS TEXT) || ' & ' || Name AS v FROM c ORDER "
                  u"BY Id-->\n"
                  u"<!--§define $last$=[$v$]-->\n$v$\n<!--§if $v$==\uFFFD & Ben & Jerry-->\nmatched\n<!--§endif-->\n"_s
                + next + "$last$\n"
            << u"\uFFFD &amp; Ben &amp; Jerry\nmatched\n\uFFFD &amp; A &lt;b&gt; &quot;c&quot; "
               u"&#39;d&#39;\n"
               u"\uFFFD &amp; Grüße &amp; 日本\n[\uFFFD &amp; Ben &amp; Jerry]\n"_s;
        // A line of 64 Ki characters or more keeps no segments and is cut again as it renders:
        // it escapes alike, and its kind still comes from the values themselves.
        const QString pad(70000, u'x');
        // The lines are longer than 65536 characters because pad alone has 70000. The padding
        // stands on both sides of the if, so it is true for the first record only, and the define
        // keeps the value from the last pass.
        QTest::newRow("long lines") << QStringList() << false
                                    << open + all + "<p>" + pad + "$Name$</p>\n" + u"<!--§if "_s
                + pad + "$Name$==" + pad + u"Ben & Jerry-->\nif\n<!--§endif-->\n"_s + next
                + u"<!--§define $d$="_s + pad + "[$Name$]-->\n$d$\n"
                                    << "<p>" + pad + "Ben &amp; Jerry</p>\nif\n<p>" + pad
                + "A &lt;b&gt; &quot;c&quot; &#39;d&#39;</p>\n<p>" + pad
                + u"Grüße &amp; 日本</p>\n"_s + pad + u"[Grüße &amp; 日本]\n"_s;
        // The hex form of 35000 zero bytes is 70000 digits, so here the value is long and not the
        // script's line.
        QTest::newRow("a long value alone on its line") << QStringList() << false
                                                        << open
                + u"<!--§foreachrec SELECT Name || hex(zeroblob(35000)) AS v FROM c WHERE Id = 1-->\n$v$\n"_s
                + next + "$v$\n"
                                                        << "Ben &amp; Jerry" + QString(70000, u'0')
                + "\nBen &amp; Jerry" + QString(70000, u'0') + "\n";
        // The script has é and § as single bytes, while 日本 does not exist in that code page and
        // comes out as character references. The define is set for the first customer alone, so
        // $x$ still holds that name after the loop.
        QTest::newRow("a Windows-1252 script and page")
            << QStringList() << true
            << open
                + u"<!--§foreachrec SELECT Name FROM c WHERE Id <> 2 ORDER BY Id as c-->\n"
                  u"<!--§if $c:Name$==Ben & Jerry-->\n<!--§define $x$=é "
                  u"$c:Name$-->\n<!--§endif-->\n"
                  u"<!--§foreachrec SELECT Item FROM o WHERE Customer = '$c:Name$' ORDER BY Item "
                  u"as o-->\n"
                  u"<p>é $c:Name$: $o:Item$</p>\n"_s
                + next + next + "$x$\n"
            << u"<p>é Ben &amp; Jerry: Cone &amp; &lt;Cup&gt;</p>\n<p>é Ben &amp; Jerry: "
               u"Spoon</p>\n"
               u"<p>é Grüße &amp; 日本: Tea</p>\né Ben &amp; Jerry\n"_s;
    }
    void escapeHtmlWhereValuesBecomePageText()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, windows1252);
        QFETCH(QString, script);
        QFETCH(QString, page);
        DatabaseFolder dir;
        // Customers carry the characters that escaping changes, and orders refer to them by that
        // raw text. Table d holds values that turn a line into a directive once they are filled
        // in.
        dir.Make("shop.db",
            "CREATE TABLE c(Id INTEGER, Name TEXT);"
            "INSERT INTO c VALUES (1, 'Ben & Jerry'), (2, 'A <b> \"c\" ''d'''), (3, 'Grüße & "
            "日本');"
            "CREATE TABLE o(Customer TEXT, Item TEXT);"
            "INSERT INTO o VALUES ('Ben & Jerry', 'Spoon'), ('Ben & Jerry', 'Cone & <Cup>'), "
            "('Grüße & 日本', 'Tea');"
            "CREATE TABLE d(Id INTEGER, Line TEXT);"
            "INSERT INTO d VALUES (1, '<!--§define $x$=1 & <2>-->'), (2, '<!--§if A & B==A & B'), "
            "(3, '<!--§if A & B==A &amp; B');");
        dir.Make("a&b.db", "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('x<y');");
        // Windows-1252 for the characters of Latin-1 here; any other as a character reference.
        const auto encode = [windows1252](const QString& text) {
            // The same helper encodes the script and the expected page, so a row is written once
            // as readable text.
            if (!windows1252)
                return text.toUtf8();
            QByteArray bytes;
            // § becomes the byte A7 and é the byte E9. A character from U+0100 on, such as 日
            // (U+65E5), becomes &#26085; instead.
            for (const QChar c : text)
                bytes += c.unicode() < 0x100 ? QByteArray(1, char(c.unicode()))
                                             : "&#" + QByteArray::number(c.unicode()) + ';';
            return bytes;
        };
        QVERIFY(WriteBytes(dir.filePath("s.htms"), encode(script)));
        const Result result
            = Run(dir.path(), args + QStringList { "--escape-html", "s.htms", "out.html" });
        // A value that was escaped where it should not be would usually make a query or an opendb
        // fail, so the absence of messages is part of the check.
        QCOMPARE(result.lines, QStringList());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), encode(page));
    }

    // --watch runs again after a change to the script and to a database it opened, and ends on
    // Ctrl-C.
    void watch()
    {
        const ShopFolder dir;
        // The loop prints the number of customers, so a change to the database shows in the page
        // although the script stays the same.
        const QByteArray tail = S + "opendb shop.db-->\n" + S
            + "foreachrec SELECT count(*) AS n FROM Customers-->\n$n$\n" + S + "nextrec-->\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "one\n" + tail));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "--watch", "s.htms", "out.html" });
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        // The line about a run is the signal that its page can be read. Reading earlier could find
        // no page or the one before.
        QVERIFY2(WaitForError(process, seen, "run 1:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("one\n2\n"));

        QTest::qWait(50); // a new modification time
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "two\n" + tail));
        QVERIFY2(WaitForError(process, seen, "run 2:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("two\n2\n"));

        QTest::qWait(50);
        // Adds a third customer to the existing file, so the count goes from 2 to 3 while the
        // first line stays "two".
        QVERIFY(MakeDatabase(dir.filePath("shop.db"), "INSERT INTO Customers VALUES (7, 'Cy');")
                    .isEmpty());
        QVERIFY2(WaitForError(process, seen, "run 3:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("two\n3\n"));
        // The two files are the script and the database that it opened.
        QVERIFY2(
            seen.contains("run 1: 0 messages, watching 2 files (Ctrl-C ends)\n"), seen.constData());
        // Its own page, written beside the script, sets off no further run.
        QVERIFY(!WaitForError(process, seen, "run 4:", 1000));

        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        // The program has to end by itself after the signal; otherwise the wait fails after ten
        // seconds.
        QVERIFY(process.waitForFinished(10000));
    }

    // A usage error says what is wrong on its first line, then the usage; nothing is run.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("first");
        // Shortens the table below: name, command line, and the first line expected.
        const auto row = [](const char* name, QStringList args, const char* first) {
            QTest::newRow(name) << args << QString::fromUtf8(first);
        };
        row("no argument", {}, "korvane-cli: missing SCRIPT and OUTPUT");
        row("no OUTPUT", { "s.htms" }, "korvane-cli: missing OUTPUT");
        row("no OUTPUT after an option", { "--warn", "s.htms" }, "korvane-cli: missing OUTPUT");
        row("one too many", { "s.htms", "out.html", "c" }, "korvane-cli: one argument too many: c");
        // With more than one argument to spare the message counts them and lists them all.
        row("two too many", { "s.htms", "out.html", "c", "d" },
            "korvane-cli: 2 arguments too many: c d");
        // Two swapped letters count as a near miss. The rows below do the same for a missing
        // letter, a wrong one, and an option with its value joined on.
        row("two letters swapped", { "--wran", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'wran'; did you mean --warn?");
        row("a letter missing", { "--escape-htm", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'escape-htm'; did you mean --escape-html?");
        row("a letter wrong", { "--forse", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'forse'; did you mean --force?");
        row("a swap in a long name", { "--max-memroy=1G", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'max-memroy'; did you mean --max-memory?");
        // An option cut short is not accepted as an abbreviation, but it is recognised as the
        // start of --timeout.
        row("the start of one option", { "--time", "5", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'time'; did you mean --timeout?");
        // Both --help and --help-all begin this way, so no single suggestion would be right and
        // none is made.
        row("the start of two options", { "--he", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'he'.");
        row("far from every option", { "--colour", "s.htms", "out.html" },
            "korvane-cli: Unknown option 'colour'.");
        row("one letter", { "-x", "s.htms", "out.html" }, "korvane-cli: Unknown option 'x'.");
        // Several unknown options share one line in the order they were typed, without
        // suggestions, although --wran alone would get one.
        row("two unknown", { "--wran", "--wacth", "s.htms", "out.html" },
            "korvane-cli: Unknown options: wran, wacth.");
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, first);
        QTemporaryDir dir;
        // The script exists and is valid, so when no page appears the reason is the command line
        // and not a missing file.
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "page\n"));
        const Result result = Run(dir.path(), args);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.lines.size() >= 2, result.err.constData());
        // The error comes before the usage text, so it is not lost below a long list.
        QCOMPARE(result.lines[0], first);
        QCOMPARE(result.lines[1], QStringLiteral("Usage: korvane-cli [OPTIONS] SCRIPT OUTPUT"));
        // A usage error writes to standard error alone, so a page piped to another program never
        // contains it.
        QVERIFY(result.out.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("out.html")));
    }

    // A file that an include line read is watched as the script is.
    void watchIncludedFile()
    {
        QTemporaryDir dir;
        // Only part.htms changes in this test. The script itself stays as it is, so the second run
        // can come from the included file alone.
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "top\n" + S + "include part.htms-->\n"));
        QVERIFY(WriteBytes(dir.filePath("part.htms"), "one\n"));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "--watch", "s.htms", "out.html" });
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        QVERIFY2(WaitForError(process, seen, "run 1:"), seen.constData());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("top\none\n"));
        QTest::qWait(50); // a new modification time
        QVERIFY(WriteBytes(dir.filePath("part.htms"), "two\n"));
        QVERIFY2(WaitForError(process, seen, "run 2:"), seen.constData());
        // A run may begin while the file is half written; the change after it brings another.
        QTRY_COMPARE_WITH_TIMEOUT(
            ReadBytes(dir.filePath("out.html")), QByteArray("top\ntwo\n"), 15000);
        // The script and the file it includes make two.
        QVERIFY2(seen.contains("watching 2 files"), seen.constData());
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
    }

    // The line of a run that watches the script alone counts one file.
    void watchOneFile()
    {
        QTemporaryDir dir;
        QVERIFY(WriteBytes(dir.filePath("s.htms"), "one\n"));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(Cli, { "--watch", "s.htms", "out.html" });
        QVERIFY(process.waitForStarted());
        QByteArray seen;
        // Waits for the end of the line and not for its start, because the next check compares the
        // whole text and could otherwise see half of it.
        QVERIFY2(WaitForError(process, seen, "(Ctrl-C ends)\n"), seen.constData());
        // The comparison is exact: one file is written in the singular, and nothing else may be on
        // standard error.
        QCOMPARE(
            seen, QByteArray("korvane-cli: run 1: 0 messages, watching 1 file (Ctrl-C ends)\n"));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
    }

    // Standard input cannot be read a second time, so watching it is refused as a usage error.
    void watchNeedsAFile()
    {
        QTemporaryDir dir;
        const Result result = Run(dir.path(), { "--watch", "-", "out.html" }, "x\n");
        QCOMPARE(result.exitCode, 2);
    }

    // Probe, open, then the name: a file that cannot be opened is reported as such, the clash only
    // for a database that opened (and that one is closed again: the name keeps the first).
    void opendbOrder()
    {
        QTemporaryDir dir;
        // The two databases differ in their one value, so the page tells which of them the name
        // shop stands for at the end.
        QVERIFY(MakeDatabase(
            dir.filePath("one.db"), "CREATE TABLE t(v); INSERT INTO t VALUES ('first');")
                    .isEmpty());
        QVERIFY(MakeDatabase(
            dir.filePath("two.db"), "CREATE TABLE t(v); INSERT INTO t VALUES ('second');")
                    .isEmpty());
        QVERIFY(WriteBytes(dir.filePath("notadb.txt"), "plain text\n"));
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb one.db as shop-->\n" + S + "opendb notadb.txt as shop-->\n" + S
                + "opendb two.db as SHOP-->\n" + S + "opendb missing.db as shop-->\n" + S
                + "foreachrec SELECT v FROM t in shop-->\n$shop:v$\n" + S + "nextrec-->\n"));
        const Result result = Run(dir.path(), { "s.htms", "out.html" });
        QCOMPARE(result.lines,
            QStringList({ "s.htms(2): Error opening databaseshop: notadb.txt",
                "  The file is neither an SQLite nor a Jet/Access database: notadb.txt",
                "s.htms(3): Database name SHOP already in use: two.db",
                "s.htms(4): Database shop not found: missing.db", "  No such file or directory" }));
        // Three failed attempts to use the name have left the first database under it, open and
        // readable.
        QCOMPARE(ReadBytes(dir.filePath("out.html")), QByteArray("first\n"));
    }

    // Jet currency past fifteen digits orders and compares as the amounts do, and a column
    // read as it is shows the exact amount.
    void jetCurrencyOrder_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("page");
        // The smallest amount has 19 digits, more than a double can hold exactly, so the expected
        // text would not come out of a conversion to one.
        QTest::newRow("max and min") << QByteArray("SELECT max(H) AS x, min(H) AS y FROM Table1")
                                     << QByteArray("[3.5] [-922337203685477.5808]\n");
        // Reading A beside H shows that the rows were sorted, not just that the amounts are right.
        QTest::newRow("ORDER BY") << QByteArray("SELECT H AS x, A AS y FROM Table1 ORDER BY H")
                                  << QByteArray("[-922337203685477.5808] [a]\n[3.5] [abcdefg]\n");
        QTest::newRow("ORDER BY DESC")
            << QByteArray("SELECT H AS x, A AS y FROM Table1 ORDER BY H DESC")
            << QByteArray("[3.5] [abcdefg]\n[-922337203685477.5808] [a]\n");
        QTest::newRow("a comparison")
            << QByteArray("SELECT A AS x, H AS y FROM Table1 WHERE H < 3.5")
            << QByteArray("[a] [-922337203685477.5808]\n");
        // Both amounts lie in the range, since -1e16 is far below the smallest of them. So two
        // rows are counted, and their sum is negative, which SQLite gives as 1.
        QTest::newRow("an aggregate") << QByteArray(
            "SELECT count(*) AS x, sum(H) < 0 AS y FROM Table1 WHERE H BETWEEN -1e16 AND 4")
                                      << QByteArray("[2] [1]\n");
    }
    void jetCurrencyOrder()
    {
        REQUIRE_JET();
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, page);
        QTemporaryDir dir;
        // INT64_MIN ten-thousandths is -922337203685477.5808, the smallest amount a currency
        // column can hold; 35000 keeps the other row at 3.5.
        const QByteArray copy = JetWithAmounts(INT64_MIN, 35000);
        // An empty copy means that the file did not have the expected bytes, so the test stops
        // here instead of reading amounts it did not set.
        QVERIFY(!copy.isEmpty());
        QVERIFY(WriteBytes(dir.filePath("amounts.mdb"), copy));
        QVERIFY(WriteBytes(dir.filePath("s.htms"),
            S + "opendb amounts.mdb as j-->\n" + S + "foreachrec " + query
                + " in j-->\n[$j:x$] [$j:y$]\n" + S + "nextrec-->\n"));
        const Result result = Run(dir.path(), { "s.htms", "out.html" });
        QCOMPARE(result.lines, QStringList());
        QCOMPARE(ReadBytes(dir.filePath("out.html")), page);
    }

    // One Jet reader program serves every Jet file of a run: 200 files, each with an amount of
    // its own, each page line right, and at no time more than one reader (counted until the
    // run's last, slow, query ends).
    void manyJetFilesOneReader()
    {
        REQUIRE_JET();
        constexpr int Files = 200;
        DatabaseFolder dir;
        // Its table is not used. The file is there because the slow query needs an open SQLite
        // database to run in.
        dir.Make("slow.db", "CREATE TABLE t(v);");
        QByteArray script, expected;
        for (int i = 0; i < Files; ++i) {
            const QByteArray n = QByteArray::number(i);
            // i * 10000 + 5 ten-thousandths is the amount i.0005, so file 7 gives 7.0005. With an
            // amount of its own in each file, an answer from the wrong one would show in the page.
            const QByteArray copy = JetWithAmounts(0, qint64(i) * 10000 + 5);
            QVERIFY(!copy.isEmpty());
            QVERIFY(WriteBytes(dir.filePath("copy " + n + ".mdb"), copy));
            // Each file is opened under its own name, d0 to d199, and none is closed by the
            // script, so the databases pile up. The path has a blank in it, which opendb has to
            // take as part of the name.
            script += S + "opendb copy " + n + ".mdb as d" + n + "-->\n" + S
                + "foreachrec SELECT H FROM Table1 WHERE A = 'abcdefg' in d" + n + "-->\n" + n
                + ": $d" + n + ":H$\n" + S + "nextrec-->\n";
            expected += n + ": " + n + ".0005\n";
        }
        // Long enough that the readers are counted while every database is open.
        script += S + "opendb slow.db as s-->\n" + S
            + "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
              "10000000) "
              "SELECT count(*) AS n FROM c in s-->\n$s:n$\n"
            + S + "nextrec-->\n";
        // The slow query counts the numbers from 1 to 10000000, so its page line is that number.
        expected += "10000000\n";
        QVERIFY(WriteBytes(dir.filePath("s.htms"), script));

        // Started directly and not through Run, because the children have to be counted while the
        // program is still running.
        QProcess run;
        run.setWorkingDirectory(dir.path());
        run.start(Cli, { "s.htms", "out.html" });
        QVERIFY(run.waitForStarted());
        int most = 0, counts = 0;
        // The wait is also the pause between two counts: it returns false after 20 ms as long as
        // the program runs.
        while (!run.waitForFinished(20)) {
            most = std::max(most, ReadersOf(run.processId()));
            ++counts;
            // 3000 counts with a pause of 20 ms each make a limit of about a minute.
            QVERIFY2(counts < 60000 / 20, "the run did not end");
        }
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(run.readAllStandardError()), QString());
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(ReadBytes(dir.filePath("out.html")), expected);
        // Exactly one is asked for: two or more would mean extra readers, and zero that no reader
        // was ever seen, in which case the count would prove nothing.
        QVERIFY2(most == 1,
            qPrintable(QStringLiteral("at most %1 readers at a time, counted %2 times")
                           .arg(most)
                           .arg(counts)));
    }

    void help_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("--help-all") << "--help-all";
        QTest::newRow("-h") << "-h";
    }
    void help()
    {
        QFETCH(QString, option);
        QTemporaryDir dir;
        // No script or output is given, yet this is no usage error: asking for help ends with 0
        // and writes to standard output, where it can be piped.
        const Result result = Run(dir.path(), { option });
        QCOMPARE(result.exitCode, 0);
        // Besides the options, the help has to mention the environment variables, standard input
        // and the LF rule, so a new feature of that kind belongs in this list as well.
        for (const char* word : { "--define", "--warn", "--watch", "--escape-html", "--force",
                 "--help-all", "--version", "SOURCE_DATE_EPOCH", "LC_ALL", "standard input", "LF" })
            QVERIFY2(result.out.contains(word), word);
    }
};

// The slots need an event loop for QProcess but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
