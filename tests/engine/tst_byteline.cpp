// Lines rendered from their UTF-8 bytes, held against the same lines cut and rendered as text
// and encoded: the bytes are equal wherever the byte rendering takes a line, and it leaves the
// lines whose bytes could differ, or that may be directives, to the way through text.
#include "ByteLine.h"
#include "CLine.h"
#include "CVariables.h"
#include "common/TextCodec.h"

#include <QTest>

#include <memory>

namespace {
// The bound handed to AppendTo in these tests. The last three rows of lines_data are sized from
// it, so they keep probing the edge if it changes.
constexpr qsizetype Limit = 64 * 1024;

// What the way through text makes of the line: cut, rendered, encoded.
QByteArray ThroughText(const std::shared_ptr<CVariables>& store, const QByteArray& bytes)
{
    QString text;
    TextCodec::DecodeInto(bytes, Encoding::Utf8, text);
    CLine line;
    line.SetVariables(store, "$", "$");
    line.SetLine(text);
    QByteArray out;
    TextCodec::Encode(line.GetLine(), Encoding::Utf8, out);
    return out;
}
} // namespace

// Holds ByteLine::AppendTo against the way through text, on a store of variables that init builds
// anew. The table in lines_data says for each line whether the byte rendering takes it; for a
// taken line, the bytes must equal what ThroughText gives from the same store. The remaining tests
// keep one renderer alive while values change or names outnumber its places, since it may remember
// names between lines but must not give old values.
class TestByteLine : public QObject {
    Q_OBJECT
    std::shared_ptr<CVariables> store;

    // Renders line after "page:" in the buffer: whether it was taken, and the buffer checked.
    bool render(ByteLine& renderer, const QByteArray& line, QByteArray& rendered)
    {
        // The text already in the buffer shows that AppendTo adds at the end. If it is damaged,
        // the result becomes "(page spoilt)", which the caller's comparison then reports.
        QByteArray page = "page:";
        const bool taken = renderer.AppendTo(line, page, Limit);
        // This only warns, but the test still fails: whatever a refused line left after "page:"
        // goes into rendered, which lines() expects to be empty.
        if (!taken && page != "page:")
            qWarning() << "a refused line left" << page;
        rendered = page.startsWith("page:") ? page.sliced(5) : QByteArray("(page spoilt)");
        return taken;
    }

private slots:
    void init()
    {
        // Qt Test calls init before each test function and each data row, so a value changed by
        // one test does not reach the next.
        store = std::make_shared<CVariables>();
        store->SetVariable("$name$", "World");
        store->SetVariable(QString::fromUtf8("$GRÜN$"), QString::fromUtf8("grün"));
        store->SetVariable("$dollar$", "1$name$2");
        // Two dollars side by side are a reference with nothing between them, and that too can be
        // defined: "a $$ b" becomes "a two dollars b".
        store->SetVariable("$$", "two dollars");
        store->SetVariable("$empty$", "");
        // This value and the next lie on either side of the length up to which a value is kept as
        // bytes: a line with the 1000 characters is taken, one with the 5000 is refused.
        store->SetVariable("$long$", QString(1000, u'w'));
        store->SetVariable("$huge$", QString(5000, u'h'));
        store->SetVariable("$m$", QString::fromUtf8("<!--§define $y$=2"));
        store->SetVariable("$e$", "e");
        // Each of these is half of a surrogate pair and has no UTF-8 form alone. Side by side in
        // text they make one character, U+1F600, so joining separately encoded values would give
        // other bytes.
        store->SetVariable("$high$", QString(QChar(0xD83D)));
        store->SetVariable("$low$", QString(QChar(0xDE00)));
        store->SetVariable("$abcdefgX$", "X");
        store->SetVariable("$abcdefgY$", "Y");
        // These two names differ only in their ninth byte, so comparing the first eight bytes, the
        // ends or the length cannot tell them apart.
        store->SetVariable("$0123456A89abcdefXYZ$", "A");
        store->SetVariable("$0123456B89abcdefXYZ$", "B");
        // Stores the value as UTF-8 bytes instead of text. The literal is split because a hex
        // escape takes in any hex digits that follow, and the "e" would become part of \x9F.
        store->SlotFor(QStringLiteral("$field$"))
            .SetUtf8(QByteArrayView("Gr\xC3\xBC\xC3\x9F"
                                    "e"));
    }

    // Each row: the line's bytes, and whether the byte rendering takes it.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("taken");
        QTest::newRow("no reference") << QByteArray("plain <b>text</b>") << true;
        QTest::newRow("empty line") << QByteArray("") << true;
        QTest::newRow("a reference alone, shorter than eight bytes")
            << QByteArray("$name$") << true;
        QTest::newRow("three-byte line") << QByteArray("$$$") << false; // "$$" and an unclosed "$"
        QTest::newRow("fifteen bytes, reference at the end") << QByteArray("0123456789$e$") << true;
        // The closing "$" is the sixteenth byte here and the seventeenth in the next row, so the
        // pair ends just inside and just past a block of sixteen.
        QTest::newRow("sixteen bytes, reference at the end")
            << QByteArray("0123456789abc$e$") << true;
        QTest::newRow("seventeen bytes, reference at the end")
            << QByteArray("0123456789abcd$e$") << true;
        // The first reference covers bytes 15 to 20 and so straddles the sixteen-byte boundary.
        QTest::newRow("reference across sixteen bytes")
            << QByteArray("0123456789abc $name$ and $name$ end of it") << true;
        QTest::newRow("undefined name left as it is")
            << QByteArray("<p>$nope$ and $Nope$</p>") << true;
        QTest::newRow("mixed case") << QByteArray("$NaMe$ $NAME$ $name$") << true;
        QTest::newRow("non-ASCII name, other case")
            << QByteArray("[$grün$] [$GRÜN$] [$Grün$]") << true;
        QTest::newRow("name longer than sixteen bytes")
            << QByteArray("$a name of more than sixteen bytes$ $a name of more than sixteen bytez$")
            << true;
        QTest::newRow("names alike in their first eight bytes")
            << QByteArray("$abcdefgX$ $abcdefgY$ $abcdefgx$") << true;
        QTest::newRow("long names alike at both ends")
            << QByteArray("$0123456A89abcdefXYZ$ $0123456B89abcdefXYZ$") << true;
        QTest::newRow("unclosed reference") << QByteArray("Total: 5 $") << false;
        // Pairing runs from the left: "$ $" is the first reference, and the "$" after "name" is
        // left without a partner, so the line is refused like any unclosed one.
        QTest::newRow("lone dollar shifts the pairing") << QByteArray("Cost $ $name$") << false;
        QTest::newRow("two dollars") << QByteArray("a $$ b") << true;
        QTest::newRow("value holding a reference") << QByteArray("<$dollar$>") << true;
        QTest::newRow("empty value") << QByteArray("[$empty$]") << true;
        // A closing "$" is used up by its reference, so the "$$" between two names is not the
        // variable "$$". The result is "WorldeWorld".
        QTest::newRow("adjacent references") << QByteArray("$name$$e$$name$") << true;
        // Seventeen bytes grow to 2005, so the room needed cannot be judged from the length of the
        // line.
        QTest::newRow("value longer than the room made") << QByteArray("$long$ and $long$") << true;
        QTest::newRow("value kept as UTF-8") << QByteArray("<td>$field$</td>") << true;
        QTest::newRow("value too long to keep") << QByteArray("$huge$") << false;
        QTest::newRow("reference makes a directive") << QByteArray("$m$") << false;
        // The value "e" completes "<!--§define", so a check of the line before its references are
        // replaced would miss the marker.
        QTest::newRow("reference completes a marker") << QByteArray("<!--\xC2\xA7"
                                                                    "defin$e$ $x$=1")
                                                      << false;
        // Directive::Find treats this spelling as an ordinary line, yet it is refused here.
        // Refusing more than needed is harmless to the result, as the line then goes through text.
        QTest::newRow("marker in capitals") << QByteArray("<!--\xC2\xA7"
                                                          "ENDIF")
                                            << false;
        QTest::newRow("marker after a blank") << QByteArray(" <!--\xC2\xA7"
                                                            "endif")
                                              << true;
        QTest::newRow("clock names") << QByteArray("at $time$") << false;
        QTest::newRow("date") << QByteArray("$date$") << false;
        // The clock names are matched in small letters only; other spellings are looked up in the
        // store like any name.
        QTest::newRow("clock name in capitals is a name") << QByteArray("$TIME$ $Date$") << true;
        QTest::newRow("non-ASCII text") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                      "e \xE2\x82\xAC \xF0\x9F\x98\x80 $name$")
                                        << true;
        QTest::newRow("U+FEFF at the start") << QByteArray("\xEF\xBB\xBFx $name$") << true;
        QTest::newRow("invalid byte") << QByteArray("ok $name$ \xFF") << false;
        QTest::newRow("invalid byte in a name") << QByteArray("$na\xFFme$") << false;
        // C0 AF is "/" written in two bytes instead of one, which UTF-8 forbids. The next rows
        // lack a third byte and encode the surrogate U+D800.
        QTest::newRow("overlong form") << QByteArray("\xC0\xAF $name$") << false;
        QTest::newRow("sequence cut off at the end") << QByteArray("ab $name$ \xE2\x82") << false;
        QTest::newRow("surrogate in UTF-8") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("value ending in a lone high surrogate")
            << QByteArray("$high$$low$") << false;
        // The line has 65529 + 6 = 65535 bytes and is taken; the next row has one byte more,
        // reaches the limit and is refused.
        QTest::newRow("line just under 64 KiB") << QByteArray(Limit - 7, 'x') + "$name$" << true;
        QTest::newRow("line of 64 KiB") << QByteArray(Limit - 6, 'x') + "$name$" << false;
        // The line itself is short enough at 65442 bytes, but its rendering would have 65436 +
        // 1000 = 66436, so the output is held to the limit as well.
        QTest::newRow("rendered past the limit")
            << QByteArray(Limit - 100, 'x') + "$long$" << false;
    }
    void lines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, taken);
        ByteLine renderer(*store);
        QByteArray rendered;
        QCOMPARE(render(renderer, line, rendered), taken);
        if (taken)
            QCOMPARE(rendered, ThroughText(store, line));
        else
            QCOMPARE(rendered, QByteArray());
        // Again, from the names found the first time.
        QCOMPARE(render(renderer, line, rendered), taken);
        if (taken)
            QCOMPARE(rendered, ThroughText(store, line));
    }

    // One renderer serves the whole test, so a name it has already found must still give the
    // current value, whether that was set under another spelling, as bytes through the slot, or
    // with another length.
    void valueChangedBetweenLines()
    {
        ByteLine renderer(*store);
        QByteArray rendered;
        QVERIFY(render(renderer, "[$name$]", rendered));
        QCOMPARE(rendered, "[World]");
        store->SetVariable("$NAME$", "Earth"); // same length, another name's spelling
        QVERIFY(render(renderer, "[$name$]", rendered));
        QCOMPARE(rendered, "[Earth]");
        store->SlotFor(QStringLiteral("$name$")).SetUtf8(QByteArrayView("bytes"));
        QVERIFY(render(renderer, "[$name$]", rendered));
        QCOMPARE(rendered, "[bytes]");
        store->SetVariable("$name$", QString::fromUtf8("€"));
        QVERIFY(render(renderer, "[$name$]", rendered));
        QCOMPARE(rendered, "[\xE2\x82\xAC]");
        // The name is undefined at this point and stays as it is. A renderer that remembered it as
        // missing would fail to show the value set next.
        QVERIFY(render(renderer, "[$new$]", rendered));
        store->SetVariable("$new$", "now set");
        QVERIFY(render(renderer, "[$new$]", rendered));
        QCOMPARE(rendered, "[now set]");
    }

    void moreNamesThanKept()
    {
        // A line with more names than the renderer keeps: names found late take the places of
        // names of the same line.
        QByteArray line;
        for (int i = 0; i < 300; ++i) {
            store->SetVariable("$n" + QString::number(i) + "$", QString::number(i * 7));
            line += "<$n" + QByteArray::number(i) + "$>";
        }
        ByteLine renderer(*store);
        QByteArray rendered;
        // The second pass starts with the names the first one left behind, so a place taken over
        // by another name must not give that name's value.
        for (int pass = 0; pass < 2; ++pass) {
            QVERIFY(render(renderer, line, rendered));
            QCOMPARE(rendered, ThroughText(store, line));
        }
    }
};

QTEST_GUILESS_MAIN(TestByteLine)
#include "tst_byteline.moc"
