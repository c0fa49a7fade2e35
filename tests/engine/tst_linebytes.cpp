// Lines cut from their UTF-8 bytes, as the script file serves them, and rendered into bytes: a
// line object reused from line to line (as a run reuses the one outside the loops) finds its
// names through the store's cache of names by their bytes, and gives the bytes of the line
// rendered as text by the cutting rules and encoded.
#include "CLine.h"
#include "CVariables.h"
#include "RenderedByTheRules.h"
#include "common/TextCodec.h"

#include <QTest>

#include <memory>

namespace {
constexpr qsizetype Limit = 64 * 1024;
} // namespace

class TestLineBytes : public QObject {
    Q_OBJECT
    std::shared_ptr<CVariables> store;
    CLine line;

    // What the line should render as: its text with each reference from a "$" to the next
    // replaced by what the store gives for the name, encoded whole.
    QByteArray Expected(const QByteArray& bytes) const
    {
        QString text;
        TextCodec::DecodeInto(bytes, Encoding::Utf8, text);
        QByteArray encoded;
        TextCodec::Encode(RenderedByTheRules(text, *store), Encoding::Utf8, encoded);
        return encoded;
    }

    // Renders bytes after "page:" in a buffer, through the reused line object.
    QByteArray render(const QByteArray& bytes)
    {
        line.SetLine(QByteArrayView(bytes));
        QByteArray page = "page:";
        if (!line.Render(page, 1 << 30, "\n"))
            return "(refused)";
        return page.startsWith("page:") && page.endsWith("\n") ? page.sliced(5).chopped(1)
                                                               : QByteArray("(page spoilt)");
    }

private slots:
    void init()
    {
        store = std::make_shared<CVariables>();
        store->FixClock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        line = CLine();
        line.SetVariables(store, "$", "$");
        store->SetVariable("$name$", "World");
        store->SetVariable(QString::fromUtf8("$GRÜN$"), QString::fromUtf8("grün"));
        store->SetVariable("$dollar$", "1$name$2");
        store->SetVariable("$$", "two dollars");
        store->SetVariable("$empty$", "");
        store->SetVariable("$long$", QString(1000, u'w'));
        store->SetVariable("$huge$", QString(5000, u'h'));
        store->SetVariable("$m$", QString::fromUtf8("<!--§define $y$=2"));
        store->SetVariable("$e$", "e");
        store->SetVariable("$high$", QString(QChar(0xD83D)));
        store->SetVariable("$low$", QString(QChar(0xDE00)));
        store->SetVariable("$abcdefgX$", "X");
        store->SetVariable("$abcdefgY$", "Y");
        store->SetVariable("$0123456A89abcdefXYZ$", "A");
        store->SetVariable("$0123456B89abcdefXYZ$", "B");
        store->SlotFor(QStringLiteral("$field$"))
            .SetUtf8(QByteArrayView("Gr\xC3\xBC\xC3\x9F"
                                    "e"));
    }

    // Each row: the line's bytes (the second column, which the rows still show, is not used).
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no reference") << QByteArray("plain <b>text</b>");
        QTest::newRow("empty line") << QByteArray("");
        QTest::newRow("a reference alone, shorter than eight bytes") << QByteArray("$name$");
        QTest::newRow("three-byte line") << QByteArray("$$$"); // "$$" and an unclosed "$"
        QTest::newRow("fifteen bytes, reference at the end") << QByteArray("0123456789$e$");
        QTest::newRow("sixteen bytes, reference at the end") << QByteArray("0123456789abc$e$");
        QTest::newRow("seventeen bytes, reference at the end") << QByteArray("0123456789abcd$e$");
        QTest::newRow("reference across sixteen bytes")
            << QByteArray("0123456789abc $name$ and $name$ end of it");
        QTest::newRow("undefined name left as it is") << QByteArray("<p>$nope$ and $Nope$</p>");
        QTest::newRow("mixed case") << QByteArray("$NaMe$ $NAME$ $name$");
        QTest::newRow("non-ASCII name, other case") << QByteArray("[$grün$] [$GRÜN$] [$Grün$]");
        QTest::newRow("name longer than sixteen bytes") << QByteArray(
            "$a name of more than sixteen bytes$ $a name of more than sixteen bytez$");
        QTest::newRow("names alike in their first eight bytes")
            << QByteArray("$abcdefgX$ $abcdefgY$ $abcdefgx$");
        QTest::newRow("long names alike at both ends")
            << QByteArray("$0123456A89abcdefXYZ$ $0123456B89abcdefXYZ$");
        QTest::newRow("unclosed reference") << QByteArray("Total: 5 $");
        QTest::newRow("lone dollar shifts the pairing") << QByteArray("Cost $ $name$");
        QTest::newRow("two dollars") << QByteArray("a $$ b");
        QTest::newRow("value holding a reference") << QByteArray("<$dollar$>");
        QTest::newRow("empty value") << QByteArray("[$empty$]");
        QTest::newRow("adjacent references") << QByteArray("$name$$e$$name$");
        QTest::newRow("value longer than the room made") << QByteArray("$long$ and $long$");
        QTest::newRow("value kept as UTF-8") << QByteArray("<td>$field$</td>");
        QTest::newRow("value too long to keep") << QByteArray("$huge$");
        QTest::newRow("reference makes a directive") << QByteArray("$m$");
        QTest::newRow("reference completes a marker") << QByteArray("<!--\xC2\xA7"
                                                                    "defin$e$ $x$=1");
        QTest::newRow("marker in capitals") << QByteArray("<!--\xC2\xA7"
                                                          "ENDIF");
        QTest::newRow("marker after a blank") << QByteArray(" <!--\xC2\xA7"
                                                            "endif");
        QTest::newRow("clock names") << QByteArray("at $time$");
        QTest::newRow("date") << QByteArray("$date$");
        QTest::newRow("clock name in capitals is a name") << QByteArray("$TIME$ $Date$");
        QTest::newRow("non-ASCII text") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                      "e \xE2\x82\xAC \xF0\x9F\x98\x80 $name$");
        QTest::newRow("U+FEFF at the start") << QByteArray("\xEF\xBB\xBFx $name$");
        QTest::newRow("value ending in a lone high surrogate") << QByteArray("$high$$low$");
        QTest::newRow("line just under 64 KiB") << QByteArray(Limit - 7, 'x') + "$name$";
        QTest::newRow("line of 64 KiB") << QByteArray(Limit - 6, 'x') + "$name$";
        QTest::newRow("rendered past the limit") << QByteArray(Limit - 100, 'x') + "$long$";
    }
    void lines()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(render(bytes), Expected(bytes));
        // Again, from the names found the first time, after another line.
        QCOMPARE(render("$name$ between"), Expected("$name$ between"));
        QCOMPARE(render(bytes), Expected(bytes));
    }

    void valueChangedBetweenLines()
    {
        QCOMPARE(render("[$name$]"), "[World]");
        store->SetVariable("$NAME$", "Earth"); // same length, another name's spelling
        QCOMPARE(render("[$name$]"), "[Earth]");
        store->SlotFor(QStringLiteral("$name$")).SetUtf8(QByteArrayView("bytes"));
        QCOMPARE(render("[$name$]"), "[bytes]");
        store->SetVariable("$name$", QString::fromUtf8("€"));
        QCOMPARE(render("[$name$]"), "[\xE2\x82\xAC]");
        QCOMPARE(render("[$new$]"), "[$new$]");
        store->SetVariable("$new$", "now set");
        QCOMPARE(render("[$new$]"), "[now set]");
    }

    void moreNamesThanKept()
    {
        // A line with more names than the renderer keeps: names found late take the places of
        // names of the same line.
        QByteArray bytes;
        for (int i = 0; i < 300; ++i) {
            store->SetVariable("$n" + QString::number(i) + "$", QString::number(i * 7));
            bytes += "<$n" + QByteArray::number(i) + "$>";
        }
        for (int pass = 0; pass < 2; ++pass)
            QCOMPARE(render(bytes), Expected(bytes));
    }
};

QTEST_GUILESS_MAIN(TestLineBytes)
#include "tst_linebytes.moc"
