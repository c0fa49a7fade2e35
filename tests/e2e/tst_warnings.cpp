// korvane-cli --warn on the mistakes that the language takes without a word: the lines that must
// warn, each at its line and column, and the lines that must not; with and without --warn the
// page, the messages and the exit status are the same.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "TestDatabase.h"
#include "TestFiles.h"

using namespace Qt::StringLiterals;

namespace {

// KORVANE_CLI has to reach the compiler as a string literal, since QStringLiteral accepts nothing
// else.
const QString Cli = QStringLiteral(KORVANE_CLI);

// Every run gets the same SOURCE_DATE_EPOCH, the usual variable for a fixed clock. Pages are
// compared byte for byte across runs, and one row prints $time$ and $date$, which could differ
// between two runs by the real clock.
ProgramRun Run(const QString& folder, const QStringList& args)
{
    ProgramOptions options;
    options.env = QStringList { "SOURCE_DATE_EPOCH=86400" };
    options.timeoutMs = 60000;
    return RunProgram(Cli, args, folder, options);
}

// The lines of err that are warnings, and the others.
QStringList Warnings(const QStringList& lines, bool warnings)
{
    QStringList kept;
    for (const QString& line : lines) {
        // The flag picks the side: true keeps the warnings, false keeps the rest. The ")" in the
        // searched text is the end of a position, as in "s.htms(2:5): warning: ", so a message
        // that merely has the word warning in it is not counted as one.
        if (line.contains(u"): warning: "_s) == warnings)
            kept << line;
    }
    // Order and repeats are kept, so comparing the result with a list also checks the sequence and
    // that nothing came twice.
    return kept;
}

// Files of a row: name, then content, in turn; "§" stands for the marker's sign (UTF-8).
using Files = QStringList;

} // namespace

// Qt Test calls warnings_data() once for the table and then warnings() for each row. A row that
// passes takes six runs of the program: with and without --warn, first with no other option, then
// with --escape-html, then with --classic.
class TestWarnings : public QObject {
    Q_OBJECT

private slots:
    // Each row streams its values in the order of the columns: the files, then the complete list
    // of expected warnings in the order they are printed. An empty list means that the script must
    // not warn at all.
    void warnings_data()
    {
        // Files is only an alias of QStringList, a type Qt's meta-type system already knows, so
        // the column needs no registration of its own.
        QTest::addColumn<Files>("files"); // s.htms first
        QTest::addColumn<QStringList>("warnings");
        const QString open = u"<!--§opendb shop.db-->\n"_s;
        const QString loop = u"<!--§foreachrec SELECT Name FROM Customers ORDER BY Id-->\n"_s;
        const QString next = u"<!--§nextrec-->\n"_s;
        const QString title = u"<!--§define $title$=Shop-->\n"_s;

        // References that no variable answers.
        QTest::newRow("a misspelt reference, with the name meant")
            << Files { "s.htms", title + u"<h1>$titel$</h1>\n"_s }
            << QStringList { u"s.htms(2:5): warning: no variable $titel$ has a value here, so the "
                             "reference stays as written; did you mean $title$?"_s };
        // The counterpart of the row above: $title$ is defined here too, but it is too unlike the
        // reference to be offered, so the warning ends without a suggestion.
        QTest::newRow("a reference far from every name")
            << Files { "s.htms", title + u"x $qwertyuiop$\n"_s }
            << QStringList { u"s.htms(2:3): warning: no variable $qwertyuiop$ has a value here, so "
                             "the reference stays as written"_s };
        // Clock names are matched by exact case, so $Date$ finds nothing. A defined name is not:
        // $TITLE$ has a value in a later row where only $title$ is defined.
        QTest::newRow("a clock name in other letters")
            << Files { "s.htms", u"<p>$Date$</p>\n"_s }
            << QStringList { u"s.htms(1:4): warning: no variable $Date$ has a value here, so the "
                             "reference stays as written; did you mean $date$?"_s };
        QTest::newRow("used before its define, not after")
            << Files { "s.htms", u"$nextpage$\n<!--§define $nextpage$=1-->\n$nextpage$\n"_s }
            << QStringList {
                   u"s.htms(1:1): warning: no variable $nextpage$ has a value here, so the "
                   "reference stays as written"_s
               };
        // Customers has two rows, so the body runs twice, yet one warning is expected. "$Name$ "
        // takes seven columns, which puts $Nmae$ at 8. The suggestion shows the column's name in
        // lower case.
        QTest::newRow("in a loop, once although each pass takes the line")
            << Files { "s.htms", open + loop + u"$Name$ $Nmae$\n"_s + next }
            << QStringList { u"s.htms(3:8): warning: no variable $Nmae$ has a value here, so the "
                             "reference stays as written; did you mean $name$?"_s };
        // The emoji, the é and the blank are three characters, so the reference is at column 4.
        // Counting UTF-16 units would give 5, since the emoji takes two, and counting UTF-8 bytes
        // would give 8.
        QTest::newRow("the column counts characters")
            << Files { "s.htms", title + u"\U0001F600é $titel$\n"_s }
            << QStringList { u"s.htms(2:4): warning: no variable $titel$ has a value here, so the "
                             "reference stays as written; did you mean $title$?"_s };
        // The position is the included file's own, not that of the include line. The suggestion
        // shows that the included file sees the $title$ defined by the script that includes it.
        QTest::newRow("in an included file, named by its file and line, once")
            << Files { "s.htms", title + u"<!--§include inc.htms-->\n<!--§include inc.htms-->\n"_s,
                   "inc.htms", u"one\na $titel$\n"_s }
            << QStringList { u"inc.htms(2:3): warning: no variable $titel$ has a value here, so "
                             "the reference stays as written; did you mean $title$?"_s };
        // The section sign counts as one column: "<!--§if " is eight characters, so the reference
        // starts at 9.
        QTest::newRow("in an if's condition")
            << Files { "s.htms", title + u"<!--§if $titel$==Shop-->\nx\n<!--§endif-->\n"_s }
            << QStringList { u"s.htms(2:9): warning: no variable $titel$ has a value here, so the "
                             "reference stays as written; did you mean $title$?"_s };

        // Clauses taken from the SQL.
        QTest::newRow("as inside the SQL, SQL after it")
            << Files { "s.htms",
                   open + u"<!--§foreachrec select count(*) as n from Customers-->\nx\n"_s + next }
            << QStringList { u"s.htms(2:33): warning: <!--§foreachrec took \"as n\" as its record "
                             "set's name, from inside what reads as SQL (SQL follows it); if the "
                             "as belongs to the SQL, write it in upper case (AS), or in brackets "
                             "([as]) where it is a name"_s };
        // Here SQL follows the clause as well, but the warning gives the comma as its reason: a
        // fault in the name itself comes before what stands after it.
        QTest::newRow("as with a comma in the name")
            << Files { "s.htms",
                   open + u"<!--§foreachrec SELECT Name as n, Id FROM Customers-->\nx\n"_s + next }
            << QStringList { u"s.htms(2:29): warning: <!--§foreachrec took \"as n,\" as its record "
                             "set's name, from inside what reads as SQL (the name holds a "
                             "parenthesis, a comma, a quote or a blank); if the as belongs to the "
                             "SQL, write it in upper case "
                             "(AS), or in brackets ([as]) where it is a name"_s };
        // The tab does not end the name, which runs on to the "d". The warning quotes it with the
        // tab as it stands and counts it as a blank.
        QTest::newRow("as with a tab in the name")
            << Files { "s.htms",
                   open + u"<!--§foreachrec SELECT Name FROM Customers as c\td-->\nx\n"_s + next }
            << QStringList { u"s.htms(2:44): warning: <!--§foreachrec took \"as c\td\" as its "
                             "record set's name, from inside what reads as SQL (the name holds a "
                             "parenthesis, a comma, a quote or a blank); if the as belongs to the "
                             "SQL, write it in upper case (AS), or in brackets ([as]) where it is "
                             "a name"_s };
        // This clause is at the very end, where a record set's name belongs, so its place gives
        // nothing away; only the word does. "as c" in the same place is accepted in a later row.
        QTest::newRow("as naming an SQL word")
            << Files { "s.htms",
                   open + u"<!--§foreachrec SELECT Name FROM Customers as order-->\nx\n"_s + next }
            << QStringList { u"s.htms(2:44): warning: <!--§foreachrec took \"as order\" as its "
                             "record set's name, from inside what reads as SQL (the name is a word "
                             "of SQL); if the as belongs to the SQL, write it in upper case (AS), "
                             "or in brackets ([as]) where it is a name"_s };
        QTest::newRow("in with a list")
            << Files { "s.htms",
                   open + u"<!--§foreachrec SELECT Name FROM Customers WHERE Id in (1,2)-->\nx\n"_s
                       + next }
            << QStringList { u"s.htms(2:53): warning: <!--§foreachrec took \"in (1,2)\" as its "
                             "database's name, from inside what reads as SQL (the name holds a "
                             "parenthesis, a comma, a quote or a blank); if the in belongs to the "
                             "SQL, write it in upper case "
                             "(IN), or in brackets ([in]) where it is a name"_s };
        // With "as s" the database is open under the name s alone, so its file name shop does not
        // find it.
        QTest::newRow("in naming no open database")
            << Files { "s.htms",
                   u"<!--§opendb shop.db as s-->\n<!--§foreachrec SELECT Name FROM Customers in "
                   "shop-->\nx\n"_s
                       + next }
            << QStringList { u"s.htms(2:44): warning: <!--§foreachrec took \"in shop\" as its "
                             "database's name, and no database of that name is open; if the in "
                             "belongs to the SQL, write it in upper case (IN), or in brackets "
                             "([in]) where it is a name"_s };
        // The column is that of the line as written: $t$ takes three characters and "in" is at 36.
        // Counted after Customers had replaced the reference, it would be 42. "as r" ends the line
        // properly and does not warn.
        QTest::newRow("in and as, after a reference whose value is longer")
            << Files { "s.htms",
                   open
                       + u"<!--§define $t$=Customers-->\n<!--§foreachrec SELECT Id FROM $t$ in x "
                         "as r-->\nx\n"_s
                       + next }
            << QStringList { u"s.htms(3:36): warning: <!--§foreachrec took \"in x\" as its "
                             "database's name, and no database of that name is open; if the in "
                             "belongs to the SQL, write it in upper case (IN), or in brackets "
                             "([in]) where it is a name"_s };

        // Define names with blanks.
        QTest::newRow("a define name with a blank at its end")
            << Files { "s.htms", u"<!--§define $a$ = 1-->\n$a$\n"_s }
            << QStringList { u"s.htms(1:16): warning: the name \"$a$ \" of <!--§define ends with a "
                             "blank, which the name keeps; a reference $a$ does not find it"_s,
                   u"s.htms(2:1): warning: no variable $a$ has a value here, so the reference "
                   "stays as written"_s };
        // The keyword is eleven characters with the marker, so column 12 is the tab itself, where
        // the name begins. Nothing refers to $b$, so no second warning follows.
        QTest::newRow("a define name with a tab at its start")
            << Files { "s.htms", u"<!--§define\t$b$=1-->\n"_s }
            << QStringList { u"s.htms(1:12): warning: the name \"\t$b$\" of <!--§define begins "
                             "with a blank, which the name keeps; a reference $b$ does not find "
                             "it"_s };

        // An endif with no if open.
        QTest::newRow("an endif with no if")
            << Files { "s.htms", u"a\n<!--§endif-->\n"_s }
            << QStringList { u"s.htms(2:1): warning: <!--§endif with no open <!--§if; the line "
                             "does nothing"_s };
        QTest::newRow("an endif after the if's own")
            << Files { "s.htms", u"<!--§if 1==1-->\na\n<!--§endif-->\n<!--§endif-->\n"_s }
            << QStringList { u"s.htms(4:1): warning: <!--§endif with no open <!--§if; the line "
                             "does nothing"_s };

        // A lone "$".
        QTest::newRow("a lone $ before a reference")
            << Files { "s.htms", title + u"Only $5 today at $title$\n"_s }
            << QStringList { u"s.htms(2:6): warning: the line holds 3 $, an odd number: a lone $ "
                             "pairs with the next one and shifts every reference after it; write "
                             "it as &#36;"_s };

        // A blank between "<!--" and the section sign.
        QTest::newRow("<!-- §define")
            << Files { "s.htms", u"<!-- §define $a$=1-->\n"_s }
            << QStringList { u"s.htms(1:5): warning: a blank between <!-- and § makes the line no "
                             "directive; it is taken as text; did you mean <!--§define?"_s };
        // The column is where the blanks begin, right after "<!--", however many there are. The
        // suggestion still works on the misspelt keyword behind them.
        QTest::newRow("a tab and blanks, a misspelt keyword")
            << Files { "s.htms", u"<!--\t §iff 1==1-->\n"_s }
            << QStringList { u"s.htms(1:5): warning: a blank between <!-- and § makes the line no "
                             "directive; it is taken as text; did you mean <!--§if?"_s };
        // The word after the sign resembles no keyword, so nothing is suggested, and the two
        // passes of the loop give one warning.
        QTest::newRow("no keyword after it, once in a loop")
            << Files { "s.htms", open + loop + u"<!-- § a note\n"_s + next }
            << QStringList { u"s.htms(3:5): warning: a blank between <!-- and § makes the line no "
                             "directive; it is taken as text"_s };

        QTest::newRow("an unknown directive of a file included twice, once")
            << Files { "s.htms", u"<!--§include inc.htms-->\n<!--§include inc.htms-->\n"_s,
                   "inc.htms", u"<!--§defne $a$=1-->\n"_s }
            << QStringList { u"inc.htms(1:1): warning: unknown directive <!--§defne; the line is "
                             "taken as text; did you mean <!--§define?"_s };

        // Lines that must not warn, all in one script each.
        QTest::newRow("references that have values") << Files { "s.htms",
            title + u"$title$ $TITLE$ $time$ $date$ $scriptfile$ $appname$\n"_s + open + loop
                + u"$Name$\n"_s + next + u"after: $Name$\n"_s }
                                                     << QStringList();
        // An odd number of $ is not enough to warn: "costs 5$" has a single one with no reference
        // after it to shift. A define may also have a lone $ as its value, and a later line may
        // refer to it.
        QTest::newRow("dollars that are no references") << Files { "s.htms",
            u"Price $5 or $6 today\ncosts 5$\n$$\n<!--§define $D$=$-->\n"
            "<!--§define $new$=1-->\n<!--§define $t$=$D$-->\n"_s }
                                                        << QStringList();
        // Warnings come from lines that run. The if is false, and no customer has Id 0, so the
        // else part is taken and neither $hidden$ nor $Name$ is ever looked up.
        QTest::newRow("lines that do not run") << Files { "s.htms",
            open + u"<!--§if 1==2-->\n$hidden$\n<!--§endif-->\n"_s
                + u"<!--§foreachrec SELECT Name FROM Customers WHERE Id = 0-->\n$Name$\n"
                  "<!--§else-->\nnone\n"_s
                + next } << QStringList();
        // The accepted forms of the clauses that warn above: lower-case as and in at the end, in
        // either order, with s really open, and upper-case IN and AS, which stay part of the SQL.
        QTest::newRow("clauses where they belong, SQL in capitals") << Files { "s.htms",
            u"<!--§opendb shop.db as s-->\n"
            "<!--§foreachrec SELECT Name FROM Customers as c-->\n$c:Name$\n<!--§nextrec-->\n"
            "<!--§foreachrec SELECT Name FROM Customers in s as c-->\n<!--§nextrec-->\n"
            "<!--§foreachrec SELECT Name FROM Customers as c in s-->\n<!--§nextrec-->\n"
            "<!--§foreachrec SELECT Name FROM Customers WHERE Id IN (1,2)-->\n"
            "<!--§nextrec-->\n"
            "<!--§foreachrec SELECT count(*) AS n FROM Customers-->\n$n$\n"
            "<!--§nextrec-->\n"_s } << QStringList();
        // A blank after "<!--" matters only when the section sign follows it, and in a define only
        // blanks in the name count: here the value ends with one.
        QTest::newRow("blocks that close, comments") << Files { "s.htms",
            u"<!--§if 1==1-->\n<!--§if 1==2-->\n<!--§endif-->\n<!--§endif-->\n"
            "<!-- a comment -->\n<!---->\n<!--§define $a$=1 -->\n"_s }
                                                     << QStringList();
    }
    void warnings()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, warnings);
        DatabaseFolder dir;
        // Two customers, so that a loop passes twice and a warning repeated for each pass would
        // show.
        dir.Make(QStringLiteral("shop.db"),
            "CREATE TABLE Customers(Id INTEGER, Name TEXT);"
            "INSERT INTO Customers VALUES (1, 'Ada'), (101, 'Bob');");
        // Names and contents alternate, so k steps by two; a name without content at the end would
        // be skipped.
        for (qsizetype k = 0; k + 1 < files.size(); k += 2)
            QVERIFY(WriteBytes(dir.filePath(files[k]), files[k + 1].toUtf8()));
        // The two runs write to different files, so both pages are there to be compared
        // afterwards.
        const ProgramRun plain = Run(dir.path(), { "s.htms", "plain.html" });
        const ProgramRun warned = Run(dir.path(), { "--warn", "s.htms", "warned.html" });
        // This also makes the comparison of the other messages exact: plain.lines is used there
        // unfiltered.
        QCOMPARE(Warnings(plain.lines, true), QStringList());
        QCOMPARE(Warnings(warned.lines, true), warnings);
        // The page, the messages and the exit status stay as they are.
        QCOMPARE(Warnings(warned.lines, false), plain.lines);
        // No exit code is written in the table, because a clause taken out of the middle of the
        // SQL can leave a query that fails. It has to end the same way with --warn as without.
        QCOMPARE(warned.exitCode, plain.exitCode);
        // Checked before the contents, so that the comparison is of a page that was really
        // written.
        QVERIFY(QFile::exists(dir.filePath("plain.html")));
        QCOMPARE(ReadBytes(dir.filePath("warned.html")), ReadBytes(dir.filePath("plain.html")));
        // The same with the options that change which way a line takes through the engine.
        for (const QStringList& options :
            { QStringList { "--escape-html" }, QStringList { "--classic" } }) {
            // Only the effect of --warn is compared under these options, not the text of the
            // warnings. Both passes write the same two page names, so each pair is compared before
            // the next one replaces it.
            const ProgramRun other = Run(dir.path(), options + QStringList { "s.htms", "o.html" });
            const ProgramRun otherWarned
                = Run(dir.path(), options + QStringList { "--warn", "s.htms", "ow.html" });
            QCOMPARE(Warnings(otherWarned.lines, false), other.lines);
            QCOMPARE(otherWarned.exitCode, other.exitCode);
            QCOMPARE(ReadBytes(dir.filePath("ow.html")), ReadBytes(dir.filePath("o.html")));
        }
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include
// below is needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestWarnings)
#include "tst_warnings.moc"
