// Strict UTF-8 validation against a plain reading of the table of well-formed sequences: every
// kind of good and bad sequence at every position relative to the blocks that the ASCII scan
// takes at once, alone, in pairs and at the very end.
#include "common/ShortUtf8.h"
#include "common/TextCodec.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Well-formed UTF-8, byte by byte, as the Unicode table of well-formed sequences lists it.
bool WellFormed(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    const auto in = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = s[i];
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c <= 0x7F) {
            length = 1;
        } else if (in(c, 0xC2, 0xDF)) {
            length = 2;
        } else if (c == 0xE0) {
            length = 3, low = 0xA0;
        } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
            length = 3;
        } else if (c == 0xED) {
            length = 3, high = 0x9F;
        } else if (c == 0xF0) {
            length = 4, low = 0x90;
        } else if (in(c, 0xF1, 0xF3)) {
            length = 4;
        } else if (c == 0xF4) {
            length = 4, high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        if (length > 1 && !in(s[i + 1], low, high))
            return false;
        for (int k = 2; k < length; ++k) {
            if (!in(s[i + k], 0x80, 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

struct Sequence {
    const char* name;
    QByteArray bytes;
};

const std::vector<Sequence>& Sequences()
{
    static const std::vector<Sequence> all = {
        { "two bytes", QByteArray("\xC3\xB1") },
        { "three bytes", QByteArray("\xE2\x82\xAC") },
        { "four bytes", QByteArray("\xF0\x9F\x98\x80") },
        { "the highest character", QByteArray("\xF4\x8F\xBF\xBF") },
        { "the byte-order mark", QByteArray("\xEF\xBB\xBF") },
        { "the last before the surrogates", QByteArray("\xED\x9F\xBF") },
        { "a lone lead byte", QByteArray("\xC3") },
        { "a lone continuation byte", QByteArray("\x80") },
        { "a lead byte with ASCII after it",
            QByteArray("\xC3"
                       "A") },
        { "three bytes cut off", QByteArray("\xE2\x82") },
        { "four bytes cut off", QByteArray("\xF0\x9F\x98") },
        { "overlong two bytes", QByteArray("\xC0\xAF") },
        { "overlong C1", QByteArray("\xC1\xBF") },
        { "overlong three bytes", QByteArray("\xE0\x80\x9F") },
        { "overlong four bytes", QByteArray("\xF0\x8F\xBF\xBF") },
        { "a surrogate", QByteArray("\xED\xA0\x80") },
        { "above U+10FFFF", QByteArray("\xF4\x90\x80\x80") },
        { "F5", QByteArray("\xF5\x80\x80\x80") },
        { "FF", QByteArray("\xFF") },
        { "a continuation byte too many", QByteArray("\xC3\xB1\x80") },
        { "a bad third byte",
            QByteArray("\xE2\x82"
                       "A") },
        { "a bad fourth byte",
            QByteArray("\xF0\x9F\x98"
                       "A") },
    };
    return all;
}

// ASCII of the given length, so that each position shows in a failure message.
QByteArray Ascii(qsizetype length)
{
    QByteArray text;
    for (qsizetype i = 0; i < length; ++i)
        text += char('a' + i % 26);
    return text;
}

// The short check on text amid bytes given by fill, and once in storage of its own size (which
// the address sanitizer guards): a continuation byte or a lead next to the text must not count.
bool TwoByteTextIn(const QByteArray& text, char fill)
{
    const QByteArray amid = QByteArray(32, fill) + text + QByteArray(32, fill);
    const bool result = ShortUtf8::IsTwoByteText(QByteArrayView(amid).sliced(32, text.size()));
    const auto own = std::make_unique<char[]>(size_t(text.size()));
    std::copy(text.begin(), text.end(), own.get());
    if (ShortUtf8::IsTwoByteText(QByteArrayView(own.get(), text.size())) != result)
        qFatal("the short check depends on the bytes around the text");
    return result;
}

// What the short check accepts: well-formed text of ASCII and two-byte sequences, at most 64
// bytes long.
bool TwoByteText(const QByteArray& text)
{
    return text.size() <= ShortUtf8::LongestText && WellFormed(text)
        && std::none_of(
            text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xE0; });
}

} // namespace

class TestTextCodec : public QObject {
    Q_OBJECT
private slots:
    void oneSequenceAtEveryPosition()
    {
        // Lengths across two sixteen-byte blocks, the sequence anywhere from the first byte to
        // the last.
        for (const Sequence& sequence : Sequences()) {
            for (qsizetype length = 0; length <= 40; ++length) {
                for (qsizetype at = 0; at <= length; ++at) {
                    QByteArray text = Ascii(length);
                    text.insert(at, sequence.bytes);
                    const bool expected = WellFormed(text);
                    if (TextCodec::IsValidUtf8(text) != expected)
                        QFAIL(qPrintable(QStringLiteral("%1 at %2 of %3: expected %4")
                                             .arg(QLatin1String(sequence.name))
                                             .arg(at)
                                             .arg(length)
                                             .arg(expected)));
                }
            }
        }
    }

    void twoSequencesAtEveryDistance()
    {
        // A good sequence followed by another at every distance: the scan goes on right after
        // the first, whatever block the second falls in.
        const QByteArray good("\xC3\xA9");
        for (const Sequence& sequence : Sequences()) {
            for (qsizetype before = 0; before <= 18; ++before) {
                for (qsizetype between = 0; between <= 18; ++between) {
                    for (qsizetype after = 0; after <= 9; ++after) {
                        const QByteArray text
                            = Ascii(before) + good + Ascii(between) + sequence.bytes + Ascii(after);
                        const bool expected = WellFormed(text);
                        if (TextCodec::IsValidUtf8(text) != expected)
                            QFAIL(qPrintable(QStringLiteral("%1 after %2, %3, %4: expected %5")
                                                 .arg(QLatin1String(sequence.name))
                                                 .arg(before)
                                                 .arg(between)
                                                 .arg(after)
                                                 .arg(expected)));
                    }
                }
            }
        }
    }

    void textOfManySequences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("letters only")
            << QByteArray("Reykjav\xC3\xADk G\xC3\xB6teborg S\xC3\xA3o Paulo") << true;
        QTest::newRow("no ASCII at all") << QByteArray(
            "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\xE2\x82\xAC\xF0\x9F\x98\x80")
                                         << true;
        QTest::newRow("bad at the end of a long text")
            << (QByteArray(100, 'x') + "\xC3\xB1" + QByteArray(30, 'y') + "\xED\xA0\x80") << false;
        QTest::newRow("Windows-1252") << QByteArray("caf\xE9 cr\xE8me br\xFBl\xE9") << false;
        QTest::newRow("a NUL byte") << QByteArray("a\0b", 3) << true;
    }
    void textOfManySequences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(WellFormed(bytes), valid);
        QCOMPARE(TextCodec::IsValidUtf8(bytes), valid);
        QCOMPARE(TextCodec::Detect(bytes), valid ? Encoding::Utf8 : Encoding::Windows1252);
    }

    void twoByteTextOfShortValues()
    {
        // Every sequence at every position of texts up to past the longest decided, alone and
        // after a good letter, whatever follows the text in its storage.
        const QByteArray good("\xC3\xA9");
        for (const Sequence& sequence : Sequences()) {
            for (qsizetype length = 0; length <= ShortUtf8::LongestText + 2; ++length) {
                for (qsizetype at = 0; at <= length; ++at) {
                    QByteArray alone = Ascii(length);
                    alone.insert(at, sequence.bytes);
                    const QByteArray paired
                        = Ascii(at) + good + Ascii(length - at) + sequence.bytes;
                    for (const QByteArray& text : { alone, paired }) {
                        const bool expected = TwoByteText(text);
                        for (const char fill : { '\x80', '\xC3', 'a' }) {
                            if (TwoByteTextIn(text, fill) != expected)
                                QFAIL(qPrintable(QStringLiteral(
                                    "%1 at %2 of %3 (%4 bytes), fill %5: expected %6")
                                                     .arg(QLatin1String(sequence.name))
                                                     .arg(at)
                                                     .arg(length)
                                                     .arg(text.size())
                                                     .arg(int(static_cast<unsigned char>(fill)))
                                                     .arg(expected)));
                        }
                    }
                }
            }
        }
        // Texts of two-byte letters alone, up to the longest decided and one past it.
        for (qsizetype letters = 0; letters <= ShortUtf8::LongestText / 2 + 1; ++letters) {
            const QByteArray text = good.repeated(letters);
            QCOMPARE(TwoByteTextIn(text, '\x80'), text.size() <= ShortUtf8::LongestText);
            QCOMPARE(TwoByteTextIn(text.chopped(std::min<qsizetype>(1, text.size())), '\xA9'),
                letters <= 1 ? letters == 0 : false);
        }
    }

    // A Windows-1252 script is decoded into UTF-8 as it is read and its page encoded from UTF-8
    // as it is written: the bytes must be those of the way through the text.
    void windows1252ThroughUtf8()
    {
        // Every byte, alone and amid ASCII (the word-at-a-time scans), and all of them at once.
        QByteArray every;
        for (int b = 0; b < 256; ++b)
            every.append(char(b));
        QList<QByteArray> texts { every, every + every.first(5) };
        for (int b = 0x80; b < 256; ++b) {
            texts << QByteArray(1, char(b))
                  << QByteArray("abcdefghij") + char(b) + QByteArray("klmnopqrstuv");
        }
        for (const QByteArray& bytes : texts) {
            const QString text = TextCodec::Decode(bytes, Encoding::Windows1252);
            QByteArray utf8("kept");
            TextCodec::AppendCp1252AsUtf8(bytes, utf8);
            QCOMPARE(utf8, QByteArray("kept") + text.toUtf8());
            // ASCII, and only ASCII, is the same in both.
            QCOMPARE(TextCodec::IsAscii(bytes), utf8.size() == 4 + bytes.size());
            QByteArray back("kept");
            TextCodec::AppendUtf8AsCp1252(utf8.sliced(4), back);
            QCOMPARE(back, QByteArray("kept") + bytes); // every byte passes through
        }
    }
    void utf8AsWindows1252_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QStringLiteral("plain <p> & text, long enough for words");
        QTest::newRow("Latin-1 and the euro") << QStringLiteral("Gr\u00FC\u00DFe \u20AC \u00FF");
        QTest::newRow("what the code page cannot hold")
            << QStringLiteral("\u0141\u00F3d\u017A \u0100 \u07FF \u0800 \uFFFD");
        QTest::newRow("references in the room that letters before them left, then past it")
            << QStringLiteral(
                   "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u0141x\u0141 tail \u00E9");
        QTest::newRow("beyond the basic plane")
            << QString::fromUtf8("x\xF0\x9F\x98\x80y\xF4\x8F\xBF\xBF");
        QTest::newRow("C1 controls the code page keeps")
            << QStringLiteral("\u0081\u008D\u008F\u0090\u009D");
        QTest::newRow("C1 controls it does not hold") << QStringLiteral("\u0080\u0085\u009F");
        QTest::newRow("a lone surrogate, as its reference in UTF-8")
            << QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDC00);
        QTest::newRow("a reference after ASCII at a word's end")
            << QStringLiteral("abcdefg\u0141abcdefg\u0142");
    }
    void utf8AsWindows1252()
    {
        QFETCH(QString, text);
        QByteArray expected("kept");
        TextCodec::Encode(text, Encoding::Windows1252, expected);
        QByteArray utf8;
        TextCodec::Encode(text, Encoding::Utf8, utf8);
        QByteArray encoded("kept");
        TextCodec::AppendUtf8AsCp1252(utf8, encoded);
        QCOMPARE(encoded, expected);
        // After other bytes, and after a line of references.
        for (const QByteArray& before :
            { QByteArray("\xC5\x81"), QByteArray("\xF0\x9F\x98\x80\xC4\x80") }) {
            QByteArray after;
            TextCodec::AppendUtf8AsCp1252(before, after);
            const QByteArray ahead = after;
            TextCodec::AppendUtf8AsCp1252(utf8, after);
            QCOMPARE(after, ahead + expected.sliced(4));
        }
    }

    // Long ASCII runs are taken many bytes at a time: letters that the code page holds (which
    // take fewer bytes) and references (which take more), at every offset within such a run,
    // give the bytes of the text encoded.
    void asciiRunsAroundLetters()
    {
        for (const QString& letter : { QStringLiteral("\u00E9"), QStringLiteral("\u0141"),
                 QStringLiteral("\u20AC"), QString::fromUtf8("\xF0\x9F\x98\x80") }) {
            for (int k = 0; k < 40; ++k) {
                const QString text = QString(k, u'a') + letter + QString(33 - k % 17, u'b')
                    + QStringLiteral("\u00FC") + QString(k % 19, u'c') + letter + QString(17, u'd');
                QByteArray expected;
                TextCodec::Encode(text, Encoding::Windows1252, expected);
                QByteArray utf8;
                TextCodec::Encode(text, Encoding::Utf8, utf8);
                QByteArray encoded;
                TextCodec::AppendUtf8AsCp1252(utf8, encoded);
                QCOMPARE(encoded, expected);
            }
        }
    }

    // A reference's digits at each count and where the table of digit pairs begins and ends:
    // alone, at the very end of a text, at its start and between letters, each way.
    void referenceDigits_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("reference");
        QTest::newRow("three digits, the fewest") << 0x80u << QByteArray("&#128;");
        QTest::newRow("three digits, the most") << 0x3E7u << QByteArray("&#999;");
        QTest::newRow("four digits, the least") << 0x3E8u << QByteArray("&#1000;");
        QTest::newRow("the last of two bytes") << 0x7FFu << QByteArray("&#2047;");
        QTest::newRow("the first of three bytes") << 0x800u << QByteArray("&#2048;");
        QTest::newRow("four digits, the most") << 0x270Fu << QByteArray("&#9999;");
        QTest::newRow("five digits, the least") << 0x2710u << QByteArray("&#10000;");
        QTest::newRow("the last of three bytes") << 0xFFFFu << QByteArray("&#65535;");
        QTest::newRow("the first of four bytes") << 0x10000u << QByteArray("&#65536;");
        QTest::newRow("six digits") << 0x186A0u << QByteArray("&#100000;");
        QTest::newRow("the last character") << 0x10FFFFu << QByteArray("&#1114111;");
    }
    void referenceDigits()
    {
        QFETCH(uint, code);
        QFETCH(QByteArray, reference);
        const char32_t character = code;
        const QByteArray letter = QString::fromUcs4(&character, 1).toUtf8();
        struct Around {
            QByteArray before, after, encodedAfter;
        };
        for (const Around& around : { Around { "", "", "" }, Around { "at the end: ", "", "" },
                 Around { "", " at the start", " at the start" },
                 Around { "\xC3\xA9 between ", " and \xC3\xBC", " and \xFC" } }) {
            const QByteArray utf8 = around.before + letter + around.after;
            const QByteArray expected = TextCodec::IsAscii(around.before)
                ? around.before + reference + around.encodedAfter
                : "\xE9" + around.before.sliced(2) + reference + around.encodedAfter;
            QByteArray encoded("kept");
            TextCodec::AppendUtf8AsCp1252(utf8, encoded);
            QCOMPARE(encoded, "kept" + expected);
            QByteArray fromText;
            TextCodec::Encode(QString::fromUtf8(utf8), Encoding::Windows1252, fromText);
            QCOMPARE(fromText, expected);
        }
    }

    // One letter of each kind at every place of texts from empty to past four words: words taken
    // one and two at a time, the last bytes of a text from the word that ends it, texts shorter
    // than a word. The text is in storage of its own size, which the address sanitizer guards.
    void oneLetterAtEveryPlace()
    {
        struct Letter {
            QByteArray utf8, windows1252;
        };
        const Letter letters[] = {
            { "\xC3\xA9", "\xE9" }, // Latin-1
            { "\xC2\xA0", "\xA0" }, // the first of Latin-1's upper half
            { "\xC5\xA0", "\x8A" }, // two bytes, held in the code page's own range
            { "\xC4\xB1", "&#305;" }, // two bytes, not held
            { "\xC2\x80", "&#128;" }, // a C1 control not held
            { "\xC2\x81", "\x81" }, // the five bytes the code page leaves undefined: kept
            { "\xC2\x8D", "\x8D" }, { "\xC2\x8F", "\x8F" }, { "\xC2\x90", "\x90" },
            { "\xC2\x9D", "\x9D" }, { "\xE2\x82\xAC", "\x80" }, // three bytes, held
            { "\xE2\x84\xA2", "\x99" }, { "\xE3\x81\x82", "&#12354;" }, // three bytes, not held
            { "\xF0\x9F\x98\x80", "&#128512;" }, // four bytes
        };
        for (const Letter& letter : letters) {
            for (qsizetype length = 0; length <= 40; ++length) {
                for (qsizetype at = 0; at <= length; ++at) {
                    QByteArray utf8 = Ascii(length);
                    utf8.insert(at, letter.utf8);
                    QByteArray expected = Ascii(length);
                    expected.insert(at, letter.windows1252);
                    const auto own = std::make_unique<char[]>(size_t(utf8.size()));
                    std::copy(utf8.begin(), utf8.end(), own.get());
                    QByteArray encoded;
                    TextCodec::AppendUtf8AsCp1252(QByteArrayView(own.get(), utf8.size()), encoded);
                    if (encoded != expected)
                        QFAIL(qPrintable(QStringLiteral("%1 at %2 of %3: %4")
                                             .arg(QString::fromLatin1(letter.utf8.toHex()))
                                             .arg(at)
                                             .arg(length)
                                             .arg(QString::fromLatin1(encoded.toHex()))));
                }
            }
        }
    }

    // The same for Windows-1252 read into UTF-8: letters of two and three bytes, alone and side
    // by side, at every place of texts from empty to past four words, against the text that
    // decoding gives.
    void windows1252LetterAtEveryPlace()
    {
        for (const QByteArray& letters : { QByteArray("\xE9"), QByteArray("\xA0"),
                 QByteArray("\xFF"), QByteArray("\x80"), QByteArray("\x81"), QByteArray("\x9F"),
                 QByteArray("\x80\x80"), QByteArray("\xE9\x99\xFC"), QByteArray("\x8A\xE9") }) {
            for (qsizetype length = 0; length <= 40; ++length) {
                for (qsizetype at = 0; at <= length; ++at) {
                    QByteArray bytes = Ascii(length);
                    bytes.insert(at, letters);
                    const QByteArray expected
                        = "kept" + TextCodec::Decode(bytes, Encoding::Windows1252).toUtf8();
                    const auto own = std::make_unique<char[]>(size_t(bytes.size()));
                    std::copy(bytes.begin(), bytes.end(), own.get());
                    QByteArray utf8("kept");
                    TextCodec::AppendCp1252AsUtf8(QByteArrayView(own.get(), bytes.size()), utf8);
                    if (utf8 != expected)
                        QFAIL(qPrintable(QStringLiteral("%1 at %2 of %3: %4")
                                             .arg(QString::fromLatin1(letters.toHex()))
                                             .arg(at)
                                             .arg(length)
                                             .arg(QString::fromLatin1(utf8.toHex()))));
                }
            }
        }
    }

    // A sequence cut off at the end of the bytes (which no caller hands over) is dropped, and
    // only it.
    void sequenceCutOffAtTheEnd()
    {
        for (const QByteArray& cut :
            { QByteArray("\xC3"), QByteArray("\xE2\x82"), QByteArray("\xF0\x9F\x98") }) {
            for (const QByteArray& before : { QByteArray(), QByteArray("ab\xC3\xA9"),
                     QByteArray("a text of words \xC4\xB1 before it") }) {
                QByteArray expected;
                TextCodec::AppendUtf8AsCp1252(before, expected);
                QByteArray encoded;
                TextCodec::AppendUtf8AsCp1252(before + cut, encoded);
                QCOMPARE(encoded, expected);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
