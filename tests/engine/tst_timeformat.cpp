// The clock of $time$: the locale's long time format with its time zone taken out whole, with
// the brackets around the zone and the separator before or after it, in every locale that Qt
// knows and every locale that the system has.
#include "RegionalClock.h"

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <QTimeZone>

// Checks how RegionalClock takes the time zone out of a time format. The table gives WithoutZone
// hand-written formats with exact results, while the other test takes TimeFormat for each locale
// it can find, renders a fixed moment with it and examines the text. The second cannot know the
// right format for a locale, so it looks for what must be present and for what a badly removed
// zone would leave behind.
class TestTimeFormat : public QObject {
    Q_OBJECT
private slots:
    void withoutZone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("after a blank") << "HH:mm:ss t"
                                       << "HH:mm:ss";
        QTest::newRow("in brackets") << "HH:mm:ss (t)"
                                     << "HH:mm:ss";
        QTest::newRow("in square brackets, no blank") << "APh:mm:ss[t]"
                                                      << "APh:mm:ss";
        // The full-width brackets are the characters U+FF08 and U+FF09, each three bytes in UTF-8,
        // and go with the zone like the ASCII ones.
        QTest::newRow("in full-width brackets") << QString::fromUtf8("H:mm:ss（t）") << "H:mm:ss";
        QTest::newRow("in brackets with blanks inside") << "HH:mm:ss ( t )"
                                                        << "HH:mm:ss";
        QTest::newRow("after a comma") << "h:mm:ss AP, t"
                                       << "h:mm:ss AP";
        // With nothing before the zone, the blank after it goes instead.
        QTest::newRow("first") << "t HH:mm:ss"
                               << "HH:mm:ss";
        QTest::newRow("first, before AM/PM") << "t APh:mm:ss"
                                             << "APh:mm:ss";
        // The zone stands between two blanks and only one of them may go, or "ss" and "AP" would
        // run together.
        QTest::newRow("between fields") << "h:mm:ss t AP"
                                        << "h:mm:ss AP";
        QTest::newRow("the long zone name") << "HH:mm:ss tttt"
                                            << "HH:mm:ss";
        // The dot stands outside the quotes but belongs to the text before it; only the blank next
        // to the zone is a separator here.
        QTest::newRow("a literal's dot stays")
            << QString::fromUtf8("H:mm:ss 'ч'. t") << QString::fromUtf8("H:mm:ss 'ч'.");
        QTest::newRow("a t inside quotes stays") << "HH 'at' mm:ss t"
                                                 << "HH 'at' mm:ss";
        // The doubled quote stands for a quote character, and the t after it is still quoted text.
        // Only the t in brackets is the zone.
        QTest::newRow("a quote in quotes") << "HH'''t'mm:ss (t)"
                                           << "HH'''t'mm:ss";
        // These brackets enclose the time, not the zone, so they stay.
        QTest::newRow("brackets of something else stay") << "(HH:mm:ss) t"
                                                         << "(HH:mm:ss)";
        QTest::newRow("no zone") << "HH:mm:ss"
                                 << "HH:mm:ss";
        QTest::newRow("a non-breaking space") << QString::fromUtf8("HH:mm:ss\u00a0t") << "HH:mm:ss";
    }
    void withoutZone()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(RegionalClock::WithoutZone(format), expected);
    }

    // Rendered at 13:04:05 UTC, where a zone would show as "UTC": hours, minutes and seconds in
    // the locale's digits, no zone, no empty brackets, no separator left at either end.
    void everyLocale()
    {
        QList<QLocale> locales = QLocale::matchingLocales(
            QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        // Adds the names the system itself lists. Where the command cannot run or does not finish
        // within 30 seconds, the list stays empty and Qt's own locales are still checked.
        QProcess listing;
        listing.start(QStringLiteral("locale"), { QStringLiteral("-a") });
        QStringList systemNames;
        if (listing.waitForFinished(30000))
            systemNames = QString::fromLocal8Bit(listing.readAllStandardOutput())
                              .split(u'\n', Qt::SkipEmptyParts);
        // Cuts the encoding and the modifier off the system's names: "de_DE.UTF-8" and
        // "de_DE@euro" both become "de_DE".
        for (const QString& name : systemNames)
            locales.append(QLocale(name.section(u'.', 0, 0).section(u'@', 0, 0)));
        // Guards against a pass without substance, as an almost empty list would satisfy the loop
        // below.
        QVERIFY(locales.size() > 100);
        const QDateTime moment(QDate(2021, 11, 2), QTime(13, 4, 5), QTimeZone::utc());
        for (const QLocale& locale : std::as_const(locales)) {
            const QString format = RegionalClock::TimeFormat(locale);
            const QString text = locale.toString(moment, format);
            const QString where = locale.name() + QStringLiteral(": \"") + format
                + QStringLiteral("\" gives \"") + text + u'"';
            // Formatted with a single letter, the minute is 4 and the second 5 in the locale's
            // digits, so the search also finds them where the format pads to 04 and 05.
            QVERIFY2(text.contains(locale.toString(moment, QStringLiteral("m")))
                    && text.contains(locale.toString(moment, QStringLiteral("s")))
                    && text.contains(
                        locale.toString(1)), // 13, 1 or 01; the minutes and seconds hold no 1
                qPrintable(where));
            QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("GMT")),
                qPrintable(where));
            // The last entry is the pair of full-width brackets in UTF-8.
            for (const char* empty : { "()", "[]", "( )", "[ ]", "\xEF\xBC\x88\xEF\xBC\x89" })
                QVERIFY2(!text.contains(QString::fromUtf8(empty)), qPrintable(where));
            // Must come before the loop below, because front and back may not be called on an
            // empty string; a failed check leaves the test here.
            QVERIFY2(!text.isEmpty(), qPrintable(where));
            // A separator at either end means that the zone went without it. U+060C is the Arabic
            // comma and U+3001 the ideographic one, and isSpace covers the non-breaking space too.
            for (const QChar end : { text.front(), text.back() })
                QVERIFY2(!end.isSpace() && end != u',' && end != u':' && end != QChar(0x060C)
                        && end != QChar(0x3001),
                    qPrintable(where));
        }
    }
};

QTEST_GUILESS_MAIN(TestTimeFormat)
#include "tst_timeformat.moc"
