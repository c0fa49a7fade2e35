// The value conversions under both backends: ISO date texts, Jet day numbers, currency and
// single precision, Jet text encodings, and the signature test that picks a backend.
#include "FileFormat.h"
#include "JetText.h"
#include "SqlRecordset.h"
#include "dbaccess/IsoDateTime.h"
#include "jetreader/JetDecode.h"

#include <QTest>

using namespace dbaccess;

// Checks each conversion against a table of rows: a function whose name ends in _data declares
// typed columns and adds named rows, and Qt Test then calls the function of the same name once per
// row. That one fetches the values by column name, so names and types must agree in both. Nothing
// is kept between calls; each builds its own output and compares it whole. Rows cluster at the
// edges of each conversion, where input starts to be refused, rounded, folded or replaced. No
// database is opened.
Q_DECLARE_METATYPE(std::optional<DateTime>)

class TestDbValues : public QObject {
    Q_OBJECT

private slots:
    void parseIsoDateTime_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QDate>("date"); // invalid: no date form
        QTest::addColumn<QTime>("time");
        // The date a text with only a time is given, taken from DateTime itself so that this row
        // follows its definition.
        const QDate day0 = DateTime::TimeOnlyDate();
        QTest::newRow("date alone is midnight")
            << QByteArray("2024-02-29") << QDate(2024, 2, 29) << QTime(0, 0);
        QTest::newRow("date and time")
            << QByteArray("1974-09-21 13:05:09") << QDate(1974, 9, 21) << QTime(13, 5, 9);
        // The digit after the point is a decimal fraction of a second, so .5 is 500 ms and not 5
        // ms.
        QTest::newRow("T separator and milliseconds")
            << QByteArray("2001-01-02T03:04:05.5") << QDate(2001, 1, 2) << QTime(3, 4, 5, 500);
        QTest::newRow("time alone is on day 0") << QByteArray("10:30:00") << day0 << QTime(10, 30);
        QTest::newRow("time without seconds")
            << QByteArray("1999-12-31 23:59") << QDate(1999, 12, 31) << QTime(23, 59);
        // The day is checked against its month and year, not just against 31: 2023 has no 29
        // February.
        QTest::newRow("no leap day") << QByteArray("2023-02-29") << QDate() << QTime();
        QTest::newRow("hour 24") << QByteArray("24:00:00") << QDate() << QTime();
        // A valid beginning is not enough; the whole text has to fit the form.
        QTest::newRow("trailing text") << QByteArray("2024-01-01 x") << QDate() << QTime();
        QTest::newRow("short year") << QByteArray("24-01-01") << QDate() << QTime();
        QTest::newRow("empty") << QByteArray() << QDate() << QTime();
    }
    void parseIsoDateTime()
    {
        QFETCH(QByteArray, text);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        const auto parsed = ParseIsoDateTime(std::string_view(text.constData(), text.size()));
        // One comparison serves accepted and refused rows alike; the time of a refused row is
        // never looked at.
        QCOMPARE(parsed.has_value(), date.isValid());
        if (parsed) {
            QCOMPARE(parsed->date, date);
            QCOMPARE(parsed->time, time);
        }
    }

    // Only texts in the formatter's own spelling can come back unchanged: no T between date and
    // time, and three digits of milliseconds, as in .250.
    void formatIsoDateTimeRoundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight drops the time") << "2024-02-29";
        QTest::newRow("seconds") << "0632-05-06 07:08:09";
        QTest::newRow("milliseconds") << "1899-12-30 00:00:00.250";
    }
    void formatIsoDateTimeRoundTrips()
    {
        QFETCH(QString, text);
        const QByteArray bytes = text.toLatin1();
        const auto parsed = ParseIsoDateTime(std::string_view(bytes.constData(), bytes.size()));
        // Returns from the test on failure, so the empty optional is not dereferenced below.
        QVERIFY(parsed);
        QCOMPARE(FormatIsoDateTime(*parsed), text);
    }

    // A day number counts days from 1899-12-30, with the time of day as its fraction: 0.4375 * 24
    // is 10.5 hours, so 10:30.
    void jetDayNumbers_data()
    {
        QTest::addColumn<double>("days");
        QTest::addColumn<QString>("text"); // empty: out of range
        QTest::newRow("day 0") << 0.0 << "1899-12-30";
        QTest::newRow("time only") << 0.4375 << "1899-12-30 10:30:00";
        // The number is split towards zero: -1 gives 1899-12-29 and the size of the fraction,
        // 0.25, gives 06:00. Rounding down to -2 would give 18:00 on the 28th instead.
        QTest::newRow("before day 0 the fraction still counts forward")
            << -1.25 << "1899-12-29 06:00:00";
        // This row and the next are one day apart in number and in date, so the calendar runs on
        // backwards without the gap of the Julian change.
        QTest::newRow("first Gregorian day") << -115858.0 << "1582-10-15";
        QTest::newRow("proleptic day before it") << -115859.0 << "1582-10-14";
        QTest::newRow("1392") << -185532.0 << "1392-01-10";
        QTest::newRow("milliseconds") << (0.5 / 86400.0) << "1899-12-30 00:00:00.500";
        // About 9 microseconds short of day 2. Rounded to milliseconds the time becomes a full 24
        // hours, which must move the date on rather than print as hour 24.
        QTest::newRow("rounding up to midnight carries") << 1.9999999999 << "1900-01-01";
        QTest::newRow("last day of 9999") << 2958465.5 << "9999-12-31 12:00:00";
        QTest::newRow("after 9999") << 2958466.0 << "";
        QTest::newRow("before year 1") << -700000.0 << "";
        // Every ordered comparison with NaN is false, so a range check that only looks for too
        // small or too large would let it through.
        QTest::newRow("not a number") << std::nan("") << "";
    }
    void jetDayNumbers()
    {
        QFETCH(double, days);
        QFETCH(QString, text);
        // Starts with text in it to show that the function appends, and that a refused number
        // leaves the string as it was.
        std::string out = "x";
        QCOMPARE(jetdecode::AppendDayNumberText(out, days), !text.isEmpty());
        QCOMPARE(QString::fromStdString(out), "x" + text);
    }

    // The raw value is a count of ten-thousandths: 35000 is 3.5, with trailing zeros dropped.
    void jetCurrency_data()
    {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("real"); // a double's shortest text is the exact amount
        QTest::newRow("zero") << qint64(0) << "0" << true;
        QTest::newRow("whole") << qint64(35000) << "3.5" << true;
        QTest::newRow("one ten-thousandth") << qint64(-1) << "-0.0001" << true;
        QTest::newRow("sixteen digits") << qint64(1234567890123456) << "123456789012.3456" << true;
        // Nineteen digits are more than a double can hold, so this amount exists exactly only as
        // text.
        QTest::newRow("largest") << qint64(INT64_MAX) << "922337203685477.5807" << false;
        // Has no positive counterpart in 64 signed bits, so its digits cannot be had by simply
        // negating it.
        QTest::newRow("smallest") << qint64(INT64_MIN) << "-922337203685477.5808" << false;
    }
    void jetCurrency()
    {
        QFETCH(qint64, raw);
        QFETCH(QString, text);
        QFETCH(bool, real);
        std::string out;
        jetdecode::AppendCurrencyText(out, raw);
        QCOMPARE(QString::fromStdString(out), text);
        double value = 0;
        QCOMPARE(jetdecode::CurrencyAsReal(raw, value), real);
        // what SQL hands back, as a number or as text, is the same amount
        QCOMPARE(CurrencyOfText(out), std::optional<qint64>(raw));
    }

    // The expected double is the shortest decimal that still reads back as the same float. Plain
    // widening would turn 1.1f into about 1.10000002.
    void jetSingleIsItsShortestDecimal_data()
    {
        QTest::addColumn<float>("single");
        QTest::addColumn<double>("real");
        QTest::newRow("small") << 1.1f << 1.1;
        QTest::newRow("fraction") << -0.00035133999f << -0.00035134;
        // Floats of this size lie 32 apart, so 309841000, only 8 away, still reads back as
        // 309840992.
        QTest::newRow("10^8 and up") << 309840992.0f << 309841000.0;
        QTest::newRow("10^9 and up, negative") << -8540981760.0f << -8540982000.0;
        QTest::newRow("whole") << 7567346.0f << 7567346.0;
    }
    void jetSingleIsItsShortestDecimal()
    {
        QFETCH(float, single);
        QFETCH(double, real);
        // QCOMPARE allows doubles a relative difference of about 1e-12, far below the 2e-8 that
        // widening 1.1f would add.
        QCOMPARE(jetdecode::SingleToReal(single), real);
    }

    void jetUnicodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain UTF-16LE") << QByteArray("A\0\x1c\x04", 4) << QString::fromUtf8("AМ");
        // The bytes FF FE at the start mark text with one byte per character. The literal is split
        // because a and b would otherwise be read as digits of the hex escape.
        QTest::newRow("compressed") << QByteArray("\xff\xfe"
                                                  "ab\xe4",
            5) << QString::fromUtf8("abä");
        // A zero byte switches between one and two bytes per character: a, switch, 1C 04 for
        // U+041C, switch back, b.
        QTest::newRow("compressed with a two-byte run") << QByteArray("\xff\xfe"
                                                                      "a\0\x1c\x04\0b",
            8) << QString::fromUtf8("aМb");
        QTest::newRow("surrogate pair kept")
            << QByteArray("\x3d\xd8\x00\xde", 4) << QString::fromUtf8("😀");
        // D83D needs a low half after it. The A that follows is not swallowed with it but decoded
        // on its own.
        QTest::newRow("lone surrogate replaced") << QByteArray("\x3d\xd8"
                                                               "A\0",
            4) << QString::fromUtf8("\uFFFDA");
        QTest::newRow("odd byte dropped") << QByteArray("A\0B", 3) << QStringLiteral("A");
    }
    void jetUnicodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        std::string out;
        jetdecode::AppendJetUnicodeText(
            out, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        QCOMPARE(QString::fromStdString(out), text);
    }

    void compareWithoutCase_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("ASCII letters") << "Hello"
                                       << "hELLO" << 0;
        QTest::newRow("umlauts") << QString::fromUtf8("ÄÄKKÖSIÄ") << QString::fromUtf8("ääkkösiä")
                                 << 0;
        QTest::newRow("Cyrillic") << QString::fromUtf8("МИР") << QString::fromUtf8("мир") << 0;
        // Lower-casing is not enough here: it leaves ς as it is and turns Σ into σ. Folding takes
        // both to σ.
        QTest::newRow("Greek final sigma folds to sigma")
            << QString::fromUtf8("ς") << QString::fromUtf8("Σ") << 0;
        QTest::newRow("beyond the BMP") << QString::fromUtf8("𐐀") << QString::fromUtf8("𐐨") << 0;
        QTest::newRow("a prefix first") << "ab"
                                        << "ABC" << -1;
        // Compares z, U+007A, with ä, U+00E4; no language's alphabet is applied, which could place
        // ä beside a.
        QTest::newRow("by folded code point")
            << QString::fromUtf8("Z") << QString::fromUtf8("ä") << -1;
        QTest::newRow("case does not decide the order") << "b"
                                                        << "A" << 1;
    }
    void compareWithoutCase()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Only the sign of the result is compared, not its size.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sign(CompareWithoutCase(a.toUtf8(), b.toUtf8())), order);
        // Swapping the arguments must reverse the order, as sorting relies on.
        QCOMPARE(sign(CompareWithoutCase(b.toUtf8(), a.toUtf8())), -order);
    }

    void likeWithoutCase_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("percent around")
            << QString::fromUtf8("%МИР%") << QString::fromUtf8("Мир") << true;
        // Ö is two bytes in UTF-8, yet one underscore has to cover it.
        QTest::newRow("underscore is one character, not one byte")
            << QString::fromUtf8("ä_k") << QString::fromUtf8("ÄÖK") << true;
        QTest::newRow("underscore needs a character") << "a_"
                                                      << "a" << false;
        // The second percent first stops at y, but the ab after it leaves another ab over; it must
        // be widened to yab for the match to reach the end.
        QTest::newRow("back-tracking percent") << "%ab%ab"
                                               << "xabyabab" << true;
        QTest::newRow("no match") << "%abc%"
                                  << "xabyab" << false;
        QTest::newRow("escape makes percent literal") << "100!%"
                                                      << "100%" << true;
        QTest::newRow("escaped percent is no wildcard") << "100!%"
                                                        << "1000" << false;
        QTest::newRow("empty pattern") << ""
                                       << "" << true;
        QTest::newRow("only percent") << "%%"
                                      << "" << true;
    }
    void likeWithoutCase()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(LikeWithoutCase(pattern.toUtf8(), text.toUtf8(), U'!'), matches);
    }

    void windows1252()
    {
        // 80 and 9F have characters of their own in Windows-1252, A7 and E9 equal their code
        // points, and 81, which has no character assigned, comes out as U+0081.
        const QByteArray bytes("a\x80\x9f\xa7\xe9\x81", 6);
        std::string out;
        jetdecode::AppendWindows1252Text(
            out, reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        QCOMPARE(QString::fromStdString(out), QString::fromUtf8("a€Ÿ§é\u0081"));
    }

    void fileSignatures_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("format");
        QTest::newRow("sqlite") << QByteArray("SQLite format 3\0rest", 20)
                                << int(FileFormat::Sqlite);
        // The name counts only at offset 4, after four leading bytes; the length is given because
        // the literal contains zeros.
        QTest::newRow("jet") << QByteArray("\0\1\0\0Standard Jet DB\0", 20) << int(FileFormat::Jet);
        QTest::newRow("ace") << QByteArray("\0\1\0\0Standard ACE DB\0", 20) << int(FileFormat::Jet);
        QTest::newRow("jet name at offset 0")
            << QByteArray("Standard Jet DB\0\0\0\0\0", 20) << int(FileFormat::Unknown);
        // Fifteen bytes leave only "Standard Je" of the name, and a partial name must not pass.
        QTest::newRow("cut short")
            << QByteArray("\0\1\0\0Standard Jet", 15) << int(FileFormat::Unknown);
        QTest::newRow("sqlite 2") << QByteArray("** This is an SQLite 2.1 database")
                                  << int(FileFormat::Unknown);
    }
    void fileSignatures()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, format);
        QCOMPARE(int(DetectFileFormat(head)), format);
    }
};

QTEST_APPLESS_MAIN(TestDbValues)
#include "tst_dbvalues.moc"
