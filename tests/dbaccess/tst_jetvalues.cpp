// Values of Jet files as a page shows them, on copies of the shared files with edge values
// written in at known places: singles from 10^8 on, currency beyond fifteen digits, times that
// round to the next second or day. Each under two locales, through the engine's text form.
#include "RegionalText.h"
#include "TestFiles.h"
#include "dbaccess/DBEngine.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace dbaccess;

namespace {

// Places in testV1997.mdb: the data page of Table1, row "abcdefg" and row "a".
constexpr qsizetype SecondRowDate = 65458; // G, 1974-09-21
constexpr qsizetype SecondRowCurrency = 65466; // H, 3.5
constexpr qsizetype FirstRowDate = 65512; // G, 1981-12-12
constexpr qsizetype FirstRowCurrency = 65520; // H, 0

QByteArray Le(qint64 v)
{
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}

QByteArray Le(double v)
{
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}

// Jet's day number of 1974-09-21 plus a time of day in seconds.
QByteArray OnTheSecondDay(double seconds) { return Le(27293.0 + seconds / 86400.0); }

struct Patch {
    qsizetype offset;
    QByteArray bytes;
    QByteArray before; // what the shared file holds there, checked first
};

} // namespace

Q_DECLARE_METATYPE(QList<Patch>)

class TestJetValues : public QObject {
    Q_OBJECT
    const QString jet = JetDir();
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        REQUIRE_JET();
        QVERIFY(dir.isValid());
    }

    void valueFaults_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<Patch>>("patches");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("inC"); // the fields joined by "|"
        QTest::addColumn<QString>("inGerman");
        const QByteArray date1974 = Le(27293.0), date1981 = Le(29932.0),
                         currency35 = Le(qint64(35000));

        // Raw 85 8A FE CF and its neighbours: fixed notation would print the binary value.
        QTest::newRow("singles of 10^8 and up by their shortest digits")
            << "testIndexCodesV1997.mdb" << QList<Patch> {}
            << "SELECT data FROM Table5 WHERE name IN ('row16', 'row2', 'row6') ORDER BY name"
            << "-8540982000;309841000;-349809300"
            << "-8540982000;309841000;-349809300";
        QTest::newRow("a single compares by its shortest digits")
            << "testIndexCodesV1997.mdb" << QList<Patch> {}
            << "SELECT name, data * 2 FROM Table5 WHERE data = 309841000"
            << "row2|619682000"
            << "row2|619682000";
        QTest::newRow("small singles stay short")
            << "testIndexCodesV1997.mdb" << QList<Patch> {}
            << "SELECT data FROM Table5 WHERE name IN ('row10', 'row11') ORDER BY name"
            << "-0.00035134;804983.4"
            << "-0,00035134;804983,4";

        QTest::newRow("currency of sixteen digits")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowCurrency, Le(qint64(1234567890123456)), currency35 } }
            << "SELECT H FROM Table1 WHERE A = 'abcdefg'"
            << "123456789012.3456"
            << "123456789012,3456";
        QTest::newRow("largest currency")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowCurrency, Le(qint64(INT64_MAX)), currency35 } }
            << "SELECT H FROM Table1 WHERE A = 'abcdefg'"
            << "922337203685477.5807"
            << "922337203685477,5807";
        QTest::newRow("smallest currency")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowCurrency, Le(qint64(INT64_MIN)), currency35 } }
            << "SELECT H FROM Table1 WHERE A = 'abcdefg'"
            << "-922337203685477.5808"
            << "-922337203685477,5808";
        QTest::newRow("a small currency amount")
            << "testV1997.mdb" << QList<Patch> { { SecondRowCurrency, Le(qint64(-1)), currency35 } }
            << "SELECT H, H < 0 FROM Table1 WHERE A = 'abcdefg'"
            << "-0.0001|1"
            << "-0,0001|1";

        // Amounts past fifteen digits are numbers in SQL, in their order, and exact where a
        // column hands them on as they are.
        const QList<Patch> smallestFirst { { FirstRowCurrency, Le(qint64(INT64_MIN)),
            Le(qint64(0)) } };
        const QList<Patch> extremes { { FirstRowCurrency, Le(qint64(INT64_MIN)), Le(qint64(0)) },
            { SecondRowCurrency, Le(qint64(INT64_MAX)), currency35 } };
        QTest::newRow("max and min of an amount past fifteen digits")
            << "testV1997.mdb" << smallestFirst << "SELECT max(H), min(H) FROM Table1"
            << "3.5|-922337203685477.5808"
            << "3,5|-922337203685477,5808";
        QTest::newRow("max and min of both extremes")
            << "testV1997.mdb" << extremes << "SELECT max(H), min(H) FROM Table1"
            << "922337203685477.5807|-922337203685477.5808"
            << "922337203685477,5807|-922337203685477,5808";
        QTest::newRow("ordered by an amount past fifteen digits")
            << "testV1997.mdb" << smallestFirst << "SELECT H, A FROM Table1 ORDER BY H"
            << "-922337203685477.5808|a;3.5|abcdefg"
            << "-922337203685477,5808|a;3,5|abcdefg";
        QTest::newRow("ordered down by both extremes")
            << "testV1997.mdb" << extremes << "SELECT A, H FROM Table1 ORDER BY H DESC"
            << "abcdefg|922337203685477.5807;a|-922337203685477.5808"
            << "abcdefg|922337203685477,5807;a|-922337203685477,5808";
        QTest::newRow("compared with a number") << "testV1997.mdb" << smallestFirst
                                                << "SELECT A, H < 0, H < 3.5, H > -1e15, H = "
                                                   "-922337203685477.5808 FROM Table1 WHERE H < 1"
                                                << "a|1|1|1|1"
                                                << "a|1|1|1|1";
        QTest::newRow("compared with another column's amount")
            << "testV1997.mdb" << extremes
            << "SELECT a.A, b.A FROM Table1 a JOIN Table1 b ON a.H < b.H"
            << "a|abcdefg"
            << "a|abcdefg";
        QTest::newRow("aggregates of amounts past fifteen digits")
            << "testV1997.mdb" << extremes
            << "SELECT count(*), sum(H < 0), typeof(H), typeof(sum(H)), sum(H) < 1 FROM Table1"
            << "2|1|real|real|1"
            << "2|1|real|real|1";
        QTest::newRow("an amount past fifteen digits through a subquery and coalesce")
            << "testV1997.mdb" << smallestFirst
            << "SELECT coalesce(NULL, x) FROM (SELECT H AS x FROM Table1 ORDER BY A) LIMIT 1"
            << "-922337203685477.5808"
            << "-922337203685477,5808";

        QTest::newRow("sixteen digits that a double cannot hold, ordered")
            << "testV1997.mdb"
            << QList<Patch> { { FirstRowCurrency, Le(qint64(6000000000000001)), Le(qint64(0)) },
                   { SecondRowCurrency, Le(qint64(6000000000000003)), currency35 } }
            << "SELECT H, typeof(H) FROM Table1 ORDER BY H DESC"
            << "600000000000.0003|real;600000000000.0001|real"
            << "600000000000,0003|real;600000000000,0001|real";
        // Two amounts that share a double: neither shows as the other.
        QTest::newRow("amounts that share a double show as the double")
            << "testV1997.mdb"
            << QList<Patch> { { FirstRowCurrency, Le(qint64(INT64_MAX - 1)), Le(qint64(0)) },
                   { SecondRowCurrency, Le(qint64(INT64_MAX)), currency35 } }
            << "SELECT H FROM Table1 ORDER BY A"
            << "922337203685478;922337203685478"
            << "922337203685478;922337203685478";

        QTest::newRow("six tenths of a second round up")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowDate, OnTheSecondDay(12 * 3600 + 0.6), date1974 } }
            << "SELECT G FROM Table1 WHERE A = 'abcdefg'"
            << "21 Sep 1974 12:00:01"
            << "21.09.1974 12:00:01";
        QTest::newRow("four tenths of a second round down")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowDate, OnTheSecondDay(12 * 3600 + 0.4), date1974 } }
            << "SELECT G FROM Table1 WHERE A = 'abcdefg'"
            << "21 Sep 1974 12:00:00"
            << "21.09.1974 12:00:00";
        QTest::newRow("rounded to the next day, the date alone")
            << "testV1997.mdb"
            << QList<Patch> { { SecondRowDate, OnTheSecondDay(86399.7), date1974 } }
            << "SELECT G FROM Table1 WHERE A = 'abcdefg'"
            << "22 Sep 1974"
            << "22.09.1974";
        QTest::newRow("rounded to midnight, the date alone")
            << "testV1997.mdb" << QList<Patch> { { SecondRowDate, OnTheSecondDay(0.4), date1974 } }
            << "SELECT G FROM Table1 WHERE A = 'abcdefg'"
            << "21 Sep 1974"
            << "21.09.1974";
        QTest::newRow("half a second after midnight")
            << "testV1997.mdb" << QList<Patch> { { SecondRowDate, OnTheSecondDay(0.5), date1974 } }
            << "SELECT G FROM Table1 WHERE A = 'abcdefg'"
            << "21 Sep 1974 00:00:01"
            << "21.09.1974 00:00:01";

        const QList<Patch> none { { FirstRowDate, date1981, date1981 } };
        QTest::newRow("kinds through min and max")
            << "testV1997.mdb" << none << "SELECT max(G), max(I), min(G), min(I) FROM Table1"
            << "12 Dec 1981|True|21 Sep 1974|False"
            << "12.12.1981|True|21.09.1974|False";
        QTest::newRow("kinds through coalesce, ifnull and CASE")
            << "testV1997.mdb" << none
            << "SELECT coalesce(NULL, G), ifnull(I, 0), CASE WHEN A = 'a' THEN G ELSE NULL END, "
               "CASE I WHEN 1 THEN I END FROM Table1 ORDER BY A"
            << "12 Dec 1981|False|12 Dec 1981|;21 Sep 1974|True||True"
            << "12.12.1981|False|12.12.1981|;21.09.1974|True||True";
        QTest::newRow("kinds through NOT and a subquery")
            << "testV1997.mdb" << none
            << "SELECT NOT I, x FROM (SELECT I, G AS x FROM Table1) ORDER BY x"
            << "False|21 Sep 1974;True|12 Dec 1981"
            << "False|21.09.1974;True|12.12.1981";
        QTest::newRow("no kind through arithmetic and other functions")
            << "testV1997.mdb" << none
            << "SELECT I + 0, length(G), CASE WHEN I THEN 1 ELSE 0 END, upper(G) FROM Table1 ORDER "
               "BY A"
            << "0|10|0|1981-12-12;1|10|1|1974-09-21"
            << "0|10|0|1981-12-12;1|10|1|1974-09-21";
    }
    void valueFaults()
    {
        QFETCH(QString, file);
        QFETCH(QList<Patch>, patches);
        QFETCH(QString, sql);
        QFETCH(QString, inC);
        QFETCH(QString, inGerman);
        QFile source(jet + u'/' + file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray bytes = source.readAll();
        for (const Patch& patch : patches) {
            QCOMPARE(bytes.mid(patch.offset, patch.before.size()).toHex(), patch.before.toHex());
            bytes.replace(patch.offset, patch.bytes.size(), patch.bytes);
        }
        const QString copy = dir.filePath(
            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') + ".mdb");
        QFile target(copy);
        QVERIFY(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(target.write(bytes), bytes.size());
        target.close();

        auto db = DBEngine().OpenDatabase(copy);
        for (const auto& [locale, expected] : { std::pair { QLocale(QLocale::C), inC },
                 std::pair { QLocale(QLocale::German, QLocale::Germany), inGerman } }) {
            QStringList records;
            auto rs = db->OpenRecordset(sql);
            for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
                QStringList fields;
                for (const Field& field : rs->Fields())
                    fields << RegionalText::FieldText(field.Value(), locale);
                records << fields.join(u'|');
            }
            QCOMPARE(records.join(u';'), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestJetValues)
#include "tst_jetvalues.moc"
