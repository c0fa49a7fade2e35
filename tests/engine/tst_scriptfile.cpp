// The script's lines as the run loop takes them: each line decoded as it is served must be what
// decoding the whole file and cutting it at CR and CR LF gives, byte-order marks and invalid
// sequences included.
#include "TextFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestScriptFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CR, CR LF, a lone LF inside, no end at the last")
            << QByteArray("a\rb\r\nc\nd\r\r\ne") << QStringList({ "a", "b", "c\nd", "", "e" });
        QTest::newRow("UTF-8 of every length") << QByteArray("\xC3\xA9\xE2\x82\xAC\r\xF0\x9F\x98\x80x")
                                               << QStringList({ QString::fromUtf8("é€"), QString::fromUtf8("😀x") });
        QTest::newRow("the mark is dropped, a U+FEFF at a later line's start is not")
            << QByteArray("\xEF\xBB\xBF" "a\r\xEF\xBB\xBF" "b") << QStringList({ "a", QStringLiteral("\uFEFFb") });
        QTest::newRow("a second mark right behind the first goes too")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" "a") << QStringList({ QStringLiteral("\uFEFFa") });
        QTest::newRow("marked UTF-8 with invalid bytes has replacement characters")
            << QByteArray("\xEF\xBB\xBF" "a\xFF\r\xC3") << QStringList({ QStringLiteral("a\uFFFD"), QStringLiteral("\uFFFD") });
        QTest::newRow("Windows-1252") << QByteArray("\xA7\x80\r\n\x81\xE9")
                                      << QStringList({ QStringLiteral("\u00A7\u20AC"), QStringLiteral("\u0081\u00E9") });
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        const QString path = dir.filePath("script.htms");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();

        ScriptFile script;
        QString error;
        QVERIFY(script.Open(path, error));
        QStringList served;
        QString line = QStringLiteral("a longer line served before, whose storage is reused");
        while (script.ReadLine(line))
            served << line;
        QCOMPARE(served, lines);
    }
};

QTEST_GUILESS_MAIN(TestScriptFile)
#include "tst_scriptfile.moc"
