// The shape of a query text with numbers filled into its places, found from the numbers alone:
// wherever it is found, it is the shape ShapeOf gives the filled-in text, and it is not found
// where the numbers could make it another.
#include "QueryShape.h"

#include <QRandomGenerator>
#include <QTest>

using namespace dbaccess;

namespace {

const QString Place = QStringLiteral("@"); // where a number goes in a case's text

std::vector<QString> Literals(const QString& text)
{
    const QStringList literals = text.split(Place);
    return { literals.begin(), literals.end() };
}

QString Filled(const QString& text, const QStringList& numbers)
{
    const QStringList literals = text.split(Place);
    QString filled = literals[0];
    for (qsizetype k = 1; k < literals.size(); ++k)
        filled += numbers.value(k - 1) + literals[k];
    return filled;
}

// The form's shape of numbers, or "-" when it gives none; the form must give exactly ShapeOf's.
QString FilledShape(ShapeForm& form, const QString& text, const QStringList& numbers)
{
    std::vector<QByteArray> bytes;
    for (const QString& number : numbers)
        bytes.push_back(number.toLatin1());
    const std::vector<QByteArrayView> digits(bytes.begin(), bytes.end());
    const QueryShape* shape = form.Fill(digits);
    if (!shape)
        return QStringLiteral("-");
    const std::optional<QueryShape> expected = ShapeOf(Filled(text, numbers));
    if (!expected)
        return QStringLiteral("a shape where ShapeOf finds none");
    if (shape->text != expected->text || shape->values != expected->values)
        return QStringLiteral("not ShapeOf's shape: ") + shape->text;
    QStringList values;
    for (const qint64 value : shape->values)
        values << QString::number(value);
    return shape->text + QStringLiteral(" <- ") + values.join(u',');
}

} // namespace

class TestShapeForm : public QObject {
    Q_OBJECT
private slots:
    void places_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("learnt");
        QTest::newRow("after a column and =") << "SELECT a FROM t WHERE a = @ ORDER BY b" << true;
        QTest::newRow("after == and a quoted name, no blanks") << "SELECT a FROM t WHERE \"a b\"==@" << true;
        QTest::newRow("two places") << "SELECT a FROM t WHERE a = @ AND [b] = @" << true;
        QTest::newRow("in a string") << "SELECT a FROM t WHERE a = '@'" << false;
        QTest::newRow("in a comment") << "SELECT a FROM t WHERE a = 2 -- b = @\n" << false;
        QTest::newRow("within a name") << "SELECT a FROM t WHERE a = x@" << false;
        QTest::newRow("after digits") << "SELECT a FROM t WHERE a = 1@" << false;
        QTest::newRow("before a decimal point") << "SELECT a FROM t WHERE a = @.5" << false;
        QTest::newRow("before letters") << "SELECT a FROM t WHERE a = @e3" << false;
        QTest::newRow("two places together") << "SELECT a FROM t WHERE a = @@" << false;
        QTest::newRow("before the column") << "SELECT a FROM t WHERE @ = a" << false;
        QTest::newRow("after a minus") << "SELECT a FROM t WHERE a = -@" << false;
        QTest::newRow("in LIMIT") << "SELECT a FROM t WHERE a = 2 LIMIT @" << false;
        QTest::newRow("parameters of its own") << "SELECT a FROM t WHERE a = @ AND b = ?" << false;
        QTest::newRow("no place") << "SELECT a FROM t WHERE a = 2" << false;
    }

    void places()
    {
        QFETCH(QString, text);
        QFETCH(bool, learnt);
        QCOMPARE(ShapeForm::Learn(Literals(text)).has_value(), learnt);
    }

    // Numbers in turn into one form, as an inner loop's passes fill them in.
    void passes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("passes");
        QTest::addColumn<QStringList>("shapes");
        const QString one = "SELECT a FROM t WHERE a = @ AND b = 7 LIMIT 9";
        QTest::newRow("numbers that become parameters")
            << one << QList<QStringList> { { "17" }, { "18" }, { "0017" }, { "999999999999999999" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 17,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 18,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 17,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 999999999999999999,7" };
        QTest::newRow("0 and 1 in any spelling stay in the text")
            << one << QList<QStringList> { { "0" }, { "1" }, { "01" }, { "000" }, { "2" } }
            << QStringList { "-", "-", "-", "-", "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 2,7" };
        QTest::newRow("equal to a number that stays") << one << QList<QStringList> { { "9" }, { "09" }, { "10" } }
                                                      << QStringList { "-", "-", "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 10,7" };
        QTest::newRow("equal to a number of the text, then not, then again")
            << one << QList<QStringList> { { "7" }, { "8" }, { "07" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?1 LIMIT 9 <- 7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 8,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 LIMIT 9 <- 7" };
        QTest::newRow("anything but digits")
            << one << QList<QStringList> { { "" }, { "-5" }, { "5x" }, { "5 as x" }, { "abc" }, { "1234567890123456789" }, { "3" } }
            << QStringList { "-", "-", "-", "-", "-", "-", "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 3,7" };
        QTest::newRow("beyond 32 bits by spelling")
            << "SELECT a FROM t WHERE a = @ AND b = @"
            << QList<QStringList> { { "5000000000", "05000000000" }, { "5000000000", "5000000000" }, { "2147483647", "02147483647" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?2 <- 5000000000,5000000000",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 <- 5000000000",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 <- 2147483647" };
        QTest::newRow("places with equal numbers share a parameter")
            << "SELECT a = @, max(a = @) FROM t WHERE b = 5 GROUP BY a = 5"
            << QList<QStringList> { { "5", "05" }, { "6", "5" }, { "6", "6" } }
            << QStringList { "SELECT a = ?1, max(a = ?1) FROM t WHERE b = ?1 GROUP BY a = ?1 <- 5",
                   "SELECT a = ?1, max(a = ?2) FROM t WHERE b = ?2 GROUP BY a = ?2 <- 6,5",
                   "SELECT a = ?1, max(a = ?1) FROM t WHERE b = ?2 GROUP BY a = ?2 <- 6,5" };
        QTest::newRow("a number of the text equal to one that stays stays")
            << "SELECT a FROM t WHERE a = @ AND b = 5 AND c = 0 ORDER BY 5"
            << QList<QStringList> { { "6" }, { "5" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = 5 AND c = 0 ORDER BY 5 <- 6", "-" };
        QTest::newRow("the wrong count of numbers") << one << QList<QStringList> { {}, { "2", "3" } }
                                                    << QStringList { "-", "-" };
    }

    void passes()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, passes);
        QFETCH(QStringList, shapes);
        std::optional<ShapeForm> form = ShapeForm::Learn(Literals(text));
        QVERIFY(form);
        QStringList found;
        for (const QStringList& numbers : passes)
            found << FilledShape(*form, text, numbers);
        QCOMPARE(found, shapes);
    }

    // Texts made of random pieces around places, and random numbers in them, in random order:
    // every shape the form gives is ShapeOf's, and it gives one for numbers that ShapeOf turns
    // into parameters of their own.
    void randomTextsGiveShapeOfsShapes()
    {
        QRandomGenerator random(20261223);
        const QStringList pieces { " AND a = 2", " AND b = 07", " AND c = 0", " AND d = 1", " AND e = 5000000000",
            " AND f = '7'", " AND g = 0x7", " AND h = 2.5", " ORDER BY 2", " LIMIT 7", " AND i = 3" };
        const QStringList numbers { "0", "1", "01", "2", "02", "3", "5", "7", "07", "2147483648", "5000000000",
            "05000000000", "123456789012345678", "x", "" };
        int found = 0;
        for (int c = 0; c < 300; ++c) {
            QString text = "SELECT a FROM t WHERE z = @";
            const int count = 1 + int(random.bounded(4));
            for (int k = 0; k < count; ++k) {
                text += pieces[random.bounded(int(pieces.size()))];
                if (random.bounded(3) == 0)
                    text += " AND y" + QString::number(k) + " = @";
            }
            std::optional<ShapeForm> form = ShapeForm::Learn(Literals(text));
            QVERIFY2(form, qPrintable(text));
            for (int pass = 0; pass < 6; ++pass) {
                QStringList filled;
                for (size_t k = 0; k < form->Places(); ++k)
                    filled << numbers[random.bounded(int(numbers.size()))];
                const QString shape = FilledShape(*form, text, filled);
                QVERIFY2(shape.contains(" <- ") || shape == "-", qPrintable(Filled(text, filled) + ": " + shape));
                found += shape != "-";
            }
        }
        QVERIFY(found > 300);
    }
};

QTEST_GUILESS_MAIN(TestShapeForm)
#include "tst_shapeform.moc"
