// The edit distance and the closest name behind "did you mean".
#include <QTest>

#include "common/Spelling.h"

#include <array>

// Checks the edit count between two words, then the search that uses such closeness to pick a name
// from a list. The search gives the index of the name found, or no value when none is fit to
// suggest.
class TestSpelling : public QObject {
    Q_OBJECT
private slots:
    void distance_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("distance");
        QTest::newRow("same") << "warn"
                              << "warn" << 0;
        // Swapping neighbours is one edit; counted as two replaced letters it would be 2.
        QTest::newRow("swap of two neighbours") << "wran"
                                                << "warn" << 1;
        QTest::newRow("one left out") << "edif"
                                      << "endif" << 1;
        QTest::newRow("one more") << "titlee"
                                  << "title" << 1;
        QTest::newRow("one other") << "titel"
                                   << "title" << 1;
        QTest::newRow("empty") << ""
                               << "abc" << 3;
        QTest::newRow("nothing alike") << "abc"
                                       << "xyz" << 3;
        QTest::newRow("case counts") << "If"
                                     << "if" << 1;
    }
    void distance()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, distance);
        QCOMPARE(Spelling::Distance(a, b), distance);
        // The distance must not depend on which word comes first, so a letter left out and a
        // letter too many cost the same.
        QCOMPARE(Spelling::Distance(b, a), distance);
    }

    void closest()
    {
        const std::array<QStringView, 4> names { u"warn", u"watch", u"force", u"define" };
        // The result is a position in names, so reordering the array changes the expected numbers.
        QCOMPARE(Spelling::Closest(u"wran", names), std::optional<size_t>(0));
        QCOMPARE(Spelling::Closest(u"wach", names), std::optional<size_t>(1));
        QCOMPARE(Spelling::Closest(u"fotce", names), std::optional<size_t>(2));
        // Too far for a short word, and a name itself is no misspelling.
        QCOMPARE(Spelling::Closest(u"wxyz", names), std::nullopt);
        QCOMPARE(Spelling::Closest(u"warn", names), std::nullopt);
        // With case ignored, a name that differs only in capitals is still suggested, although the
        // same name in the same case, as above, is not.
        QCOMPARE(
            Spelling::Closest(u"DEFINE", names, Qt::CaseInsensitive), std::optional<size_t>(3));
    }
};

QTEST_APPLESS_MAIN(TestSpelling)
#include "tst_spelling.moc"
