// The loop stack and the loop record.
#include "CForeachrec.h"
#include "CStack.h"
#include "FakeRecordset.h"

#include <QTest>

using dbaccess::Variant;

// Checks the stack that holds open loops and the record kept for each of them. CStack shares
// ownership of its entries, and its Pop either looks at the top or removes it, depending on the
// argument. CForeachrec builds a name prefix from two names and owns the recordset given to it. A
// flag set through FakeRecordset shows when that recordset is closed, so the tests can follow its
// lifetime through record and stack.
class TestStack : public QObject {
    Q_OBJECT
private slots:
    void peekAndPop()
    {
        CStack<int> stack;
        QVERIFY(stack.IsEmpty());
        auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
        stack.Push(a);
        stack.Push(b);
        // Pop(false) only looks: asked twice, it gives the same object, and the count stays 2.
        QCOMPARE(stack.Pop(false), b);
        QCOMPARE(stack.Pop(false), b);
        QCOMPARE(stack.Count(), 2);
        QCOMPARE(stack.Pop(true), b);
        QCOMPARE(stack.Pop(true), a);
        // Popping an empty stack gives a null pointer instead of failing, so callers can test the
        // result.
        QCOMPARE(stack.Pop(true), nullptr);
        QVERIFY(stack.IsEmpty());
        stack.Push(a);
        stack.Clear();
        QCOMPARE(stack.Count(), 0);
    }

    void prefix_data()
    {
        QTest::addColumn<QString>("dbname");
        QTest::addColumn<QString>("relname");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "";
        // Each name that is not empty is followed by its own colon, so a missing name leaves no
        // stray one.
        QTest::newRow("database only") << "shop"
                                       << ""
                                       << "shop:";
        QTest::newRow("relation only") << ""
                                       << "c"
                                       << "c:";
        QTest::newRow("both") << "shop"
                              << "c"
                              << "shop:c:";
        // Neither the blank nor the capitals are changed.
        QTest::newRow("names used as given") << "Shop "
                                             << "C"
                                             << "Shop :C:";
    }
    void prefix()
    {
        QFETCH(QString, dbname);
        QFETCH(QString, relname);
        QFETCH(QString, prefix);
        CForeachrec loop;
        loop.SetName("old", "names");
        loop.SetName(dbname, relname); // replaces, does not extend
        QCOMPARE(loop.varstart(), prefix);
    }

    void newLoopRecord()
    {
        CForeachrec loop;
        QCOMPARE(loop.StartLine(), 0);
        QVERIFY(loop.varstart().isEmpty());
        QVERIFY(!loop.recset());
    }

    void recsetMovesFirstAndIsOwned()
    {
        // Declared outside the block so that the flag outlives the recordset that writes to it.
        bool closed = false;
        {
            auto loop = std::make_shared<CForeachrec>();
            loop->SetRecset(std::make_unique<FakeRecordset>(QStringList { "n" },
                std::vector<std::vector<Variant>> { { Variant::FromInteger(7) } }, &closed));
            QVERIFY(!loop->recset()->Eof());
            // The value is readable without any move by the caller, since SetRecset has already
            // gone to the first row.
            QCOMPARE(loop->recset()->Fields().at(0).Value(), Variant::FromInteger(7));
            CStack<CForeachrec> stack;
            stack.Push(loop);
            loop.reset();
            QVERIFY(!closed); // the stack still holds it
        }
        // Leaving the block destroys the stack, which held the last reference to the record, and
        // so closes the recordset.
        QVERIFY(closed);
    }

    void emptyRecsetRaisesAndStaysStored()
    {
        bool closed = false;
        auto loop = std::make_unique<CForeachrec>();
        QVERIFY_THROWS_EXCEPTION(dbaccess::EngineError,
            loop->SetRecset(std::make_unique<FakeRecordset>(
                QStringList { "n" }, std::vector<std::vector<Variant>> {}, &closed)));
        // The recordset is stored before the move to its first row raises, so the record still
        // owns it and closes it when destroyed.
        QVERIFY(loop->recset());
        loop.reset();
        QVERIFY(closed);
    }
};

QTEST_GUILESS_MAIN(TestStack)
#include "tst_stack.moc"
