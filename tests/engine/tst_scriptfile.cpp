// The script's lines as the run loop takes them: each line decoded as it is served must be what
// decoding the whole file and cutting it at CR and CR LF (at LF, in a script with an LF and no CR)
// gives, byte-order marks and invalid sequences included.
#include "TextFiles.h"

#include "common/TextCodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks the two ends of text file handling: OutputFile, which takes a page's lines and encodes
// them, and ScriptFile, which detects a script's encoding and line ends and serves its lines. Most
// tests pair a data table with a test that writes or reads a real file in one temporary directory
// shared by all of them. For pages, lines are lent, committed or dropped, the page itself is
// committed, and only then is the file read back. For scripts, raw bytes go to disk, Open settles
// encoding and line ends, and lines are read until ReadLine returns false, after which Failed
// tells a read error from the end.
class TestScriptFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // A line lent by the page reaches it only when committed: one that ends otherwise, or is
    // taken back, leaves nothing; a page in Windows-1252 takes the lines' UTF-8 encoded.
    void pageLines_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("bom");
        QTest::addColumn<bool>("lf");
        QTest::addColumn<QByteArray>("page");
        // The expected page holds four lines although six are started: "dropped" and "taken back"
        // must leave neither text nor an empty line.
        const QByteArray utf8 = "caf\xC3\xA9 \xC5\x81\r\nkept\r\nended\r\nwhole \xE2\x82\xAC\r\n";
        QTest::newRow("UTF-8") << int(Encoding::Utf8) << false << false << utf8;
        QTest::newRow("UTF-8 with a byte-order mark")
            << int(Encoding::Utf8) << true << false << QByteArray("\xEF\xBB\xBF") + utf8;
        // U+0141, bytes C5 81 in the lines' UTF-8, has no Windows-1252 byte, so it is expected as
        // the decimal reference &#321;. The euro sign has one, 0x80.
        QTest::newRow("Windows-1252, LF lines")
            << int(Encoding::Windows1252) << false << true
            << QByteArray("caf\xE9 &#321;\nkept\nended\nwhole \x80\n");
        QTest::newRow("Windows-1252 with a byte-order mark, which stays as it is")
            << int(Encoding::Windows1252) << true << false
            << QByteArray("\xEF\xBB\xBF"
                          "caf\xE9 &#321;\r\nkept\r\nended\r\nwhole \x80\r\n");
    }
    void pageLines()
    {
        QFETCH(int, encoding);
        QFETCH(bool, bom);
        QFETCH(bool, lf);
        QFETCH(QByteArray, page);
        const QString path = dir.filePath("page.html");
        // The rows share one path, so the previous row's page is removed first; otherwise a Commit
        // that wrote nothing could be compared with old content.
        QFile::remove(path);
        OutputFile output;
        QString error;
        QVERIFY(output.Open(path, nullptr, Encoding(encoding), bom, error));
        // Set before the first line is lent, because it decides both the end that Commit adds and
        // the one that End returns.
        output.EndLinesWithLf(lf);
        {
            // This line goes out of scope without any commit, which must discard its bytes just as
            // TakeBack does below.
            OutputFile::Line line = output.LendLine();
            line.Bytes().append("dropped");
        }
        {
            OutputFile::Line line = output.LendLine();
            line.Bytes().append("caf\xC3\xA9 \xC5\x81");
            // Appended must give this line's bytes alone, still in UTF-8 even when the page is
            // Windows-1252, with nothing left of the line dropped before it.
            QCOMPARE(line.Appended(), "caf\xC3\xA9 \xC5\x81");
            QVERIFY(line.Commit());
        }
        {
            OutputFile::Line line = output.LendLine();
            line.Bytes().append("taken back");
            line.TakeBack();
        }
        {
            OutputFile::Line line = output.LendLine();
            line.Bytes().append("kept");
            QVERIFY(line.Commit());
        }
        {
            OutputFile::Line line = output.LendLine();
            // Here the caller appends the line end itself, so CommitEnded must not add another; a
            // second one would show as an empty line after "ended".
            line.Bytes().append(QByteArrayView("ended")).append(line.End());
            QVERIFY(line.CommitEnded());
        }
        QVERIFY(output.WriteUtf8Line("whole \xE2\x82\xAC"));
        QVERIFY(output.Commit());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), page);
    }

    // A Windows-1252 page is encoded as its buffer is written out: lines past the buffer's size,
    // long lines whose parts end at every kind of character, and long lines of text give the
    // bytes of the whole page's text encoded at once.
    void windows1252PageAcrossBuffers_data()
    {
        QTest::addColumn<bool>("bom");
        QTest::newRow("without a byte-order mark") << false;
        QTest::newRow("with one, which stays as it is at the start") << true;
    }
    void windows1252PageAcrossBuffers()
    {
        const QString path = dir.filePath("page-1252.html");
        QFile::remove(path);
        OutputFile output;
        QString error;
        QFETCH(bool, bom);
        QVERIFY(output.Open(path, nullptr, Encoding::Windows1252, bom, error));
        QString text; // the page's text
        // The lines mix characters that Windows-1252 has (U+00E5, U+00E3, the euro sign) with
        // U+0131, which it lacks, so the encoded length differs from the UTF-8 length in both
        // directions.
        for (int k = 0; k < 30000; ++k) {
            const QString line = QStringLiteral("<li>H\u00E5kon Y\u0131lmaz %1, S\u00E3o Paulo "
                                                "\u20AC</li>")
                                     .arg(k);
            OutputFile::Line lent = output.LendLine();
            lent.Bytes().append(line.toUtf8());
            QVERIFY(lent.Commit());
            text += line + QStringLiteral("\r\n");
        }
        // Twelve bytes a round, so that lines shifted by one byte more each end their parts
        // within each kind of sequence.
        const QString round = QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xC4\xB1\xF0\x9F\x98\x80");
        for (int shift = 0; shift < 12; ++shift) {
            const QString line = QString(shift, u'x') + round.repeated(100000);
            const QByteArray utf8 = line.toUtf8();
            // Two pieces, each of whole characters.
            const QByteArrayView pieces[]
                = { QByteArrayView(utf8).first(shift + 6), QByteArrayView(utf8).sliced(shift + 6) };
            // The first piece is the shift plus "a", U+00E9 and the euro sign, 1 + 2 + 3 = 6
            // bytes, so the cut falls between characters. Both pieces form one page line, which is
            // why the text gets a single CR LF.
            QVERIFY(output.WriteUtf8Line(pieces));
            text += line + QStringLiteral("\r\n");
        }
        // This line goes in as a QString through WriteLine, not as UTF-8. Its first 70000
        // characters take two bytes each in UTF-8 but one in Windows-1252.
        const QString longText = QString(70000, u'\u00FC') + round.repeated(20000);
        QVERIFY(output.WriteLine(longText));
        text += longText + QStringLiteral("\r\n");
        QVERIFY(output.Commit());
        // The mark is put in as raw bytes, apart from the text given to Encode, since U+FEFF has
        // no Windows-1252 byte.
        QByteArray expected = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        TextCodec::Encode(text, Encoding::Windows1252, expected);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray page = file.readAll();
        // Comparing the sizes first makes a failure report both numbers; the check of the bytes
        // below says only that they differ.
        QCOMPARE(page.size(), expected.size());
        QVERIFY(page == expected);
    }

    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("lfLines");
        // In "d\r\r\ne" the first CR ends "c\nd", and the following CR LF ends an empty line. The
        // CRs elsewhere make the LF between c and d ordinary text.
        QTest::newRow("CR, CR LF, a lone LF inside, no end at the last")
            << QByteArray("a\rb\r\nc\nd\r\r\ne") << QStringList({ "a", "b", "c\nd", "", "e" })
            << false;
        QTest::newRow("UTF-8 of every length")
            << QByteArray("\xC3\xA9\xE2\x82\xAC\r\xF0\x9F\x98\x80x")
            << QStringList({ QString::fromUtf8("é€"), QString::fromUtf8("😀x") }) << false;
        QTest::newRow("the mark is dropped, a U+FEFF at a later line's start is not") << QByteArray(
            "\xEF\xBB\xBF"
            "a\r\xEF\xBB\xBF"
            "b") << QStringList({ "a", QStringLiteral("\uFEFFb") }) << false;
        // Three marks go in and one U+FEFF comes out: exactly two are dropped at the start, not
        // every one.
        QTest::newRow("a second mark right behind the first goes too") << QByteArray(
            "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
            "a") << QStringList({ QStringLiteral("\uFEFFa") }) << false;
        // The byte-order mark alone makes this UTF-8. The lone FF and the C3 cut off by the file's
        // end each become one U+FFFD instead of Windows-1252 letters.
        QTest::newRow("marked UTF-8 with invalid bytes has replacement characters")
            << QByteArray("\xEF\xBB\xBF"
                          "a\xFF\r\xC3")
            << QStringList({ QStringLiteral("a\uFFFD"), QStringLiteral("\uFFFD") }) << false;
        // Byte 81 has no character assigned in Windows-1252 and is served as U+0081, so no byte is
        // lost.
        QTest::newRow("Windows-1252")
            << QByteArray("\xA7\x80\r\n\x81\xE9")
            << QStringList({ QStringLiteral("\u00A7\u20AC"), QStringLiteral("\u0081\u00E9") })
            << false;
        // The shorter lines after the one of 100 letters would show characters left over from it
        // if decoding reused storage without shrinking it.
        QTest::newRow("Windows-1252, a long line of letters and shorter ones after it")
            << QByteArray(100, '\xE9') + "\r\n\x80\x80\r\na\xFC\r\nplain\r\n\x81"
            << QStringList({ QString(100, u'\u00E9'), QStringLiteral("\u20AC\u20AC"),
                   QStringLiteral("a\u00FC"), "plain", QStringLiteral("\u0081") })
            << false;
        // An empty file has no lines at all, not one empty line.
        QTest::newRow("empty") << QByteArray() << QStringList() << false;
        QTest::newRow("LF and no CR: LF ends the lines, empty ones included")
            << QByteArray("a\n\nb\nc") << QStringList({ "a", "", "b", "c" }) << true;
        QTest::newRow("LF lines in Windows-1252")
            << QByteArray("\xA7\n\xE9\n")
            << QStringList({ QStringLiteral("\u00A7"), QStringLiteral("\u00E9") }) << true;
        QTest::newRow("LF lines, marked UTF-8 with invalid bytes")
            << QByteArray("\xEF\xBB\xBF"
                          "a\xFF\nb\n")
            << QStringList({ QStringLiteral("a\uFFFD"), "b" }) << true;
        // A single CR switches the whole file to CR line ends, even as the last byte. It ends the
        // only line, and no empty line follows it.
        QTest::newRow("one CR at the very end keeps every LF inside")
            << QByteArray("a\nb\r") << QStringList({ "a\nb" }) << false;
        QTest::newRow("no line end at all") << QByteArray("abc") << QStringList({ "abc" }) << false;

        // A regular file is read in blocks of 64 KiB: line ends, sequences and lines across them.
        const QByteArray block(65535, 'a');
        // The CR is byte 65536, the last of the first block, and the LF opens the next. Taken
        // separately, they would give an extra line or a line starting with LF.
        QTest::newRow("CR LF across a block's end")
            << block + "\r\nb" << QStringList({ block, "b" }) << false;
        QTest::newRow("CR at a block's end, no LF after it")
            << block + "\rb\r" << QStringList({ block, "b" }) << false;
        // 65534 letters leave room for two bytes of the euro sign in the first block; its third
        // byte, AC, comes with the second.
        QTest::newRow("UTF-8 across a block's end")
            << block.first(65534) + "\xE2\x82\xAC\rx"
            << QStringList(
                   { QString::fromLatin1(block.first(65534)) + QStringLiteral("\u20AC"), "x" })
            << false;
        // With neither mark nor marker, one incomplete sequence at the very end decides the
        // encoding of the whole file: E2 82 become U+00E2 and U+201A.
        QTest::newRow("a sequence cut off at the end makes it Windows-1252")
            << block + "\r\xE2\x82" << QStringList({ block, QStringLiteral("\u00E2\u201A") })
            << false;
        // The mark, the block and the CR take 3 + 65535 + 1 = 65539 bytes, so the FF lies in the
        // second block, and the mark must still hold there.
        QTest::newRow("marked, invalid only in a later block")
            << "\xEF\xBB\xBF" + block + "\r\xFF" << QStringList({ block, QStringLiteral("\uFFFD") })
            << false;
        QTest::newRow("a line longer than several blocks")
            << "x\r" + QByteArray(300000, 'b') + "\r\nc"
            << QStringList({ "x", QString(300000, u'b'), "c" }) << false;
        // The 40000 short lines take 80000 bytes, so the first block shows LFs and no CR. Choosing
        // the line ends from that block alone would cut this single line into pieces.
        QTest::newRow("one CR far behind the LFs keeps them inside the line")
            << QByteArray("a\n").repeated(40000) + "b\r"
            << QStringList({ QString::fromLatin1(QByteArray("a\n").repeated(40000) + "b") })
            << false;
    }

    void lines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(bool, lfLines);
        const QString path = dir.filePath("script.htms");
        QFile file(path);
        // The file is opened without QIODevice::Text, so the platform cannot translate the line
        // ends under test.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();

        ScriptFile script;
        QString error;
        QVERIFY(script.Open(path, error));
        QCOMPARE(script.HasLfLines(), lfLines);
        QStringList served;
        // ReadLine must replace the old content entirely; anything kept from this longer text
        // would show in the first line served.
        QString line = QStringLiteral("a longer line served before, whose storage is reused");
        while (script.ReadLine(line))
            served << line;
        QCOMPARE(served, lines);
        // ReadLine returns false both at the end and on a read error, so the loop's end alone does
        // not prove that the file was read whole.
        QVERIFY(!script.Failed());
    }

    // A script that holds the directive marker in its UTF-8 form, or begins with a byte-order
    // mark, is UTF-8 although some byte is not: that byte is served as U+FFFD, and the first
    // line with one is told. Without either, the script is Windows-1252, byte for byte.
    void damaged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        // Line numbers count from 1, and 0 means that no line is damaged, whether the script is
        // valid UTF-8 or Windows-1252.
        QTest::addColumn<qint64>("damagedLine");
        const QByteArray marker = "<!--\xC2\xA7";
        const QString shown = QStringLiteral("<!--\u00A7");
        const QByteArray block(65536, 'a');
        QTest::newRow("the marker after the bad byte")
            << "<!-- caf\xE9 -->\n" + marker + "x-->\n"
            << QStringList({ QStringLiteral("<!-- caf\uFFFD -->"), shown + "x-->" }) << qint64(1);
        QTest::newRow("the marker before it, CR LF lines, line 3")
            << marker + "x-->\r\na\nb\r\n\xFF\xFE\xC3\r\n"
            << QStringList({ shown + "x-->", "a\nb", QStringLiteral("\uFFFD\uFFFD\uFFFD") })
            << qint64(3);
        QTest::newRow("a sequence cut off before its end and at the file's end")
            << marker + "\n\xE2\x82x\n\xF0\x9F"
            << QStringList(
                   { shown, QStringLiteral("\uFFFD\uFFFDx"), QStringLiteral("\uFFFD\uFFFD") })
            << qint64(2);
        QTest::newRow("the bad byte in a later block")
            << marker + "\n" + block + "\n\x80"
            << QStringList({ shown, QString::fromLatin1(block), QStringLiteral("\uFFFD") })
            << qint64(3);
        // The marker starts at offset 2 + 65531 = 65533, so three of its six bytes end the first
        // 64 KiB and three begin the next. A search within single blocks would miss it and choose
        // Windows-1252.
        QTest::newRow("the marker across two blocks, after the bad byte")
            << "\xE9\n" + block.first(65536 - 5) + marker + "\n"
            << QStringList({ QStringLiteral("\uFFFD"),
                   QString::fromLatin1(block.first(65536 - 5)) + shown })
            << qint64(1);
        QTest::newRow("marked by a byte-order mark")
            << QByteArray("\xEF\xBB\xBF"
                          "a\r\n\xFF")
            << QStringList({ "a", QStringLiteral("\uFFFD") }) << qint64(2);
        QTest::newRow("the Windows-1252 marker: Windows-1252")
            << QByteArray("<!--\xA7x-->\n<!-- caf\xE9 -->\n")
            << QStringList(
                   { QStringLiteral("<!--\u00A7x-->"), QStringLiteral("<!-- caf\u00E9 -->") })
            << qint64(0);
        // C2 A7 counts as the marker only right after "<!--"; alone, it is read as two
        // Windows-1252 characters.
        QTest::newRow("an A7 after C2 that is no marker: Windows-1252")
            << QByteArray("\xC2\xA7 caf\xE9\n")
            << QStringList({ QStringLiteral("\u00C2\u00A7 caf\u00E9") }) << qint64(0);
        QTest::newRow("valid UTF-8")
            << marker + "x-->\ncaf\xC3\xA9\n"
            << QStringList({ shown + "x-->", QStringLiteral("caf\u00E9") }) << qint64(0);
    }
    void damaged()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(qint64, damagedLine);
        const QString path = dir.filePath("damaged.htms");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        ScriptFile script;
        QString error;
        QVERIFY(script.Open(path, error));
        // The damaged line must be known straight after Open, before any line has been read.
        QCOMPARE(script.DamagedLine(), damagedLine);
        // Windows-1252 where no line is damaged and the script is not valid UTF-8.
        const bool utf8 = damagedLine > 0 || TextCodec::IsValidUtf8(bytes);
        QCOMPARE(script.TextEncoding(), utf8 ? Encoding::Utf8 : Encoding::Windows1252);
        QStringList served;
        QString line;
        while (script.ReadLine(line))
            served << line;
        // The second pass below reuses the same ScriptFile: opening it again must start over at
        // the first line.
        QCOMPARE(served, lines);
        // The bytes served are the lines' UTF-8, whatever the script's encoding.
        QVERIFY(script.Open(path, error));
        QStringList servedAsBytes;
        QByteArrayView bytesServed;
        while (script.ReadLineBytes(bytesServed)) {
            QVERIFY(TextCodec::IsValidUtf8(bytesServed));
            // A QByteArrayView owns no bytes, so each line is copied into a QString before the
            // next read.
            servedAsBytes << QString::fromUtf8(bytesServed);
        }
        QCOMPARE(servedAsBytes, lines);
    }

    // A script cut short while the run reads it is a failure, not an early end.
    void fileShortenedWhileRead()
    {
        const QString path = dir.filePath("shortened.htms");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The long line exceeds several 64 KiB blocks, so the cut to 100000 bytes falls inside it
        // and removes its end and "last".
        file.write(QByteArray("first\r\n") + QByteArray(200000, 'x') + "\r\nlast\r\n");
        file.close();
        ScriptFile script;
        QString error;
        QVERIFY(script.Open(path, error));
        QString line;
        QVERIFY(script.ReadLine(line));
        QCOMPARE(line, QStringLiteral("first"));
        QVERIFY(QFile::resize(path, 100000));
        // The loop leaves open whether part of the cut line is still served; what matters is that
        // reading ends and "last" never appears.
        while (script.ReadLine(line))
            QVERIFY(line != QStringLiteral("last"));
        QVERIFY(script.Failed());
        QVERIFY(!script.ErrorText().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestScriptFile)
#include "tst_scriptfile.moc"
