// The main window, headless: the load proposal, the file choices, the probes, whole runs from
// the Start button, the window's shape, the help and the About box. Dialogs and message boxes
// are stand-ins, so no test opens a modal window.
#include "Fakes.h"
#include "FrameFakes.h"
#include "InMemoryRegistry.h"
#include "StatusBar.h"
#include "TestDatabase.h"
#include "common/SignalCleanup.h"
#include "frmAbout.h"
#include "ui/FFrame.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One window over a temporary folder, with every modal part replaced.
struct Fixture : WindowFixture {
    using WindowFixture::WindowFixture;

    QString Script() const { return Box("CTextScript")->text(); }
    QString Output() const { return Box("CTextOutput")->text(); }
    void Click(const char* name) const { QTest::mouseClick(Button(name), Qt::LeftButton); }
    void Trigger(const char* name) const { Action(name)->trigger(); }
    // Chooses path in the save dialog, so the output counts as chosen.
    void ChooseOutput(const QString& path)
    {
        dialogs.answers << FakeDialogs::Choose(path);
        Click("CButtonOutput");
    }
    void ChooseScript(const QString& path)
    {
        dialogs.answers << FakeDialogs::Choose(path);
        Click("CButtonScript");
    }
};

// Kept as a constant of its own and joined with +, because a hex escape takes every hex digit that
// follows: in one literal, "\xA7define" would swallow the d, e and f.
const QByteArray Section = "\xC2\xA7"; // the section sign in UTF-8

} // namespace

class FFrameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startFolder = QDir::currentPath(); }
    // Choosing a script changes the current folder of the whole process, here to a temporary
    // folder that is soon deleted. Going back after each test keeps relative names in the next one
    // from depending on it.
    void cleanup() { QDir::setCurrent(startFolder); }

    void loadProposal_data();
    void loadProposal();
    void windowShape();
    void cancelledDialog_data();
    void cancelledDialog();
    void chosenScript_data();
    void chosenScript();
    void dialogKeepsItsProperties();
    void probeFailure_data();
    void probeFailure();
    void wholeRun_data();
    void wholeRun();
    void messageBoxGetsTheReason();
    void messageBoxHidesSecrets();
    void scriptAsOutputIsRefused();
    void signalDuringARun_data();
    void signalDuringARun();
    void overwriteNoticeGivesWayToRunning();
    void inputDuringRunIsDropped();
    void outputIntoAFolderWithoutFiles_data();
    void outputIntoAFolderWithoutFiles();
    void messageBoxOverItsLinesProgress_data();
    void messageBoxOverItsLinesProgress();
    void showPage_data();
    void showPage();
    void helpOpensContents();
    void dataShowsAsPlainText();
    void oneAboutBoxThatOutlivesTheWindow(); // runs the event loop until the program ends

private:
    QString startFolder;
};

void FFrameTest::loadProposal_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("script"); // relative to the program folder; empty: no proposal

    QTest::newRow("no script in the program folder")
        << QStringList { "notes.txt", "page.html" } << QString();
    QTest::newRow("hidden script and folder with the extension are no scripts")
        << QStringList { ".hidden.htms", "folder.htms/inner.txt" } << QString();
    QTest::newRow("a script is proposed")
        << QStringList { "notes.txt", "site.htms" } << "site.htms";
}

void FFrameTest::loadProposal()
{
    QFETCH(QStringList, files);
    QFETCH(QString, script);
    QTemporaryDir programFolder;
    for (const QString& file : files)
        WriteFile(programFolder.path() + u'/' + file, "x");

    const Fixture f(programFolder.path());
    QCOMPARE(f.Script(), script.isEmpty() ? QString() : programFolder.path() + u'/' + script);
    // The output name does not follow the script's name.
    QCOMPARE(f.Output(),
        script.isEmpty() ? QString() : programFolder.path() + QStringLiteral("/output.html"));
    QCOMPARE(f.Status(), QStringLiteral("Select Files"));
}

void FFrameTest::windowShape()
{
    const Fixture f;
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("KORVANE"));
    QVERIFY(
        !(f.frame->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(f.frame->minimumSize(), f.frame->maximumSize());

    QStringList menus;
    for (const QAction* menu : f.frame->menuBar()->actions()) {
        QStringList entries;
        for (const QAction* entry : menu->menu()->actions()) {
            entries << (entry->menu() ? entry->menu()->objectName() : entry->objectName()) + u'='
                    + entry->text();
        }
        menus << menu->menu()->objectName() + u'=' + menu->text() + QStringLiteral(": ")
                + entries.join(u',');
    }
    QCOMPARE(menus,
        (QStringList {
            "MFiles=Files: MScript=Script...,MOutput=Output...,MStart=Start,MShowPage=Show "
            "page,MRecent=Recent scripts,MQuit=Quit",
            "MHelp=Help: MHelpContents=Contents...,MAbout=About...",
        }));

    // Focus starts in the script box and moves in the window's order, round again.
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    QStringList order { QApplication::focusWidget()->objectName() };
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order,
        (QStringList { "CTextScript", "CTextOutput", "CCommandStart", "CButtonScript",
            "CButtonOutput", "CTextScript" }));
}

void FFrameTest::cancelledDialog_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("status");

    QTest::newRow("open dialog cancelled")
        << QByteArray("CButtonScript") << false << "No Script File chosen";
    QTest::newRow("open dialog failed")
        << QByteArray("CButtonScript") << true << "No Script File chosen";
    QTest::newRow("save dialog cancelled")
        << QByteArray("CButtonOutput") << false << "No Output File chosen";
    QTest::newRow("save dialog failed")
        << QByteArray("CButtonOutput") << true << "No Output File chosen";
}

// A cancelled and a failed dialog must end alike: the panel names the kind of file that was not
// chosen, while both boxes and the current folder stay as they were.
void FFrameTest::cancelledDialog()
{
    QFETCH(QByteArray, button);
    QFETCH(bool, fail);
    QFETCH(QString, status);
    Fixture f;
    // Text set straight into a box counts as typed, not as chosen in a dialog. The last step of
    // the test depends on that difference.
    f.Box("CTextScript")->setText(QStringLiteral("typed.htms"));
    f.Box("CTextOutput")->setText(QStringLiteral("typed.html"));
    const QString folder = QDir::currentPath();

    // The answer is queued before the click, because the click runs the dialog to its end before
    // it returns.
    f.dialogs.answers << (fail ? FakeDialogs::Fail() : FakeDialogs::Cancel());
    f.Click(button.constData());
    QCOMPARE(f.Status(), status);
    QCOMPARE(f.Script(), QStringLiteral("typed.htms"));
    QCOMPARE(f.Output(), QStringLiteral("typed.html"));
    QCOMPARE(QDir::currentPath(), folder);

    // The output still counts as not chosen: a script choice proposes one.
    f.ChooseScript(f.Path("index.htms"));
    QCOMPARE(f.Output(), f.Path("index.html"));
}

void FFrameTest::chosenScript_data()
{
    QTest::addColumn<QString>("script"); // "@" stands for the temporary folder
    QTest::addColumn<QString>(
        "outputBefore"); // chosen in the save dialog first, or typed if it starts with "typed:"
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("currentFolder"); // empty: unchanged

    QTest::newRow("output proposed beside the script") << "@/web/index.htms"
                                                       << ""
                                                       << "@/web/index.html"
                                                       << "@/web";
    QTest::newRow("cut at the last dot of the whole path") << "@/site.old/readme"
                                                           << ""
                                                           << "@/site.html"
                                                           << "@/site.old";
    QTest::newRow("no dot at all") << "readme"
                                   << ""
                                   << "html"
                                   << "";
    QTest::newRow("chosen output is kept") << "@/web/index.htms"
                                           << "@/out/page.html"
                                           << "@/out/page.html"
                                           << "@/web";
    QTest::newRow("typed output is replaced") << "@/web/index.htms"
                                              << "typed:@/out/page.html"
                                              << "@/web/index.html"
                                              << "@/web";
    QTest::newRow("folder that cannot be entered") << "@/gone/index.htms"
                                                   << ""
                                                   << "@/gone/index.html"
                                                   << "";
}

void FFrameTest::chosenScript()
{
    QFETCH(QString, script);
    QFETCH(QString, outputBefore);
    QFETCH(QString, output);
    QFETCH(QString, currentFolder);
    Fixture f;
    // The pointers let one loop replace the "@" in all four local copies.
    for (QString* text : { &script, &outputBefore, &output, &currentFolder })
        text->replace(u'@', f.dir.path());
    // Only these two folders are made; "gone" stays absent for the row that needs it.
    QDir().mkpath(f.Path("web"));
    QDir().mkpath(f.Path("site.old"));
    const QString folderBefore = QDir::currentPath();

    // The prefix "typed:" is six characters long, so mid(6) leaves the path. Such a row fills the
    // box directly, the others go through the save dialog, and both happen before the script is
    // chosen.
    if (outputBefore.startsWith(QLatin1String("typed:")))
        f.Box("CTextOutput")->setText(outputBefore.mid(6));
    else if (!outputBefore.isEmpty())
        f.ChooseOutput(outputBefore);
    f.ChooseScript(script);

    QCOMPARE(f.Script(), script);
    QCOMPARE(f.Output(), output);
    QCOMPARE(QDir::currentPath(), currentFolder.isEmpty() ? folderBefore : currentFolder);
    QCOMPARE(f.Status(), QStringLiteral("Select Files"));
}

// One CommonDialog serves the open dialog, the save dialog and the help, so what one use sets is
// still there for the next. The order open, save, help, open shows which properties are carried
// over and which are set anew.
void FFrameTest::dialogKeepsItsProperties()
{
    Fixture f;
    f.ChooseScript(f.Path("a.htms"));
    f.ChooseOutput(f.Path("b.html"));
    f.Trigger("MHelpContents");
    f.dialogs.answers << FakeDialogs::Cancel();
    f.Trigger("MScript");

    // The help call leaves no entry among the file dialogs, so the cancelled open dialog is
    // request 2.
    QCOMPARE(f.dialogs.kinds, (QStringList { "open", "save", "open" }));
    const auto& open = f.dialogs.requests[0];
    QCOMPARE(open.title, QStringLiteral("HTML Script wählen"));
    QCOMPARE(open.nameFilters, QStringLiteral("HTML Script (*.htms);;Alle Dateien (*)"));
    QCOMPARE(open.defaultSuffix, QStringLiteral("htms"));
    QCOMPARE(open.fileName, QString());
    const auto& save = f.dialogs.requests[1];
    QCOMPARE(save.title, QStringLiteral("HTML Datei wählen"));
    QCOMPARE(save.nameFilters, QStringLiteral("HTML Datei (*.html);;Alle Dateien (*)"));
    QCOMPARE(save.defaultSuffix, QStringLiteral("html"));
    // Each dialog offers the name chosen last, in either dialog.
    QCOMPARE(save.fileName, f.Path("a.htms"));
    QCOMPARE(f.dialogs.requests[2].fileName, f.Path("b.html"));

    // The properties are those of the last open dialog, in their own notation: description and
    // pattern separated by bars. The request above has the same filter in Qt's form, where ";;"
    // separates the entries, "*.*" has become "*" and the suffix "*.htms" has become "htms".
    const auto* dialog = f.frame->findChild<CommonDialog*>(QStringLiteral("CCommonDialog"));
    QCOMPARE(dialog->Filter, QStringLiteral("HTML Script (*.htms)|*.htms|Alle Dateien (*.*)|*.*"));
    QCOMPARE(dialog->DefaultExt, QStringLiteral("*.htms"));
    // Set by the help call and left alone by the file dialog after it.
    QCOMPARE(dialog->HelpFile, QStringLiteral("KORVANE.hlp"));
    // The help call switches this off, so true here means the file dialog has switched it on
    // again.
    QVERIFY(dialog->CancelError);
}

void FFrameTest::probeFailure_data()
{
    QTest::addColumn<QString>("script"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("status");

    QTest::newRow("empty script box") << ""
                                      << "@/files/out.html"
                                      << "Missing Script File";
    QTest::newRow("script that does not exist") << "@/files/none.htms"
                                                << "@/files/out.html"
                                                << "Missing Script File";
    QTest::newRow("hidden script") << "@/files/.hidden.htms"
                                   << "@/files/out.html"
                                   << "Missing Script File";
    QTest::newRow("folder as script") << "@/files"
                                      << "@/files/out.html"
                                      << "Missing Script File";
    QTest::newRow("empty output box") << "@/files/s.htms"
                                      << ""
                                      << "Missing Output File";
    QTest::newRow("output folder that does not exist") << "@/files/s.htms"
                                                       << "@/none/out.html"
                                                       << "Missing Output File";
    QTest::newRow("output folder that is a file") << "@/files/s.htms"
                                                  << "@/files/s.htms/out.html"
                                                  << "Missing Output File";
}

// A failed probe shows in the panel only: no message box appears and no output file is created.
void FFrameTest::probeFailure()
{
    QFETCH(QString, script);
    QFETCH(QString, output);
    QFETCH(QString, status);
    Fixture f;
    script.replace(u'@', f.dir.path());
    output.replace(u'@', f.dir.path());
    // This file is the good script of the output rows, and it also gives the folder the ordinary
    // file that lets files/out.html pass in the script rows.
    WriteFile(f.Path("files/s.htms"), "page\r\n");
    WriteFile(f.Path("files/.hidden.htms"), "page\r\n");
    WriteFile(f.Path("empty/.hidden"), "");
    QDir().mkpath(f.Path("empty/sub"));
    f.Box("CTextScript")->setText(script);
    f.Box("CTextOutput")->setText(output);

    f.Click("CCommandStart");
    QCOMPARE(f.Status(), status);
    QVERIFY(f.messages.messages.isEmpty());
    QVERIFY(!QFile::exists(output));
}

void FFrameTest::wholeRun_data()
{
    QTest::addColumn<QByteArray>("start"); // what starts the run
    QTest::addColumn<QString>("output"); // as typed, relative to the script's folder
    QTest::newRow("Start button") << QByteArray("CCommandStart") << "@/site/page.html";
    QTest::newRow("Start menu entry") << QByteArray("MStart") << "@/site/page.html";
    QTest::newRow("output without a folder goes to the script's folder")
        << QByteArray("CCommandStart") << "page.html";
}

void FFrameTest::wholeRun()
{
    QFETCH(QByteArray, start);
    QFETCH(QString, output);
    Fixture f;
    output.replace(u'@', f.dir.path());
    const QString script = f.Path("site/index.htms");
    WriteFile(script,
        "<html>\r\n<!--" + Section + "define $who$=World-->\r\n<p>Hello $who$</p>\r\n<!--" + Section
            + "define broken-->\r\n</html>\r\n");
    f.ChooseScript(script); // makes the script's folder current
    f.Box("CTextOutput")->setText(output);

    if (start.startsWith('M'))
        f.Trigger(start.constData());
    else
        f.Click(start.constData());

    QCOMPARE(ReadFile(f.Path("site/page.html")),
        QByteArray("<html>\r\n<p>Hello World</p>\r\n</html>\r\n"));
    QCOMPARE(f.messages.messages,
        QStringList { script + QStringLiteral("(4):\r\nError in <!--§define: = not found") });
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
}

// The window's boxes and status panel show a connection URI's secrets as the command line does:
// masked in the message, and in libpq's reason, which echoes a password read as a port.
void FFrameTest::messageBoxHidesSecrets()
{
    Fixture f;
    const QString script = f.Path("site/index.htms");
    WriteFile(script,
        "<!--" + Section
            + "opendb postgresql://bob:B0bPass/w@rd@host/db as shop-->\n"
              "<!--"
            + Section
            + "opendb "
              "PostgreSQL://bob:Hunter3secret@host/db?sslpassword=K3y-secret-->\n<p>page</p>\n");
    f.ChooseScript(script);
    f.Box("CTextOutput")->setText(f.Path("site/page.html"));
    f.Click("CCommandStart");

    QCOMPARE(f.messages.messages,
        QStringList({ script
                + QStringLiteral(
                    "(1):\r\nError opening databaseshop:\r\npostgresql://bob:***@host/db"),
            script
                + QStringLiteral("(2):\r\nDatabase  not "
                                 "found:\r\nPostgreSQL://bob:***@host/db?sslpassword=***") }));
    // libpq read "B0bPass" as the port, and said so.
    QVERIFY2(f.messages.details.value(0).contains(QStringLiteral("\"***\"")),
        qPrintable(f.messages.details.value(0)));
    const QString shown
        = f.messages.messages.join(u'\n') + f.messages.details.join(u'\n') + f.Status();
    for (const char* secret : { "B0bPass", "w@rd", "Hunter3secret", "K3y-secret" })
        QVERIFY2(!shown.contains(QLatin1StringView(secret)), qPrintable(shown));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("<p>page</p>\n"));
}

// The reason behind a message reaches the box as its detail ("Show Details..."), apart from the
// message's own text; a Linux text file gives a page with LF line ends here too.
void FFrameTest::messageBoxGetsTheReason()
{
    Fixture f;
    const QString script = f.Path("site/index.htms");
    WriteFile(script,
        "<!--" + Section + "opendb gone.db as g-->\n<!--" + Section
            + "opendb index.htms-->\n<p>page</p>\n");
    f.ChooseScript(script);
    f.Box("CTextOutput")->setText(f.Path("site/page.html"));
    f.Click("CCommandStart");

    QCOMPARE(f.messages.messages,
        QStringList({ script + QStringLiteral("(1):\r\nDatabase g not found:\r\ngone.db"),
            script + QStringLiteral("(2):\r\nError opening database:\r\nindex.htms") }));
    QCOMPARE(f.messages.details,
        QStringList({ QString::fromLocal8Bit(std::strerror(ENOENT)),
            QStringLiteral(
                "The file is neither an SQLite nor a Jet/Access database: index.htms") }));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("<p>page</p>\n"));
}

// The output is another script (the two names swapped): the window refuses it as korvane-cli
// does, and the script stays as it was.
void FFrameTest::signalDuringARun_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A signal in the middle of the window's run (a query on a WAL database that never ends) ends
// the program as korvane-cli's does: the old page kept, and neither the new page nor the -wal
// and -shm that the run made are left.
void FFrameTest::signalDuringARun()
{
    QFETCH(int, signal);
    Fixture f;
    const QString db = f.Path("site/wal.db");
    QVERIFY(QDir(f.dir.path()).mkdir("site"));
    QCOMPARE(
        MakeDatabase(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);"),
        QString());
    const QString script = f.Path("site/index.htms");
    WriteFile(script,
        "<!--" + Section + "opendb wal.db-->\r\n<!--" + Section
            + "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT "
              "count(*) AS n FROM c, t-->\r\n$n$\r\n<!--"
            + Section + "nextrec-->\r\n");
    WriteFile(f.Path("site/page.html"), "old page");
    f.ChooseScript(script);
    f.Box("CTextOutput")->setText(f.Path("site/page.html"));
    const QStringList before
        = QDir(f.Path("site")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        SignalCleanup::Install();
        f.Click("CCommandStart"); // the run never ends by itself
        ::_exit(0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db + "-wal") && QFile::exists(db + "-shm"), 60000);
    ::kill(child, signal);
    int status = 0;
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(child, &status, WNOHANG) == child), 60000);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + signal);
    QCOMPARE(QDir(f.Path("site")).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("old page"));
}

void FFrameTest::scriptAsOutputIsRefused()
{
    Fixture f;
    const QByteArray other = "<!--" + Section + "define $a$=1-->\r\n$a$\r\n";
    WriteFile(f.Path("page.htms"), "page\r\n");
    WriteFile(f.Path("other.htms"), other);
    f.ChooseScript(f.Path("page.htms"));
    f.Box("CTextOutput")->setText(f.Path("other.htms"));
    f.Click("CCommandStart");
    QCOMPARE(f.messages.messages,
        QStringList({ QStringLiteral("Error opening outputfile:\r\n") + f.Path("other.htms"),
            QStringLiteral("No script or output file open") }));
    QCOMPARE(f.messages.details.value(0),
        QStringLiteral("The output is a script; use --force to replace it"));
    QCOMPARE(ReadFile(f.Path("other.htms")), other);
}

void FFrameTest::overwriteNoticeGivesWayToRunning()
{
    Fixture f;
    WriteFile(f.Path("script.htms"), "page\r\n");
    WriteFile(f.Path("out.html"), "old page");
    // A wildcard passes the probe but cannot be opened: the interpreter's two messages show
    // what panel 1 read at each step.
    f.Box("CTextScript")->setText(f.Path("scr*.htms"));
    f.Box("CTextOutput")->setText(f.Path("out.html"));
    QStringList seen;
    f.messages.onShow = [&] { seen << f.Status(); };

    f.Click("CCommandStart");
    QCOMPARE(f.messages.messages.size(), 2);
    QVERIFY(f.messages.messages[0].startsWith(QStringLiteral("Error opening scriptfile:")));
    QCOMPARE(f.messages.messages[1], QStringLiteral("No script or output file open"));
    QCOMPARE(seen, (QStringList { "Output File will be overwritten", "Running" }));
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
    QCOMPARE(
        ReadFile(f.Path("out.html")), QByteArray("old page")); // a run without a script leaves it
}

void FFrameTest::inputDuringRunIsDropped()
{
    Fixture f;
    WriteFile(f.Path("script.htms"), "<!--" + Section + "define broken-->\r\npage\r\n");
    f.Box("CTextScript")->setText(f.Path("script.htms"));
    f.Box("CTextOutput")->setText(f.Path("script.htms.html"));
    f.stopOnClose = false;
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));

    // While the run is on, the user types into the script box, drops a file on it and closes
    // the window, then keeps the run going.
    f.messages.onShow = [&] {
        QCoreApplication::postEvent(
            f.Box("CTextScript"), new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        QCoreApplication::postEvent(f.frame.get(), new QCloseEvent);
        QCoreApplication::processEvents();
    };

    f.Click("CCommandStart");
    QCoreApplication::processEvents();
    QCOMPARE(f.messages.messages.size(), 1); // no second run
    QCOMPARE(f.Script(), f.Path("script.htms"));
    QCOMPARE(f.closeQuestions, 1);
    QVERIFY(f.frame->isVisible());
    QCOMPARE(f.Status(), QStringLiteral("Finished"));

    // After the run the window takes input again.
    QTest::keyClick(f.Box("CTextScript"), Qt::Key_X);
    QCOMPARE(f.Script(), f.Path("script.htmsx"));
}

// An existing output folder is a folder for the page, whatever it holds.
void FFrameTest::outputIntoAFolderWithoutFiles_data()
{
    QTest::addColumn<QString>("output"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("page");
    QTest::newRow("empty folder") << "@/empty/out.html"
                                  << "empty/out.html";
    QTest::newRow("folder with only a folder and a hidden file") << "@/hidden/out.html"
                                                                 << "hidden/out.html";
}

void FFrameTest::outputIntoAFolderWithoutFiles()
{
    QFETCH(QString, output);
    QFETCH(QString, page);
    Fixture f;
    output.replace(u'@', f.dir.path());
    QDir().mkpath(f.Path("empty"));
    QDir().mkpath(f.Path("hidden/sub"));
    WriteFile(f.Path("hidden/.hidden"), "");
    WriteFile(f.Path("scripts/s.htms"), "page\r\n");
    f.Box("CTextScript")->setText(f.Path("scripts/s.htms"));
    f.Box("CTextOutput")->setText(output);
    f.Click("CCommandStart");
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
    QVERIFY(f.messages.messages.isEmpty());
    QCOMPARE(ReadFile(f.Path(page)), QByteArray("page\r\n"));
}

void FFrameTest::messageBoxOverItsLinesProgress_data()
{
    QTest::addColumn<int>("before"); // page lines before the line in error
    QTest::newRow("error on line 2") << 1;
    QTest::newRow("error on line 3") << 2;
    QTest::newRow("error after many lines") << 20000;
}

void FFrameTest::messageBoxOverItsLinesProgress()
{
    QFETCH(int, before);
    Fixture f;
    QByteArray script;
    for (int i = 0; i < before; ++i)
        script += "<p>a line of the page</p>\r\n";
    script += "<!--" + Section + "define broken-->\r\n<p>the end</p>\r\n";
    WriteFile(f.Path("script.htms"), script);
    f.Box("CTextScript")->setText(f.Path("script.htms"));
    f.Box("CTextOutput")->setText(f.Path("page.html"));
    QStringList seen;
    f.messages.onShow = [&] { seen << f.Status(); };

    f.Click("CCommandStart");
    // The panel shows the line the box is about, not the last progress it happened to paint.
    QCOMPARE(seen, QStringList { StatusPanel::ProgressText(before + 1) });
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
}

void FFrameTest::showPage_data()
{
    QTest::addColumn<QString>("output"); // as typed; "@" stands for the temporary folder
    QTest::addColumn<QString>("page"); // the page written, below the temporary folder
    QTest::newRow("output with its folder") << "@/pages/page.html"
                                            << "pages/page.html";
    QTest::newRow("output without a folder, beside the script") << "page.html"
                                                                << "site/page.html";
    QTest::newRow("page that existed before") << "@/site/index.htms.old"
                                              << "site/index.htms.old";
}

void FFrameTest::showPage()
{
    QFETCH(QString, output);
    QFETCH(QString, page);
    Fixture f;
    QAction* show = f.frame->findChild<QAction*>(QStringLiteral("MShowPage"));
    output.replace(u'@', f.dir.path());
    WriteFile(f.Path("site/index.htms"), "<p>$appname$</p>\r\n");
    WriteFile(f.Path("site/index.htms.old"), "<p>an old page</p>\r\n");
    WriteFile(f.Path("pages/other.html"), "");
    QVERIFY(!show->isEnabled());

    // A run that cannot open its script writes no page (an old page may have been emptied).
    f.Box("CTextScript")->setText(f.Path("site/index.ht*"));
    f.Box("CTextOutput")->setText(f.Path("site/index.htms.old"));
    f.Click("CCommandStart");
    QCOMPARE(f.messages.messages.size(), 2);
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
    QVERIFY(!show->isEnabled());
    f.messages.messages.clear();
    WriteFile(f.Path("site/index.htms.old"), "<p>an old page</p>\r\n");

    // A run that a probe stops writes nothing.
    f.ChooseScript(f.Path("site/index.htms"));
    f.Box("CTextOutput")->setText(f.Path("none/page.html"));
    f.Click("CCommandStart");
    QCOMPARE(f.Status(), QStringLiteral("Missing Output File"));
    QVERIFY(!show->isEnabled());

    f.Box("CTextOutput")->setText(output);
    f.Click("CCommandStart");
    QCOMPARE(ReadFile(f.Path(page)), QByteArray("<p>KORVANE</p>\r\n"));
    QVERIFY(show->isEnabled());
    show->trigger();
    QCOMPARE(f.urls.opened, QList<QUrl> { QUrl::fromLocalFile(f.Path(page)) });
    QVERIFY(f.messages.messages.isEmpty());

    // The page stays one click away after later runs that wrote none, and a desktop without a
    // browser says so.
    f.Box("CTextOutput")->setText(f.Path("none/page.html"));
    f.Click("CCommandStart");
    f.Box("CTextScript")->setText(f.Path("site/index.ht*"));
    f.Box("CTextOutput")->setText(f.Path("site/index.htms.old"));
    f.Click("CCommandStart"); // the script cannot be opened: the run does not begin
    QCOMPARE(f.messages.messages.size(), 2);
    f.messages.messages.clear();
    f.urls.works = false;
    show->trigger();
    QCOMPARE(f.urls.opened.size(), 2);
    QCOMPARE(f.urls.opened.last(), QUrl::fromLocalFile(f.Path(page)));
    QCOMPARE(f.messages.messages,
        QStringList { QStringLiteral("No browser could show the page:\r\n") + f.Path(page) });
    // With the opener's reason as the detail.
    QCOMPARE(f.messages.details.last(), QStringLiteral("no method available"));
}

void FFrameTest::helpOpensContents()
{
    Fixture f;
    // A file dialog comes first because it switches CancelError on; only then does the last check
    // show that the help switches it off.
    f.ChooseScript(f.Path("a.htms"));
    f.Trigger("MHelpContents");
    QCOMPARE(f.dialogs.helpShown, QStringList { "KORVANE.hlp 3" });
    const auto* dialog = f.frame->findChild<CommonDialog*>(QStringLiteral("CCommonDialog"));
    QVERIFY(!dialog->CancelError); // until the next file dialog sets it again
}

// Triggers About twice and expects one box, then quits the main window and checks that the box
// keeps the program alive until it is closed.
void FFrameTest::oneAboutBoxThatOutlivesTheWindow()
{
    Fixture f;

    f.Trigger("MAbout");
    f.Trigger("MAbout");
    QList<frmAbout*> boxes;
    // The box has no parent, so it cannot be found as a child of the main window and is looked up
    // among the top-level windows.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<frmAbout*>(top); box && box->isVisible())
            boxes << box;
    }
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!boxes[0]->parentWidget());
    // A QPointer turns null when its object is deleted, which makes the unloading visible at the
    // end.
    QPointer<frmAbout> box = boxes[0];

    // Quit closes the main window; the program goes on while the About box is open and ends
    // when that is closed too.
    bool runningWithoutMainWindow = false;
    // The timers are set before exec() and fire inside it. The first quits at once, and the second
    // looks 100 ms later, then closes the box. That was the last window, so the event loop ends
    // with 0.
    QTimer::singleShot(0, this, [&] { f.Trigger("MQuit"); });
    QTimer::singleShot(100, this, [&] {
        runningWithoutMainWindow = !f.frame->isVisible() && box && box->isVisible();
        box->close();
    });
    // Ends a loop that would otherwise hang: after ten seconds exec() returns 1 and the comparison
    // fails.
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(runningWithoutMainWindow);
    QTRY_VERIFY(!box); // closing unloads it
}

// A QLabel left on its default format guesses whether its text is markup, so a file name or
// message with tags in it could be drawn as rich text. Each label in the window and the About box
// must therefore be set to plain text.
void FFrameTest::dataShowsAsPlainText()
{
    Fixture f;
    f.Trigger("MAbout");
    QList<QLabel*> labels = f.frame->findChildren<QLabel*>();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmAbout*>(top))
            labels += top->findChildren<QLabel*>();
    }
    // Keeps the loop below from passing merely because few or no labels were found.
    QVERIFY(labels.size() >= 3 + 5);
    for (const QLabel* label : labels)
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    // Closes the About box too; the test that follows counts the visible ones and expects exactly
    // one.
    QApplication::closeAllWindows();
}

QTEST_MAIN(FFrameTest)
#include "tst_fframe.moc"
