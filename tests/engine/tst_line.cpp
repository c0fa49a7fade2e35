// Line cutting and rendering against the variable store.
#include "CLine.h"
#include "CVariables.h"

#include <QRegularExpression>
#include <QTest>

class TestLine : public QObject {
    Q_OBJECT
    std::shared_ptr<CVariables> store;

    CLine cut(const QString& text)
    {
        CLine line;
        line.SetVariables(store, "$", "$");
        line.SetLine(text);
        return line;
    }

private slots:
    void init() { store = std::make_shared<CVariables>(); }

    void cutting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("segments");
        QTest::newRow("empty line is one empty segment") << "" << QStringList { "" };
        QTest::newRow("no dollar is one segment") << "plain <b>text</b>" << QStringList { "plain <b>text</b>" };
        QTest::newRow("adjacent references") << "$a$$b$" << QStringList { "", "$a$", "", "$b$" };
        QTest::newRow("literal around a reference") << "x $a$ y" << QStringList { "x ", "$a$", " y" };
        QTest::newRow("odd dollar opens an unclosed reference") << "Total: 5 $" << QStringList { "Total: 5 ", "$" };
        QTest::newRow("lone dollar shifts the pairing") << "Cost $ $x$" << QStringList { "Cost ", "$ $", "x", "$" };
        QTest::newRow("blanks belong to the name") << "$a b$" << QStringList { "", "$a b$" };
        QTest::newRow("two dollars") << "$$" << QStringList { "", "$$" };
    }
    void cutting()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, segments);
        const CLine line = cut(text);
        QCOMPARE(line.Segments(), segments);
        QCOMPARE(line.Segments().join(QString()), text);
    }

    void rendering_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rendered");
        QTest::newRow("line without dollar unchanged") << "no variables" << "no variables";
        QTest::newRow("stored variable replaced") << "Hello $name$!" << "Hello World!";
        QTest::newRow("lookup ignores case") << "$NAME$" << "World";
        QTest::newRow("undefined reference stays") << "$nosuchname$" << "$nosuchname$";
        QTest::newRow("odd dollar renders unchanged") << "Total: 5 $" << "Total: 5 $";
        QTest::newRow("shifted pairing misses $x$") << "Cost $ $x$" << "Cost $ $x$";
        QTest::newRow("value is not substituted again") << "$loop$" << "$x$";
        QTest::newRow("capitalised clock names are ordinary") << "$TIME$ $Date$" << "$TIME$ $Date$";
    }
    void rendering()
    {
        QFETCH(QString, text);
        QFETCH(QString, rendered);
        store->SetVariable("$name$", "World");
        store->SetVariable("$x$", "X");
        store->SetVariable("$loop$", "$x$");
        QCOMPARE(cut(text).GetLine(), rendered);
    }

    void renderingFollowsTheStore()
    {
        const CLine line = cut("<li>$v$</li>");
        store->SetVariable("$v$", "1");
        QCOMPARE(line.GetLine(), "<li>1</li>");
        store->SetVariable("$V$", "2"); // replaces, whatever the case
        QCOMPARE(line.GetLine(), "<li>2</li>");
        QCOMPARE(line.Segments().size(), 3);
    }

    void clockNamesReadTheClock()
    {
        store->SetVariable("$time$", "stored"); // never returned
        store->SetVariable("$date$", "stored");
        const QString time = cut("$time$").GetLine();
        const QString date = cut("$date$").GetLine();
        QVERIFY(time != "stored" && date != "stored");
        QVERIFY2(QRegularExpression("\\d{1,2}\\D\\d{2}\\D\\d{2}").match(time).hasMatch(), qPrintable(time));
        QVERIFY2(!time.contains(QRegularExpression("[A-Z]{3}")), "no time zone");
        QCOMPARE(store->GetVariable("$time$"), time);
    }

    void storeLookup()
    {
        CVariables variables;
        QCOMPARE(variables.GetVariable("$missing$"), "$missing$");
        variables.SetVariable("$a$", "1");
        variables.SetVariable("$A$", "2");
        QCOMPARE(variables.GetVariable("$a$"), "2");
        variables.SetVariable("$a$ ", "blank"); // a trailing blank is part of the name
        QCOMPARE(variables.GetVariable("$a$"), "2");
        QCOMPARE(variables.GetVariable("$a$ "), "blank");
        variables.SetVariable("$e$", "");
        QCOMPARE(variables.GetVariable("$e$"), QString());
        // A name whose slot exists because a line refers to it is still undefined.
        variables.SlotFor("$later$");
        QCOMPARE(variables.GetVariable("$later$"), "$later$");
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
