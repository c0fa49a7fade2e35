// The Jet backend against the real Jet 3, Jet 4 and ACE files in the shared data folder: SQL
// beyond what libmdb offers, values of every kind, refused files and queries, and libmdb kept
// quiet and independent of its environment variables.
#include "DbTestSupport.h"
#include "TestFiles.h"
#include "common/RunInterrupt.h"
#include "dbaccess/DBEngine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QDateTime>
#include <QDir>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

using namespace dbaccess;
using namespace dbtest;

namespace {

// The Jet reader programs that this process has started and that still run.
QSet<int> Readers()
{
    QSet<int> readers;
    for (const auto& [pid, name] : ChildrenOf(int(::getpid()))) {
        if (name.startsWith(QLatin1String("korvane-jetread"))) // the name is cut at 15 bytes
            readers.insert(pid);
    }
    return readers;
}

// The one reader that runs now and did not before; 0 when there is not exactly one.
int NewReader(const QSet<int>& before)
{
    const QSet<int> now = Readers() - before;
    return now.size() == 1 ? *now.begin() : 0;
}

// Whether process pid has ended: it is gone, or a zombie not yet reaped.
bool Ended(int pid)
{
    const QByteArray stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// How many descriptors of process pid are open on path.
int OpenOn(int pid, const QString& path)
{
    int count = 0;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd :
        QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        count += QFileInfo(folder + u'/' + fd).symLinkTarget() == canonical;
    return count;
}

} // namespace

class TestJetBackend : public QObject {
    Q_OBJECT
    const QString jet = JetDir();
    QTemporaryDir dir;
    DBEngine engine;

    QString file(const char* name) const { return jet + QLatin1Char('/') + QLatin1String(name); }
    std::unique_ptr<Database> open(const char* name) { return engine.OpenDatabase(file(name)); }

private slots:
    void initTestCase()
    {
        REQUIRE_JET();
        QVERIFY(dir.isValid());
    }

    void orderByAndJoin()
    {
        auto db = open("indexTestV1997.mdb");
        QCOMPARE(Rows(*db,
                     "SELECT t1.id, t2.data, t3.data FROM Table1 t1 "
                     "JOIN Table2 t2 ON t2.id = t1.otherfk1 "
                     "JOIN Table3 t3 ON t3.id = t1.otherfk2 ORDER BY t1.id DESC"),
            QStringList({ "I:3 | T:foo2 | T:bar13", "I:2 | T:foo1 | T:bar11",
                "I:1 | T:foo1 | T:bar11", "I:0 | T:foo0 | T:bar10" }));
        QCOMPARE(Rows(*db,
                     "SELECT otherfk1, count(*) FROM Table1 WHERE otherfk1 IN (0, 1) "
                     "GROUP BY otherfk1"),
            QStringList({ "I:0 | I:1", "I:1 | I:2" }));
    }

    void nestedRecordsetsOnOneTable()
    {
        // The interpreter keeps an outer loop open while inner queries run on the same file.
        auto db = open("indexTestV1997.mdb");
        auto outer = db->OpenRecordset("SELECT id FROM Table2 ORDER BY id");
        QStringList counts;
        for (outer->MoveFirst(); !outer->Eof(); outer->MoveNext()) {
            const qint64 id = outer->Fields().at(0).Value().Integer();
            counts << Rows(
                *db, QStringLiteral("SELECT count(*) FROM Table1 WHERE otherfk1 = %1").arg(id));
        }
        QCOMPARE(counts, QStringList({ "I:1", "I:2", "I:1" }));
    }

    void tablesReadAgainGiveTheSameRows()
    {
        // From its second read on, a table's next first rows are read ahead and sent unasked:
        // each way of reading a table again gives what one read gives.
        auto db = open("testIndexCodesV1997.mdb");
        const QStringList table1 = Rows(*db, "SELECT name, data FROM Table1");
        const QStringList table14 = Rows(*db, "SELECT * FROM Table14");
        const QStringList descending = Rows(*db, "SELECT * FROM Table1_desc");
        QCOMPARE(table1.size(), 275);
        QCOMPARE(table14.size(), 256);
        QCOMPARE(descending.size(), 275);
        QVERIFY(descending != table1);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(Rows(*db, "SELECT name, data FROM Table1"), table1);
            QCOMPARE(Rows(*db, "SELECT * FROM Table14"), table14);
            if (i % 2 == 1)
                QCOMPARE(Rows(*db, "SELECT * FROM Table1_desc"), descending);
            if (i % 3 == 0)
                QCOMPARE(Rows(*db, "SELECT name, data FROM Table1 LIMIT 3"), table1.mid(0, 3));
        }
        // An outer loop and inner queries over the same table.
        auto outer = db->OpenRecordset("SELECT name, data FROM Table1");
        int row = 0;
        for (outer->MoveFirst(); !outer->Eof() && row < 6; outer->MoveNext(), ++row) {
            QCOMPARE(Describe(outer->Fields().at(0).Value()) + QStringLiteral(" | ")
                    + Describe(outer->Fields().at(1).Value()),
                table1[row]);
            QCOMPARE(Rows(*db, "SELECT name, data FROM Table1"), table1);
        }
        outer.reset();
        // The inner table of a join, read again for each outer record.
        const QStringList sum = Rows(*db, "SELECT sum(length(data)) FROM Table1");
        QCOMPARE(sum.size(), 1);
        QCOMPARE(Rows(*db, "SELECT count(*), sum(length(b.data)) FROM Table14 a, Table1 b"),
            QStringList { QStringLiteral("I:%1 | I:%2")
                              .arg(256 * 275)
                              .arg(256 * sum[0].mid(2).toLongLong()) });
        // Small tables, whose first rows are all their rows.
        auto small = open("indexTestV1997.mdb");
        const QStringList table2 = Rows(*small, "SELECT * FROM Table2");
        QCOMPARE(table2.size(), 3);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(Rows(*small, "SELECT * FROM Table2"), table2);
        QCOMPARE(Rows(*small, "SELECT count(*) FROM Table2 a, Table2 b, Table2 c"),
            QStringList { "I:27" });
    }

    void valuesOfEveryKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Jet 3") << "testV1997.mdb";
        QTest::newRow("ACE 14") << "testV2010.accdb";
    }
    void valuesOfEveryKind()
    {
        QFETCH(QString, name);
        auto db = engine.OpenDatabase(jet + '/' + name);
        QCOMPARE(ColumnNames(*db, "SELECT * FROM Table1"),
            QStringList({ "A", "B", "C", "D", "E", "F", "G", "H", "I" }));
        QCOMPARE(Rows(*db, "SELECT * FROM Table1 ORDER BY A"),
            QStringList(
                { "T:a | T:b | I:0 | I:0 | I:0 | R:0 | D:1981-12-12 00:00:00.000 | N:0 | B:false",
                    "T:abcdefg | T:hijklmnop | I:2 | I:222 | I:333333333 | R:444.55500000000001 | "
                    "D:1974-09-21 00:00:00.000 | N:3.5 | B:true" }));
        // dates compare with ISO text, currency with numbers, yes/no with 0 and 1
        QCOMPARE(Rows(*db, "SELECT A FROM Table1 WHERE G < '1980-01-01' AND H = 3.5 AND I = 1"),
            QStringList({ "T:abcdefg" }));
        QCOMPARE(Rows(*db, "SELECT count(*) FROM Table2"), QStringList({ "I:0" }));
        auto rs = db->OpenRecordset("SELECT * FROM Table3");
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->MoveFirst());
    }

    void datesBeforeAndAroundDayZero()
    {
        auto old = open("oldDatesV2007.accdb");
        QCOMPARE(Rows(*old, "SELECT ID, DateField FROM Table1 ORDER BY DateField"),
            QStringList({ "I:4 | D:1392-01-10 00:00:00.000", "I:3 | D:1492-01-10 00:00:00.000",
                "I:2 | D:1582-10-14 00:00:00.000", "I:1 | D:1582-10-15 00:00:00.000" }));
        auto codes = open("testIndexCodesV1997.mdb");
        QCOMPARE(Rows(*codes,
                     "SELECT data FROM Table6 WHERE name IN ('row0', 'row10', 'row14', "
                     "'row21', 'row12') ORDER BY name"),
            QStringList({ "D:1899-12-30 00:00:00.000", "D:1899-12-30 00:00:30.000", "NULL",
                "D:1899-09-27 10:19:15.000", "D:1899-12-30 05:15:07.000" }));
    }

    void blanksInNamesAndTextWithoutCase()
    {
        auto db = open("ASampleDatabase.accdb");
        QVERIFY(ColumnNames(*db, "SELECT * FROM [Asset Items]").contains("Asset Category"));
        QCOMPARE(Rows(*db,
                     "SELECT [Asset No], Acquired, Cost, Comments FROM [Asset Items] "
                     "WHERE [asset category] = 'COMPUTER hardware' AND Cost BETWEEN 1800 "
                     "AND 2000 ORDER BY [Asset No] LIMIT 2"),
            QStringList({ "T:30050 | D:1997-09-02 00:00:00.000 | N:1995.5 | NULL",
                "T:30066 | D:1999-03-06 00:00:00.000 | N:1895.5 | NULL" }));
        QCOMPARE(Rows(*db, "SELECT count(*) FROM [Asset Items] WHERE Comments IS NULL"),
            QStringList({ "I:65" }));
    }

    void unicodeTextAndMemo()
    {
        auto comp = open("testUnicodeCompV2003.mdb");
        QCOMPARE(Rows(*comp, "SELECT Unicode FROM [Table] WHERE ID IN (2, 3, 5) ORDER BY ID"),
            QStringList({ QString::fromUtf8("T:ääkkösiä"), QString::fromUtf8("T:Мир"),
                QString::fromUtf8("T:漢字仮名交じり文") }));
        QString every = QStringLiteral("T:"); // U+0001 to U+00FF, control characters included
        for (char16_t c = 1; c <= 0xFF; ++c)
            every += QChar(c);
        QCOMPARE(Rows(*comp, "SELECT Unicode FROM [Table] WHERE ID = 8"), QStringList({ every }));
        auto memo = open("TestUnicode.2022.accdb");
        // characters beyond the BMP survive (libmdb's own text output turns them into "?")
        QCOMPARE(Rows(*memo,
                     "SELECT TestTextCompressed = TestMemoUncompressed, "
                     "instr(TestMemoCompressed, '?') FROM TestText WHERE ID = 1"),
            QStringList({ "I:1 | I:0" }));
        QCOMPARE(Rows(*memo, "SELECT TestMemoCompressed FROM TestText WHERE ID = 5"),
            QStringList({ QString::fromUtf8(
                "T:Лорем ипсум долор сит амет, не вереар инвенире инимицус сед.") }));
    }

    // Jet compares, sorts and matches text without case for every letter, not only ASCII.
    void textWithoutCaseForEveryLetter_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("rows");
        const QString from = QStringLiteral("SELECT ID FROM [Table] WHERE ");
        QTest::newRow("equal") << from + QString::fromUtf8("Unicode = 'ÄÄKKÖSIÄ'")
                               << QStringList { "I:2" };
        QTest::newRow("like, Cyrillic")
            << from + QString::fromUtf8("Unicode LIKE '%МИР%'") << QStringList { "I:3" };
        QTest::newRow("like, Greek and one character")
            << from + QString::fromUtf8("Unicode LIKE '%Κ_ϰΛΩΠΑ'") << QStringList { "I:4" };
        QTest::newRow("like with an escape")
            << from + QString::fromUtf8("Unicode LIKE '3l9%!_ab%' ESCAPE '!'")
            << QStringList { "I:6" };
        QTest::newRow("like, the escaped character literally")
            << from + QString::fromUtf8("Unicode LIKE '3L9%!%%' ESCAPE '!'") << QStringList {};
        QTest::newRow("in") << from + QString::fromUtf8("Unicode IN ('ÜMLAUT', 'мир') ORDER BY ID")
                            << QStringList { "I:3", "I:7" };
        QTest::newRow("order by folds case") << QString::fromUtf8(
            "SELECT ID FROM [Table] WHERE ID IN (2, 3, 7) OR Unicode = 'Ääkkösiä' ORDER BY "
            "Unicode, ID") << QStringList { "I:2", "I:7", "I:3" }; // by folded code point
        QTest::newRow("between folds case")
            << from + QString::fromUtf8("Unicode BETWEEN 'мир' AND 'МИР'") << QStringList { "I:3" };
        QTest::newRow("group by folds case") << QString::fromUtf8(
            "SELECT count(*) FROM (SELECT Unicode FROM [Table] UNION SELECT upper(Unicode) FROM "
            "[Table]) "
            "WHERE Unicode LIKE 'ä%'") << QStringList { "I:1" };
    }
    void textWithoutCaseForEveryLetter()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, rows);
        auto db = open("testUnicodeCompV2003.mdb");
        if (rows.isEmpty())
            QVERIFY_THROWS_EXCEPTION(EngineError, Rows(*db, sql)); // no records
        else
            QCOMPARE(Rows(*db, sql), rows);
    }

    // The reader program starts from a process whose other threads hold locks of their own
    // (Qt's environment lock, malloc's, stdio's): every open succeeds, none waits for them.
    void opensWhileOtherThreadsAreBusy()
    {
        std::atomic<bool> stop { false };
        std::vector<std::thread> busy;
        busy.emplace_back([&] {
            while (!stop) {
                qputenv("KORVANE_BUSY", "1");
                (void)qgetenv("KORVANE_BUSY");
                qunsetenv("KORVANE_BUSY");
            }
        });
        busy.emplace_back([&] {
            while (!stop) {
                std::vector<std::unique_ptr<char[]>> blocks;
                for (int i = 0; i < 64; ++i)
                    blocks.emplace_back(new char[size_t(64 + i * 512)]);
            }
        });
        busy.emplace_back([&] {
            while (!stop) {
                if (std::FILE* f = std::fopen("/dev/null", "r"))
                    std::fclose(f);
                (void)QString::number(42).toUtf8();
            }
        });
        QStringList failures;
        for (int i = 0; i < 150; ++i) {
            try {
                auto db = open(i % 2 ? "testV1997.mdb" : "testV2010.accdb");
                const QStringList rows = Rows(*db, "SELECT count(*), max(A) FROM Table1");
                if (rows != QStringList { "I:2 | T:abcdefg" })
                    failures << rows.join(u',');
            } catch (const EngineError& e) {
                failures << e.Description();
            }
        }
        stop = true;
        for (std::thread& thread : busy)
            thread.join();
        QCOMPARE(failures, QStringList());
    }

    void bigIntAndOle()
    {
        auto big = open("bigint.accdb");
        QCOMPARE(Rows(*big, "SELECT * FROM [Table]"), QStringList({ "I:1 | I:42" }));
        auto project = open("test2V2003.mdb");
        QCOMPARE(Rows(*project,
                     "SELECT typeof(RESERVED_BINARY_DATA), length(RESERVED_BINARY_DATA), "
                     "hex(substr(RESERVED_BINARY_DATA, 1, 4)), PROJ_OPT_CURRENCY_SYMBOL "
                     "FROM MSP_PROJECTS"),
            QStringList({ QString::fromUtf8("T:blob | I:22970 | T:151C2D00 | T:£") }));
    }

    void databaseWithoutUserTables()
    {
        auto db = open("emptyJet4.mdb");
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT * FROM Table1"));
        QCOMPARE(Rows(*db, "SELECT count(*) FROM sqlite_schema"), QStringList({ "I:0" }));
    }

    void refusedQueries_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("delete") << "DELETE FROM Table1";
        QTest::newRow("temporary table") << "CREATE TEMP TABLE t AS SELECT * FROM Table1";
        QTest::newRow("two statements") << "SELECT 1; SELECT 2";
        QTest::newRow("attach") << "ATTACH ':memory:' AS m";
        QTest::newRow("setting") << "PRAGMA query_only = OFF";
    }
    void refusedQueries()
    {
        QFETCH(QString, sql);
        const QByteArray before = ReadBytes(file("testV1997.mdb"));
        auto db = open("testV1997.mdb");
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset(sql));
        QCOMPARE(Rows(*db, "SELECT count(*) FROM Table1"), QStringList({ "I:2" }));
        QCOMPARE(ReadBytes(file("testV1997.mdb")), before);
    }

    void filesThatCannotBeRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray ace = ReadBytes(file("testV2010.accdb"));
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("first page only") << ace.left(4096);
        QTest::newRow("signature then zeros") << (ace.left(32) + QByteArray(16384, '\0'));
        QTest::newRow("signature then noise") << (ace.left(32) + QByteArray(16384, '\xa5'));
    }
    void filesThatCannotBeRead()
    {
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath("broken.accdb");
        QVERIFY(WriteBytes(path, bytes));
        // libmdb's complaints about such files stay off the terminal
        const QByteArray output = CaptureOutput([&] {
            try {
                engine.OpenDatabase(path);
            } catch (const EngineError&) {
                return;
            }
            qFatal("a broken file was opened");
        });
        QCOMPARE(output, QByteArray());
    }

    void backendFollowsContentNotName()
    {
        const QString disguised = dir.filePath("ledger.db");
        QVERIFY(QFile::copy(file("testV1997.mdb"), disguised));
        auto db = engine.OpenDatabase(disguised);
        QCOMPARE(Rows(*db, "SELECT count(*) FROM Table1"), QStringList({ "I:2" }));
    }

    void environmentVariablesChangeNothing()
    {
        // libmdb reads MDBOPTS once per thread; a new thread makes it read it again.
        const QStringList expected
            = Rows(*open("testUnicodeCompV2003.mdb"), "SELECT * FROM [Table]");
        qputenv("MDBOPTS", "debug_row:debug_usage:debug_props:no_memo");
        qputenv("MDBICONV", "ISO-8859-1");
        qputenv("MDB_JET3_CHARSET", "CP437");
        QStringList rows;
        QByteArray output;
        std::thread worker([&] {
            output = CaptureOutput([&] {
                rows = Rows(*open("testUnicodeCompV2003.mdb"), "SELECT * FROM [Table]");
                rows += Rows(*open("testV1997.mdb"), "SELECT A FROM Table1 ORDER BY A");
            });
        });
        worker.join();
        qunsetenv("MDBOPTS");
        qunsetenv("MDBICONV");
        qunsetenv("MDB_JET3_CHARSET");
        QCOMPARE(output, QByteArray());
        QCOMPARE(rows, expected + QStringList({ "T:a", "T:abcdefg" }));
    }

    void databaseOutlivesTheThreadThatOpenedIt()
    {
        // Reader programs started on a thread serve on after it has ended: the one of the file
        // opened there, and the one started ahead there for the next opendb.
        DBEngine own; // none started ahead on this thread yet
        std::unique_ptr<Database> db;
        QString failure;
        pid_t worker = 0;
        std::thread([&] {
            worker = ::gettid();
            try {
                db = own.OpenDatabase(file("indexTestV1997.mdb"));
            } catch (const EngineError& e) {
                failure = e.Description();
            }
        }).join();
        QCOMPARE(failure, QString());
        // until it has ended all the way, past what its end does to the programs it started
        QTRY_VERIFY_WITH_TIMEOUT(
            !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(worker)), 10'000);
        const auto count = [](Database& database) {
            try {
                return Rows(database, "SELECT count(*) FROM Table1");
            } catch (const EngineError& e) {
                return QStringList { e.Description() };
            }
        };
        QCOMPARE(count(*db), QStringList({ "I:4" }));
        QCOMPARE(count(*own.OpenDatabase(file("testV1997.mdb"))), QStringList({ "I:2" }));
    }

    // One reader program serves every Jet file of an engine: 200 files, each with an amount of
    // its own written into its copy, open at the same time, each reads its own rows.
    void oneReaderForManyFiles()
    {
        const QByteArray bytes = ReadBytes(file("testV1997.mdb"));
        constexpr qsizetype SecondRowCurrency = 65466; // Table1.H of row "abcdefg", 3.5
        QCOMPARE(bytes.mid(SecondRowCurrency, 3).toHex(), QByteArray("b88800"));
        QTemporaryDir copies;
        QVERIFY(copies.isValid());
        const QSet<int> before = Readers();
        DBEngine own;
        std::vector<std::unique_ptr<Database>> open;
        QStringList wrong;
        for (qint64 i = 0; i < 200; ++i) {
            QByteArray copy = bytes;
            const qint64 amount = i * 10000;
            std::memcpy(copy.data() + SecondRowCurrency, &amount, sizeof amount);
            const QString path = copies.filePath(QStringLiteral("copy %1.mdb").arg(i));
            QVERIFY(WriteBytes(path, copy));
            open.push_back(own.OpenDatabase(path));
            // the file opened last and one opened before, so that each query finds its own file
            for (const qint64 j : { i, i / 2 }) {
                const QStringList rows
                    = Rows(*open[size_t(j)], "SELECT H FROM Table1 WHERE A = 'abcdefg'");
                if (rows != QStringList { QStringLiteral("N:%1").arg(j) })
                    wrong << QStringLiteral("%1: %2").arg(j).arg(rows.join(u','));
            }
        }
        QCOMPARE(wrong, QStringList());
        QVERIFY(NewReader(before) != 0);
        open.clear();
        QVERIFY(NewReader(before) != 0); // kept for the next opendb
    }

    // A file opened again, by its path or through links, shares the first open.
    void fileOpenedOnce()
    {
        QTemporaryDir links;
        QVERIFY(links.isValid());
        const QString target = file("indexTestV1997.mdb");
        const QSet<int> before = Readers();
        DBEngine own;
        std::vector<std::unique_ptr<Database>> open;
        for (int i = 0; i < 20; ++i) {
            const QString link = links.filePath(QStringLiteral("link%1.mdb").arg(i));
            QVERIFY(QFile::link(target, link));
            open.push_back(own.OpenDatabase(i % 2 ? link : target));
            QCOMPARE(Rows(*open.back(), "SELECT count(*) FROM Table1"), QStringList { "I:4" });
        }
        const int reader = NewReader(before);
        QVERIFY(reader != 0);
        QCOMPARE(OpenOn(reader, target), 1);
        // Nested queries over the same table of two opens.
        QCOMPARE(Rows(*open[0], "SELECT count(*) FROM Table2 a, Table2 b"), QStringList { "I:9" });
        auto outer = open[1]->OpenRecordset("SELECT id FROM Table2 ORDER BY id");
        int rows = 0;
        for (outer->MoveFirst(); !outer->Eof(); outer->MoveNext())
            rows += Rows(*open[2], "SELECT id FROM Table2").size();
        QCOMPARE(rows, 9);
        // Once every open has ended, the file is closed in the reader.
        outer.reset();
        open.clear();
        (void)Rows(*own.OpenDatabase(file("testV1997.mdb")), "SELECT count(*) FROM Table1");
        QCOMPARE(OpenOn(reader, target), 0);
    }

    // A file changed in place since it was opened is opened anew.
    void fileChangedInPlaceOpenedAgain()
    {
        QByteArray bytes = ReadBytes(file("testV1997.mdb"));
        constexpr qsizetype SecondRowCurrency = 65466; // Table1.H of row "abcdefg", 3.5
        QCOMPARE(bytes.mid(SecondRowCurrency, 3).toHex(), QByteArray("b88800"));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("changing.mdb");
        QVERIFY(WriteBytes(path, bytes));
        DBEngine own;
        auto first = own.OpenDatabase(path);
        QCOMPARE(Rows(*first, "SELECT H FROM Table1 WHERE A = 'abcdefg'"), QStringList { "N:3.5" });
        const qint64 amount = 70000;
        std::memcpy(bytes.data() + SecondRowCurrency, &amount, sizeof amount);
        QFile same(path);
        QVERIFY(same.open(QIODevice::ReadWrite)); // the same inode, the same size
        QCOMPARE(same.write(bytes), bytes.size());
        QVERIFY(same.setFileTime(
            QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        same.close();
        QCOMPARE(Rows(*own.OpenDatabase(path), "SELECT H FROM Table1 WHERE A = 'abcdefg'"),
            QStringList { "N:7" });
    }

    // A reader ended by a signal costs the queries under way in it, with the signal said; the
    // files open in it are opened again in a new one for the next query, and later opens work.
    void readerEndedBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("killed") << SIGKILL << "ended by signal 9 (Killed)";
#if defined(__SANITIZE_ADDRESS__)
        // the sanitizer catches the crash and ends the program as its options say
        QTest::newRow("crashed") << SIGSEGV << QString();
#else
        QTest::newRow("crashed") << SIGSEGV << "ended by signal 11 (Segmentation fault)";
#endif
    }
    void readerEndedBySignal()
    {
        QFETCH(int, signal);
        QFETCH(QString, reason);
        const QSet<int> before = Readers();
        DBEngine own;
        auto db = own.OpenDatabase(file("indexTestV1997.mdb"));
        auto other = own.OpenDatabase(file("testV1997.mdb"));
        auto rs = db->OpenRecordset("SELECT a.id, b.id, c.id FROM Table2 a, Table2 b, Table2 c");
        rs->MoveFirst();
        const int reader = NewReader(before);
        QVERIFY(reader != 0);
        QCOMPARE(::kill(reader, signal), 0);
        QString failure;
        int records = 1;
        try {
            for (; !rs->Eof(); rs->MoveNext())
                ++records;
        } catch (const EngineError& e) {
            failure = e.Description();
        }
        QVERIFY2(records < 27, qPrintable(QString::number(records)));
        if (reason.isEmpty())
            QVERIFY2(
                failure.startsWith("The Jet reader ended unexpectedly: "), qPrintable(failure));
        else
            QCOMPARE(failure, "The Jet reader ended unexpectedly: " + reason);
        rs.reset();
        QCOMPARE(Rows(*db, "SELECT count(*) FROM Table1"), QStringList { "I:4" });
        QCOMPARE(Rows(*other, "SELECT count(*) FROM Table1"), QStringList { "I:2" });
        QCOMPARE(Rows(*own.OpenDatabase(file("testV2010.accdb")), "SELECT count(*) FROM Table1"),
            QStringList { "I:2" });
        QCOMPARE(Readers() - before, QSet<int> { NewReader(before) });
    }

    // The run's stop ends its one reader program at once, for every file open in it: queries
    // under way on two files fail, and so does a later one.
    void runStopEndsTheReaderOfEveryFile()
    {
        const QSet<int> before = Readers();
        auto control = std::make_shared<RunControl>();
        DBEngine own(control);
        auto db = own.OpenDatabase(file("indexTestV1997.mdb"));
        auto other = own.OpenDatabase(file("testV1997.mdb"));
        auto rs = db->OpenRecordset("SELECT a.id, b.id, c.id FROM Table2 a, Table2 b, Table2 c");
        auto ors = other->OpenRecordset("SELECT a.A, b.A FROM Table1 a, Table1 b");
        rs->MoveFirst();
        ors->MoveFirst();
        const int reader = NewReader(before);
        QVERIFY(reader != 0);
        std::thread([&] { control->Interrupt(); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(Ended(reader), 10'000);
        for (Recordset* walked : { rs.get(), ors.get() }) {
            int records = 1;
            QVERIFY_THROWS_EXCEPTION(EngineError, {
                for (; !walked->Eof(); walked->MoveNext())
                    ++records;
            });
            QVERIFY2(records < 27, qPrintable(QString::number(records)));
        }
        QVERIFY_THROWS_EXCEPTION(EngineError, Rows(*db, "SELECT count(*) FROM Table1"));
    }

    void recordsetOutlivesItsDatabase()
    {
        auto db = open("indexTestV1997.mdb");
        auto rs = db->OpenRecordset("SELECT data FROM Table2 ORDER BY id");
        db->Close();
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT 1"));
        db.reset();
        rs->MoveFirst();
        rs->MoveNext();
        QCOMPARE(Describe(rs->Fields().at(0).Value()), QStringLiteral("T:foo1"));
        rs.reset();
    }
};

QTEST_GUILESS_MAIN(TestJetBackend)
#include "tst_jetbackend.moc"
