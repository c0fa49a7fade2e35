// The keywords a site needs, end to end through korvane-cli: include, else (in if and in
// foreachrec), != and output, their errors and how they meet; --classic runs without them.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

using namespace Qt::StringLiterals;

namespace {

// Drives korvane-cli as a separate process, one run per table row, and compares what it leaves
// behind with what the row expects. Each _data slot lays out its columns with AddColumns and fills
// rows with input files, expected pages, messages and exit status. The slot of the same name calls
// Check, which writes the files into a fresh CaseFolder, starts the program there through Run and
// compares the results. Rows share no state, since each run has its own temporary folder and
// database.
const QString Cli = QStringLiteral(KORVANE_CLI);
// Kept apart from the keywords on purpose: in one literal, the hex escape \xA7 would swallow
// following hex digits, such as the "def" of "define".
const QByteArray S = "<!--\xC2\xA7"; // the start of every marker in a UTF-8 script

// Files of a case, by their names relative to its folder.
using Files = QList<std::pair<QString, QByteArray>>;

// Several cases depend on this data: Bob (2) has no orders, so an inner loop over Orders comes up
// empty for him. The queries have no ORDER BY, so the expected pages follow the order of these
// inserts.
const char* const ShopSql = "CREATE TABLE Customers(Id INTEGER, Name TEXT);"
                            "INSERT INTO Customers VALUES (1, 'Ada'), (2, 'Bob'), (3, 'Cy');"
                            "CREATE TABLE Orders(Customer INTEGER, Item TEXT);"
                            "INSERT INTO Orders VALUES (1, 'pen'), (1, 'ink'), (3, 'cap');";

// A folder with shop.db and the case's files.
struct CaseFolder : QTemporaryDir {
    // Makes the database for each case, even one that never opens it, so a script can add the
    // opendb line without further setup.
    explicit CaseFolder(const Files& files)
    {
        MakeDatabase(filePath(u"shop.db"_s), ShopSql);
        for (const auto& [name, bytes] : files) {
            // Creates the parent first, so a name such as "parts/nav.htms" can be written; for a
            // plain name the parent is the case folder itself.
            QDir().mkpath(QFileInfo(filePath(name)).path());
            // qFail records the failure but does not leave the constructor, so the remaining files
            // are still written and Check goes on.
            if (!WriteBytes(filePath(name), bytes))
                QTest::qFail("cannot write a case file", __FILE__, __LINE__);
        }
    }
};

// The case folder is passed along with the arguments, which is why scripts and pages can be given
// by bare names.
ProgramRun Run(const QString& folder, const QStringList& args)
{
    ProgramOptions options;
    // The locale keeps system reasons untranslated, as rows compare texts such as "No such file or
    // directory" literally.
    options.env = QStringList { "SOURCE_DATE_EPOCH", "LC_ALL=C.UTF-8" };
    options.timeoutMs = 60000;
    return RunProgram(Cli, args, folder, options);
}

// Ends each line with a newline, the last one too: Lines({ "a", "b" }) gives "a\nb\n", and an
// empty list gives an empty text.
QByteArray Lines(std::initializer_list<QByteArray> lines)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    return text;
}

// The caller supplies the closing "-->" itself, which lets a test leave it off and append more, as
// notEqual_data does with its condition.
QByteArray D(const char* rest) { return S + rest; } // a directive line

// The line that opens the database, needed before a script's first foreachrec. It is built by D
// from S during static initialization, so it must stay below S in this file.
const QByteArray Loop = D("opendb shop.db-->");

} // namespace

// Needed to use Files as a test column. The macro specializes a template and so stands outside the
// unnamed namespace; the alias also hides the comma in the pair type, which would split the
// macro's argument.
Q_DECLARE_METATYPE(Files)

class TestLanguage : public QObject {
    Q_OBJECT

    // Each case: the files (s.htms is run to page.html), the pages it must leave (by name), the
    // messages on standard error and the exit status.
    void AddColumns()
    {
        // The order of the columns is the order of the << values in each row, and the types must
        // match those in the QFETCH lines of Check exactly.
        QTest::addColumn<Files>("files");
        QTest::addColumn<Files>("pages");
        QTest::addColumn<QStringList>("messages");
        // In the rows below, 1 goes with messages and 0 with none. An error does not stop these
        // runs: their pages are still written and compared.
        QTest::addColumn<int>("exitCode");
    }
    // Not a slot, so Qt Test does not run it as a test by itself. QFETCH reads the row of
    // whichever test slot is calling.
    void Check(const QStringList& extra = {})
    {
        QFETCH(Files, files);
        QFETCH(Files, pages);
        QFETCH(QStringList, messages);
        QFETCH(int, exitCode);
        CaseFolder dir(files);
        const ProgramRun run = Run(dir.path(), extra + QStringList { "s.htms", "page.html" });
        // The messages come first because a failed QCOMPARE returns at once, and the program's own
        // words explain a failure best. The whole list is compared, so an unexpected message fails
        // the case as well.
        QCOMPARE(run.lines, messages);
        QCOMPARE(run.exitCode, exitCode);
        // Looks only at the pages the row names; other files in the folder are not examined.
        for (const auto& [name, bytes] : pages)
            QCOMPARE(ReadBytes(dir.filePath(name)), bytes);
    }

private slots:
    void include_data()
    {
        AddColumns();
        // Variables pass both ways: the head reads $title$, set by the script before the include,
        // and the script reads $seen$, set by the head.
        const QByteArray head = Lines({ "<title>$title$</title>", D("define $seen$=yes-->") });
        QTest::newRow("a shared head, its define seen after it")
            << Files { { "s.htms",
                           Lines({ D("define $title$=Home-->"), D("include head.htms-->"),
                               "<p>$seen$</p>" }) },
                   { "head.htms", head } }
            << Files { { "page.html", "<title>Home</title>\n<p>yes</p>\n" } } << QStringList {}
            << 0;
        // The first name becomes parts/nav.htms. That file asks for item.htms and gets
        // parts/item.htms, so the search starts from its own folder, not the script's; $part$
        // still holds two levels down.
        QTest::newRow("a path from variables, trimmed, relative to the including file")
            << Files { { "s.htms",
                           Lines({ D("define $part$=nav-->"),
                               D("include   parts/$part$.htms   -->"), "end" }) },
                   { "parts/nav.htms", Lines({ "<nav>", D("include item.htms-->"), "</nav>" }) },
                   { "parts/item.htms", "<a>$part$</a>\n" } }
            << Files { { "page.html", "<nav>\n<a>nav</a>\n</nav>\nend\n" } } << QStringList {} << 0;
        QTest::newRow("an if opened in the included file, closed in the script") << Files {
            { "s.htms", Lines({ D("include open.htms-->"), "hidden", D("endif-->"), "shown" }) },
            { "open.htms", Lines({ D("if 1==2-->") }) }
        } << Files { { "page.html", "shown\n" } } << QStringList {} << 0;
        // The nextrec in row.htms has to go back to a foreachrec in another file, and after the
        // third record the run continues behind the include line with "after".
        QTest::newRow("a loop's body and nextrec in the included file")
            << Files { { "s.htms",
                           Lines({ Loop, D("foreachrec SELECT Name FROM Customers-->"),
                               D("include row.htms-->"), "after" }) },
                   { "row.htms", Lines({ "<li>$Name$</li>", D("nextrec-->") }) } }
            << Files { { "page.html", "<li>Ada</li>\n<li>Bob</li>\n<li>Cy</li>\nafter\n" } }
            << QStringList {} << 0;
        // Read when the run first reaches it, as if its lines stood there: later passes replay
        // them.
        QTest::newRow("an include inside a loop, replayed on each pass")
            << Files { { "s.htms",
                           Lines({ Loop, D("foreachrec SELECT Id FROM Customers-->"),
                               D("include c$Id$.htms-->"), D("nextrec-->") }) },
                   { "c1.htms", "one $Id$\n" }, { "c2.htms", "two\n" } }
            << Files { { "page.html", "one 1\none 2\none 3\n" } } << QStringList {} << 0;
        // Id 1 skips the include, Id 2 reads the file and meets its faulty define, and Id 3 skips
        // it again, so the message appears just once.
        QTest::newRow("an include that a loop's first pass skipped, read on a later one")
            << Files { { "s.htms",
                           Lines({ Loop, D("foreachrec SELECT Id FROM Customers-->"),
                               D("if $Id$==2-->"), D("include two.htms-->"), D("endif-->"),
                               "end $Id$", D("nextrec-->") }) },
                   { "two.htms", Lines({ "two $Id$", D("define x-->") }) } }
            << Files { { "page.html", "end 1\ntwo 2\nend 2\nend 3\n" } }
            << QStringList { u"two.htms(2): Error in <!--§define: = not found"_s } << 1;
        // One error fills two entries of the list: the message, then the system's reason indented
        // by two blanks.
        QTest::newRow("a file that cannot be opened: its message, the run goes on")
            << Files { { "s.htms", Lines({ "a", D("include nope.htms-->"), "b" }) } }
            << Files { { "page.html", "a\nb\n" } }
            << QStringList { "s.htms(2): Error opening includefile: nope.htms",
                   "  No such file or directory" }
            << 1;
        QTest::newRow("a message names the included file and its line")
            << Files { { "s.htms", Lines({ "a", D("include parts/bad.htms-->"), "b" }) },
                   { "parts/bad.htms", Lines({ "x", D("define y-->") }) } }
            << Files { { "page.html", "a\nx\nb\n" } }
            << QStringList { u"parts/bad.htms(2): Error in <!--§define: = not found"_s } << 1;
        // The script opens level 1 and each copy opens the next, so "x" is written 64 times. The
        // include in the 64th copy is refused, and the run returns to the script for "end".
        QTest::newRow("a file that includes itself ends after 64 levels")
            << Files { { "s.htms", Lines({ D("include self.htms-->"), "end" }) },
                   { "self.htms", Lines({ "x", D("include self.htms-->") }) } }
            << Files { { "page.html", QByteArray("x\n").repeated(64) + "end\n" } }
            << QStringList { "self.htms(2): Include nested too deeply: self.htms" } << 1;
        // The lone byte E9 in w.htms becomes C3 A9 and its bare line feeds become CR LF, as in the
        // script. $scriptfile$ names the script even when read from an included file.
        QTest::newRow("each file its own encoding and line ends; the page the script's")
            << Files { { "s.htms", S + "include w.htms-->\r\n\xC3\xA9t\xC3\xA9\r\n" },
                   { "w.htms", "caf\xE9\n\xA7 $scriptfile$\n" } }
            << Files { { "page.html", "caf\xC3\xA9\r\n\xC2\xA7 s.htms\r\n\xC3\xA9t\xC3\xA9\r\n" } }
            << QStringList {} << 0;
    }
    void include() { Check(); }

    // Named elseBlocks because else is a C++ keyword and cannot name a slot.
    void elseBlocks_data()
    {
        AddColumns();
        const auto page = [](const QByteArray& text) { return Files { { "page.html", text } }; };
        const auto script = [](std::initializer_list<QByteArray> lines) {
            return Files { { "s.htms", Lines(lines) } };
        };
        QTest::newRow("if held") << script(
            { D("if 1==1-->"), "a", D("else-->"), "b", D("endif-->"), "c" })
                                 << page("a\nc\n") << QStringList {} << 0;
        QTest::newRow("if failed")
            << script({ D("if 1==2-->"), "a", D("else-->"), "b", D("endif-->"), "c" })
            << page("b\nc\n") << QStringList {} << 0;
        // The inner if would hold on its own, so this shows that its else must not switch output
        // on inside a failed block. The second else belongs to the outer if and yields "c".
        QTest::newRow("an else inside a skipped block stays skipped") << script(
            { D("if 1==2-->"), D("if 1==1-->"), "a", D("else-->"), "b", D("endif-->"), D("else-->"),
                "c", D("endif-->") }) << page("c\n") << QStringList {} << 0;
        QTest::newRow("nested, the inner one failed") << script({ D("if 1==1-->"), D("if 1==2-->"),
            "a", D("else-->"), "b", D("endif-->"), D("else-->"), "c", D("endif-->") })
                                                      << page("b\n") << QStringList {} << 0;
        QTest::newRow("a second else is an error and changes nothing")
            << script({ D("if 1==1-->"), "a", D("else-->"), "b", D("else-->"), "c", D("endif-->"),
                   "d" })
            << page("a\nd\n") << QStringList { u"s.htms(5): Unexpected <!--§else"_s } << 1;
        QTest::newRow("an else outside any block")
            << script({ "a", D("else-->"), "b" }) << page("a\nb\n")
            << QStringList { u"s.htms(2): Unexpected <!--§else"_s } << 1;
        // Were the keyword matched by its first letters alone, "b" would appear. Outside the block
        // the unknown marker passes into the page as plain text.
        QTest::newRow("a longer keyword is no else") << script(
            { D("if 1==2-->"), "a", D("elsewhere-->"), "b", D("endif-->"), D("elsewhere-->") })
                                                     << page(S + "elsewhere-->\n") << QStringList {}
                                                     << 0;
        QTest::newRow("a loop with records runs up to its else")
            << script({ Loop, D("foreachrec SELECT Name FROM Customers-->"), "$Name$", D("else-->"),
                   "none", D("nextrec-->"), "end" })
            << page("Ada\nBob\nCy\nend\n") << QStringList {} << 0;
        // The body is skipped with an if inside it, so the search for the loop's else has to step
        // over that nested block; "in" stays out although 1==1 holds.
        QTest::newRow("a loop without records runs its else lines once, with no message") << script(
            { Loop, D("foreachrec SELECT Name FROM Customers WHERE Id>9-->"), "$Name$",
                D("if 1==1-->"), "in", D("endif-->"), D("else-->"), "none", D("nextrec-->"),
                "end" }) << page("none\nend\n") << QStringList {} << 0;
        // The inner query is built anew from $Id$ on each pass. The first nextrec closes the inner
        // loop, the second the outer one.
        QTest::newRow("an empty inner loop in each outer pass")
            << script({ Loop, D("foreachrec SELECT Id, Name FROM Customers-->"), "<h2>$Name$</h2>",
                   D("foreachrec SELECT Item FROM Orders WHERE Customer=$Id$-->"), "<p>$Item$</p>",
                   D("else-->"), "<p>no orders</p>", D("nextrec-->"), D("nextrec-->") })
            << page("<h2>Ada</h2>\n<p>pen</p>\n<p>ink</p>\n<h2>Bob</h2>\n<p>no orders</p>\n"
                    "<h2>Cy</h2>\n<p>cap</p>\n")
            << QStringList {} << 0;
        QTest::newRow("an SQL error gives its message, then the else lines run")
            << script({ Loop, D("foreachrec SELEC Name FROM Customers-->"), "$Name$", D("else-->"),
                   "none", D("nextrec-->"), "end" })
            << page("none\nend\n")
            << QStringList { "s.htms(2): Error in sql statement: SELEC Name FROM Customers",
                   "  near \"SELEC\": syntax error" }
            << 1;
        // The condition is tested afresh for each record: the branch taken for Id 2 must not carry
        // over to Id 3.
        QTest::newRow("an else of an if inside a loop, on each pass")
            << script({ Loop, D("foreachrec SELECT Id FROM Customers-->"), D("if $Id$==2-->"),
                   "two", D("else-->"), "not $Id$", D("endif-->"), D("nextrec-->") })
            << page("not 1\ntwo\nnot 3\n") << QStringList {} << 0;
    }
    void elseBlocks() { Check(); }

    void notEqual_data()
    {
        AddColumns();
        const auto test = [](const QByteArray& condition) {
            return Files { { "s.htms",
                Lines({ D("if ") + condition + "-->", "held", D("endif-->") }) } };
        };
        // Directive lines leave nothing in the page, so a condition that fails gives an empty
        // page.
        const auto page = [](bool held) { return Files { { "page.html", held ? "held\n" : "" } }; };
        QTest::newRow("texts that differ") << test("a!=b") << page(true) << QStringList {} << 0;
        QTest::newRow("equal texts") << test("a!=a") << page(false) << QStringList {} << 0;
        // As texts these would differ; they are equal only because both sides are read as numbers,
        // with the blanks around them ignored.
        QTest::newRow("equal numbers") << test("1 != 1.0") << page(false) << QStringList {} << 0;
        QTest::newRow("a number and a text") << test("1!=x") << page(true) << QStringList {} << 0;
        // The five operators are searched first: "<" compares x with "y!=z".
        QTest::newRow("after the five") << test("x<y!=z") << page(true) << QStringList {} << 0;
        // "==" is found first, so "a!" is compared with "a" and the test fails. Splitting at "!="
        // would compare "a" with "=a" and hold.
        QTest::newRow("== before it") << test("a!==a") << page(false) << QStringList {} << 0;
    }
    void notEqual() { Check(); }

    void output_data()
    {
        AddColumns();
        QTest::newRow("the lines after it go to another page")
            << Files { { "s.htms",
                   Lines(
                       { "first $outputfile$", D("output  b.html -->"), "second $outputfile$" }) } }
            << Files { { "page.html", "first page.html\n" }, { "b.html", "second b.html\n" } }
            << QStringList {} << 0;
        // The .keep file is there to create the folder c, because output does not make folders, as
        // the nodir case below shows.
        QTest::newRow("a page per record, named from a field")
            << Files { { "s.htms",
                           Lines({ Loop, "index", D("foreachrec SELECT Id, Name FROM Customers-->"),
                               D("output c/$Name$.html-->"), "<h1>$Name$</h1>",
                               D("nextrec-->") }) },
                   { "c/.keep", "" } }
            << Files { { "page.html", "index\n" }, { "c/Ada.html", "<h1>Ada</h1>\n" },
                   { "c/Bob.html", "<h1>Bob</h1>\n" }, { "c/Cy.html", "<h1>Cy</h1>\n" } }
            << QStringList {} << 0;
        // page.html counts as written because the command line named it as the first page. After
        // the refusal "c" goes to b.html, the page then current.
        QTest::newRow("a page named twice: refused, its lines stay on the current page")
            << Files { { "s.htms",
                   Lines({ "a", D("output b.html-->"), "b", D("output page.html-->"), "c" }) } }
            << Files { { "page.html", "a\n" }, { "b.html", "b\nc\n" } }
            << QStringList { "s.htms(4): Page already written in this run: page.html" } << 1;
        QTest::newRow("a page that fails; the pages before it stay")
            << Files { { "s.htms",
                   Lines({ "a", D("output b.html-->"), "b", D("output nodir/c.html-->"), "c" }) } }
            << Files { { "page.html", "a\n" }, { "b.html", "b\nc\n" } }
            << QStringList { "s.htms(4): Error opening outputfile: nodir/c.html",
                   "  No such file or directory" }
            << 1;
        // Guards the script against being overwritten by its own run; "b" stays on page.html.
        QTest::newRow("the script is never a page")
            << Files { { "s.htms", Lines({ "a", D("output s.htms-->"), "b" }) } }
            << Files { { "page.html", "a\nb\n" } }
            << QStringList { "s.htms(2): Error opening outputfile: s.htms",
                   "  The output is the script file" }
            << 1;
    }
    void output() { Check(); }

    // A script holding every new keyword as text keeps today's page under --classic.
    void classic_data()
    {
        AddColumns();
        const QByteArray script
            = Lines({ D("include x.htms-->"), D("if 1==1-->"), "a", D("else-->"), "b",
                D("endif-->"), D("output o.html-->"), D("if a!=b-->"), "c", D("endif-->") });
        QTest::newRow("every keyword")
            << Files { { "s.htms", script } }
            << Files { { "page.html",
                   Lines({ D("include x.htms-->"), "a", D("else-->"), "b", D("output o.html-->"),
                       "c" }) } }
            << QStringList { u"s.htms(8): Error in <!--§if: operator not found"_s } << 1;
    }
    void classic() { Check({ "--classic" }); }
};

// Supplies a main() without a GUI, so no display is needed. The moc include after it is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
