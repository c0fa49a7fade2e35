// Field texts written straight into a variable from the backend's views of the values: the same
// text as the general way through the field's value, held as UTF-8 bytes for every value that
// can be (null, integers, valid UTF-8 text), without touching a copy that shares the storage;
// the kinds that need the regional settings or a declared type are values of their own.
#include "CVariables.h"
#include "RegionalText.h"
#include "dbaccess/DBEngine.h"

#include <QLocale>
#include <QTest>

#include <limits>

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
    void initTestCase() { path = dir.Make("values.db", valuesSql); }

    void viewsGiveTheGeneralText()
    {
        const QLocale locale = QLocale::system();
        dbaccess::DBEngine engine;
        auto db = engine.OpenDatabase(path);
        auto rs = db->OpenRecordset(QStringLiteral("SELECT v FROM t ORDER BY n"));
        rs->MoveFirst();
        // The storage is reused from record to record, as a loop's variable is.
        CVariables::Slot reused;
        reused.SetUtf8("an older and much longer value than any of the values");
        int asBytes = 0;
        int records = 0;
        for (; !rs->Eof(); rs->MoveNext(), ++records) {
            const Variant value = rs->Fields()[0].Value();
            const dbaccess::FieldView view = rs->View(0);
            QCOMPARE(view.ToVariant(), value);
            const Variant::Kind kind = value.ValueKind();
            const bool simple = kind == Variant::Kind::Null || kind == Variant::Kind::Integer
                || kind == Variant::Kind::Text;
            QCOMPARE(view.value == nullptr, simple);
            if (kind == Variant::Kind::Blob) {
                QVERIFY_THROWS_EXCEPTION(
                    dbaccess::EngineError, RegionalText::AssignFieldText(view, locale, reused));
                continue;
            }
            const QString expected = RegionalText::FieldText(value, locale);
            RegionalText::AssignFieldText(view, locale, reused);
            QVERIFY(reused.set);
            QCOMPARE(reused.Text(), expected);
            if (reused.IsUtf8()) {
                ++asBytes;
                // The bytes are those of the text: what a UTF-8 page gets either way.
                QCOMPARE(reused.Utf8(), expected.toUtf8());
            }

            CVariables::Slot shared;
            const QByteArray held("held elsewhere");
            const QByteArray copy = held;
            shared.SetUtf8(held);
            RegionalText::AssignFieldText(view, locale, shared);
            QCOMPARE(shared.Text(), expected);
            QCOMPARE(copy, QByteArray("held elsewhere"));
            QCOMPARE(held, QByteArray("held elsewhere"));
        }
        QCOMPARE(records, 18);
        // Null, the integers and the valid UTF-8 texts, also the one that begins with U+FEFF.
        QCOMPARE(asBytes, 11);
    }

    void integersAreTheirDecimalText()
    {
        // Every count of digits, odd and even, each side of zero, and the ends of the range.
        QList<qint64> numbers { 0, std::numeric_limits<qint64>::min(),
            std::numeric_limits<qint64>::max() };
        qint64 power = 1;
        for (int digits = 1; digits <= 19; ++digits) {
            for (const qint64 n : { power - 1, power, power + 1, 7 * power + 3 })
                numbers << n << -n;
            if (digits < 19)
                power *= 10;
        }
        const QLocale locale = QLocale::system();
        CVariables::Slot slot;
        for (const qint64 n : numbers) {
            RegionalText::AssignFieldText(
                dbaccess::FieldView { Variant::Kind::Integer, n, {}, nullptr }, locale, slot);
            QVERIFY(slot.IsUtf8());
            QCOMPARE(slot.Text(), QString::number(n));
        }
    }

    // A value held as UTF-8 bytes and the same value held as text escape alike, for the page,
    // and each stays itself elsewhere.
    void bothFormsEscapeAlike_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("all five") << R"(a&b<c>"d"'e)"
                                  << "a&amp;b&lt;c&gt;&quot;d&quot;&#39;e";
        QTest::newRow("non-ASCII around them")
            << QString::fromUtf8("Łódź <😀> & €") << QString::fromUtf8("Łódź &lt;😀&gt; &amp; €");
        QTest::newRow("long, the last byte escaped")
            << QString(40, u'x') + u'<' << QString(40, u'x') + "&lt;";
        QTest::newRow("an escape already written") << "&amp;"
                                                   << "&amp;amp;";
        QTest::newRow("nothing to escape") << QString::fromUtf8("plain ü") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void bothFormsEscapeAlike()
    {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        CVariables::Slot bytes;
        CVariables::Slot text;
        bytes.SetUtf8(value.toUtf8());
        text.SetText(value);
        QVERIFY(bytes.IsUtf8());
        QVERIFY(!text.IsUtf8());
        for (CVariables::Slot* slot : { &bytes, &text }) {
            slot->MarkField();
            QCOMPARE(slot->escapes, !escaped.isEmpty());
            QCOMPARE(slot->PageText(), escaped.isEmpty() ? value : escaped);
            QCOMPARE(slot->Text(), value);
        }
        QCOMPARE(bytes.PageUtf8(), (escaped.isEmpty() ? value : escaped).toUtf8());
    }

    void recordViewsAreTheColumnViews_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("columns of no declared kind") << "SELECT v, n, v || 'x' FROM t ORDER BY n";
        QTest::newRow("declared kinds among them") << "SELECT v, d, b, n FROM t ORDER BY n";
    }
    void recordViewsAreTheColumnViews()
    {
        dbaccess::DBEngine engine;
        auto db = engine.OpenDatabase(path);
        QFETCH(QString, sql);
        auto rs = db->OpenRecordset(sql);
        rs->MoveFirst();
        const size_t columns = rs->FieldNames().size();
        std::vector<dbaccess::FieldView> views(columns);
        int records = 0;
        for (; !rs->Eof(); rs->MoveNext(), ++records) {
            rs->ViewRecord(views);
            for (size_t i = 0; i < columns; ++i) {
                QCOMPARE(views[i].kind, rs->View(i).kind);
                QCOMPARE(views[i].ToVariant(), rs->View(i).ToVariant());
                QCOMPARE(views[i].ToVariant(), rs->Fields()[i].Value());
            }
            // Fewer views than columns take the first columns.
            std::vector<dbaccess::FieldView> first(1);
            rs->ViewRecord(first);
            QCOMPARE(first[0].ToVariant(), rs->Fields()[0].Value());
        }
        QCOMPARE(records, 18);
        QVERIFY_THROWS_EXCEPTION(dbaccess::EngineError, rs->ViewRecord(views)); // no current record
        auto wide = db->OpenRecordset(sql);
        std::vector<dbaccess::FieldView> tooMany(columns + 1);
        QVERIFY_THROWS_EXCEPTION(dbaccess::EngineError, wide->ViewRecord(tooMany));
    }

    void declaredKindsTakeTheGeneralWay()
    {
        dbaccess::DBEngine engine;
        auto db = engine.OpenDatabase(path);
        auto rs = db->OpenRecordset(QStringLiteral("SELECT d, b FROM t WHERE n <= 2 ORDER BY n"));
        rs->MoveFirst();
        // A date text and a yes/no value change their kind by the declaration.
        QCOMPARE(rs->Fields()[0].Value().ValueKind(), Variant::Kind::DateTime);
        QCOMPARE(rs->Fields()[1].Value().ValueKind(), Variant::Kind::Boolean);
        QVERIFY(rs->View(0).value);
        QCOMPARE(rs->View(0).kind, Variant::Kind::DateTime);
        QVERIFY(rs->View(1).value);
        QCOMPARE(rs->View(1).kind, Variant::Kind::Boolean);
        rs->MoveNext();
        // Neither kind changes here: the text and the number as stored.
        QCOMPARE(rs->Fields()[0].Value().ValueKind(), Variant::Kind::Text);
        QCOMPARE(rs->View(0).kind, Variant::Kind::Text);
        QCOMPARE(rs->View(0).utf8.toByteArray(), QByteArray("not a date"));
        QCOMPARE(rs->View(1).kind, Variant::Kind::Integer);
        QCOMPARE(rs->View(1).integer, 7);
        QVERIFY_THROWS_EXCEPTION(dbaccess::EngineError, rs->View(2)); // no such column
        rs->MoveNext();
        QVERIFY(rs->Eof());
        QVERIFY_THROWS_EXCEPTION(dbaccess::EngineError, rs->View(0));
    }
};

QTEST_GUILESS_MAIN(TestFieldText)
#include "tst_fieldtext.moc"
