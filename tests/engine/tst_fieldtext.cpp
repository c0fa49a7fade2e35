// Field texts written straight into a variable's storage from the backend's raw values: the same
// text as the general way through the field's value, for every value that takes the shortcut,
// without touching a copy that shares the storage; the kinds that need the regional settings or
// a declared type never take it.
#include "DBEngine.h"
#include "RegionalText.h"

#include <QLocale>
#include <QTest>

#include "TestDatabase.h"

using dbaccess::Variant;

namespace {

// Column v holds every kind of value; k says which kind SQLite stores and d is declared so.
constexpr const char* valuesSql = R"(
CREATE TABLE t(n INTEGER PRIMARY KEY, v, d DATETIME, b BOOLEAN);
INSERT INTO t(v) VALUES (0), (-5), (42), (-9223372036854775808), (9223372036854775807), (NULL),
  (''), ('plain'), ('Äpfel Łódź'), ('😀 and €'), (CAST(x'C3' AS TEXT)), (CAST(x'EFBBBF41' AS TEXT)),
  (CAST(x'EDA080' AS TEXT)), (CAST(x'E0809F' AS TEXT)), (CAST(x'F4908080' AS TEXT)),
  (CAST(x'41FF42' AS TEXT)), (1.5), (x'00ff');
UPDATE t SET d = '2024-02-29 13:45:10', b = 1 WHERE n = 1;
UPDATE t SET d = 'not a date', b = 7 WHERE n = 2;
)";

} // namespace

class TestFieldText : public QObject {
    Q_OBJECT
    DatabaseFolder dir;
    QString path;

private slots:
    void initTestCase()
    {
        path = dir.Make("values.db", valuesSql);
    }

    void rawValuesGiveTheGeneralText()
    {
        const QLocale locale = QLocale::system();
        dbaccess::DBEngine engine;
        auto db = engine.OpenDatabase(path);
        auto rs = db->OpenRecordset(QStringLiteral("SELECT v FROM t ORDER BY n"));
        rs->MoveFirst();
        // The storage is reused from record to record, as a loop's variable is.
        QString reused = QStringLiteral("an older and much longer value than any of the values");
        int shortcuts = 0;
        int records = 0;
        for (; !rs->Eof(); rs->MoveNext(), ++records) {
            const Variant& value = rs->Fields()[0].Value();
            const std::optional<dbaccess::RawValue> raw = rs->Peek(0);
            const Variant::Kind kind = value.kind();
            const bool simple = kind == Variant::Kind::Null || kind == Variant::Kind::Integer || kind == Variant::Kind::Text;
            QCOMPARE(raw.has_value(), simple);
            if (!raw)
                continue;
            ++shortcuts;
            const QString expected = RegionalText::FieldText(value, locale);
            RegionalText::AssignFieldText(*raw, reused);
            QCOMPARE(reused, expected);

            QString shared = QStringLiteral("held elsewhere");
            const QString copy = shared;
            RegionalText::AssignFieldText(*raw, shared);
            QCOMPARE(shared, expected);
            QCOMPARE(copy, QStringLiteral("held elsewhere"));
        }
        QCOMPARE(records, 18);
        QCOMPARE(shortcuts, 16);
    }

    void declaredKindsTakeTheGeneralWay()
    {
        dbaccess::DBEngine engine;
        auto db = engine.OpenDatabase(path);
        auto rs = db->OpenRecordset(QStringLiteral("SELECT d, b FROM t WHERE n <= 2 ORDER BY n"));
        rs->MoveFirst();
        // A date text and a yes/no value change their kind by the declaration.
        QCOMPARE(rs->Fields()[0].Value().kind(), Variant::Kind::DateTime);
        QCOMPARE(rs->Fields()[1].Value().kind(), Variant::Kind::Boolean);
        QVERIFY(!rs->Peek(0));
        QVERIFY(!rs->Peek(1));
        rs->MoveNext();
        // Neither kind changes here, but the shortcut still leaves declared columns alone.
        QCOMPARE(rs->Fields()[0].Value().kind(), Variant::Kind::Text);
        QVERIFY(!rs->Peek(0));
        QVERIFY(!rs->Peek(1));
        QVERIFY(!rs->Peek(2)); // no such column
        rs->MoveNext();
        QVERIFY(rs->Eof());
        QVERIFY(!rs->Peek(0));
    }
};

QTEST_GUILESS_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
