// Whole runs of korvane-cli on CSV and JSON files: records of the wrong width reported with the
// file's line while the run goes on, loops nested over the tables of one JSON file with the
// inner query built from the outer record, numbers and Yes/No in two locales, and a million CSV
// records read in flat memory (the peak resident set of the korvane-cli process, from wait4).
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "PeakRun.h"
#include "TestFiles.h"

namespace {
const QString Cli = QStringLiteral(KORVANE_CLI);
}

class TestDataRuns : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    void write(const char* name, const QByteArray& bytes)
    {
        QVERIFY(WriteBytes(dir.filePath(QLatin1String(name)), bytes));
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // A record of the wrong width ends its loop with the file's line; the records before it
    // have their pass, and the run goes on after the loop.
    void wrongWidthReportedWithItsLine()
    {
        write("prices.csv", "item,price\nA,1\n\"B\nb\",2\nC\nD,4\n");
        const CliRun run = RunCli(Cli, dir.path(),
            "<!--§opendb prices.csv-->\n"
            "<!--§foreachrec SELECT item, price FROM prices-->\n"
            "[$item$ $price$]\n"
            "<!--§nextrec-->\n"
            "<!--§foreachrec SELECT * FROM prices WHERE price > 3-->\n"
            "never\n"
            "<!--§nextrec-->\n"
            "after\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.messages,
            QStringList({ "script.htms(4): Error reading record: Line 5 of prices.csv has 1 "
                          "fields, the header row 2",
                "script.htms(5): Error reading record: Line 5 of prices.csv has 1 fields, the "
                "header row 2",
                "script.htms(7): Unexpected <!--§nextrec" }));
        QCOMPARE(run.page, QByteArray("[A 1]\n[B\nb 2]\nnever\nafter\n"));
    }

    // The inner query is built from the outer record, on one JSON file's two tables.
    void nestedLoopsOverJson()
    {
        write("shop.json",
            R"({"customers": [{"id": 1, "name": "A", "vip": true}, {"id": 2, "name": "B", "vip": false}],
                "orders": [{"customer": 1, "item": "a1", "price": 2.5}, {"customer": 1, "item": "a2", "price": 1000},
                           {"customer": 2, "item": "b1", "price": 3}]})");
        const QByteArray script
            = "<!--§opendb shop.json as shop-->\n"
              "<!--§foreachrec SELECT id, name, vip FROM customers in shop as c-->\n"
              "$shop:c:name$ ($shop:c:vip$):\n"
              "<!--§foreachrec SELECT item, price FROM orders WHERE customer = "
              "$shop:c:id$ in shop as o-->\n"
              " $shop:o:item$=$shop:o:price$\n"
              "<!--§nextrec-->\n"
              "<!--§nextrec-->\n";
        const CliRun c = RunCli(Cli, dir.path(), script);
        QCOMPARE(c.messages, QStringList());
        QCOMPARE(c.page, QByteArray("A (True):\n a1=2.5\n a2=1000\nB (False):\n b1=3\n"));
        const CliRun de = RunCli(Cli, dir.path(), script, "de_DE.UTF-8");
        QCOMPARE(de.messages, QStringList());
        QCOMPARE(de.page, QByteArray("A (True):\n a1=2,5\n a2=1000\nB (False):\n b1=3\n"));
    }

    // A million records of some 110 bytes each: the peak of the whole run stays far below the
    // file, and within a few MiB of that of a run over a thousand of them.
    void millionRowsInFlatMemory()
    {
        const QString path = dir.filePath("big.csv");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray chunk = "id,payload\n";
            const QByteArray payload(100, 'x');
            for (int i = 1; i <= 1000000; ++i) {
                chunk += QByteArray::number(i) + ',' + payload + QByteArray::number(i) + '\n';
                if (chunk.size() > (1 << 20)) {
                    QVERIFY(file.write(chunk) == chunk.size());
                    chunk.clear();
                }
            }
            QVERIFY(file.write(chunk) == chunk.size());
        }
        const long dataKiB = long(QFileInfo(path).size() / 1024);
        QVERIFY(dataKiB > 100000);
        const QByteArray loop = "<!--§opendb big.csv-->\n"
                                "<!--§foreachrec SELECT id, payload FROM big WHERE id <= %1-->\n"
                                "<li>$id$ $payload$</li>\n"
                                "<!--§nextrec-->\n";
        CheckFlatMemory(Cli, dir.path(), loop, dataKiB);
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestDataRuns)
#include "tst_dataruns.moc"
