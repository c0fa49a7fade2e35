// The run loop: fetching, rendering, dispatching and writing lines; define and if/endif; the
// opening of the files and their code pages; progress texts and messages.
#include "ScriptRun.h"

#include <QTest>

#include <unistd.h>

namespace {
// Script text from UTF-8 source lines joined by CR LF.
QByteArray Lines(const QStringList& lines) { return lines.join("\r\n").toUtf8(); }
// The three markers stop before the closing "-->", so a row can add it or leave it off; both forms
// must be read alike. They go through fromUtf8 because the section sign is two bytes in UTF-8, and
// their case matters, as the row with ENDIF in capitals shows.
const QString Define = QString::fromUtf8("<!--§define");
const QString If = QString::fromUtf8("<!--§if");
const QString Endif = QString::fromUtf8("<!--§endif");
} // namespace

// Each test builds its own ScriptRun, hands it a script and compares the page's bytes in
// run.output with what the recorder collected: messages for errors, texts for progress. Qt Test
// pairs a function with the one named like it plus _data and calls it once for each row. The
// expected pages spell out their line ends, so a change to how lines are cut or closed shows up in
// many tests at once.
class TestInterpreter : public QObject {
    Q_OBJECT
private slots:
    void progressAndEndTexts()
    {
        ScriptRun run;
        run.Run(Lines({ "a", Define + " $x$=1-->", "b $x$" }));
        QCOMPARE(run.output, "a\r\nb 1\r\n");
        QCOMPARE(run.recorder.texts,
            QStringList({ "Starting...", "- Writing line  1", "- Writing line  1",
                "\\ Writing line  2", "| Writing line  3", "\\ Writing line  2",
                "wrote  2 lines to " + run.outputPath() }));
        QVERIFY(run.recorder.messages.isEmpty());
    }

    void emptyScript()
    {
        ScriptRun run;
        run.Run(QByteArray());
        // A script without lines must still create the page. The file's existence is checked apart
        // from its content, which has no line end either, and no progress text comes between the
        // start and the closing count of 0.
        QVERIFY(QFile::exists(run.outputPath()));
        QCOMPARE(run.output, QByteArray());
        QCOMPARE(run.recorder.texts,
            QStringList({ "Starting...", "wrote  0 lines to " + run.outputPath() }));
    }

    void builtInVariables()
    {
        ScriptRun run;
        // Lone CRs end the script's lines, yet the page gets CR LF. The capitals in $APPVERSION$
        // show that the built-in names are looked up without regard to case.
        run.Run("$appname$ $APPVERSION$ $appauthor$\r$scriptfile$\r$outputfile$");
        QCOMPARE(run.output,
            ("KORVANE " KORVANE_VERSION " Brundaval\r\n" + run.scriptPath() + "\r\n"
                + run.outputPath() + "\r\n")
                .toUtf8());
    }

    // Each row: script lines, the page's lines, the messages' own texts with their line numbers.
    void directives_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("errors"); // "line|text"

        QTest::newRow("define with and without closing comment")
            << QStringList { Define + " $a$=1-->", Define + " $b$=2", "$a$$b$" }
            << QStringList { "12" } << QStringList {};
        QTest::newRow("define keeps blanks of name and value")
            << QStringList { Define + " $a$ = 1 -->", "[$a$]" } << QStringList { "[$a$]" }
            << QStringList {}; // stored under "$a$ "
        // The first = ends the name and the rest of the line is the value, so "$b$==b" gives "=b"
        // and "$u$=x=y" gives "x=y". An empty value counts as set: [$a$] becomes [] and does not
        // show the name.
        QTest::newRow("define: empty value, further = in the value") << QStringList {
            Define + " $a$=-->", Define + " $b$==b-->", Define + " $u$=x=y", "[$a$][$b$][$u$]"
        } << QStringList { "[][=b][x=y]" } << QStringList {};
        QTest::newRow("define: closing comment not at the end stays")
            << QStringList { Define + " $a$=1--> more", "$a$" } << QStringList { "1--> more" }
            << QStringList {};
        // A line is rendered before it is carried out. The third define therefore reads as 1=2,
        // which leaves $a$ at 1, and $b$ took the text "1" rather than a link to $a$. $1$ stays as
        // it is because the name stored is 1, without dollars.
        QTest::newRow("define copies the value of the moment")
            << QStringList { Define + " $a$=1", Define + " $b$=$a$", Define + " $a$=2",
                   "$a$ $b$ $1$" }
            << QStringList { "1 1 $1$" }
            << QStringList {}; // the second define of $a$ stores under "1"
        // The faulty define is reported with its own line number and dropped. The run goes on, and
        // $a$ on the next line shows itself as an unset name does.
        QTest::newRow("define without = is reported")
            << QStringList { "x", Define + " $a$ 1-->", "$a$" } << QStringList { "x", "$a$" }
            << QStringList { "2|Error in " + Define + ": = not found" };
        QTest::newRow("define in a skipped block is not carried out")
            << QStringList { If + " 1>2-->", Define + " $a$=1", Endif, "$a$" }
            << QStringList { "$a$" } << QStringList {};
        // As text, "10" would sort before "9"; the block is written because two numbers are
        // compared by value.
        QTest::newRow("true if") << QStringList { If + " 10>9-->", "in", Endif, "out" }
                                 << QStringList { "in", "out" } << QStringList {};
        // 9a is no number, and a number ranks below text whatever the digits are, so 10>9a is
        // false and the block is left out.
        QTest::newRow("false if: number below text") << QStringList { If + " 10>9a-->", "in", Endif,
            "out" } << QStringList { "out" } << QStringList {};
        // While skipping, an inner if must still be counted although its own condition is true.
        // The first endif then closes only the inner level, "3" stays out, and the second endif
        // lets "4" through. Without the count, "3" would reach the page.
        QTest::newRow("nested false ifs skip to the outer endif")
            << QStringList { If + " a==b", "1", If + " 1==1", "2", Endif, "3", Endif, "4" }
            << QStringList { "4" } << QStringList {};
        QTest::newRow("true if inside true if")
            << QStringList { If + " 1==1", If + " 2==2", "in", Endif, Endif, "out" }
            << QStringList { "in", "out" } << QStringList {};
        QTest::newRow("endif without if is silent and not written")
            << QStringList { Endif, "x" } << QStringList { "x" } << QStringList {};
        QTest::newRow("false if without endif skips the rest")
            << QStringList { "a", If + " 1==2", "b", "c" } << QStringList { "a" } << QStringList {};
        // An if that cannot be read skips nothing: "in" is written as if the directive were
        // absent. Its endif then has no partner, which is silent, so one message is all that
        // comes.
        QTest::newRow("if without operator is reported, lines processed")
            << QStringList { If + " a=b-->", "in", Endif } << QStringList { "in" }
            << QStringList { "1|Error in " + If + ": operator not found" };
        // Even inside a skipped block the malformed if is read and reported, but it adds no level.
        // The single endif thus ends the outer block and "b" is written; had a level been added,
        // the rest of the script would be lost.
        QTest::newRow("if without operator inside a skipped block opens no level")
            << QStringList { If + " 1==2", If + " x", "a", Endif, "b" } << QStringList { "b" }
            << QStringList { "2|Error in " + If + ": operator not found" };
        // $m$ is not set, so the operand is the text "$m$" itself. Text ranks above numbers, which
        // makes $m$>0 true, although the character "$" comes before "0".
        QTest::newRow("if compares substituted operands")
            << QStringList { Define + " $n$=5", If + " $n$>=5", "yes", Endif, If + " $m$>0",
                   "undefined is text", Endif }
            << QStringList { "yes", "undefined is text" } << QStringList {};
        // The value of $m$ is a whole define. The second line renders to that define and is then
        // carried out, setting $y$ to 2, so the kind of a line has to be decided after its
        // references are replaced.
        QTest::newRow("rendered line becomes a directive")
            << QStringList { Define + " $m$=" + Define + " $y$=2", "$m$", "$y$" }
            << QStringList { "2" } << QStringList {};
        // A marker counts only at the very start of the line and in its exact case. Anything else
        // is page text, written unchanged and without a message.
        QTest::newRow("marker in capitals or after a blank is written")
            << QStringList { QString::fromUtf8("<!--§ENDIF"), " " + Endif }
            << QStringList { QString::fromUtf8("<!--§ENDIF"), " " + Endif } << QStringList {};
        QTest::newRow("nextrec without loop")
            << QStringList { "a", QString::fromUtf8("<!--§nextrec-->") } << QStringList { "a" }
            << QStringList { QString::fromUtf8("2|Unexpected <!--§nextrec") };
        // Without a database no loop is opened, so the body is an ordinary line, written once, and
        // the nextrec that would have closed the loop is reported as well.
        QTest::newRow("foreachrec without database")
            << QStringList { QString::fromUtf8("<!--§foreachrec SELECT 1"), "body",
                   QString::fromUtf8("<!--§nextrec") }
            << QStringList { "body" }
            << QStringList { "1|No Database opened",
                   QString::fromUtf8("3|Unexpected <!--§nextrec") };
        QTest::newRow("database directives skipped inside a false if")
            << QStringList { If + " 1==2", QString::fromUtf8("<!--§opendb nothing.db"),
                   QString::fromUtf8("<!--§nextrec"), Endif }
            << QStringList {} << QStringList {};
        // The message names the database by its "as" name. Without one the name is empty, which
        // leaves two blanks between "Database" and "not".
        QTest::newRow("opendb of a missing file, with and without a name")
            << QStringList { QString::fromUtf8("<!--§opendb missing.db as shop-->"),
                   QString::fromUtf8("<!--§opendb missing.db") }
            << QStringList {}
            << QStringList { "1|Database shop not found:\r\nmissing.db",
                   "2|Database  not found:\r\nmissing.db" };
    }
    void directives()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, page);
        QFETCH(QStringList, errors);
        ScriptRun run;
        run.Run(Lines(script));
        // A page without lines is zero bytes, while joining an empty list and adding the final
        // line end would expect a lone CR LF. Hence the separate case.
        QCOMPARE(
            QString::fromUtf8(run.output), page.isEmpty() ? QString() : page.join("\r\n") + "\r\n");
        // ScriptError needs the run's own paths, so the full messages can only be built here and
        // not in the rows. section('|', 1) takes everything after the first bar, so a message text
        // may itself contain bars.
        QStringList expected;
        for (const QString& error : errors)
            expected << run.ScriptError(error.section('|', 0, 0).toInt(), error.section('|', 1));
        QCOMPARE(run.recorder.messages, expected);
    }

    // The line end is settled for the script as a whole. If it contains a CR, then CR or CR LF
    // ends a line and a lone LF is part of the text; with LF but no CR, LF is used in and out;
    // with neither, the page gets CR LF. In each case the last page line is closed, even if the
    // script's was not.
    void lineEnds_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("page");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CR alone") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n");
        QTest::newRow("lone LF stays in the line")
            << QByteArray("a\nb\r\nc") << QByteArray("a\nb\r\nc\r\n");
        QTest::newRow("LF and no CR: LF lines in and out")
            << QByteArray("a\nb\n") << QByteArray("a\nb\n");
        QTest::newRow("LF lines, empty ones and no end at the last")
            << QByteArray("a\n\n\nb") << QByteArray("a\n\n\nb\n");
        // The one CR stands at the very end, so the choice cannot be made from the first line end
        // met. The two LFs stay inside a single line, and the page has one CR LF.
        QTest::newRow("one CR makes every LF part of a line")
            << QByteArray("a\nb\nc\r") << QByteArray("a\nb\nc\r\n");
        QTest::newRow("no line end at all keeps CR LF")
            << QByteArray("abc") << QByteArray("abc\r\n");
        QTest::newRow("no final line end") << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("empty lines kept") << QByteArray("\r\n\r\n") << QByteArray("\r\n\r\n");
        // Two CRs are two line ends with an empty line between them; they must not be taken
        // together as CR LF is.
        QTest::newRow("CR CR") << QByteArray("a\r\rb") << QByteArray("a\r\n\r\nb\r\n");
    }
    void lineEnds()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, page);
        ScriptRun run;
        run.Run(script);
        QCOMPARE(run.output, page);
    }

    void codePages_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("page");
        // The literal is broken after \xA7 because the d, e and f of "define" are hex digits and
        // would otherwise be read as part of the escape. Other literals below are split for the
        // same reason.
        QTest::newRow("UTF-8") << QByteArray("<p>Grüße € $appname$</p>\r\n<!--\xC2\xA7"
                                             "define $x$=ä-->\r\n$x$")
                               << QByteArray("<p>Grüße € KORVANE</p>\r\nä\r\n");
        QTest::newRow("UTF-8 with byte-order mark keeps it")
            << QByteArray("\xEF\xBB\xBFé\r\n") << QByteArray("\xEF\xBB\xBFé\r\n");
        // The byte 0xA7 alone is not valid UTF-8, so the script is read as Windows-1252 and still
        // has to be recognised as holding a directive. The value's bytes return unchanged, not as
        // UTF-8.
        QTest::newRow("Windows-1252 directive with 0xA7") << QByteArray(
            "<!--\xA7"
            "define $x$=\xE4\x80-->\r\n[$x$]\r\n") << QByteArray("[\xE4\x80]\r\n");
        QByteArray all;
        // Starting at 0x20 keeps CR and LF out, so the 224 bytes form one line. It holds a single
        // "$", which opens a reference that never closes and so renders as itself, and also the
        // bytes to which Windows-1252 assigns no character; these must survive too.
        for (int b = 0x20; b < 0x100; ++b)
            all += char(b);
        QTest::newRow("Windows-1252 passes every byte through") << all << all + "\r\n";
    }
    void codePages()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, page);
        ScriptRun run;
        run.Run(script);
        QCOMPARE(run.output, page);
        QVERIFY(run.recorder.messages.isEmpty());
    }

    void characterOutsideTheCodePageBecomesReference()
    {
        // The script's path reaches a Windows-1252 page through $scriptfile$.
        ScriptRun run;
        QVERIFY(QDir(run.dir.path()).mkdir(QString::fromUtf8("Łódź😀")));
        const QString script = run.dir.filePath(QString::fromUtf8("Łódź😀/s.htms"));
        // The byte 0xE4 before a blank is not valid UTF-8, which makes the script, and with it the
        // page, Windows-1252. Of the folder's name only ó has a byte there, 0xF3. Ł and ź become
        // &#321; and &#378;, and the emoji, two UTF-16 units, becomes the one reference &#128512;.
        QVERIFY(WriteBytes(script, "\xE4 $scriptfile$"));
        run.RunPaths(script, run.outputPath());
        QCOMPARE(run.output,
            "\xE4 " + run.dir.path().toUtf8()
                + "/&#321;\xF3"
                  "d&#378;&#128512;/s.htms\r\n");
    }

    void missingScript()
    {
        ScriptRun run;
        QVERIFY(WriteBytes(run.outputPath(), "old page"));
        run.RunPaths(run.dir.filePath("missing.htms"), run.outputPath());
        QCOMPARE(run.recorder.messages,
            QStringList({ "Error opening scriptfile:\r\n" + run.dir.filePath("missing.htms"),
                "No script or output file open" }));
        QCOMPARE(run.output, QByteArray("old page")); // a run without its script leaves the page
        QVERIFY(run.recorder.texts.isEmpty());
    }

    // Past the memory budget the run ends with "Out of memory" through the error sink, the
    // detail naming what and the budget, and the old page stays; the same in a Windows-1252
    // script, whose lines are read into UTF-8. The window's runs have the default budget of
    // 1 GiB.
    void pastTheMemoryBudget_data()
    {
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<QByteArray>("text"); // a line of text in the script's encoding
        // The text line settles the encoding together with the marker: the same letter is two
        // bytes in the first row and one in the second, where it makes the script invalid as
        // UTF-8.
        QTest::newRow("UTF-8") << QByteArray("<!--\xC2\xA7") << QByteArray("\xC3\xA4");
        QTest::newRow("Windows-1252") << QByteArray("<!--\xA7") << QByteArray("\xE4");
    }
    void pastTheMemoryBudget()
    {
        QFETCH(QByteArray, marker);
        QFETCH(QByteArray, text);
        QCOMPARE(RunOptions().memoryBudget, qint64(1) << 30);
        ScriptRun run;
        run.options.memoryBudget = 4 << 20;
        QVERIFY(WriteBytes(run.outputPath(), "old page"));
        // Each define doubles the one before (a name not yet set renders as itself).
        QByteArray script
            = text + "\r\n" + marker + "define $v0$=" + QByteArray(100000, 'v') + "\r\n";
        for (int i = 1; i <= 6; ++i) {
            const QByteArray before = "$v" + QByteArray::number(i - 1) + "$";
            script
                += marker + "define $v" + QByteArray::number(i) + "$=" + before + before + "\r\n";
        }
        run.Run(script + "after\r\n");
        QCOMPARE(run.recorder.messages, QStringList({ run.ScriptError(5, "Out of memory") }));
        // The rendered line and its copy, 800,000 characters each, beside what the run holds.
        const QString detail = run.recorder.details.value(0);
        QVERIFY2(detail.startsWith("The value of the define needs 3.1 MiB more; the run holds 1.")
                && detail.endsWith(" MiB of its memory budget of 4.0 MiB"),
            qPrintable(detail));
        QCOMPARE(run.output, QByteArray("old page"));
    }

    void outputInMissingFolder()
    {
        ScriptRun run;
        const QString output = run.dir.filePath("no/such/folder/out.html");
        run.Run("x", QString(), output);
        QCOMPARE(run.recorder.messages,
            QStringList(
                { "Error opening outputfile:\r\n" + output, "No script or output file open" }));
    }

    void bothFailShowTwoMessagesScriptFirst()
    {
        ScriptRun run;
        run.RunPaths(run.dir.filePath("missing.htms"), run.dir.filePath("no/out.html"));
        // A missing script does not keep the output from being tried, so both failures are shown
        // in one run. The third message is the common closing one.
        QCOMPARE(run.recorder.messages.size(), 3);
        QVERIFY(run.recorder.messages[0].startsWith("Error opening scriptfile:"));
        QVERIFY(run.recorder.messages[1].startsWith("Error opening outputfile:"));
    }

    void outputNamingTheScriptLeavesItUntouched_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same path") << false;
        QTest::newRow("link to the script") << true;
    }
    void outputNamingTheScriptLeavesItUntouched()
    {
        QFETCH(bool, throughLink);
        ScriptRun run;
        const QByteArray script = "line 1\r\nline 2\r\n";
        QVERIFY(WriteBytes(run.scriptPath(), script));
        QString output = run.scriptPath();
        // The link has another path but leads to the same file. Opening it for writing would empty
        // the script before it is read, so comparing path texts is not enough to refuse it.
        if (throughLink) {
            output = run.dir.filePath("link.html");
            QVERIFY(QFile::link(run.scriptPath(), output));
        }
        run.RunPaths(run.scriptPath(), output);
        QCOMPARE(run.recorder.messages,
            QStringList(
                { "Error opening outputfile:\r\n" + output, "No script or output file open" }));
        QCOMPARE(ReadBytes(run.scriptPath()), script);
    }

    void relativeScriptWithFolderPart()
    {
        ScriptRun run;
        QVERIFY(QDir(run.dir.path()).mkdir("site"));
        QVERIFY(WriteBytes(run.dir.filePath("site/index.htms"), "$scriptfile$"));
        QVERIFY(QDir::setCurrent(run.dir.path()));
        // The script's path is resolved against the current folder, but out.html lands in site,
        // beside the script. $scriptfile$ keeps the relative path as it was given.
        run.RunPaths("site/index.htms", "out.html"); // the output is taken from the script's folder
        // The current folder belongs to the whole process, so it is moved out of this run's folder
        // before other tests follow.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
        QVERIFY(run.recorder.messages.isEmpty());
        QCOMPARE(ReadBytes(run.dir.filePath("site/out.html")), "site/index.htms\r\n");
    }

    void writeFailureIsReportedOnceAndStopsTheRun()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full on this system");
        ScriptRun run;
        QByteArray script;
        // 20,000 lines of 62 bytes make about 1.2 MB, enough for the device to refuse a write
        // while lines are still being processed. The later lines must not repeat the message, and
        // no "wrote" text may close the run.
        for (int i = 0; i < 20000; ++i)
            script += "a line that is long enough to fill the output buffer quickly\r\n";
        run.Run(script, QString(), "/dev/full");
        QCOMPARE(run.recorder.messages.size(), 1);
        QCOMPARE(run.recorder.messages[0],
            "Error writing outputfile:\r\n/dev/full\r\n"
                + QString::fromLocal8Bit(strerror(ENOSPC)));
        QVERIFY(!run.recorder.texts.last().startsWith("wrote"));
    }

    void writeFailureOnTheLastFlush()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full on this system");
        ScriptRun run;
        // A single short line can wait in the buffer until the end, so the failure may first
        // appear at the last flush. It must be reported there too, in place of the closing count.
        run.Run("one short line", QString(), "/dev/full");
        QCOMPARE(run.recorder.messages.size(), 1);
        QVERIFY(run.recorder.messages[0].startsWith("Error writing outputfile:\r\n/dev/full"));
        QVERIFY(!run.recorder.texts.last().startsWith("wrote"));
    }

    // Lines outside the loops go from the script's bytes to the page; warnings, which read every
    // line's text, change nothing. Each row: the script and the page, which must come with and
    // without warnings, with the same messages and progress.
    void linesFromBytes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("page");
        const QByteArray define = Define.toUtf8();
        // Ignoring case has to reach beyond ASCII: $GRÜN$ finds the value defined as $Grün$,
        // although Ü and ü differ in their UTF-8 bytes.
        QTest::newRow("undefined, mixed-case and non-ASCII names")
            << define + " $Grün$=g\r\n" + define + " $x$=1\r\n<$nope$|$X$|$GRÜN$|$grün$>"
            << QByteArray("<$nope$|1|g|g>\r\n");
        // In "5 $ $a$" the first two dollars pair up as the name "$ $", which leaves "a" and an
        // unclosed "$", so $a$ is not replaced. "$$" is a name like others and gives d. The value
        // "$$b$" is written as it stands, though it contains "$$".
        QTest::newRow("unclosed reference, two dollars, a value holding a reference")
            << define + " $a$=$$b$\r\n" + define + " $$=d\r\n5 $ $a$\r\n[$$][$a$]"
            << QByteArray("5 $ $a$\r\n[d][$$b$]\r\n");
        // A plain second define of $a$ would render its own name away and become 1=22. With $d$
        // holding "$", the line "$d$A$d$=22" renders to $A$=22 and does reach the variable. The
        // values grow from one to four characters, so an outdated value or length would show.
        QTest::newRow("a define later in the script changes the value")
            << "$a$\r\n" + define + " $a$=1\r\n$a$\r\n" + define + " $d$=$\r\n" + define
                + " $d$A$d$=22\r\n$a$\r\n" + define + " $d$a$d$=33\r\n$a$\r\n" + define
                + " $d$a$d$=4444\r\n$a$"
            << QByteArray("$a$\r\n1\r\n22\r\n33\r\n4444\r\n"); // $d$ is "$": the define's own line
                                                               // names $a$
        QTest::newRow("a reference makes the line a directive") << define + " $m$=" + define
                + "\r\n$m$ $y$=2\r\n$y$\r\n$m$ no equals" << QByteArray("2\r\n");
        // The line's own bytes end in the middle of a marker, and only the value "f 1==2"
        // completes it to a false if. The next line must therefore be skipped.
        QTest::newRow("a reference completes a marker") << define
                + " $f$=f 1==2\r\n<!--\xC2\xA7i$f$\r\nskipped $f$\r\n" + Endif.toUtf8()
                + "\r\nout" << QByteArray("out\r\n");
        QTest::newRow("references in a skipped block") << If.toUtf8() + " 1==2\r\n$x$\r\n"
                + Endif.toUtf8() + "\r\n$x$" << QByteArray("$x$\r\n");
        // The page column is no expected page here: linesFromBytes recognises its opening words
        // and checks the clock's line in another way.
        QTest::newRow("clock names")
            << QByteArray("$time$ $date$ $TIME$")
            << QByteArray("(the clock's text as the locale has it) $TIME$\r\n");
        // The first line would pass as UTF-8; the 0xFF in the second settles the encoding for the
        // entire script. The first line's bytes must still come out unchanged.
        QTest::newRow("a line that is not valid UTF-8 makes the script Windows-1252")
            << QByteArray("Gr\xC3\xBC\xC3\x9F"
                          "e $appname$\r\n\xFF $appname$")
            << QByteArray("Gr\xC3\xBC\xC3\x9F"
                          "e KORVANE\r\n\xFF KORVANE\r\n");
        // The byte-order mark fixes the encoding, so the stray 0xFF does not switch to
        // Windows-1252 but becomes U+FFFD, written as EF BF BD.
        QTest::newRow("invalid UTF-8 in a script marked as UTF-8")
            << QByteArray("\xEF\xBB\xBF"
                          "a $appname$\r\n\xFF\r\n")
            << QByteArray("\xEF\xBB\xBF"
                          "a KORVANE\r\n\xEF\xBF\xBD\r\n");
        // The mark goes out with the page's first line. No line is written here, so the page stays
        // at zero bytes.
        QTest::newRow("byte-order mark, then only directives")
            << "\xEF\xBB\xBF" + define + " $a$=1" << QByteArray();
        QTest::newRow("a line of 64 KiB and a long value")
            << define + " $v$=" + QByteArray(70000, 'v') + "\r\n" + QByteArray(64 * 1024, 'x')
                + "$appname$\r\n<$v$>"
            << QByteArray(64 * 1024, 'x') + "KORVANE\r\n<" + QByteArray(70000, 'v') + ">\r\n";
        QTest::newRow("LF lines") << QByteArray("a $appname$\n\nb\n")
                                  << QByteArray("a KORVANE\n\nb\n");
        // 65,535 letters and the CR fill 64 KiB exactly, which puts the LF at the start of the
        // next window. It must still count as part of the CR LF and not as text of the following
        // line.
        QTest::newRow("last line without its end, after a CR LF split by the window")
            << QByteArray(64 * 1024 - 1, 'y') + "\r\n$appname$"
            << QByteArray(64 * 1024 - 1, 'y') + "\r\nKORVANE\r\n";
    }
    void linesFromBytes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, page);
        // This sink drops what it gets; being set is enough to make the run read each line's text.
        // It is declared before the run that keeps a pointer to it, and so outlives it.
        struct : WarningSink {
            void Warn(const QString&, qint64, qint64, const QString&) override { }
        } quiet;
        // Both runs get the same fixed moment, or a second passing between them could make their
        // pages differ in $time$.
        const QDateTime moment(QDate(2024, 6, 5), QTime(12, 34, 56), Qt::UTC);
        ScriptRun bytes;
        bytes.options.clock = moment;
        bytes.Run(script);
        ScriptRun text;
        text.options.clock = moment;
        text.options.warnings = &quiet;
        text.Run(script);
        if (page.startsWith("(the clock's text"))
            QVERIFY(text.output.endsWith(" $TIME$\r\n") && !text.output.contains("$time$")
                && !text.output.contains("$date$"));
        else
            QCOMPARE(text.output, page);
        QCOMPARE(bytes.output, text.output);
        // Each run has its own script path, and the messages contain it. Both are replaced by the
        // same word, in the recorded lists themselves, before they are compared.
        QCOMPARE(bytes.recorder.messages.replaceInStrings(bytes.scriptPath(), "script"),
            text.recorder.messages.replaceInStrings(text.scriptPath(), "script"));
        // Guards the next comparison, which would also succeed on two empty lists. Even a script
        // of one define gives three texts: the start, its line and the closing count.
        QVERIFY(bytes.recorder.texts.size() > 2);
        QCOMPARE(bytes.recorder.texts.mid(0, bytes.recorder.texts.size() - 1),
            text.recorder.texts.mid(0, text.recorder.texts.size() - 1)); // the last names the page
    }

    void largeScriptNumbersEveryLine()
    {
        ScriptRun run;
        QByteArray script;
        for (int i = 1; i < 100000; ++i)
            script += "<p>$appname$ " + QByteArray::number(i) + "</p>\r\n";
        script += Define.toUtf8() + " no equals sign\r\n";
        run.Run(script);
        QCOMPARE(run.output.count("\r\n"), 99999);
        QVERIFY(run.output.endsWith("<p>KORVANE 99999</p>\r\n"));
        // The faulty define follows 99,999 written lines, so its number, 100000, is right only if
        // no line was missed or counted twice. The closing text counts written lines and therefore
        // stays at 99999.
        QCOMPARE(run.recorder.messages,
            QStringList({ run.ScriptError(100000, "Error in " + Define + ": = not found") }));
        QCOMPARE(run.recorder.texts.last(), "wrote  99999 lines to " + run.outputPath());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestInterpreter)
#include "tst_interpreter.moc"
