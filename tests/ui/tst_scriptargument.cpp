// The window program with a script on its command line: the script is chosen as the open dialog
// chooses one, and the program's own command line (version, usage errors).
#include "FrameFakes.h"
#include "ui/FFrame.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Tests script selection at two levels: chosenLikeTheDialog builds an FFrame in this process on
// fake services and calls ChooseScript directly, while commandLine starts the built program as a
// child process and judges its exit code and output. Each takes its rows from the _data slot of
// the same name, which Qt Test runs first. Choosing a script can move the current folder of the
// whole test process, so the folder noted at the start is restored after each row.
class ScriptArgumentTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startFolder = QDir::currentPath(); }
    // Runs after a failed row too. The row's temporary folder is removed when the test function
    // returns, so without this the next row could start in a deleted folder.
    void cleanup() { QDir::setCurrent(startFolder); }

    void chosenLikeTheDialog_data()
    {
        QTest::addColumn<QString>("script"); // "@" stands for the temporary folder
        QTest::addColumn<QString>("savedBefore"); // chosen in the save dialog first
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("currentFolder"); // empty: unchanged

        QTest::newRow("page proposed beside the script") << "@/web/index.htms"
                                                         << ""
                                                         << "@/web/index.html"
                                                         << "@/web";
        QTest::newRow("chosen page is kept") << "@/web/index.htms"
                                             << "@/out/page.html"
                                             << "@/out/page.html"
                                             << "@/web";
        // Only "web" is created under the temporary folder, so "gone" does not exist: the page
        // name is still proposed, but the current folder stays.
        QTest::newRow("missing folder") << "@/gone/index.htms"
                                        << ""
                                        << "@/gone/index.html"
                                        << "";
    }

    void chosenLikeTheDialog()
    {
        QFETCH(QString, script);
        QFETCH(QString, savedBefore);
        QFETCH(QString, output);
        QFETCH(QString, currentFolder);
        QTemporaryDir dir;
        // Changes the fetched copies in place. An empty text has no "@" and stays empty, which the
        // checks below depend on.
        for (QString* text : { &script, &savedBefore, &output, &currentFolder })
            text->replace(u'@', dir.path());
        QDir().mkpath(dir.filePath("web"));
        const QString folderBefore = QDir::currentPath();

        FrameFakes fakes;
        FFrame frame(fakes.Services(dir.path()));
        if (!savedBefore.isEmpty()) {
            // Queued before the click, because the click opens the save dialog at once and needs
            // its answer ready.
            fakes.dialogs.answers << FakeDialogs::Choose(savedBefore);
            QTest::mouseClick(
                frame.findChild<QPushButton*>(QStringLiteral("CButtonOutput")), Qt::LeftButton);
        }

        frame.ChooseScript(script);

        QCOMPARE(frame.findChild<QLineEdit*>(QStringLiteral("CTextScript"))->text(), script);
        QCOMPARE(frame.findChild<QLineEdit*>(QStringLiteral("CTextOutput"))->text(), output);
        QCOMPARE(QDir::currentPath(), currentFolder.isEmpty() ? folderBefore : currentFolder);
        QCOMPARE(frame.findChild<QLabel*>(QStringLiteral("Panel1"))->text(),
            QStringLiteral("Select Files"));
        // The only dialog recorded is the one from the click above; ChooseScript itself must open
        // none.
        QCOMPARE(
            fakes.dialogs.kinds, savedBefore.isEmpty() ? QStringList() : QStringList { "save" });
        QVERIFY(fakes.messages.messages.isEmpty());
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>(
            "output"); // a line of standard output, or of standard error on failure
        QTest::addColumn<bool>("display"); // false: no display and no Qt platform set at all

        QTest::newRow("version") << QStringList { "--version" } << 0 << "korvane " KORVANE_VERSION
                                 << true;
        QTest::newRow("help") << QStringList { "--help" } << 0
                              << "Generates a HTML file based on a script template." << true;
        QTest::newRow("version without a display")
            << QStringList { "--version" } << 0 << "korvane " KORVANE_VERSION << false;
        QTest::newRow("help without a display")
            << QStringList { "-h" } << 0 << "Generates a HTML file based on a script template."
            << false;
        // The platform option and its value must count neither as an unknown option nor as a
        // script.
        QTest::newRow("platform option, then version")
            << QStringList { "-platform", "offscreen", "--version" } << 0
            << "korvane " KORVANE_VERSION << false;
        QTest::newRow("two scripts")
            << QStringList { "a.htms", "b.htms" } << 2 << "Usage: korvane [SCRIPT]" << true;
        QTest::newRow("unknown option") << QStringList { "--frobnicate" } << 2
                                        << "korvane: Unknown option 'frobnicate'." << true;
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(bool, display);
        QProcess program;
        if (!display) {
            // Edits a copy, so the test's own environment keeps its display; with display true the
            // child simply inherits that environment.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
                environment.remove(QString::fromLatin1(name));
            program.setProcessEnvironment(environment);
        }
        program.start(QStringLiteral(KORVANE_WINDOW_PROGRAM), args);
        // Also fails if the program could not start, or if it stays open instead of exiting.
        QVERIFY(program.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString text = QString::fromLocal8Bit(
            exitCode == 0 ? program.readAllStandardOutput() : program.readAllStandardError());
        // Compares whole lines, so other lines may surround the expected one, but a longer line
        // containing it does not match.
        QVERIFY2(text.split(u'\n').contains(output), qPrintable(text));
    }

private:
    QString startFolder;
};

QTEST_MAIN(ScriptArgumentTest)
#include "tst_scriptargument.moc"
