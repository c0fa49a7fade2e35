// Whole runs of scripts whose lines are taken up once, again in a loop's further passes, long and
// short, with values that make them directives: the pages, messages and progress texts are
// checked as they must be, and stay the same with warnings on (which read every line's text) and
// for a script in Windows-1252 against the same script in UTF-8 (its page the UTF-8 page
// encoded), compared byte for byte. The random scripts are made from a fixed seed, so a failure
// can be run again.
#include "ScriptRun.h"
#include "TestDatabase.h"
#include "common/TextCodec.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

const QString Start = QString::fromUtf8("<!--\u00A7");

// Values that reach the page and the directives: markup, non-ASCII, references, values that make
// a line a directive, an unclosed one, bytes that are not UTF-8, empty and null, a long one.
constexpr const char* roadsSql = R"(
CREATE TABLE T(Id INTEGER PRIMARY KEY, V);
INSERT INTO T VALUES (1, 'plain'), (2, 'a & b <c> "d"'), (3, 'Grüße €'), (4, '<!--§define $n1$=from T-->'),
  (5, '$Id$ $$ $'), (6, CAST(x'47FF72263C' AS TEXT)), (7, ''), (8, NULL), (9, 2.5),
  (10, '<!--§if 1==2-->'), (11, '<!--§endif-->'), (12, '<!--§define $N2$=&<'),
  (13, 'Łódź 😀'), (14, '<!--'), (15, printf('%.300c', 'w')), (16, '<!--§nextrec-->');
CREATE TABLE U(K INTEGER, W);
INSERT INTO U VALUES (1, 'u1'), (1, '<u&>'), (2, 'ü'), (3, CAST(x'C3' AS TEXT)), (3, '3'), (3, 'x'),
  (4, '<!--§define $n1$=from U'), (5, 1), (6, '1'), (6, 'Zoë'), (9, 2), (12, ''), (13, '$W$'),
  (15, 'y'), (16, '<!--§if $Id$==16-->');
CREATE TABLE X(J INTEGER, Z);
INSERT INTO X VALUES (1, 'z1'), (1, 'z<'), (2, 'é'), (3, 'zz'), (6, CAST(x'80' AS TEXT)), (0, 'none');
)";

struct Outcome {
    QByteArray page;
    QStringList messages; // each with its detail
    QStringList texts;
};

struct Quiet : WarningSink {
    void Warn(const QString&, qint64, qint64, const QString&) override { }
};

// Runs scripts in one folder beside the database, each way in turn.
struct Runner {
    QString folder;
    Quiet quiet;
    QDateTime clock { QDate(2024, 6, 5), QTime(12, 34, 56), Qt::UTC };
    qint64 memoryBudget = RunOptions::DefaultMemoryBudget;

    enum class Way { Fast, Warn };

    Outcome Run(const QByteArray& script, Way way, bool escapeHtml)
    {
        const QString scriptPath = folder + "/script.htms";
        const QString outputPath = folder + "/out.html";
        WriteBytes(scriptPath, script);
        QFile::remove(outputPath);
        RunOptions options;
        options.clock = clock;
        options.escapeHtml = escapeHtml;
        options.warnings = way == Way::Warn ? &quiet : nullptr;
        options.memoryBudget = memoryBudget;
        Recorder recorder;
        {
            CInterpreter interpreter(recorder, options);
            interpreter.SetIO(scriptPath, outputPath);
            interpreter.Start(recorder);
        }
        Outcome outcome { ReadBytes(outputPath), {}, recorder.texts };
        for (qsizetype k = 0; k < recorder.messages.size(); ++k)
            outcome.messages << recorder.messages[k] + " / " + recorder.details[k];
        return outcome;
    }
};

// A UTF-8 page in Windows-1252, as a Windows-1252 script's page is written.
QByteArray AsCp1252(const QByteArray& utf8)
{
    QByteArray page;
    TextCodec::AppendUtf8AsCp1252(utf8, page);
    return page;
}

// Script text in Windows-1252: the characters the generator uses are Latin-1 ones and the euro.
QByteArray Windows1252(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes += c == QChar(0x20AC) ? '\x80'
                                    : static_cast<char>(c.unicode() < 256 ? c.unicode() : '?');
    return bytes;
}

// A random script: text lines with references, defines, ifs (true and false, nested), loops
// nested up to three deep over T, U and X, each inner query naming the outer record's values.
class Generator {
public:
    explicit Generator(quint32 seed)
        : random(seed)
    {
    }

    QString Script(bool windows1252)
    {
        cp1252 = windows1252;
        lineEnd = Chance(2) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        lines.clear();
        Line(Start + "opendb d.db-->");
        if (Chance(2))
            Line(Start + "define $s$=$-->"); // lets a define name $n1$ itself
        Block(0, 0, 3 + Pick(8));
        QString script = lines.join(QString());
        if (Chance(4))
            script.chop(lineEnd.size()); // the last line without its end
        return script;
    }

private:
    QRandomGenerator random;
    QStringList lines;
    bool cp1252 = false;
    QString lineEnd;
    int ifDepth = 0;

    int Pick(int n) { return int(random.bounded(quint32(n))); }
    bool Chance(int oneIn) { return Pick(oneIn) == 0; }
    template <typename T, size_t N> const T& OneOf(const T (&items)[N])
    {
        return items[Pick(int(N))];
    }

    QString Reference(int depth)
    {
        static const char* const everywhere[] = { "$n1$", "$N2$", "$nope$", "$appname$", "$$", "$",
            "$s$", "$time$", "$Date$", "$d$", "$x y$" };
        static const char* const fields[] = { "$Id$", "$V$", "$v$", "$K$", "$W$", "$J$", "$Z$" };
        // Field names also outside their loops, where they hold the last record's values or are
        // unset.
        if (depth > 0 || Chance(3))
            if (Chance(2))
                return QString::fromLatin1(OneOf(fields));
        return QString::fromLatin1(OneOf(everywhere));
    }

    QString Text(int depth)
    {
        static const char* const words[]
            = { "a", " ", "<p>", "</p>", "&amp;", "&", "<", ">", "\"", "x=y", "--", "<!--",
                  "\xC3\xA9", "\xC2\xA7", "\xE2\x82\xAC", "\xC3\xBC\xC3\x9F", "==", "1" };
        QString text;
        const int pieces = Pick(7);
        for (int k = 0; k < pieces; ++k)
            text += Chance(2) ? Reference(depth) : QString::fromUtf8(OneOf(words));
        if (Chance(40))
            text += QString(200 + Pick(3000), QChar(u'l')) + Reference(depth);
        else if (depth <= 1 && Chance(300))
            text += QString(64 * 1024 - 8 + Pick(16), QChar(u'L'))
                + Reference(depth); // around the long-line size
        return text;
    }

    void Line(const QString& text) { lines << text + lineEnd; }

    void Block(int depth, int outer, int count)
    {
        for (int k = 0; k < count; ++k) {
            const int what = Pick(12);
            if (what < 5 || (what == 11 && depth == 3)) {
                Line(Text(depth));
            } else if (what < 7) {
                static const char* const names[] = { "$n1$", "$N2$", "$d$", "$s$n1$s$", "$x y$" };
                const QString value
                    = Chance(3) ? Start + "define $n1$=" + Text(depth) : Text(depth);
                Line(Start + "define " + QString::fromLatin1(OneOf(names)) + "=" + value
                    + (Chance(2) ? "-->" : ""));
            } else if (what < 9 && ifDepth < 3) {
                static const char* const conditions[] = { "1==2", "1==1", "$Id$==2", "$V$==plain",
                    "$nope$==$nope$", "$n1$==from T", "$W$==u1", "a == a", "$K$==3" };
                Line(Start + "if " + QString::fromLatin1(OneOf(conditions)) + "-->");
                ++ifDepth;
                Block(depth, outer, 1 + Pick(3));
                --ifDepth;
                Line(Start + "endif-->");
            } else if (what == 9 && Chance(2)) {
                // A reference where the line begins, which a value may make a directive.
                static const char* const starters[] = { "$n1$", "$N2$", "$V$", "$W$", "$d$" };
                Line(QString::fromLatin1(OneOf(starters)) + (Chance(2) ? Text(depth) : QString()));
            } else if (depth < 3) {
                Loop(depth + 1, outer);
            } else {
                Line(Text(depth));
            }
        }
    }

    void Loop(int depth, int outer)
    {
        static const char* const outerQueries[]
            = { "SELECT Id, V FROM T ORDER BY Id", "SELECT Id, V FROM T WHERE Id <= 6 ORDER BY Id",
                  "SELECT Id, V FROM T WHERE Id > 9 ORDER BY Id DESC",
                  "SELECT Id, V FROM T WHERE Id % 3 = 1 ORDER BY Id" };
        static const char* const uQueries[] = { "SELECT K, W FROM U WHERE K = $Id$ ORDER BY rowid",
            "SELECT K, W FROM U WHERE (K = $Id$) ORDER BY rowid",
            "SELECT K, W FROM U WHERE K = $Id$",
            "SELECT K, W FROM U WHERE K <= $Id$ AND K > $Id$ - 3 ORDER BY rowid",
            "SELECT K, W FROM U ORDER BY rowid LIMIT 3" };
        static const char* const xQueries[] = { "SELECT J, Z FROM X WHERE J = $K$ ORDER BY rowid",
            "SELECT J, Z FROM X WHERE J = $W$", "SELECT J, Z FROM X WHERE J < 3 ORDER BY rowid" };
        const int table = outer + 1 + (outer < 2 && Chance(4) ? 1 : 0);
        const char* query = table == 1 ? OneOf(outerQueries)
            : table == 2               ? OneOf(uQueries)
                                       : OneOf(xQueries);
        Line(Start + "foreachrec " + QString::fromLatin1(query) + "-->");
        Block(depth, std::min(table, 2), 1 + Pick(4));
        Line(Start + "nextrec-->");
    }

public:
    QByteArray Encoded(const QString& script)
    {
        return cp1252 ? Windows1252(script) : script.toUtf8();
    }
};

QString Shown(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(4000).toPercentEncoding(" <>&\"=$!-:/|\\[]()"));
}

} // namespace

class TestRoads : public QObject {
    Q_OBJECT
    // In memory where the system has such a folder: each run syncs its page.
    QTemporaryDir dir { QFileInfo(QStringLiteral("/dev/shm")).isWritable()
            ? QStringLiteral("/dev/shm/tst_roads-XXXXXX")
            : QDir::tempPath() + "/tst_roads-XXXXXX" };
    Runner runner;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString made = MakeDatabase(dir.filePath("d.db"), roadsSql);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        runner.folder = dir.path();
        // Values longer than a page line's buffer: ASCII, two-byte and four-byte characters, and
        // one that makes its line a define.
        const QString longMade = MakeDatabase(dir.filePath("long.db"), R"(
CREATE TABLE L(V, N);
INSERT INTO L VALUES (printf('%.1000000c', 'v'), 'n1'),
  (replace(printf('%.70000c', 'x'), 'x', 'é'), '&'),
  (replace(printf('%.30000c', 'x'), 'x', '😀'), ''),
  ('<!--§define $N$=' || printf('%.90000c', 'd') || '-->', 'n4');
CREATE TABLE E(V);
INSERT INTO E VALUES (printf('%.100000c', '<') || 'x&'), ('plain'), (printf('%.100000c', '<') || 'x&'),
  (printf('%.70000c', char(34)) || 'é'), (printf('%.100000c', '<') || 'x&');
)");
        QVERIFY2(longMade.isEmpty(), qPrintable(longMade));
    }

    // The passes after the first take their lines up again: each line fetched and each line
    // written still shows its progress, and a nextrec that starts a pass shows its own line.
    void progressOfFurtherPasses()
    {
        const QByteArray script = (Start + "opendb d.db-->\r\n" + Start
            + "foreachrec SELECT Id FROM T WHERE Id IN (1, 2, 3) ORDER BY Id-->\r\na $Id$\r\n"
            + Start + "nextrec-->\r\nend\r\n")
                                      .toUtf8();
        const auto progress = [](std::initializer_list<int> counters) {
            QStringList texts { "Starting..." };
            for (const int counter : counters)
                texts << StatusPanel::ProgressText(counter);
            return texts;
        };
        for (const Runner::Way way : { Runner::Way::Fast, Runner::Way::Warn }) {
            const Outcome run = runner.Run(script, way, false);
            QCOMPARE(run.page, "a 1\r\na 2\r\na 3\r\nend\r\n");
            // Line, then line written; the nextrec's line 4 brings the loop back to line 3.
            QCOMPARE(run.texts,
                progress({ 1, 2, 3, 1, 4, 3, 2, 4, 3, 3, 4, 5, 4 })
                    << "wrote  4 lines to " + runner.folder + "/out.html");
        }
    }

    // A value that is a nextrec ends the loop early: the lines after it are served from the
    // buffer outside any loop, among them an inner foreachrec whose query now fails. Its message
    // names the query's text although the buffer has let the line go.
    void replayedQueryFailsAfterItsLoopEnded()
    {
        const QByteArray script = (Start + "opendb d.db-->\r\n" + Start
            + "foreachrec SELECT Id, V FROM T WHERE Id IN (1, 2, 16) ORDER BY Id-->\r\n$V$\r\n"
            + Start + "foreachrec SELECT J, Z FROM X WHERE J = $Id$ ORDER BY rowid-->\r\n$Z$\r\n"
            + Start + "nextrec-->\r\n" + Start + "nextrec-->\r\nend\r\n")
                                      .toUtf8();
        const Outcome fast = runner.Run(script, Runner::Way::Fast, false);
        const Outcome warn = runner.Run(script, Runner::Way::Warn, false);
        QCOMPARE(
            fast.page, "plain\r\nz1\r\nz<\r\na & b <c> \"d\"\r\n\xC3\xA9\r\n\xC3\xA9\r\nend\r\n");
        const QString at = runner.folder + "/script.htms(%1):\r\n";
        QCOMPARE(fast.messages,
            QStringList({ at.arg(4)
                    + "Error in sql statement:\r\nSELECT J, Z FROM X WHERE J = 16 ORDER BY rowid / "
                      "The query yields no records",
                at.arg(6) + "Unexpected " + Start + "nextrec / ",
                at.arg(7) + "Unexpected " + Start + "nextrec / " }));
        QCOMPARE(warn.page, fast.page);
        QCOMPARE(warn.messages, fast.messages);
        QCOMPARE(warn.texts, fast.texts);
    }

    // A Windows-1252 script is read into UTF-8 and its page encoded from UTF-8: lines outside
    // the loops, lines taken up again and lines too long for the page's buffer, with characters
    // the code page cannot hold and a character across the edge of a long line's pieces.
    void windows1252Pages()
    {
        const QByteArray longText = "x" + QByteArray("\xE9").repeated(40000);
        const QByteArray script = Windows1252(Start)
            + "opendb d.db-->\r\ncaf\xE9 \x80 $appname$\r\n" + Windows1252(Start)
            + "foreachrec SELECT Id, V FROM T WHERE Id IN (3, 13, 15) ORDER BY Id-->\r\n<p>$V$ "
              "\xE9</p>\r\n"
            + longText + "$V$\r\n" + Windows1252(Start) + "nextrec-->\r\n\x81\x8D\x8F\x90\x9D\r\n";
        const Outcome fast = runner.Run(script, Runner::Way::Fast, false);
        Outcome inUtf8 = runner.Run(
            TextCodec::Decode(script, Encoding::Windows1252).toUtf8(), Runner::Way::Fast, false);
        inUtf8.page = AsCp1252(inUtf8.page);
        QVERIFY(fast.page.contains("caf\xE9 \x80 "));
        QVERIFY(fast.page.contains("<p>Gr\xFC\xDF"
                                   "e \x80 \xE9</p>\r\n"));
        QVERIFY(fast.page.contains("<p>&#321;\xF3"
                                   "d&#378; &#128512; \xE9</p>\r\n"));
        QVERIFY(fast.page.contains(longText
            + "&#321;\xF3"
              "d&#378; &#128512;\r\n"));
        QVERIFY(fast.page.endsWith("\r\n\x81\x8D\x8F\x90\x9D\r\n"));
        QVERIFY(fast.page == inUtf8.page);
        QCOMPARE(fast.messages, inUtf8.messages);
        QCOMPARE(fast.texts, inUtf8.texts);
    }

    // A line whose rendering is long is written to the page from its pieces, never made whole:
    // a long value alone, inside other text and twice, in the first pass and in the passes
    // after it, in both encodings; a long value that makes its line a directive; and the same
    // under budgets that end the run at each of its charges (a value as text, the rendered
    // line) or let a line of one piece through: the page, the messages and the progress are
    // those of a line rendered whole as text.
    void longRenderingsInPieces()
    {
        const QByteArray lines = "a\r\n<p>$V$</p>\r\n$V$$V$\r\n$V$\r\n$V$\xC3\xA9$N$\r\n";
        const QByteArray aloneFirst = "$V$\r\n<p>$V$</p>\r\n";
        const auto script = [](bool cp1252, const char* query, const QByteArray& body) {
            const QByteArray start = cp1252 ? Windows1252(Start) : Start.toUtf8();
            QByteArray text = start + "opendb long.db-->\r\n" + start + "foreachrec " + query
                + "-->\r\n" + body + start + "nextrec-->\r\n" + "<b>$V$</b>\r\n";
            if (cp1252)
                text.replace("\xC3\xA9", "\xE9");
            return text;
        };
        const QString at = runner.folder + "/script.htms(%1):\r\n";
        const QString ofText = "Out of memory / A variable's value as text needs ";
        const QString ofLine = "Out of memory / The line with its variables replaced needs ";
        struct Case {
            const char* query;
            const QByteArray& body;
            qint64 budget;
            QString message; // the beginning of the one message, or empty for none
        };
        const Case cases[] = {
            { "SELECT V, N FROM L ORDER BY rowid", lines, RunOptions::DefaultMemoryBudget, {} },
            { "SELECT V, N FROM L WHERE rowid = 2", lines, RunOptions::DefaultMemoryBudget, {} },
            { "SELECT V, N FROM L WHERE rowid = 3", lines, RunOptions::DefaultMemoryBudget, {} },
            { "SELECT V, N FROM L WHERE rowid = 4", lines, RunOptions::DefaultMemoryBudget, {} },
            { "SELECT V, N FROM L WHERE rowid = 1", lines, 7 << 20, {} },
            { "SELECT V, N FROM L WHERE rowid = 1", lines, 6 << 20, at.arg(5) + ofLine },
            { "SELECT V, N FROM L WHERE rowid = 1", lines, 2 << 20, at.arg(4) + ofText },
            // Past the room, the value alone still goes; the line after it does not.
            { "SELECT V, N FROM L WHERE rowid = 1", aloneFirst, 9 << 19, at.arg(4) + ofLine },
        };
        for (const Case& c : cases) {
            for (const bool cp1252 : { false, true }) {
                runner.memoryBudget = c.budget;
                const QByteArray text = script(cp1252, c.query, c.body);
                const Outcome fast = runner.Run(text, Runner::Way::Fast, false);
                const Outcome warn = runner.Run(text, Runner::Way::Warn, false);
                runner.memoryBudget = RunOptions::DefaultMemoryBudget;
                const QByteArray context = QByteArray(c.query) + " within "
                    + QByteArray::number(c.budget) + (cp1252 ? " (Windows-1252): " : ": ")
                    + fast.messages.join('\n').toUtf8();
                QVERIFY2(warn.page == fast.page, context);
                QCOMPARE(warn.messages, fast.messages);
                QCOMPARE(warn.texts, fast.texts);
                QVERIFY2(c.message.isEmpty()
                        ? fast.messages.isEmpty()
                        : fast.messages.size() == 1 && fast.messages.front().startsWith(c.message),
                    context);
            }
        }
        // The whole page of the first case, in both encodings.
        const QByteArray v(1000000, 'v');
        const auto page = [&](bool cp1252) {
            const QByteArray e = cp1252 ? "\xE9" : "\xC3\xA9";
            const QByteArray e70 = e.repeated(70000);
            const QByteArray smile = cp1252 ? "&#128512;" : "\xF0\x9F\x98\x80";
            const QByteArray s30 = smile.repeated(30000);
            const QByteArray define = (cp1252 ? Windows1252(Start) : Start.toUtf8())
                + "define $N$=" + QByteArray(90000, 'd') + "-->";
            QByteArray expected;
            for (const auto& [value, n] : { std::pair(v, QByteArray("n1")),
                     std::pair(e70, QByteArray("&")), std::pair(s30, QByteArray()) })
                expected += "a\r\n<p>" + value + "</p>\r\n" + value + value + "\r\n" + value
                    + "\r\n" + value + e + n + "\r\n";
            // The last value makes the three lines it begins defines.
            expected += "a\r\n<p>" + define + "</p>\r\n";
            return expected + "<b>" + define + "</b>\r\n";
        };
        for (const bool cp1252 : { false, true }) {
            const Outcome run
                = runner.Run(script(cp1252, cases[0].query, lines), Runner::Way::Fast, false);
            QVERIFY2(run.page == page(cp1252), cp1252 ? "Windows-1252" : "UTF-8");
        }
    }

    // With --escape-html, a line taken up again writes its escaped values from their pieces too:
    // lines that begin with their own text, and one that begins with a value, which is tested
    // for a marker first, in both encodings.
    void longEscapedRenderingsInPieces()
    {
        const QByteArray lines = "<p>$V$</p>\r\n$V$ tail\r\nx$V$$V$\xC3\xA9\r\n";
        for (const bool cp1252 : { false, true }) {
            const QByteArray start = cp1252 ? Windows1252(Start) : Start.toUtf8();
            QByteArray text = start + "opendb long.db-->\r\n" + start
                + "foreachrec SELECT V FROM E ORDER BY rowid-->\r\n" + lines + start
                + "nextrec-->\r\n";
            if (cp1252)
                text.replace("\xC3\xA9", "\xE9");
            const Outcome fast = runner.Run(text, Runner::Way::Fast, true);
            const Outcome warn = runner.Run(text, Runner::Way::Warn, true);
            QVERIFY(fast.messages.isEmpty());
            QVERIFY(warn.page == fast.page);
            QCOMPARE(warn.texts, fast.texts);
            const QByteArray lt = QByteArray("&lt;").repeated(100000) + "x&amp;";
            QVERIFY(fast.page.contains("<p>" + lt + "</p>\r\n" + lt + " tail\r\nx" + lt + lt
                + (cp1252 ? "\xE9" : "\xC3\xA9") + "\r\n"));
        }
    }

    void randomScriptsAgree_data()
    {
        QTest::addColumn<bool>("windows1252");
        QTest::addColumn<bool>("escapeHtml");
        QTest::newRow("UTF-8") << false << false;
        QTest::newRow("UTF-8, --escape-html") << false << true;
        QTest::newRow("Windows-1252") << true << false;
        QTest::newRow("Windows-1252, --escape-html") << true << true;
    }
    void randomScriptsAgree()
    {
        QFETCH(bool, windows1252);
        QFETCH(bool, escapeHtml);
        constexpr int Scripts = 600;
        Generator generator(20240605u + (windows1252 ? 1 : 0) + (escapeHtml ? 2 : 0));
        for (int k = 0; k < Scripts; ++k) {
            const QString text = generator.Script(windows1252);
            const QByteArray script = generator.Encoded(text);
            const Outcome fast = runner.Run(script, Runner::Way::Fast, escapeHtml);
            // A Windows-1252 script against the same script in UTF-8; every fourth UTF-8 one
            // with warnings on.
            Outcome other;
            if (windows1252) {
                other = runner.Run(text.toUtf8(), Runner::Way::Fast, escapeHtml);
                other.page = AsCp1252(other.page);
            } else if (k % 4 == 0) {
                other = runner.Run(script, Runner::Way::Warn, escapeHtml);
            } else {
                continue;
            }
            const QByteArray context
                = "script " + QByteArray::number(k) + ":\n" + Shown(script).toUtf8();
            QVERIFY2(other.page == fast.page,
                context + "\nrun:\n" + Shown(fast.page).toUtf8() + "\nother:\n"
                    + Shown(other.page).toUtf8());
            QVERIFY2(other.messages == fast.messages,
                context + "\nrun: " + fast.messages.join('\n').toUtf8()
                    + "\nother: " + other.messages.join('\n').toUtf8());
            QVERIFY2(other.texts == fast.texts,
                context + "\nrun: " + fast.texts.join('|').toUtf8()
                    + "\nother: " + other.texts.join('|').toUtf8());
        }
    }
};

QTEST_GUILESS_MAIN(TestRoads)
#include "tst_roads.moc"
