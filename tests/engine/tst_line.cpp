// Line cutting and rendering against the variable store.
#include "CLine.h"
#include "CVariables.h"
#include "RenderedByTheRules.h"
#include "common/TextCodec.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

namespace {
// The longest marker these tests use, 15 characters. A reference that begins behind that length
// can no longer change what kind of directive a line is.
const QString Foreachrec = QString::fromUtf8("<!--§foreachrec");
// Values that would move a cut of a foreachrec line: blanks, clause words and their letters,
// the closing "-->" and its pieces, nothing at all.
const QStringList MovingValues { "17", "", " ", "in", "as", "i", "n", "a", "s", "-", "->", "-->",
    ">", "x in y", "a b", "in ", " as", "in s", "a-->" };
} // namespace

// Lines are cut from a text and rendered against the store, and much of the testing is by
// comparison: a long line with a short one, a kept form with a fresh cut, encoded bytes with the
// rendered text. The tests change the store between renderings, since a line must follow its
// variables without being cut again.
class TestLine : public QObject {
    Q_OBJECT
    std::shared_ptr<CVariables> store;

    // The returned line shares the test's store, so values set after the cut still reach it. The
    // dollar is given twice, for the opening and the closing end of a name, and store and
    // delimiters are set before the text.
    CLine cut(const QString& text)
    {
        CLine line;
        line.SetVariables(store, "$", "$");
        line.SetLine(text);
        return line;
    }

private slots:
    // Qt Test calls this before each test function and each data row. Without the fresh store, a
    // value such as $a$ from one row would be found in the next, where it should be unset.
    void init() { store = std::make_shared<CVariables>(); }

    void cutting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("segments");
        QTest::newRow("empty line is one empty segment") << "" << QStringList { "" };
        QTest::newRow("no dollar is one segment")
            << "plain <b>text</b>" << QStringList { "plain <b>text</b>" };
        // Segments alternate, literal first: even places hold text, odd places hold references. An
        // empty literal is kept before or between references to preserve that order, but none is
        // added after the last one, so this text gives four segments and not five.
        QTest::newRow("adjacent references") << "$a$$b$" << QStringList { "", "$a$", "", "$b$" };
        QTest::newRow("literal around a reference")
            << "x $a$ y" << QStringList { "x ", "$a$", " y" };
        // A dollar without a partner takes the place of a reference and runs to the end of the
        // text. It names nothing and later renders as itself.
        QTest::newRow("odd dollar opens an unclosed reference")
            << "Total: 5 $" << QStringList { "Total: 5 ", "$" };
        // Dollars pair strictly from left to right. The lone one takes the opening dollar of $x$
        // as its partner, giving the name "$ $"; "x" becomes literal text, and the last dollar is
        // left unclosed.
        QTest::newRow("lone dollar shifts the pairing")
            << "Cost $ $x$" << QStringList { "Cost ", "$ $", "x", "$" };
        QTest::newRow("blanks belong to the name") << "$a b$" << QStringList { "", "$a b$" };
        QTest::newRow("two dollars") << "$$" << QStringList { "", "$$" };
    }
    void cutting()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, segments);
        const CLine line = cut(text);
        QCOMPARE(line.Segments(), segments);
        // Whatever the pairing, cutting loses no character: the segments joined again are the
        // text.
        QCOMPARE(line.Segments().join(QString()), text);
    }

    void rendering_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rendered");
        QTest::newRow("line without dollar unchanged") << "no variables"
                                                       << "no variables";
        QTest::newRow("stored variable replaced") << "Hello $name$!"
                                                  << "Hello World!";
        QTest::newRow("lookup ignores case") << "$NAME$"
                                             << "World";
        QTest::newRow("undefined reference stays") << "$nosuchname$"
                                                   << "$nosuchname$";
        QTest::newRow("odd dollar renders unchanged") << "Total: 5 $"
                                                      << "Total: 5 $";
        QTest::newRow("shifted pairing misses $x$") << "Cost $ $x$"
                                                    << "Cost $ $x$";
        // $loop$ holds "$x$" and $x$ is set as well, yet the result is "$x$". Values are put in
        // once and not searched for references, so a value naming itself cannot cause an endless
        // loop.
        QTest::newRow("value is not substituted again") << "$loop$"
                                                        << "$x$";
        // Only the lower-case spellings read the clock. $TIME$ and $Date$ are looked up like other
        // names, and as nothing is stored under them they show themselves.
        QTest::newRow("capitalised clock names are ordinary") << "$TIME$ $Date$"
                                                              << "$TIME$ $Date$";
    }
    void rendering()
    {
        QFETCH(QString, text);
        QFETCH(QString, rendered);
        store->SetVariable("$name$", "World");
        store->SetVariable("$x$", "X");
        store->SetVariable("$loop$", "$x$");
        QCOMPARE(cut(text).GetLine(), rendered);
    }

    void renderingFollowsTheStore()
    {
        // The line is cut before $v$ has a value, and both later values must show without a new
        // cut. The segments stay at three, the reference among them, because rendering does not
        // write into them.
        const CLine line = cut("<li>$v$</li>");
        store->SetVariable("$v$", "1");
        QCOMPARE(line.GetLine(), "<li>1</li>");
        store->SetVariable("$V$", "2"); // replaces, whatever the case
        QCOMPARE(line.GetLine(), "<li>2</li>");
        QCOMPARE(line.Segments().size(), 3);
    }

    void clockNamesReadTheClock()
    {
        store->SetVariable("$time$", "stored"); // never returned
        store->SetVariable("$date$", "stored");
        const QString time = cut("$time$").GetLine();
        const QString date = cut("$date$").GetLine();
        QVERIFY(time != "stored" && date != "stored");
        QVERIFY2(QRegularExpression("\\d{1,2}\\D\\d{2}\\D\\d{2}").match(time).hasMatch(),
            qPrintable(time));
        // Three capitals in a row would be a zone such as UTC. AM or PM has two and may appear,
        // depending on the locale.
        QVERIFY2(!time.contains(QRegularExpression("[A-Z]{3}")), "no time zone");
        QCOMPARE(store->GetVariable("$time$"), time);
    }

    // A long line keeps no segments and is cut again as it renders: it must cut, render and tell
    // its kind as a short line does. The padding (no "$") goes before the pattern for the cut and
    // the rendering, after it for the kind.
    void longLinesAsShortOnes_data()
    {
        QTest::addColumn<QString>("pattern");
        for (const QString& pattern :
            { QString(), QStringLiteral("$a$$b$"), QStringLiteral("x $a$ y"),
                QStringLiteral("Total: 5 $"), QStringLiteral("Cost $ $x$"), QStringLiteral("$a b$"),
                QStringLiteral("$$"), QStringLiteral("Hello $name$! $NAME$ $nosuchname$ $loop$"),
                QStringLiteral("$time$ $date$ $TIME$ $time$"), QStringLiteral("$big$"),
                QString::fromUtf8("<!--§nextrec-->"), QString::fromUtf8("<!--§if $a$==1"),
                Foreachrec + " SELECT $a$ in s", QStringLiteral("$a$ text"),
                QString::fromUtf8("<!--§define $v$=$a$") })
            QTest::newRow(qPrintable(pattern.isEmpty() ? QStringLiteral("(empty)") : pattern))
                << pattern;
    }
    void longLinesAsShortOnes()
    {
        QFETCH(QString, pattern);
        // Short and long lines are rendered one after the other; with a moving clock, the rows
        // with $time$ could differ between the two.
        store->FixClock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        store->SetVariable("$name$", "World");
        store->SetVariable("$x$", "X");
        store->SetVariable("$a$", "A");
        store->SetVariable("$loop$", "$x$");
        store->SetVariable("$big$", QString(70000, u'v'));
        // 70,000 characters are enough to take the line past the length up to which segments are
        // kept. The $big$ value has the same length but sits behind a short text, so a long result
        // from a short line is covered too.
        const QString pad(70000, u'p');
        const CLine shortLine = cut(pattern);
        const CLine longLine = cut(pad + pattern);
        // The first segment is a literal even when it is empty, so padding in front of the text
        // can only lengthen that one. For "$$" the short line has "" and "$$", and the long line
        // must have the padding and "$$".
        QStringList segments = shortLine.Segments();
        segments.first().prepend(pad);
        QCOMPARE(longLine.Segments(), segments);
        QCOMPARE(longLine.GetLine(), pad + shortLine.GetLine());
        QCOMPARE(longLine.RenderedUnits(), pad.size() + shortLine.RenderedUnits());
        // The long line is already rendered once with "A". After the change it must show the new
        // value, so nothing from the first rendering may be kept.
        store->SetVariable("$A$", "changed");
        QCOMPARE(longLine.GetLine(), pad + shortLine.GetLine());

        // Here the padding goes behind the text, because the kind is read from a line's beginning.
        // The answer that the kind is not fixed must agree as well, not just the kinds found.
        const CLine shortFirst = cut(pattern + "-->");
        const CLine longFirst = cut(pattern + "-->" + pad);
        std::optional<Directive::Kind> shortKind;
        std::optional<Directive::Kind> longKind;
        QCOMPARE(longFirst.KindFixed(longKind), shortFirst.KindFixed(shortKind));
        QCOMPARE(longKind, shortKind);
        QCOMPARE(longFirst.BeginsAsMarker(), shortFirst.BeginsAsMarker());
        QCOMPARE(longFirst.GetLine(), shortFirst.GetLine() + pad);
    }

    // With escaping, a long line renders a field value escaped as page text as a short line does,
    // and tells from the values themselves whether it begins as a marker.
    void longLinesEscapeAsShortOnes_data() { longLinesAsShortOnes_data(); }
    void longLinesEscapeAsShortOnes()
    {
        QFETCH(QString, pattern);
        store->SetEscaping(true);
        store->FixClock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        store->SetVariable("$name$", "World");
        store->SetVariable("$x$", "X");
        store->SetVariable("$loop$", "$x$");
        store->SetVariable("$big$", QString(70000, u'v'));
        // The value holds characters that need escaping and also begins with a marker's text. As
        // plain text it can make a line look like a marker, while its escaped form starts with
        // "&lt;", so the answers for the two ways of rendering must be kept apart.
        CVariables::Slot& a = store->SlotFor(QStringLiteral("$a$"));
        a.SetUtf8(QString::fromUtf8("<!--§a & \"b\"").toUtf8());
        // The mark has to follow the value: setting a value leaves the slot unmarked, and an
        // unmarked value is not escaped.
        a.MarkField();
        QVERIFY(a.escapes);
        const QString pad(70000, u'p');
        for (const bool after : { false, true }) {
            const CLine shortLine = cut(pattern + "-->");
            const CLine longLine = cut(after ? pattern + "-->" + pad : pad + pattern + "-->");
            const auto padded
                = [&](const QString& text) { return after ? text + pad : pad + text; };
            QCOMPARE(longLine.HasEscapedValue(), shortLine.HasEscapedValue());
            QByteArray shortPage;
            QByteArray longPage;
            // The limit of 1,048,576 bytes lies well above the padding and the $big$ value
            // together, about 140,000, so a refusal here would be an error. The last argument asks
            // for values escaped as page text.
            QVERIFY(shortLine.Render(shortPage, 1 << 20, {}, true));
            QVERIFY(longLine.Render(longPage, 1 << 20, {}, true));
            QCOMPARE(longPage, padded(QString::fromUtf8(shortPage)).toUtf8());
            QCOMPARE(longLine.RenderedUnits(true), QString::fromUtf8(longPage).size());
            // GetLine gives the plain text even with escaping switched on; the escaped form
            // appears only where page text is asked for.
            QCOMPARE(longLine.GetLine(), padded(shortLine.GetLine()));
            // The limit covers the bytes already in the buffer. With "x" in it, a limit of exactly
            // the page's length is one byte short, so Render must refuse and leave the buffer as
            // it was, not half filled.
            QByteArray tooLong = "x";
            QVERIFY(!longLine.Render(tooLong, longPage.size(), {}, true));
            QCOMPARE(tooLong, "x");
            if (after)
                QCOMPARE(longLine.RenderedBeginsAsMarker(), shortLine.RenderedBeginsAsMarker());
        }
        // $a$ is the one slot marked as a field, so a pattern has an escaped value just when it
        // refers to that name. $a b$ is another name and does not count.
        QCOMPARE(cut(pattern).HasEscapedValue(), pattern.contains(u"$a$"));
    }

    void kindFixedByTheLinesOwnText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("kind"); // -1: no directive
        const auto kind = [](Directive::Kind k) { return static_cast<int>(k); };
        QTest::newRow("plain line") << "<li>text</li>" << true << -1;
        QTest::newRow("nextrec") << QString::fromUtf8("<!--§nextrec-->") << true
                                 << kind(Directive::Kind::Nextrec);
        QTest::newRow("short directive without reference")
            << QString::fromUtf8("<!--§if") << true << kind(Directive::Kind::If);
        QTest::newRow("reference after the longest marker")
            << Foreachrec + " SELECT $a$ in s" << true << kind(Directive::Kind::Foreachrec);
        // The reference begins at character 8, within the 15 of the longest marker, so the kind
        // counts as open although the text already reads as an if.
        QTest::newRow("reference within the marker's length")
            << QString::fromUtf8("<!--§if $a$==1") << false << -1;
        QTest::newRow("reference at the start") << "$a$ text" << false << -1;
        // "<p>" already differs from the beginning of every marker, so no value placed after it
        // can turn the line into a directive.
        QTest::newRow("short text before a reference, unlike a marker")
            << "<p>$a$</p>" << true << -1;
        // A value such as "-" followed by the rest of a marker would complete this beginning, so
        // the kind has to wait for the rendered line.
        QTest::newRow("short text before a reference, a marker's start") << "<!-$a$" << false << -1;
        QTest::newRow("the marker's start before a reference")
            << QString::fromUtf8("<!--§$a$") << false << -1;
    }
    void kindFixedByTheLinesOwnText()
    {
        QFETCH(QString, text);
        QFETCH(bool, fixed);
        QFETCH(int, kind);
        const CLine line = cut(text);
        std::optional<Directive::Kind> found;
        QCOMPARE(line.KindFixed(found), fixed);
        if (!fixed)
            return;
        // A fixed kind is a promise for later values. Each of the moving values, empty and blank
        // ones included, is put in, and the kind found in the rendered line must still be the one
        // told in advance.
        QCOMPARE(found.has_value() ? static_cast<int>(*found) : -1, kind);
        // Whatever the values, the rendered line is that kind.
        for (const QString& value : MovingValues) {
            store->SetVariable("$a$", value);
            QCOMPARE(Directive::Find(line.GetLine()), found);
        }
    }

    // Which foreachrec lines keep a form: those whose references' values cannot move a cut.
    void foreachrecForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("formed");
        QTest::newRow("inner query") << Foreachrec
                + " SELECT Item FROM Orders WHERE CustomerId = $c$ ORDER BY Id in s as o-->"
                                     << true;
        QTest::newRow("clauses first") << Foreachrec + " SELECT $c$ + 1 as o in s" << true;
        QTest::newRow("two references") << Foreachrec + " SELECT $a$,$b$ FROM T in s" << true;
        QTest::newRow("no reference") << Foreachrec + " SELECT 1 in s" << true;
        // With "-->" written after it, the reference is not at the line's end, and a value that
        // itself ends in "-->" stays part of the SQL.
        QTest::newRow("reference ends the SQL")
            << Foreachrec + " SELECT Name FROM T WHERE Id = $c$-->" << true;
        QTest::newRow("reference ends the SQL before blanks")
            << Foreachrec + " SELECT Name FROM T WHERE Id = $c$  -->" << true;
        QTest::newRow("reference before a clause") << Foreachrec + " SELECT $c$ in s" << true;
        // Nothing follows the reference here, so a value such as "a-->" would bring a closing
        // comment of its own and be cut shorter. Such a line has to be cut anew for each
        // rendering.
        QTest::newRow("reference ends a line without -->")
            << Foreachrec + " SELECT Name FROM T WHERE Id = $c$" << false;
        // An empty or blank value would move the place where the SQL begins, so no form is kept.
        QTest::newRow("reference begins the SQL") << Foreachrec + " $c$ FROM T in s" << false;
        QTest::newRow("reference in a clause")
            << Foreachrec + " SELECT 1 FROM T in $db$ as o" << false;
        // With the value "-" the line would end in "x-->", a closing comment that the text alone
        // does not have.
        QTest::newRow("reference in the closing comment")
            << Foreachrec + " SELECT 1 FROM T in s x$c$->" << false;
        QTest::newRow("reference twice") << Foreachrec + " SELECT $c$ + $c$ FROM T" << true;
        QTest::newRow("clock name") << Foreachrec + " SELECT '$time$' FROM T" << false;
        // The form puts the character U+E000 where a reference stands. A text that already
        // contains it could not be told from such a place, so this line gets no form.
        QTest::newRow("placeholder in the text")
            << Foreachrec + " SELECT '\uE000', $c$ FROM T" << false;
    }
    void foreachrecForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, formed);
        const CLine line = cut(text);
        store->SetVariable("$c$", "17");
        const QString rendered = line.GetLine();
        const Directive::ForeachrecClauses parts = line.ForeachrecClauses(rendered);
        QCOMPARE(line.HasForeachrecForm(), formed);
        // The fresh cut of the rendered line is the measure for all rows. Where no form is kept,
        // ForeachrecClauses must still give the same three parts.
        const Directive::ForeachrecClauses cutNow = Directive::CutForeachrec(rendered);
        QCOMPARE(parts.sql, cutNow.sql);
        QCOMPARE(parts.dbname, cutNow.dbname);
        QCOMPARE(parts.relname, cutNow.relname);
    }

    // The parts from a kept form are the parts cut from the rendered line, for lines of every
    // make and values chosen to move cuts: hand-picked lines, then lines drawn from pieces that
    // matter to the cuts.
    void foreachrecFormGivesTheCutOfTheRenderedLine()
    {
        QStringList lines { Foreachrec
                + " SELECT Item FROM Orders WHERE CustomerId = $a$ ORDER BY Id in s as o-->",
            Foreachrec + " SELECT x$a$y in s", Foreachrec + " SELECT i$a$ s as o",
            Foreachrec + " SELECT $a$n s in d", Foreachrec + " SELECT x a$a$ o in d",
            Foreachrec + " SELECT 'a' || $a$$b$ || 'b' as o in s -->",
            Foreachrec + " SELECT ($a$) ($b$) in s as o  -- > ", Foreachrec + " S $a$ -->x-->" };
        // Blanks and $a$ are listed more than once to be drawn more often, since they decide where
        // clauses are cut. Pieces can join into a clause word only after rendering: "i$a$ s" with
        // n for $a$ becomes "in s".
        const QStringList pieces { " ", " ", "  ", "in", "as", "i", "n", "a", "s", "-->", "-", ">",
            "x", "SELECT", "$a$", "$b$", "$a$", "(" };
        // The fixed seed draws the same lines and values in each run, so a failure can be repeated
        // and the two counts at the end do not change by chance.
        QRandomGenerator random(20261223);
        for (int n = 0; n < 1500; ++n) {
            QString text = Foreachrec;
            for (int k = 1 + int(random.bounded(10)); k > 0; --k)
                text += pieces[int(random.bounded(qsizetype(pieces.size())))];
            lines += text;
        }
        int formed = 0, fromForm = 0;
        for (const QString& text : lines) {
            CLine line = cut(text);
            // The same line object meets twelve pairs of values, so parts kept from one pair must
            // not leak into the next. With the eight lines written out above, that makes 1,508
            // lines and 18,096 comparisons.
            for (int k = 0; k < 12; ++k) {
                const QString a = MovingValues[int(random.bounded(qsizetype(MovingValues.size())))];
                const QString b = MovingValues[int(random.bounded(qsizetype(MovingValues.size())))];
                store->SetVariable("$a$", a);
                store->SetVariable("$b$", b);
                const QString rendered = line.GetLine();
                const Directive::ForeachrecClauses parts = line.ForeachrecClauses(rendered);
                const Directive::ForeachrecClauses cutNow = Directive::CutForeachrec(rendered);
                const QByteArray where = (text + " with a=[" + a + "] b=[" + b + "]").toUtf8();
                QVERIFY2(parts.sql == cutNow.sql, where + " sql " + parts.sql.toUtf8());
                QVERIFY2(parts.dbname == cutNow.dbname, where + " in " + parts.dbname.toUtf8());
                QVERIFY2(parts.relname == cutNow.relname, where + " as " + parts.relname.toUtf8());
                // A blank in a value can bring in a clause, so only renderings with blank-free
                // values are counted as served from the form. Each one adds 1.
                fromForm += line.HasForeachrecForm() && !a.contains(' ') && !b.contains(' ');
            }
            formed += line.HasForeachrecForm();
        }
        // Enough lines keep a form, and enough renderings are served from it, for the test to bite.
        QVERIFY2(formed > 300, qPrintable(QString::number(formed)));
        QVERIFY2(fromForm > 2000, qPrintable(QString::number(fromForm)));
    }

    void bytesAreTheRenderedTextEncoded()
    {
        // Every line shape with values held as UTF-8, as text, unset and empty, short and long,
        // into an empty buffer and behind bytes already there, under limits around the line's
        // length: the bytes are those of the line rendered as text (each reference replaced by
        // what the store gives for its name) and encoded whole, also where a value ends in a lone
        // surrogate that the next one pairs.
        const QStringList lines { "", "plain", "$a$", "$a$$b$", "<li id=\"c$a$\">$b$, $c$</li>",
            "x $a$ y $nosuch$ z", "\u00E4$a$\u20AC$b$\U0001F600", "Cost $ $a$", "$a",
            "\u00A7$b$$c$-->", "at $time$ on $date$, $time$" };
        const QList<QByteArray> utf8Values { "", "1",
            "Gr\xC3\xBC\xC3\x9F"
            "e",
            "\xF0\x9F\x98\x80 and \xE2\x82\xAC", QByteArray(70000, 'v') };
        // The two single QChars are the halves of a surrogate pair. When they meet in adjacent
        // references they make one character of four UTF-8 bytes, which encoding each value by
        // itself would miss.
        const QStringList textValues { "", QString::fromUtf8("Z\xC3\xBCrich"),
            QString(QChar(0xD83D)), QString(QChar(0xDE00)), QString(70000, 'w'),
            QString(5000, u'\u00E9') };
        store->FixClock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        const QByteArray before("earlier bytes");
        for (const QString& text : lines) {
            const CLine line = cut(text);
            for (int round = 0; round < 60; ++round) {
                // The values vary from round to round, as a loop's do.
                const char* names[] = { "$a$", "$b$", "$c$" };
                for (int k = 0; k < 3; ++k) {
                    CVariables::Slot& slot = store->SlotFor(QString::fromLatin1(names[k]));
                    // Picks 0 to 5 store UTF-8, 6 to 9 store text and 10 unsets the name. The
                    // factors 3, 4 and 5 share no divisor with 11, so each name passes through all
                    // eleven picks in eleven rounds. In round 2, $a$ gets pick 6 and text number 8
                    // % 6 = 2, the first half of the pair, while $c$ gets pick 1 and UTF-8 value
                    // 3.
                    const int pick = (round * (k + 3) + k) % 11;
                    if (pick < 6)
                        slot.SetUtf8(utf8Values[(pick + round) % utf8Values.size()]);
                    else if (pick < 10)
                        slot.SetText(textValues[(pick + round) % textValues.size()]);
                    else
                        slot = CVariables::Slot(); // unset: the reference shows itself
                }
                // The expected text comes from a renderer apart from CLine, working on the same
                // store, and is encoded in one go so that halves from neighbouring values can
                // join.
                const QString rendered = RenderedByTheRules(text, *store);
                QByteArray expected;
                TextCodec::Encode(rendered, Encoding::Utf8, expected);
                const QByteArray where = (text + " round " + QString::number(round)).toUtf8();
                QVERIFY2(line.GetLine() == rendered, where);
                // Two measures are checked here: RenderedUnits counts UTF-16 units, while
                // RenderPieces returns the size in bytes. They differ as soon as a value or the
                // text is not ASCII.
                QVERIFY2(line.RenderedUnits() == rendered.size(), where);
                std::vector<QByteArrayView> pieces;
                const qsizetype size = line.RenderPieces(pieces);
                QByteArray joined;
                // The pieces are views and own no bytes, so they are joined at once, before the
                // next round changes the store.
                for (const QByteArrayView piece : pieces)
                    joined += piece;
                QVERIFY2(joined == expected && size == expected.size(), where);
                for (const QByteArray& start : { QByteArray(), before }) {
                    for (const qsizetype slack : { -1, 0, 1, 1000000 }) {
                        // The limit counts the buffer's earlier bytes and the line, but not the
                        // line end. With 13 bytes before it, "plain" fits a limit of 18 and leaves
                        // 20 bytes once CR LF is added; at 17 it is refused and the 13 stay
                        // untouched.
                        const qsizetype limit = start.size() + expected.size() + slack;
                        for (const QByteArrayView end :
                            { QByteArrayView(), QByteArrayView("\r\n") }) {
                            QByteArray out = start;
                            const bool fits = line.Render(out, limit, end);
                            QVERIFY2(fits == (slack >= 0), where);
                            QVERIFY2(out == (fits ? start + expected + end.toByteArray() : start),
                                where);
                        }
                    }
                }
            }
        }
    }

    // With escaping, a field value renders escaped as page text, in UTF-8 and as text alike, and
    // as itself everywhere else; a value set by a define is never escaped. Lengths around sixteen
    // and thirty-two bytes, with the character to escape at each place or nowhere, and non-ASCII
    // text around it.
    void fieldValuesEscapeAsPageText()
    {
        store->SetEscaping(true);
        CLine line = cut("[$v$]");
        CVariables::Slot& slot = store->SlotFor(QStringLiteral("$v$"));
        // The ampersand has to be replaced first. Otherwise the one in "&lt;" would be escaped
        // again, to "&amp;lt;". The copy is needed because replace changes the string it is called
        // on.
        const auto escape = [](const QString& text) {
            return QString(text)
                .replace('&', "&amp;")
                .replace('<', "&lt;")
                .replace('>', "&gt;")
                .replace('"', "&quot;")
                .replace('\'', "&#39;");
        };
        for (const bool utf8 : { true, false }) {
            for (qsizetype n = 0; n <= 40; ++n) {
                // Place -1 stands for a value with no character to escape, which must come out the
                // same on both paths. For length 0 it is the only case.
                for (qsizetype at = -1; at < n; ++at) {
                    for (const QChar special : QStringView(u"&<>\"'")) {
                        QString value;
                        // Letters run through the alphabet, with é at places 3, 10, 17 and so on,
                        // so byte places drift away from character places. Length 5 with "&" at
                        // place 1 gives "a&cée", which must become "a&amp;cée" on the page.
                        for (qsizetype k = 0; k < n; ++k)
                            value += k == at ? special
                                : k % 7 == 3 ? QChar(u'\u00E9')
                                             : QChar(char16_t(u'a' + k % 26));
                        const QString where = QStringLiteral("%1 of %2, %3")
                                                  .arg(at)
                                                  .arg(n)
                                                  .arg(utf8 ? "UTF-8" : "text");
                        if (utf8)
                            slot.SetUtf8(value.toUtf8());
                        else
                            slot.SetText(value);
                        // Setting a value starts it as plain text, so each new one must be marked
                        // as a field again. The escapes flag then tells whether there is anything
                        // to replace.
                        slot.MarkField();
                        QVERIFY2(slot.escapes == (at >= 0), qPrintable(where));
                        QCOMPARE(slot.Text(), value);
                        QCOMPARE(slot.PageText(), escape(value));
                        if (utf8)
                            QCOMPARE(slot.PageUtf8(), escape(value).toUtf8());
                        QCOMPARE(line.GetLine(), '[' + value + ']');
                        QByteArray bytes;
                        QVERIFY(line.Render(bytes, 1000, {}, true));
                        QCOMPARE(bytes, ('[' + escape(value) + ']').toUtf8());
                        bytes.clear();
                        // Without the last argument the same marked value is rendered as it is.
                        QVERIFY(line.Render(bytes, 1000));
                        QCOMPARE(bytes, ('[' + value + ']').toUtf8());
                        if (at >= 0)
                            break; // one special character is enough where there is one
                    }
                }
            }
        }
        // A define's value is text as it was written.
        slot.SetText(QStringLiteral("a & b"));
        QVERIFY(!slot.escapes);
        QByteArray page;
        QVERIFY(line.Render(page, 1000, {}, true));
        QCOMPARE(page, "[a & b]");
    }

    void storeLookup()
    {
        CVariables variables;
        QCOMPARE(variables.GetVariable("$missing$"), "$missing$");
        variables.SetVariable("$a$", "1");
        variables.SetVariable("$A$", "2");
        QCOMPARE(variables.GetVariable("$a$"), "2");
        variables.SetVariable("$a$ ", "blank"); // a trailing blank is part of the name
        QCOMPARE(variables.GetVariable("$a$"), "2");
        QCOMPARE(variables.GetVariable("$a$ "), "blank");
        // An empty value is a value: the lookup returns an empty text and not the name, which is
        // what an unset variable gives.
        variables.SetVariable("$e$", "");
        QCOMPARE(variables.GetVariable("$e$"), QString());
        // A name whose slot exists because a line refers to it is still undefined.
        variables.SlotFor("$later$");
        QCOMPARE(variables.GetVariable("$later$"), "$later$");
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
