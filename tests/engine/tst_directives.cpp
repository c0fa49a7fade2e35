// Directive text handling: cutting to the text, clause extraction, and the if comparison.
#include "Directives.h"

#include <QTest>

using namespace Directive;

// Checks the functions that take a directive line apart, each from a table of inputs and expected
// results. Find tells the kind from the start of the line, Text cuts out what follows the marker,
// and ExtractClause takes a named clause out of that text. For an if, SplitComparison finds the
// operator and Holds decides the result. IsNumeric and NumericValue are tested on their own
// because they answer different questions: whether an operand counts as a number, and which value
// is read from it.
class TestDirectives : public QObject {
    Q_OBJECT
private slots:
    void findMarkers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("kind"); // -1: an ordinary line
        QTest::newRow("marker alone") << QString::fromUtf8("<!--§endif") << int(Kind::Endif);
        QTest::newRow("if") << QString::fromUtf8("<!--§if 1==1-->") << int(Kind::If);
        QTest::newRow("opendb") << QString::fromUtf8("<!--§opendb x") << int(Kind::Opendb);
        // No blank is needed after the marker; the directive's text may follow directly.
        QTest::newRow("foreachrec")
            << QString::fromUtf8("<!--§foreachrecSELECT 1") << int(Kind::Foreachrec);
        QTest::newRow("nextrec with text after it")
            << QString::fromUtf8("<!--§nextrec anything") << int(Kind::Nextrec);
        QTest::newRow("define") << QString::fromUtf8("<!--§define $a$=1") << int(Kind::Define);
        QTest::newRow("marker in capitals is an ordinary line")
            << QString::fromUtf8("<!--§ENDIF") << -1;
        QTest::newRow("blank before the marker is an ordinary line")
            << QString::fromUtf8(" <!--§endif") << -1;
        // "end" is only part of "endif"; a marker must be there in full to count.
        QTest::newRow("beginning of a marker is an ordinary line")
            << QString::fromUtf8("<!--§end") << -1;
        QTest::newRow("plain comment") << "<!-- comment -->" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void findMarkers()
    {
        QFETCH(QString, line);
        QFETCH(int, kind);
        // An ordinary line gives an empty optional, which is turned into -1 so that one int column
        // covers both outcomes.
        const std::optional<Kind> found = Find(line);
        QCOMPARE(found ? int(*found) : -1, kind);
    }

    void directiveText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("closing comment dropped")
            << QString::fromUtf8("<!--§define $a$=1-->") << "$a$=1";
        QTest::newRow("closing comment optional")
            << QString::fromUtf8("<!--§define $a$=1") << "$a$=1";
        // The first trim brings "-->" to the end, where it can be dropped; that leaves "$a$ = 1 "
        // with a trailing blank, which the second trim removes.
        QTest::newRow("blanks trimmed twice")
            << QString::fromUtf8("<!--§define  $a$ = 1 -->  ") << "$a$ = 1";
        QTest::newRow("closing comment not at the end stays")
            << QString::fromUtf8("<!--§define $a$=1--> more") << "$a$=1--> more";
        QTest::newRow("tabs are not blanks")
            << QString::fromUtf8("<!--§define\t$a$=1\t") << "\t$a$=1\t";
        // One closing comment is dropped and no more, so a value may itself end in "-->".
        QTest::newRow("only the last closing comment")
            << QString::fromUtf8("<!--§define $a$=-->-->") << "$a$=-->";
    }
    void directiveText()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        // 11 is the length of "<!--§define" in UTF-16 units: four for "<!--", one for "§" and six
        // for "define". In UTF-8 bytes it would be 12.
        QCOMPARE(Text(line, 11), text);
    }

    void clauses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rest");
        // The blank before the separator word stays in the rest, here as a trailing one.
        QTest::newRow("name at the end") << "/data/shop.db as shop"
                                         << " as "
                                         << "shop"
                                         << "/data/shop.db ";
        // The word, the name and the blank after the name are removed and the blank before stays,
        // so exactly one blank is left between the neighbours. The result is the input of the next
        // row, as when both clauses are taken from one query.
        QTest::newRow("name in the middle") << "SELECT * FROM Orders in shop as o WHERE Qty > 1"
                                            << " in "
                                            << "shop"
                                            << "SELECT * FROM Orders as o WHERE Qty > 1";
        QTest::newRow("second clause") << "SELECT * FROM Orders as o WHERE Qty > 1"
                                       << " as "
                                       << "o"
                                       << "SELECT * FROM Orders WHERE Qty > 1";
        QTest::newRow("no separator") << "SELECT 1"
                                      << " in "
                                      << ""
                                      << "SELECT 1";
        // The search is case-sensitive, which lets SQL's own AS and IN pass untouched when written
        // in capitals.
        QTest::newRow("capitals are no separator") << "SELECT a AS b IN c"
                                                   << " as "
                                                   << ""
                                                   << "SELECT a AS b IN c";
        // The name ends at the first blank, and here that comes at once. The clause is still cut
        // out, so an empty name does not prove that the text is unchanged.
        QTest::newRow("two blanks give an empty name") << "x as  y"
                                                       << " as "
                                                       << ""
                                                       << "x y";
        QTest::newRow("words after the name stay") << "/data/shop.db as shop old"
                                                   << " as "
                                                   << "shop"
                                                   << "/data/shop.db old";
        // A small-letter "in" belonging to the SQL is taken for the clause, and the real one stays
        // in the text.
        QTest::newRow("first occurrence counts") << "a in (1,2) in shop"
                                                 << " in "
                                                 << "(1,2)"
                                                 << "a in shop";
        // The separator begins with a blank, so a clause at the very start of the text is not
        // found.
        QTest::newRow("clause needs text before it") << "in shop"
                                                     << " in "
                                                     << ""
                                                     << "in shop";
    }
    void clauses()
    {
        QFETCH(QString, text);
        QFETCH(QString, separator);
        QFETCH(QString, name);
        QFETCH(QString, rest);
        // ExtractClause also cuts the clause out of its argument, so text can be compared with
        // rest only after this call.
        QCOMPARE(ExtractClause(text, separator), name);
        QCOMPARE(text, rest);
    }

    void comparison_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("holds");
        QTest::newRow("numbers") << "10>9"
                                 << "C" << true;
        // "9a" is not a number and so counts as text, and a number ranks below any text: 10 is not
        // greater.
        QTest::newRow("number below text") << "10>9a"
                                           << "C" << false;
        QTest::newRow("number below text on the right") << "abc>5"
                                                        << "C" << true;
        QTest::newRow("mixed never equal") << "1==a"
                                           << "C" << false;
        QTest::newRow("texts equal") << "abc==abc"
                                     << "C" << true;
        QTest::newRow("case matters") << "abc==ABC"
                                      << "C" << false;
        QTest::newRow("capitals below small letters") << "Z<a"
                                                      << "C" << true;
        QTest::newRow("prefix is less") << "ab<abc"
                                        << "C" << true;
        // The operands are "a " and " a". Blanks beside the operator belong to texts, while the
        // next row shows that they do not matter for numbers.
        QTest::newRow("untrimmed texts differ") << "a == a"
                                                << "C" << false;
        QTest::newRow("untrimmed numbers compare") << "1 == 1"
                                                   << "C" << true;
        // The ">" is found before the "<", so the operands are "a<" and "b", and "a<" sorts below
        // "b".
        QTest::newRow("no not-equal: > found first") << "a<>b"
                                                     << "C" << false;
        // This compares "x<y" with "z" and fails. Splitting at the "<" would compare "x" with
        // "y==z" and hold.
        QTest::newRow("== searched first") << "x<y==z"
                                           << "C" << false;
        QTest::newRow("empty texts equal") << "=="
                                           << "C" << true;
        // An undefined reference stays in the line as its own name, so "$n$" is a text here and
        // ranks above the number 0.
        QTest::newRow("undefined variable is text") << "$n$>0"
                                                    << "C" << true;
        // The longer operator has to be tried before ">", or the right operand would be "=2.0", a
        // text, and the comparison would fail.
        QTest::newRow(">= on equal numbers") << "2>=2.0"
                                             << "C" << true;
        QTest::newRow("<= on numbers") << "3<=2"
                                       << "C" << false;
        QTest::newRow("numeric not textual order") << "9<10"
                                                   << "C" << true;
        // The locale decides that "1,5" is a number, but its value is read without the locale and
        // stops at the comma, giving 1.
        QTest::newRow("German decimal comma: value is 1") << "1,5==1"
                                                          << "de_DE" << true;
        QTest::newRow("English group separator: value is 1") << "1,000==1"
                                                             << "en_US" << true;
        QTest::newRow("German: 1,5 is a number") << "1,5<a"
                                                 << "de_DE" << true;
        // A comma followed by a single digit is no valid English grouping, so "1,5" is a text, and
        // a text never equals a number.
        QTest::newRow("English: 1,5 is no number") << "1,5==1"
                                                   << "en_US" << false;
    }
    void comparison()
    {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(bool, holds);
        const std::optional<Comparison> comparison = SplitComparison(text);
        // QVERIFY leaves the function on failure, so the empty optional is not dereferenced below.
        QVERIFY(comparison);
        // The locale comes from the row, which keeps the result independent of the machine's
        // regional settings.
        QCOMPARE(Holds(*comparison, QLocale(locale)), holds);
    }

    void operatorSearch()
    {
        // A single "=" is no operator; a text without an operator gives an empty optional, not a
        // comparison that fails.
        QVERIFY(!SplitComparison("a=b"));
        QVERIFY(!SplitComparison(""));
        const std::optional<Comparison> c = SplitComparison("x<y==z");
        QVERIFY(c);
        QCOMPARE(c->op.symbol, u"==");
        QCOMPARE(c->op.relation, Relation::Equal);
        QCOMPARE(c->left, "x<y");
        QCOMPARE(c->right, "z");
    }

    void numericTest_data()
    {
        QTest::addColumn<QString>("operand");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "42" << true << 42.0;
        QTest::newRow("signed with blanks") << " -3.5 " << true << -3.5;
        QTest::newRow("exponent") << "1.5e3" << true << 1500.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("text") << "abc" << false << 0.0;
        // The two answers differ on purpose: the operand is not numeric, yet its leading digits
        // still give the value 9.
        QTest::newRow("trailing letters") << "9a" << false << 9.0;
        // Qt's own number conversion accepts "inf", so IsNumeric needs more than that conversion's
        // success.
        QTest::newRow("infinity is no number") << "inf" << false << 0.0;
    }
    void numericTest()
    {
        QFETCH(QString, operand);
        QFETCH(bool, numeric);
        QFETCH(double, value);
        QCOMPARE(IsNumeric(operand, QLocale::c()), numeric);
        QCOMPARE(NumericValue(operand), value);
    }

    void valueRule_data()
    {
        QTest::addColumn<QString>("operand");
        QTest::addColumn<double>("value");
        // Blanks, tabs and line feeds are skipped even between digits, so the four digits join
        // into 1234.
        QTest::newRow("blanks tabs and line feeds anywhere") << " 1 2\t3\n4" << 1234.0;
        QTest::newRow("stops at comma") << "1,5" << 1.0;
        QTest::newRow("period is the decimal separator") << "2.25" << 2.25;
        QTest::newRow("leading period") << ".5" << 0.5;
        QTest::newRow("exponent with sign") << "1E-2" << 0.01;
        // An "e" without digits after it is ignored, and the 3 already read is kept.
        QTest::newRow("incomplete exponent ignored") << "3e" << 3.0;
        QTest::newRow("plus sign") << "+7" << 7.0;
        QTest::newRow("sign alone") << "-" << 0.0;
    }
    void valueRule()
    {
        QFETCH(QString, operand);
        QFETCH(double, value);
        // QCOMPARE allows doubles a tiny relative difference, so 0.01 need not match to the last
        // bit.
        QCOMPARE(NumericValue(operand), value);
    }
};

QTEST_GUILESS_MAIN(TestDirectives)
#include "tst_directives.moc"
