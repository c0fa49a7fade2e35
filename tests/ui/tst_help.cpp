// The help: where the viewer finds the help file, and the help file itself as the viewer reads
// it (every link inside it leads somewhere).
#include "CommonDialog.h"
#include "HelpViewer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

class HelpTest : public QObject {
    Q_OBJECT

private slots:
    void locate_data();
    void locate();
    void viewerOpensTheHelpNextToTheProgram();
    void everyLinkInTheHelpLeadsSomewhere();
    void viewerKeys_data();
    void viewerKeys();
};

void HelpTest::locate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("files"); // below the temporary folder
    QTest::addColumn<QString>("found"); // empty: not found

    QTest::newRow("next to the program first")
        << "KORVANE.hlp" << QStringList { "program/KORVANE.hlp", "data/KORVANE.hlp" }
        << "program/KORVANE.hlp";
    QTest::newRow("then the data folder")
        << "KORVANE.hlp" << QStringList { "data/KORVANE.hlp" } << "data/KORVANE.hlp";
    QTest::newRow("a folder of that name does not count")
        << "KORVANE.hlp" << QStringList { "program/KORVANE.hlp/x" } << "";
    QTest::newRow("nowhere") << "KORVANE.hlp" << QStringList {} << "";
}

void HelpTest::locate()
{
    QFETCH(QString, name);
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    QTemporaryDir dir;
    for (const QString& file : files) {
        const QString path = dir.path() + u'/' + file;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile(path).open(QIODevice::WriteOnly);
    }
    const QStringList folders { dir.path() + QStringLiteral("/program"),
        dir.path() + QStringLiteral("/data") };
    QCOMPARE(
        HelpViewer::Locate(name, folders), found.isEmpty() ? QString() : dir.path() + u'/' + found);
}

void HelpTest::viewerOpensTheHelpNextToTheProgram()
{
    // The build puts the help next to the test programs as next to the window program.
    HelpViewer* viewer
        = HelpViewer::Open(QStringLiteral("KORVANE.hlp"), CommonDialog::HelpContents);
    QCOMPARE(viewer->source(),
        QUrl::fromLocalFile(
            QCoreApplication::applicationDirPath() + QStringLiteral("/KORVANE.hlp")));
    QVERIFY(viewer->toPlainText().contains(QStringLiteral("foreachrec")));
    QCOMPARE(HelpViewer::Open(QStringLiteral("KORVANE.hlp"), CommonDialog::HelpContents),
        viewer); // one viewer
    viewer->close();
}

// Loads the help into a QTextDocument and collects anchor names and internal links from the
// character formats of its text fragments. The links are checked only after the whole document has
// been read, since a link may point to an anchor further down.
void HelpTest::everyLinkInTheHelpLeadsSomewhere()
{
    QFile file(QStringLiteral(KORVANE_SOURCE_DIR "/data/help/KORVANE.hlp"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(file.readAll()));

    QSet<QString> anchors;
    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            for (const QString& name : format.anchorNames())
                anchors.insert(name);
            // Only links within the document count. The "#" is cut off to match the anchor names,
            // so "#contents" is looked up as "contents".
            if (format.isAnchor() && format.anchorHref().startsWith(u'#'))
                links << format.anchorHref().mid(1);
        }
    }
    QVERIFY(anchors.contains(QStringLiteral("contents")));
    // With no links collected the loop below would check nothing and pass, so a minimum is
    // required.
    QVERIFY(links.size() >= 10);
    for (const QString& link : links)
        QVERIFY2(anchors.contains(link), qPrintable(link));
}

void HelpTest::viewerKeys_data()
{
    QTest::addColumn<QKeySequence>("close");
    QTest::newRow("Esc") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
}

// Ctrl+F finds (F3 again, from the top once past the end), Esc closes the find box first; Alt+Left
// and Alt+Right go back and forward; Esc or Ctrl+W close the viewer.
void HelpTest::viewerKeys()
{
    QFETCH(QKeySequence, close);
    QPointer<HelpViewer> viewer
        = HelpViewer::Open(QStringLiteral("KORVANE.hlp"), CommonDialog::HelpContents);
    QVERIFY(QTest::qWaitForWindowActive(viewer));
    auto* findBox = viewer->findChild<QLineEdit*>(QStringLiteral("FindBox"));
    QVERIFY(!findBox->isVisible());

    QTest::keySequence(viewer, QKeySequence::Find);
    QVERIFY(findBox->isVisible());
    QCOMPARE(QApplication::focusWidget(), findBox);
    QTest::keyClicks(findBox, QStringLiteral("NEXTREC"));
    QCOMPARE(viewer->textCursor().selectedText().toLower(), QStringLiteral("nextrec"));
    const int first = viewer->textCursor().selectionStart();
    QTest::keyClick(findBox, Qt::Key_Return);
    QVERIFY(viewer->textCursor().selectionStart() > first);
    // The text is held many times; F3 goes through all of them and round to the first again.
    int found = 1;
    while (viewer->textCursor().selectionStart() != first && found < 1000) {
        QTest::keyClick(findBox, Qt::Key_F3);
        ++found;
    }
    QCOMPARE(viewer->textCursor().selectionStart(), first);
    QVERIFY(found > 2);
    // A box that covers no text: the text area ends above it.
    QVERIFY(viewer->viewport()->geometry().bottom() < findBox->geometry().top());

    QTest::keyClick(findBox, Qt::Key_Escape);
    QVERIFY(!findBox->isVisible());
    QVERIFY(viewer->isVisible());

    // Back and forward through the links followed.
    const QUrl start = viewer->source();
    viewer->setSource(QUrl(start.toString(QUrl::RemoveFragment) + QStringLiteral("#define")));
    QTest::keyClick(viewer, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(viewer->source(), start);
    QTest::keyClick(viewer, Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(viewer->source().fragment(), QStringLiteral("define"));

    QTest::keySequence(viewer, close);
    QTRY_VERIFY(!viewer); // closed, and gone
}

QTEST_MAIN(HelpTest)
#include "tst_help.moc"
