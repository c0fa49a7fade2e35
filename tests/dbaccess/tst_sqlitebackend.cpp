// The SQLite backend against small databases made here: value kinds, the walk over records,
// what a read-only connection refuses, which files open, and record sets outliving Close.
#include "DbTestSupport.h"
#include "dbaccess/DBEngine.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "TestDatabase.h"
#include "TestFiles.h"

using namespace dbaccess;
using namespace dbtest;

namespace {

// Every kind of value and declared type, an empty table and a view.
constexpr const char* shopSql = R"(
CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price REAL, picture BLOB, note TEXT,
  added DATETIME, bought DATE, at TIMESTAMP, active BOOLEAN, flag BIT, count INTEGER);
INSERT INTO items VALUES(1, 'Äpfel', 1.5, x'00ff', NULL, '2024-02-29 13:45:10', '2024-03-01',
  '10:30:00', 1, 0, 7);
INSERT INTO items VALUES(2, 'pear', 2.25, NULL, '', 'soon', 20240301, '2024-13-01', 2, 1, -3);
CREATE TABLE empty(x);
CREATE VIEW cheap AS SELECT name FROM items WHERE price < 2;
)";

} // namespace

// The slots share one shop file, made once before them, and each opens its own connection to it.
// That works in any order because nothing here writes to the file; refusedQueries compares its
// bytes to prove it. Tests that need another file make it in the same folder under a name of its
// own, so a new test must not use missing.db or other.db, whose absence is checked.
class TestSqliteBackend : public QObject {
    Q_OBJECT
    DatabaseFolder dir;
    // Path of the shop database. Qt Test runs initTestCase before the other slots, so it is set by
    // the time they read it.
    QString shop;
    DBEngine engine;

private slots:
    void initTestCase() { shop = dir.Make("shop.db", shopSql); }

    // Compares whole records as text in which a prefix gives the kind of each value, so a wrong
    // kind fails even where the value would print alike: a stored 1 must come out as B:true under
    // BOOLEAN but as I:1 under INTEGER.
    void valuesKeepTheirKinds()
    {
        auto db = engine.OpenDatabase(shop);
        QCOMPARE(ColumnNames(*db, "SELECT * FROM items"),
            QStringList({ "id", "name", "price", "picture", "note", "added", "bought", "at",
                "active", "flag", "count" }));
        // In record 1 the declared type decides: a date alone gets midnight, a time alone is put
        // on 1899-12-30, and 1 and 0 in the BOOLEAN and BIT columns become true and false, while 7
        // in the INTEGER column stays a number.
        QCOMPARE(Rows(*db, "SELECT * FROM items ORDER BY id"),
            QStringList({ QString::fromUtf8(
                              "I:1 | T:Äpfel | R:1.5 | X:00ff | NULL | "
                              "D:2024-02-29 13:45:10.000 | D:2024-03-01 00:00:00.000 | "
                              "D:1899-12-30 10:30:00.000 | B:true | B:false | I:7"),
                // declared date or yes/no, but not such a value: kinds as stored
                "I:2 | T:pear | R:2.25 | NULL | T: | T:soon | I:20240301 | T:2024-13-01 | I:2 | "
                "B:true | I:-3" }));
        // an expression has no declared type, an alias keeps the column's
        QCOMPARE(Rows(*db, "SELECT added AS a, added || '' FROM items WHERE id = 1"),
            QStringList({ "D:2024-02-29 13:45:10.000 | T:2024-02-29 13:45:10" }));
    }

    void recordsAreWalkedForward()
    {
        auto db = engine.OpenDatabase(shop);
        auto rs = db->OpenRecordset("SELECT name FROM items ORDER BY id");
        QVERIFY(!rs->Eof());
        // MoveFirst on a record set that has not moved yet must stay on record 1 and skip nothing.
        rs->MoveFirst();
        // The address is kept, not a copy. After MoveNext the same vector holds the second record,
        // so a value of the first has to be read before moving on.
        const std::vector<Field>* first = &rs->Fields();
        QCOMPARE(Describe(first->at(0).Value()), QString::fromUtf8("T:Äpfel"));
        rs->MoveNext();
        QCOMPARE(&rs->Fields(), first); // one field vector, refreshed per record
        QCOMPARE(Describe(rs->Fields().at(0).Value()), QStringLiteral("T:pear"));
        rs->MoveFirst(); // starts over
        QCOMPARE(Describe(rs->Fields().at(0).Value()), QString::fromUtf8("T:Äpfel"));
        rs->MoveNext();
        // Back on record 1 after MoveFirst, the first MoveNext reaches pear and this one passes
        // the end. From there both Fields and MoveNext throw, so a loop has to ask Eof before it
        // reads or moves.
        rs->MoveNext();
        QVERIFY(rs->Eof());
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->Fields());
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->MoveNext());
    }

    // Opening a query without records succeeds and reports Eof at once. The error comes with
    // MoveFirst, so callers that may meet an empty result test Eof first.
    void emptyResultHasNoFirstRecord()
    {
        auto db = engine.OpenDatabase(shop);
        auto rs = db->OpenRecordset("SELECT * FROM empty");
        QVERIFY(rs->Eof());
        QVERIFY_THROWS_EXCEPTION(EngineError, rs->MoveFirst());
    }

    // Each row pairs a query with a piece of the error text that tells why it was refused, so a
    // query stopped for a different reason fails the test too.
    void refusedQueries_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("word"); // in the description
        QTest::newRow("insert") << "INSERT INTO items(id) VALUES(9)"
                                << "reading only";
        QTest::newRow("update") << "UPDATE items SET price = 0"
                                << "reading only";
        QTest::newRow("delete") << "DELETE FROM items"
                                << "reading only";
        QTest::newRow("create") << "CREATE TABLE t(x)"
                                << "reading only";
        QTest::newRow("drop") << "DROP VIEW cheap"
                              << "reading only";
        // RETURNING makes a DELETE yield records as a SELECT does, so having result columns cannot
        // be the sign of a query that only reads.
        QTest::newRow("returning") << "DELETE FROM items RETURNING id"
                                   << "reading only";
        QTest::newRow("two selects") << "SELECT 1; SELECT 2"
                                     << "more than one";
        // The first statement alone would be accepted. The refusal has to come from the text after
        // its semicolon, before anything of it runs.
        QTest::newRow("a write after a select") << "SELECT 1;\nDELETE FROM items"
                                                << "more than one";
        QTest::newRow("attach") << "ATTACH 'other.db' AS other"
                                << "Attaching";
        QTest::newRow("attach in memory") << "ATTACH ':memory:' AS m"
                                          << "Attaching";
        QTest::newRow("setting") << "PRAGMA query_only = 0"
                                 << "setting";
        QTest::newRow("trusted schema") << "PRAGMA trusted_schema = 1"
                                        << "setting";
        QTest::newRow("extension") << "SELECT load_extension('x')"
                                   << "authorized";
        QTest::newRow("syntax") << "SELEC 1"
                                << "syntax error";
        QTest::newRow("unknown table") << "SELECT * FROM missing_table"
                                       << "no such table";
        // SQLite compiles a text of blanks and comments to no statement at all and reports no
        // error, so this case needs a message of its own.
        QTest::newRow("no statement") << " -- nothing"
                                      << "no SQL statement";
        // The subtraction gives -9223372036854775808, the smallest 64-bit integer, whose absolute
        // value does not fit. SQLite finds that out when it runs the statement, not when it
        // compiles it, so the row shows that OpenRecordset already fetches the first record and
        // reports its error.
        QTest::newRow("error at the first record") << "SELECT abs(-9223372036854775807 - 1)"
                                                   << "overflow";
    }
    void refusedQueries()
    {
        QFETCH(QString, sql);
        QFETCH(QString, word);
        // Read before the connection opens, so the comparison at the end also covers changes made
        // by opening the file.
        const QByteArray before = ReadBytes(shop);
        auto db = engine.OpenDatabase(shop);
        try {
            db->OpenRecordset(sql);
            // QFAIL records the failure and returns from the slot, so an accepted query does not
            // go on to the checks below.
            QFAIL("the query was accepted");
        } catch (const EngineError& e) {
            QVERIFY2(e.Description().contains(word, Qt::CaseInsensitive), e.what());
        }
        QCOMPARE(ReadBytes(shop), before);
        // ATTACH creates a missing file on first use. A relative name would be taken from the
        // process's current folder, so both that folder and the test's are searched.
        QVERIFY(!QFile::exists(dir.filePath("other.db")));
        QVERIFY(!QFile::exists(QDir::current().filePath("other.db")));
    }

    void trailingBlanksAndCommentsAreNoStatement_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("semicolon") << "SELECT 1;";
        QTest::newRow("blanks and semicolons") << "SELECT 1 ; ;\r\n\t";
        QTest::newRow("line comment") << "SELECT 1; -- done";
        // The semicolon inside the comment must not be taken for the end of a statement, or the
        // rest would count as a second one.
        QTest::newRow("block comment") << "SELECT 1 /* a; b */ ;";
        // SQLite lets a block comment that is never closed run to the end of the text, so nothing
        // follows the SELECT here.
        QTest::newRow("open block comment") << "SELECT 1; /* to the end";
        QTest::newRow("schema pragma") << "PRAGMA table_info(items)";
    }
    void trailingBlanksAndCommentsAreNoStatement()
    {
        QFETCH(QString, sql);
        auto db = engine.OpenDatabase(shop);
        // The queries here give at least one record, so not being at the end shows that the
        // statement ran and was not just accepted.
        QVERIFY(!db->OpenRecordset(sql)->Eof());
    }

    void filesThatAreNoDatabase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // null: do not create
        QTest::newRow("missing") << "missing.db" << QByteArray();
        // QByteArray("") is empty but not null, so the file is created with no bytes; the null
        // arrays of the other rows leave the name without a file.
        QTest::newRow("empty") << "empty.db" << QByteArray("");
        QTest::newRow("text") << "notes.db" << QByteArray("just some text\n");
        // The length is given because the constructor would otherwise stop at the zero byte and
        // write 15 bytes instead of the 16 that start an SQLite file.
        QTest::newRow("header only") << "header.db" << QByteArray("SQLite format 3\0", 16);
        // 16 + 4080 = 4096 bytes: the file begins as an SQLite database does, so a look at the
        // start is not enough to refuse it and the failure has to come from reading further.
        QTest::newRow("damaged") << "damaged.db"
                                 << (QByteArray("SQLite format 3\0", 16)
                                        + QByteArray(4080, '\x5a'));
        // Read as a URI, this name would ask SQLite to create missing.db. It has to be taken as a
        // plain file name, which does not exist; the last check of the test looks for the file a
        // URI would have made.
        QTest::newRow("uri-like name") << "file:missing.db?mode=rwc" << QByteArray();
    }
    void filesThatAreNoDatabase()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath(name);
        if (!bytes.isNull())
            QVERIFY(WriteBytes(path, bytes));
        QVERIFY_THROWS_EXCEPTION(EngineError, engine.OpenDatabase(path));
        QCOMPARE(QFile::exists(path), !bytes.isNull()); // a missing file is never created
        QVERIFY(!QFile::exists(dir.filePath("missing.db")));
    }

    // Values a view cannot show raw (real numbers, binary data) among plain ones: the first of
    // them may come after plain records and after plain columns, several are shown at once, and
    // one held for a lower column leaves the view of a higher one as it was.
    void heldValuesAmongPlainOnes()
    {
        auto db = engine.OpenDatabase(shop);
        // The columns change kind from record to record. Record 1 has nothing to hold, record 2
        // needs it in columns 1 and 2, record 3 in all three, and record 4 in none again, so
        // values held for an earlier record must not show up later.
        const QString sql = "SELECT * FROM (VALUES (1, 'a', NULL), (2, 2.5, x'01'), (3.25, "
                            "x'0203', 4.5), (5, 'b', 'c'))";
        auto rs = db->OpenRecordset(sql);
        rs->MoveFirst();
        // One view per column, used again for each record, so ViewRecord has to overwrite whatever
        // the record before left in them.
        std::vector<FieldView> views(3);
        QStringList seen;
        for (; !rs->Eof(); rs->MoveNext()) {
            rs->ViewRecord(views);
            QStringList values;
            // The views are turned into text before the loop's MoveNext, while they still belong
            // to the current record.
            for (const FieldView& view : views)
                values << Describe(view.ToVariant());
            seen << values.join(" | ");
        }
        QCOMPARE(seen,
            QStringList({ "I:1 | T:a | NULL", "I:2 | R:2.5 | X:01", "R:3.25 | X:0203 | R:4.5",
                "I:5 | T:b | T:c" }));
        auto single = db->OpenRecordset(sql);
        single->MoveFirst();
        QCOMPARE(Describe(single->View(1).ToVariant()), QStringLiteral("T:a"));
        single->MoveNext();
        // The order matters: the view of column 2 is taken first, then column 1 is held, and only
        // then are both read. Taken the other way round, the calls would not show whether holding
        // the second value disturbs the first view.
        const FieldView blob = single->View(2);
        const FieldView real = single->View(1);
        QCOMPARE(Describe(blob.ToVariant()), QStringLiteral("X:01"));
        QCOMPARE(Describe(real.ToVariant()), QStringLiteral("R:2.5"));
        QCOMPARE(Rows(*db, sql), seen);
    }

    // The names compared as they are, in column order, on any record and past the last one.
    void namesAreTheColumnNames()
    {
        auto db = engine.OpenDatabase(shop);
        auto rs = db->OpenRecordset("SELECT id, name AS Name FROM items");
        // The three passes check the names before any move, on the first record after MoveFirst,
        // and on the second after MoveNext. The MoveNext at the end of the last pass leaves the
        // walk past the end for the checks below.
        for (int records = 0; records < 3; ++records) {
            QVERIFY(rs->NamesAre({ "id", "Name" }));
            for (const std::vector<QString>& other : OtherNamesThanAB("id", "Name"))
                QVERIFY(!rs->NamesAre(other));
            if (records == 0)
                rs->MoveFirst();
            else
                rs->MoveNext();
        }
        QVERIFY(rs->Eof());
        QVERIFY(rs->NamesAre({ "id", "Name" }));
    }

    // The path exists here, so the check for a missing file does not catch it and opening has to
    // fail for another reason.
    void aFolderIsNoDatabase()
    {
        QVERIFY_THROWS_EXCEPTION(EngineError, engine.OpenDatabase(dir.path()));
    }

    void backendFollowsContentNotName()
    {
        // The copy has the extension of a Jet database but the bytes of an SQLite one. Reading two
        // records from it shows that the content chose the backend.
        const QString disguised = dir.filePath("shop.mdb");
        QVERIFY(QFile::copy(shop, disguised));
        auto db = engine.OpenDatabase(disguised);
        QCOMPARE(Rows(*db, "SELECT count(*) FROM items"), QStringList({ "I:2" }));
    }

    void recordsetOutlivesItsDatabase()
    {
        auto db = engine.OpenDatabase(shop);
        auto rs = db->OpenRecordset("SELECT id FROM items ORDER BY id");
        db->Close();
        db->Close(); // a second call does nothing
        // Close ends the use of the database object for new queries, yet the record set opened
        // before it goes on being walked below.
        QVERIFY_THROWS_EXCEPTION(EngineError, db->OpenRecordset("SELECT 1"));
        rs->MoveFirst();
        rs->MoveNext();
        QCOMPARE(Describe(rs->Fields().at(0).Value()), QStringLiteral("I:2"));
        db.reset();
        rs.reset(); // releases the connection last
    }

    // A WAL database opened twice: the -wal and -shm that the first opening made stay while
    // either connection reads, and go with the last.
    void walFilesGoWithTheLastConnection()
    {
        // WAL mode is stored in the database file itself, so the openings below use it without
        // asking. The next line makes sure that no side files are left from making the database,
        // which would spoil the later checks.
        const QString wal = dir.Make(
            "wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE t(n); INSERT INTO t VALUES (1), (2);");
        QVERIFY(!QFile::exists(wal + "-wal") && !QFile::exists(wal + "-shm"));
        auto first = engine.OpenDatabase(wal);
        auto second = engine.OpenDatabase(wal);
        QVERIFY(QFile::exists(wal + "-wal") && QFile::exists(wal + "-shm"));
        auto rs = second->OpenRecordset("SELECT n FROM t ORDER BY n");
        // The second connection still needs the side files, so closing the first must not remove
        // them.
        first.reset();
        QVERIFY(QFile::exists(wal + "-wal") && QFile::exists(wal + "-shm"));
        // The database object is gone, but rs keeps its connection open: it can still be walked
        // and the -wal file stays until rs is released.
        second.reset();
        rs->MoveFirst();
        rs->MoveNext();
        QCOMPARE(Describe(rs->Fields().at(0).Value()), QStringLiteral("I:2"));
        QVERIFY(QFile::exists(wal + "-wal"));
        rs.reset();
        QVERIFY(!QFile::exists(wal + "-wal") && !QFile::exists(wal + "-shm"));
        // The database is a temporary that lives until the end of this statement, so its
        // connection is closed before the next line looks for side files. The sum 1 + 2 = 3 shows
        // that no record went with them.
        QCOMPARE(Rows(*engine.OpenDatabase(wal), "SELECT sum(n) FROM t"), QStringList({ "I:3" }));
        QVERIFY(!QFile::exists(wal + "-wal") && !QFile::exists(wal + "-shm"));
    }
};

// Runs the slots with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestSqliteBackend)
#include "tst_sqlitebackend.moc"
