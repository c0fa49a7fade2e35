// File names between bytes and QString: every byte sequence comes back unchanged, and what no
// file name can hold is refused rather than turned into another name.
#include "common/FileName.h"

#include <QTest>

namespace {
// A UTF-16 literal, lone surrogates included.
QString U(const char16_t* text) { return QString::fromUtf16(text); }
} // namespace

// Checks decoding and encoding as exact inverses. Well-formed UTF-8 becomes ordinary text, and
// each byte that belongs to no well-formed sequence becomes a lone low surrogate, 0xDC00 plus the
// byte, which encoding turns back into that byte. Encoding gives no value for a string that could
// not have come from a file name, and program arguments go through the same decoding.
class TestFileName : public QObject {
    Q_OBJECT
private slots:
    void bytesComeBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown"); // the QString they decode to
        QTest::newRow("ASCII") << QByteArray("/tmp/page.html") << QString("/tmp/page.html");
        QTest::newRow("UTF-8") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80")
                               << QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
        // A decoder that took the leading U+FEFF for a byte-order mark would lose three bytes of
        // the name. The literals are split because a hex escape would otherwise swallow the
        // letters a and b as further digits.
        QTest::newRow("U+FEFF, first and inside") << QByteArray("\xEF\xBB\xBF"
                                                                "a\xEF\xBB\xBF"
                                                                "b")
                                                  << QChar(0xFEFF)
                + U(u"a\xFEFF"
                    "b");
        QTest::newRow("a byte that is no UTF-8")
            << QByteArray("page\xFE.html") << U(u"page\xDCFE.html");
        QTest::newRow("Windows-1252 text") << QByteArray("caf\xE9") << U(u"caf\xDCE9");
        QTest::newRow("a sequence cut off") << QByteArray("a\xC3") << U(u"a\xDCC3");
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << U(u"\xDCC0\xDCAF");
        // Read loosely, these bytes would give U+D800. They are not well-formed, so each is
        // escaped on its own.
        QTest::newRow("an encoded surrogate")
            << QByteArray("\xED\xA0\x80") << U(u"\xDCED\xDCA0\xDC80");
    }
    void bytesComeBackUnchanged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(FileName::Decode(bytes), shown);
        QCOMPARE(FileName::Encode(shown), std::optional<QByteArray>(bytes));
    }

    void namesNoFileCanHaveAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        // System calls end a name at the NUL, so this one would otherwise reach the file
        // "shop.db".
        QTest::newRow("a NUL") << QString(
            QStringLiteral("shop.db") + QChar(0) + QStringLiteral("x"));
        QTest::newRow("a lone high surrogate") << U(u"a\xD800");
        // By the escape rule this would be byte 0x41, the letter A. ASCII is never escaped, so
        // accepting it would give one file name two spellings.
        QTest::newRow("a lone low surrogate for no byte") << U(u"a\xDC41");
        QTest::newRow("a low surrogate outside the escapes") << U(u"a\xDE00");
    }
    void namesNoFileCanHaveAreRefused()
    {
        QFETCH(QString, name);
        QCOMPARE(FileName::Encode(name), std::nullopt);
    }

    void argumentsAreDecodedOneByOne()
    {
        char first[] = "korvane-cli";
        char second[] = "page\xFE.html";
        char* argv[] = { first, second };
        // The program's own name, the first argument, is kept in the list.
        QCOMPARE(
            FileName::Arguments(2, argv), QStringList({ "korvane-cli", U(u"page\xDCFE.html") }));
    }
};

QTEST_GUILESS_MAIN(TestFileName)
#include "tst_filename.moc"
