// CSV, TSV and JSON files opened as databases: RFC 4180 quoting and line ends, the kinds of the
// columns, NULL, both encodings, records of the wrong width with their line, the tables' names,
// joins and ordering with SQLite's SQL, writes refused, and JSON arrays, objects of arrays,
// nested values, kinds and malformed files with the parser's position.
#include "DbTestSupport.h"
#include "TestDatabase.h"
#include "TestFiles.h"
#include "dbaccess/DBEngine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dbaccess;
using namespace dbtest;

class TestDataBackends : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: the engine is gone when the folder and its
    // files are removed.
    DBEngine engine;

    // Several data rows reuse one name, such as quoting.csv, so a write has to replace the bytes
    // of the row before.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // QVERIFY returns without a value and cannot stand in a function that returns one, so a
        // failed write ends the whole run here.
        if (!WriteBytes(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // The base of name matters beyond the file itself: the queries address the table by it, as
    // quoting for quoting.csv. A plain literal passed as bytes ends at its first NUL; content with
    // a NUL needs a QByteArray with its length.
    std::unique_ptr<Database> open(const QString& name, const QByteArray& bytes)
    {
        return engine.OpenDatabase(write(name, bytes));
    }
    // The engine's error for sql on a file, description and reason joined.
    static QString errorOf(Database& db, const QString& sql)
    {
        try {
            // Rows() reads the whole result, so errors that arise only while records are read,
            // such as a record of the wrong width, are caught as well as those in the SQL. A query
            // without records counts as an error too.
            Rows(db, sql);
        } catch (const EngineError& e) {
            return e.Description() + (e.Reason().isEmpty() ? QString() : " / " + e.Reason());
        }
        return QStringLiteral("no error");
    }
    // Runs sql on db and on a plain SQLite database made once by plainSql (in the file named
    // plain): the same count rows, in the same order, with the same values.
    void sameAsPlain(
        Database& db, const QString& plain, const char* plainSql, const QString& sql, int count)
    {
        const QString path = dir.filePath(plain);
        // Only the first data row creates the reference; later rows find the file and reuse it.
        // All calls with one plain name must therefore pass the same plainSql, or the later text
        // is silently ignored.
        if (!QFile::exists(path))
            QCOMPARE(MakeDatabase(path, plainSql), QString());
        auto reference = engine.OpenDatabase(path);
        const auto all = [](Database& on, const QString& text) {
            try {
                return Rows(on, text);
            } catch (const EngineError& e) {
                // An empty result arrives as an EngineError with this description. It becomes an
                // empty list so that rows with a count of 0 can be compared; any other error goes
                // on and fails the test.
                if (e.Description() == "The query yields no records")
                    return QStringList();
                throw;
            }
        };
        const QStringList rows = all(*reference, sql);
        // The count is checked against plain SQLite first. Without it a mistaken query that finds
        // nothing on both sides would pass.
        QCOMPARE(rows.size(), count);
        // The lists are compared in order. A query without ORDER BY that yields several records
        // relies on the file and the reference holding them in the same sequence.
        QCOMPARE(all(db, sql), rows);
    }
    QString openError(const QString& name, const QByteArray& bytes)
    {
        try {
            // The database is dropped at once: only errors raised by opening count here, whereas
            // errorOf() reports those raised by a query.
            open(name, bytes);
        } catch (const EngineError& e) {
            return e.Description() + (e.Reason().isEmpty() ? QString() : " / " + e.Reason());
        }
        return QStringLiteral("no error");
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so no test writes into
    // a folder that was not created.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void csvQuotingAndLineEnds_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("lf") << QByteArray("a,b\nx,y\nz,w\n")
                            << QStringList { "T:x | T:y", "T:z | T:w" };
        // The last record counts even though no line end follows it.
        QTest::newRow("crlf, no end")
            << QByteArray("a,b\r\nx,y\r\nz,w") << QStringList { "T:x | T:y", "T:z | T:w" };
        QTest::newRow("cr") << QByteArray("a,b\rx,y\r") << QStringList { "T:x | T:y" };
        QTest::newRow("separator in quotes")
            << QByteArray("a,b\n\"x,1\",\"y\"\n") << QStringList { "T:x,1 | T:y" };
        // Inside quotes two quotes stand for one. The second field, four quotes in a row, is an
        // opening quote, one doubled quote and a closing quote, so its value is a single quote.
        QTest::newRow("doubled quotes") << QByteArray("a,b\n\"say \"\"hi\"\"\",\"\"\"\"\n")
                                        << QStringList { "T:say \"hi\" | T:\"" };
        // Breaks inside quotes are data and stay as written: the CR LF in the first field is not
        // turned into LF.
        QTest::newRow("line breaks in quotes")
            << QByteArray("a,b\r\n\"one\r\ntwo\",\"three\nfour\"\r\nz,w\r\n")
            << QStringList { "T:one\r\ntwo | T:three\nfour", "T:z | T:w" };
        // Quotes have a meaning only when the field begins with one. Here both fields begin with
        // another character, so even the doubled quotes after 2 stay two.
        QTest::newRow("quote inside a field kept")
            << QByteArray("a,b\nx\"y,2\"\"\n") << QStringList { "T:x\"y | T:2\"\"" };
        QTest::newRow("empty and quoted empty are null")
            << QByteArray("a,b,c\n,\"\",x\n") << QStringList { "NULL | NULL | T:x" };
        // With two columns or more an empty line cannot be a record, so it is passed over rather
        // than reported as one field too few.
        QTest::newRow("blank lines skipped")
            << QByteArray("a,b\nx,y\n\n\nz,w\n\n") << QStringList { "T:x | T:y", "T:z | T:w" };
        // With a single column an empty line is a record whose one field is empty. The line end
        // after y closes that record and does not start a fourth.
        QTest::newRow("one column: blank line is null")
            << QByteArray("a\nx\n\ny\n") << QStringList { "T:x", "NULL", "T:y" };
        // The blank before 1 also keeps that column text; trimmed, it would read as an integer.
        QTest::newRow("spaces kept")
            << QByteArray("a,b\n x , 1\n") << QStringList { "T: x  | T: 1" };
    }
    void csvQuotingAndLineEnds()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        auto db = open("quoting.csv", file);
        QCOMPARE(Rows(*db, "SELECT * FROM quoting"), rows);
    }

    void csvColumnKinds()
    {
        // A column's kind follows from all its values. The 1.5 and 1e3 make real's 2 a real; one x
        // makes mixed text, its 1 included; leading zeros make zip text, so 007 survives; a value
        // beyond 64 bits makes big text and keeps its digits. Empty fields do not affect the kind:
        // neg is real through -0.5, while text has a NULL beside abc and 12.
        auto db = open("kinds.csv",
            "int,real,mixed,zip,big,text,empty,neg\n"
            "1,1.5,1,007,123,abc,,-3\n"
            "-20,2,2.5,010,99999999999999999999,,,0\n"
            "30,1e3,x,123,1,12,,-0.5\n");
        QCOMPARE(Rows(*db, "SELECT * FROM kinds"),
            QStringList({ "I:1 | R:1.5 | T:1 | T:007 | T:123 | T:abc | NULL | R:-3",
                "I:-20 | R:2 | T:2.5 | T:010 | T:99999999999999999999 | NULL | NULL | R:0",
                "I:30 | R:1000 | T:x | T:123 | T:1 | T:12 | NULL | R:-0.5" }));
        // The kinds are SQL's too: numbers sort and sum as numbers.
        QCOMPARE(Rows(*db, "SELECT sum(int), max(real), typeof(int), typeof(real) FROM kinds"),
            QStringList({ "I:11 | R:1000 | T:integer | T:real" }));
        QCOMPARE(Rows(*db, "SELECT int FROM kinds ORDER BY int DESC"),
            QStringList({ "I:30", "I:1", "I:-20" }));
        QCOMPARE(
            Rows(*db, "SELECT count(*) FROM kinds WHERE empty IS NULL"), QStringList({ "I:3" }));
    }

    void csvWrongWidthNamesItsLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("short") << QByteArray("a,b,c\n1,2,3\n4,5\n")
                               << "Line 3 of width.csv has 2 fields, the header row 3";
        QTest::newRow("long") << QByteArray("a,b\n1,2\n3,4,5\n")
                              << "Line 3 of width.csv has 3 fields, the header row 2";
        QTest::newRow("after a field of three lines")
            << QByteArray("a,b\r\n\"x\r\ny\r\nz\",2\r\n4\r\n")
            << "Line 5 of width.csv has 1 fields, the header row 2";
    }
    void csvWrongWidthNamesItsLine()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        // Opening must succeed in spite of the bad record: the error belongs to the query, and an
        // exception here, outside errorOf(), would fail the test.
        auto db = open("width.csv", file);
        QCOMPARE(errorOf(*db, "SELECT * FROM width"), error);
    }

    void csvEncodings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("utf-8") << QByteArray("Stadt,n\nK\xC3\xB6ln,1\n")
                               << QStringList { "T:Köln | I:1" };
        // The mark has to go before the header is split. Left in place, the first field would not
        // begin with a quote, and its quotes would become part of the column's name.
        QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF\"Stadt\",n\nK\xC3\xB6ln,1\n")
                                         << QStringList { "T:Köln | I:1" };
        // The byte F6 followed by l is not valid UTF-8, so without a mark the whole file is read
        // as Windows-1252, where 80 is the euro sign.
        QTest::newRow("windows-1252")
            << QByteArray("Stadt,n\nK\xF6ln \x80,1\n") << QStringList { "T:Köln € | I:1" };
        // A mark says UTF-8: an invalid byte then is U+FFFD, not a Windows-1252 letter.
        QTest::newRow("mark with an invalid byte") << QByteArray("\xEF\xBB\xBFStadt,n\nK\xF6ln,1\n")
                                                   << QStringList { "T:K\uFFFDln | I:1" };
    }
    void csvEncodings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        auto db = open("towns.csv", file);
        // Naming Stadt in the SQL also shows that the mark did not end up in the column's name.
        QCOMPARE(Rows(*db, "SELECT Stadt, n FROM towns"), rows);
        QCOMPARE(ColumnNames(*db, "SELECT * FROM towns"), QStringList({ "Stadt", "n" }));
    }

    void csvWindows1252Header()
    {
        // The literal is split after DF because a hex escape takes all hex digits that follow, and
        // the e of the name would be swallowed.
        auto db = open("h1252.csv",
            "Gr\xF6\xDF"
            "e,Pre\xEF\x73\n1,2\n");
        QCOMPARE(ColumnNames(*db, "SELECT * FROM h1252"), QStringList({ "Größe", "Preïs" }));
    }

    void csvTableNamesAndHeader()
    {
        // Only the last suffix is cut, which leaves a blank and a dot in the table's name, hence
        // the quotes in the SQL. The same table also answers to data.
        auto db = open("my products.2024.csv", "id,,name,Name,\n1,2,3,4,5\n");
        QCOMPARE(Rows(*db, "SELECT * FROM \"my products.2024\""),
            QStringList({ "I:1 | I:2 | I:3 | I:4 | I:5" }));
        // An empty header field is named after its position, counted from 1. Column names in
        // SQLite ignore case, so Name would clash with name and gets a number.
        QCOMPARE(ColumnNames(*db, "SELECT * FROM data"),
            QStringList({ "id", "column2", "name", "Name_2", "column5" }));
        // A header row alone: a table without records.
        auto headerOnly = open("empty.csv", "a,b\n");
        QCOMPARE(
            errorOf(*headerOnly, "SELECT * FROM empty"), QString("The query yields no records"));
        QCOMPARE(openError("nothing.csv", ""), QString("The file has no header row"));
        // A quote left open takes the rest of the file: nothing can be told of its columns.
        QCOMPARE(openError("open.csv", "a,b\n1,2\n3,\"4\n5\n"),
            QString("The file cannot be read as CSV / Line 3: a quoted field is not closed"));
        // A file named like one of SQLite's own tables leaves it be: the file's table is data.
        auto each = open("json_each.csv", "a\n1\n");
        // With an argument json_each is still SQLite's function and yields the two elements of
        // [1,2], while the file's own record is reached through data.
        QCOMPARE(Rows(*each, "SELECT a, (SELECT count(*) FROM json_each('[1,2]')) FROM data"),
            QStringList({ "I:1 | I:2" }));
        auto members = open("members.json", "{\"json_tree\": [{\"a\": 1}], \"t\": [{\"b\": 2}]}");
        // json_tree visits the array itself and then its element, which makes the count 2.
        QCOMPARE(Rows(*members, "SELECT b, (SELECT count(*) FROM json_tree('[1]')) FROM t"),
            QStringList({ "I:2 | I:2" }));
        // A file named data: one table under that name.
        auto data = open("Data.csv", "x\n1\n");
        // Table names ignore case, so the file's name and the general name data are one and the
        // same here and must not be created twice.
        QCOMPARE(Rows(*data, "SELECT x FROM data"), QStringList({ "I:1" }));
    }

    void csvJoinsAndOrder()
    {
        // Ann's boss is empty and so NULL. It equals no id, which leaves three records in the
        // join.
        auto db = open("staff.csv", "id,name,boss\n1,Ann,\n2,Bob,1\n3,Cid,1\n4,Dee,2\n");
        QCOMPARE(Rows(*db,
                     "SELECT e.name, b.name FROM staff e JOIN staff b ON b.id = e.boss "
                     "ORDER BY e.name DESC"),
            QStringList({ "T:Dee | T:Bob", "T:Cid | T:Ann", "T:Bob | T:Ann" }));
        // Both names reach the same four records, so the cross join has 4 x 4 = 16.
        QCOMPARE(Rows(*db, "SELECT count(*) FROM staff a, data b"), QStringList({ "I:16" }));
        // Two record sets walk the file at once, each with its own reader.
        auto outer = db->OpenRecordset("SELECT id FROM staff");
        // outer is moved to the second record before another query runs through the file to the
        // fourth. If the two shared a position, the check below would not find id 2.
        outer->MoveFirst();
        outer->MoveNext();
        QCOMPARE(Rows(*db, "SELECT name FROM staff WHERE id = 4"), QStringList({ "T:Dee" }));
        QCOMPARE(Describe(outer->Fields().at(0).Value()), QString("I:2"));
    }

    // An equality on a column is a lookup of the column's keys: it finds what SQLite finds in
    // an ordinary table of the same declared types and values, whatever the value's type, and a
    // join on a column reads only the matching records.
    void csvLookups_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("count");
        // The id 2 occurs twice in the file, so one key has to lead to several records.
        QTest::newRow("integer") << "SELECT name FROM l WHERE id = 2" << 2;
        // The column is declared INTEGER, so SQLite turns the text '3' into a number before
        // comparing; the lookup has to do the same.
        QTest::newRow("integer as text") << "SELECT name FROM l WHERE id = '3'" << 1;
        QTest::newRow("integer as real") << "SELECT name FROM l WHERE id = 3.0" << 1;
        QTest::newRow("text that is no number") << "SELECT name FROM l WHERE id = 'x'" << 0;
        QTest::newRow("text with blanks") << "SELECT name FROM l WHERE id = ' 3 '" << 1;
        QTest::newRow("null") << "SELECT name FROM l WHERE id = NULL" << 0;
        QTest::newRow("real") << "SELECT name FROM l WHERE price = 2" << 1;
        // The file holds -0. It equals 0 although the two differ in their bits, so a key made from
        // the bits alone would miss it.
        QTest::newRow("minus zero") << "SELECT name FROM l WHERE price = 0" << 1;
        QTest::newRow("text") << "SELECT id FROM l WHERE name = 'b2'" << 1;
        // The code column is text without a declared type, so nothing is converted, and the text 7
        // does not equal the number 7.
        QTest::newRow("text against a number") << "SELECT id FROM l WHERE code = 7" << 0;
        QTest::newRow("text, case kept") << "SELECT id FROM l WHERE name = 'B'" << 0;
        // A key that keeps case cannot answer this comparison, yet the record named b must still
        // be found.
        QTest::newRow("text without case")
            << "SELECT id FROM l WHERE name = 'B' COLLATE NOCASE" << 1;
        QTest::newRow("windows-1252 text") << "SELECT id FROM l WHERE name = 'é'" << 1;
        QTest::newRow("empty field") << "SELECT id FROM l WHERE code = ''" << 0;
        QTest::newRow("join") << "SELECT a.name, b.name FROM l a JOIN l b ON b.id = a.parent "
                                 "ORDER BY a.name, b.name"
                              << 3;
        // Here the INTEGER column a.id does make SQLite convert the code: the text 1 becomes 1 and
        // matches id 1, while 007 and 7 become 7, which is no id.
        QTest::newRow("join on text and integer")
            << "SELECT a.name, b.name FROM l a JOIN l b ON b.code = a.id ORDER BY 1, 2" << 1;
        QTest::newRow("join on integer and text")
            << "SELECT a.name, b.name FROM l a JOIN l b ON b.id = a.code ORDER BY 1, 2" << 1;
        QTest::newRow("in") << "SELECT name FROM l WHERE id IN (1, '4') ORDER BY 1" << 2;
    }
    void csvLookups()
    {
        QFETCH(QString, sql);
        QFETCH(int, count);
        auto db = open("l.csv",
            "id,name,price,code,parent\n1,a,1.5,007,\n2,b,2,x,3\n3,c,3.25,7,4\n2,b2,2.5,1,3\n"
            "4,\xE9,-0,y,\n");
        // The reference spells out the kinds the file's columns should get. Columns without a type
        // keep '007' as text, and the inserts follow the file's order for the queries without
        // ORDER BY.
        sameAsPlain(*db, "l.sqlite",
            "CREATE TABLE l(id INTEGER, name, price REAL, code, parent INTEGER);"
            "INSERT INTO l VALUES (1, 'a', 1.5, '007', NULL), (2, 'b', 2, 'x', 3),"
            "(3, 'c', 3.25, '7', 4), (2, 'b2', 2.5, '1', 3), (4, 'é', -0.0, 'y', NULL);",
            sql, count);
    }

    void csvWritesRefused()
    {
        auto db = open("ro.csv", "a\n1\n");
        for (const char* sql : { "INSERT INTO ro VALUES (2)", "DELETE FROM ro",
                 "UPDATE ro SET a = 3", "CREATE TABLE t(x)", "DROP TABLE ro" })
            QVERIFY2(errorOf(*db, sql) != "no error", sql);
        QCOMPARE(Rows(*db, "SELECT a FROM ro"), QStringList({ "I:1" }));
        // The refusals are checked on disk too: the file's bytes must be unchanged.
        QCOMPARE(ReadBytes(dir.filePath("ro.csv")), QByteArray("a\n1\n"));
    }

    void tsv()
    {
        // Quoting works as in CSV, so the tab inside quotes is data. The comma has no meaning
        // here, and 2,5 is text, not a number.
        auto db = open("tabs.tsv", "a\tb\n\"x\ty\"\t2,5\n");
        QCOMPARE(Rows(*db, "SELECT * FROM tabs"), QStringList({ "T:x\ty | T:2,5" }));
    }

    // The format comes from the content; the name tells the text formats apart.
    void probe()
    {
        // A NUL byte rules the content out as text. The length is given because a QByteArray made
        // from a bare literal would stop before that byte.
        QCOMPARE(openError("binary.csv", QByteArray("a,b\n1,\0", 7)),
            QString("The file is neither an SQLite nor a Jet/Access database: ")
                + dir.filePath("binary.csv"));
        QCOMPARE(openError("plain.txt", "a,b\n1,2\n"),
            QString("The file is neither an SQLite nor a Jet/Access database: ")
                + dir.filePath("plain.txt"));
        // Content that does not start like JSON gets the general refusal, not a parser's error;
        // the malformed files further down all begin with a bracket or a brace.
        QCOMPARE(openError("list.json", "a,b\n"),
            QString("The file is neither an SQLite nor a Jet/Access database: ")
                + dir.filePath("list.json"));
        // An SQLite file stays one, whatever its name.
        const QString sqlite = dir.filePath("real.csv");
        QCOMPARE(MakeDatabase(sqlite, "CREATE TABLE items(n); INSERT INTO items VALUES (1), (2);"),
            QString());
        QCOMPARE(Rows(*engine.OpenDatabase(sqlite), "SELECT count(*) FROM items"),
            QStringList({ "I:2" }));
        // The suffix is matched without regard to case, and white space may come before the
        // bracket.
        auto upper = open("UPPER.JSON", " \n[{\"a\":1}]");
        QCOMPARE(Rows(*upper, "SELECT a FROM upper"), QStringList({ "I:1" }));
    }

    void jsonArray()
    {
        // Columns stand in the order in which members first appear: extra comes last because only
        // the second object brings it, and the third object's swapped order changes nothing. A
        // missing member and a null both read as NULL.
        auto db = open("site.json",
            "\xEF\xBB\xBF[{\"id\": 1, \"name\": \"Köln\", \"tags\": [\"a\", \"b\"], \"geo\": "
            "{\"lat\": 50.9}},"
            " {\"id\": 2, \"extra\": \"x\", \"name\": null}, {\"name\": \"ß\", \"id\": 3}]");
        QCOMPARE(Rows(*db, "SELECT * FROM site"),
            QStringList({ "I:1 | T:Köln | T:[\"a\",\"b\"] | T:{\"lat\":50.9} | NULL",
                "I:2 | NULL | NULL | NULL | T:x", "I:3 | T:ß | NULL | NULL | NULL" }));
        QCOMPARE(ColumnNames(*db, "SELECT * FROM data"),
            QStringList({ "id", "name", "tags", "geo", "extra" }));
        QCOMPARE(
            Rows(*db,
                "SELECT json_extract(geo, '$.lat') = 50.9, json_extract(tags, '$[1]') FROM site "
                "WHERE id = 1"),
            QStringList({ "I:1 | T:b" }));
        // Records 2 and 3 have NULL for tags, from which json_each yields nothing, so they drop
        // out of the join.
        QCOMPARE(Rows(*db, "SELECT s.id, j.value FROM site s, json_each(s.tags) j"),
            QStringList({ "I:1 | T:a", "I:1 | T:b" }));
    }

    void jsonObjectOfArrays()
    {
        auto db = open("shop.json",
            "{\"customers\": [{\"id\": 1, \"name\": \"A\"}, {\"id\": 2, \"name\": \"B\"}],"
            " \"orders\": [{\"customer\": 1, \"item\": \"a1\"}, {\"customer\": 1, \"item\": "
            "\"a2\"},"
            " {\"customer\": 2, \"item\": \"b1\"}], \"title\": \"Shop\", \"none\": [],"
            " \"numbers\": [1, 2]}");
        QCOMPARE(Rows(*db,
                     "SELECT c.name, group_concat(o.item) FROM customers c JOIN orders o ON "
                     "o.customer = c.id GROUP BY c.id ORDER BY c.name DESC"),
            QStringList({ "T:B | T:b1", "T:A | T:a1,a2" }));
        // Only a member that is an array of objects becomes a table: title is a string, none is
        // empty and numbers holds no objects. The names from the file and data are not given
        // either when the tables come from members.
        for (const char* missing : { "title", "none", "numbers", "shop", "data" })
            QVERIFY2(errorOf(*db, QString("SELECT * FROM ") + missing).contains("no such table"),
                missing);
    }

    void jsonKinds()
    {
        // Unlike in CSV, a mixed column keeps the kind of each value: in m the 1 stays an integer
        // and true becomes the text true. The first big is above the signed 64-bit range and makes
        // its column real. Strings stay text, and an empty one is not NULL.
        auto db = open("kinds.json",
            "[{\"i\": 1, \"r\": 1, \"b\": true, \"m\": 1, \"n\": null, \"big\": "
            "18446744073709551615, \"s\": \"007\"},"
            " {\"i\": -2, \"r\": 2.5, \"b\": false, \"m\": true, \"n\": null, \"big\": 1, \"s\": "
            "\"x\"},"
            " {\"i\": 3, \"r\": -1e2, \"m\": \"t\", \"big\": 2, \"s\": \"\"}]");
        QCOMPARE(Rows(*db, "SELECT * FROM kinds"),
            QStringList({ "I:1 | R:1 | B:true | I:1 | NULL | R:1.8446744073709552e+19 | T:007",
                "I:-2 | R:2.5 | B:false | T:true | NULL | R:1 | T:x",
                "I:3 | R:-100 | NULL | T:t | NULL | R:2 | T:" }));
        // Yes/No through expressions, and as a number in SQL.
        QCOMPARE(Rows(*db, "SELECT NOT b, b, b + 0 FROM kinds WHERE b IS NOT NULL"),
            QStringList({ "B:false | B:true | I:1", "B:true | B:false | I:0" }));
    }

    // Lookups on a JSON table find what SQLite finds in an ordinary table of the same declared
    // types and values.
    void jsonLookups_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("count");
        QTest::newRow("integer") << "SELECT id FROM j WHERE id = 2" << 2;
        QTest::newRow("integer as text") << "SELECT id FROM j WHERE id = '3'" << 1;
        QTest::newRow("yes/no") << "SELECT id FROM j WHERE ok = 1" << 2;
        // The column holds 1 and 0, and the text true does not convert to a number, so nothing
        // matches.
        QTest::newRow("yes/no as text") << "SELECT id FROM j WHERE ok = 'true'" << 0;
        QTest::newRow("text") << "SELECT id FROM j WHERE name = 'b'" << 1;
        // In a column of mixed kinds the number 5 and the text 5 are different keys; this row and
        // the next find one record each.
        QTest::newRow("mixed: number") << "SELECT id FROM j WHERE mix = 5" << 1;
        QTest::newRow("mixed: text") << "SELECT id FROM j WHERE mix = '5'" << 1;
        QTest::newRow("mixed: yes/no as text") << "SELECT id FROM j WHERE mix = 'true'" << 1;
        QTest::newRow("nested") << "SELECT id FROM j WHERE tags = '[1,2]'" << 1;
        // Parents 2, 3 and 2 meet the ids 1, 2, 3 and 2. Each 2 finds two records and the 3 finds
        // one: 2 + 1 + 2 = 5.
        QTest::newRow("join")
            << "SELECT a.id, b.id FROM j a JOIN j b ON b.id = a.parent ORDER BY 1, 2" << 5;
        QTest::newRow("join text on mixed")
            << "SELECT a.id, b.id FROM j a JOIN j b ON b.mix = a.name ORDER BY 1, 2" << 0;
        QTest::newRow("join number on mixed")
            << "SELECT a.id, b.id FROM j a JOIN j b ON b.mix = a.id ORDER BY 1, 2" << 0;
    }
    void jsonLookups()
    {
        QFETCH(QString, sql);
        QFETCH(int, count);
        auto db = open("j.json",
            R"([{"id": 1, "name": "a", "ok": true, "mix": 5, "parent": 2, "tags": [1,2]},
                {"id": 2, "name": "b", "ok": false, "mix": "5", "parent": 3},
                {"id": 3, "name": "c", "ok": true, "mix": true, "parent": 2},
                {"id": 2, "name": "d", "mix": null}])");
        // The same true is 1 in the BOOLEAN column ok and the text 'true' in the untyped mix, and
        // the nested array is text without blanks.
        sameAsPlain(*db, "j.sqlite",
            "CREATE TABLE j(id INTEGER, name, ok BOOLEAN, mix, parent INTEGER, tags);"
            "INSERT INTO j VALUES (1, 'a', 1, 5, 2, '[1,2]'), (2, 'b', 0, '5', 3, NULL),"
            "(3, 'c', 1, 'true', 2, NULL), (2, 'd', NULL, NULL, NULL, NULL);",
            sql, count);
    }

    void jsonMalformedOrNoTable_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("trailing comma")
            << QByteArray("[{\"a\": 1},\n {\"a\": 2,}]")
            << "The file is no valid JSON / parse error at line 2, column 10: syntax error while "
               "parsing object key - unexpected '}'; expected string literal";
        // The text is nine characters long, so its end is reported at column 10.
        QTest::newRow("cut short")
            << QByteArray("[{\"a\": 1}")
            << "The file is no valid JSON / parse error at line 1, column 10: "
               "syntax error while parsing array - unexpected end of input; "
               "expected ']'";
        // JSON has no fallback to Windows-1252 as CSV does: the invalid byte is an error, shown as
        // U+FFFD in the message.
        QTest::newRow("invalid utf-8")
            << QByteArray("[{\"a\": \"K\xF6ln\"}]")
            << "The file is no valid JSON / parse error at line 1, column 10: syntax error while "
               "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"K\uFFFD'";
        QTest::newRow("array of numbers")
            << QByteArray("[1, 2]") << "The file's array holds no objects, or more than objects";
        QTest::newRow("empty array")
            << QByteArray("[]") << "The file's array holds no objects, or more than objects";
        // Only the direct members are looked at; the array inside a is one level too deep to
        // count.
        QTest::newRow("object without arrays") << QByteArray(
            "{\"a\": {\"b\": []}}") << "No member of the file's object is an array of objects";
    }
    void jsonMalformedOrNoTable()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        // The part after the slash is the parser's own wording, so these rows also change when the
        // parser words its messages differently.
        QCOMPARE(openError("bad.json", file), error);
    }
};

// No window is needed, so the test runs on a core application alone. The moc file is included
// below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestDataBackends)
#include "tst_databackends.moc"
