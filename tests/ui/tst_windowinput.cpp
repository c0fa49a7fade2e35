// What the user does to the main window beyond clicks, headless: the message box's keys and
// buttons, files dropped on the window and its boxes, the keyboard shortcuts, and the recent
// scripts kept from one start to the next.
#include "Fakes.h"
#include "FrameFakes.h"
#include "MessageBoxSink.h"
#include "UrlOpener.h"
#include "ui/FFrame.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using Fixture = WindowFixture;

// Drags data over target and drops it there, as the window system delivers a drop; whether the
// drop was taken.
bool Drop(QWidget* target, const QMimeData& data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// A style that lays out dialog buttons as GNOME does and makes no text selectable by itself, as
// the GTK theme's style does: focus would start on the first button, "Show Details...".
class GnomeLikeStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
        QStyleHintReturn* returned) const override
    {
        if (hint == SH_DialogButtonLayout)
            return QDialogButtonBox::GnomeLayout;
        if (hint == SH_MessageBox_TextInteractionFlags)
            return Qt::NoTextInteraction;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// Runs act while the message box that sink shows is up, then shows message with or without the
// way out; the choice made.
struct BoxSeen {
    RunMessageSink::Choice choice = RunMessageSink::Choice::Ok;
    bool okIsDefault = false;
    bool okHasFocus = false;
    bool selectable = false;
    QStringList buttons;
    bool closed = false;
};

BoxSeen ShowBox(bool wayOut, const std::function<void(QMessageBox&)>& act)
{
    BoxSeen seen;
    int polls = 0;
    MessageBoxSink sink(nullptr);
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || seen.closed)
            return;
        // Once the box has settled after it was shown.
        if (++polls < 5)
            return;
        seen.closed = true;
        seen.okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
        seen.okHasFocus = QApplication::focusWidget() == box->button(QMessageBox::Ok);
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.selectable = label && (label->textInteractionFlags() & Qt::TextSelectableByMouse);
        for (const QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        seen.buttons.sort();
        act(*box);
    });
    poll.start();
    QTimer::singleShot(20000, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(0); // a box the test could not close
    });
    if (wayOut)
        seen.choice = sink.ShowErrorWithWayOut(
            QStringLiteral("a <b>message</b>"), QStringLiteral("the reason"));
    else
        sink.ShowError(QStringLiteral("a <b>message</b>"), QStringLiteral("the reason"));
    return seen;
}

} // namespace

class WindowInputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { startFolder = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startFolder); }

    void messageBoxKeys_data();
    void messageBoxKeys();
    void droppedFiles_data();
    void droppedFiles();
    void shortcuts();
    void enterInABoxStarts_data();
    void enterInABoxStarts();
    void recentScripts();
    void pageOpenerFailure_data();
    void pageOpenerFailure();

private:
    QString startFolder;
};

void WindowInputTest::messageBoxKeys_data()
{
    QTest::addColumn<bool>("gnomeLike"); // under a style like the GTK theme's
    QTest::addColumn<bool>("wayOut");
    QTest::addColumn<QString>("act"); // a key, or the button clicked
    QTest::addColumn<RunMessageSink::Choice>("choice");

    using Choice = RunMessageSink::Choice;
    for (bool gnomeLike : { false, true }) {
        const char* style = gnomeLike ? "GNOME-like" : "own style";
        QTest::addRow("%s: Return closes a plain box", style)
            << gnomeLike << false << "Return" << Choice::Ok;
        QTest::addRow("%s: Esc closes a plain box", style)
            << gnomeLike << false << "Escape" << Choice::Ok;
        QTest::addRow("%s: Return is OK with the way out", style)
            << gnomeLike << true << "Return" << Choice::Ok;
        QTest::addRow("%s: Esc is OK with the way out", style)
            << gnomeLike << true << "Escape" << Choice::Ok;
        QTest::addRow("%s: Stop the run", style)
            << gnomeLike << true << "Stop the run" << Choice::StopRun;
        QTest::addRow("%s: Show no more", style)
            << gnomeLike << true << "Show no more" << Choice::ShowNoMore;
    }
}

// OK is the default and has the focus (not "Show Details..."), so Return closes the box; the
// text can be selected; the way out adds its two buttons.
void WindowInputTest::messageBoxKeys()
{
    QFETCH(bool, gnomeLike);
    QFETCH(bool, wayOut);
    QFETCH(QString, act);
    QFETCH(RunMessageSink::Choice, choice);
    const QString ownStyleName = QApplication::style()->name();
    if (gnomeLike)
        QApplication::setStyle(new GnomeLikeStyle);
    const auto restore = qScopeGuard([&] {
        if (gnomeLike)
            QApplication::setStyle(ownStyleName);
    });
    const BoxSeen seen = ShowBox(wayOut, [&](QMessageBox& box) {
        if (act == "Return")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else if (act == "Escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            for (QAbstractButton* button : box.buttons())
                if (button->text() == act)
                    button->click();
    });
    QVERIFY(seen.closed);
    QVERIFY(seen.okIsDefault);
    QVERIFY(seen.okHasFocus);
    QVERIFY(seen.selectable);
    QCOMPARE(seen.buttons,
        wayOut ? (QStringList { "OK", "Show Details...", "Show no more", "Stop the run" })
               : (QStringList { "OK", "Show Details..." }));
    QCOMPARE(seen.choice, choice);
}

void WindowInputTest::droppedFiles_data()
{
    QTest::addColumn<QByteArray>("target"); // object name; empty: the window's Start button
    QTest::addColumn<QString>("script"); // the boxes afterwards; "@" the temporary folder
    QTest::addColumn<QString>("output");

    QTest::newRow("on the script box") << QByteArray("CTextScript") << "@/web/index.htms"
                                       << "@/web/index.html";
    QTest::newRow("on the window") << QByteArray() << "@/web/index.htms"
                                   << "@/web/index.html";
    QTest::newRow("on the output box") << QByteArray("CTextOutput") << "typed.htms"
                                       << "@/web/index.htms";
}

void WindowInputTest::droppedFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, script);
    QFETCH(QString, output);
    Fixture f;
    script.replace(u'@', f.dir.path());
    output.replace(u'@', f.dir.path());
    WriteFile(f.Path("web/index.htms"), "page\r\n");
    f.Box("CTextScript")->setText(QStringLiteral("typed.htms"));
    f.Box("CTextOutput")->setText(QStringLiteral("typed.html"));
    QWidget* on = target.isEmpty()
        ? static_cast<QWidget*>(f.frame->findChild<QPushButton*>(QStringLiteral("CCommandStart")))
        : f.Box(target.constData());

    QMimeData file;
    file.setUrls({ QUrl::fromLocalFile(f.Path("web/index.htms")) });
    QVERIFY(Drop(on, file));
    QCOMPARE(f.Box("CTextScript")->text(), script);
    QCOMPARE(f.Box("CTextOutput")->text(), output);

    // A link that is no local file, or several files, is not taken.
    QMimeData web;
    web.setUrls({ QUrl(QStringLiteral("https://example.org/index.htms")) });
    QMimeData two;
    two.setUrls({ QUrl::fromLocalFile(f.Path("a.htms")), QUrl::fromLocalFile(f.Path("b.htms")) });
    for (const QMimeData* data : { &web, &two }) {
        QVERIFY(!Drop(on, *data));
        QCOMPARE(f.Box("CTextScript")->text(), script);
        QCOMPARE(f.Box("CTextOutput")->text(), output);
    }
    // A dropped output counts as chosen: a script chosen later proposes none.
    if (target == "CTextOutput") {
        f.dialogs.answers << FakeDialogs::Choose(f.Path("other.htms"));
        f.Action("MScript")->trigger();
        QCOMPARE(f.Box("CTextOutput")->text(), output);
    }
}

void WindowInputTest::shortcuts()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    // Shown in the menus.
    QStringList shown;
    for (const char* name : { "MScript", "MOutput", "MStart", "MHelpContents", "MQuit" })
        shown << f.Action(name)->shortcut().toString();
    QCOMPARE(shown, (QStringList { "Ctrl+O", "Ctrl+Shift+O", "Ctrl+Return", "F1", "Ctrl+Q" }));

    QWidget* focus = f.Box("CTextScript");
    f.dialogs.answers << FakeDialogs::Cancel() << FakeDialogs::Cancel();
    QTest::keyClick(focus, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.dialogs.kinds, (QStringList { "open", "save" }));
    QTest::keyClick(focus, Qt::Key_F1);
    QCOMPARE(f.dialogs.helpShown, QStringList { "KORVANE.hlp 3" });
    f.Box("CTextScript")->clear();
    QTest::keyClick(focus, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(f.Status(), QStringLiteral("Missing Script File"));
    QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!f.frame->isVisible());
}

void WindowInputTest::enterInABoxStarts_data()
{
    QTest::addColumn<QByteArray>("box");
    QTest::newRow("script box") << QByteArray("CTextScript");
    QTest::newRow("output box") << QByteArray("CTextOutput");
}

void WindowInputTest::enterInABoxStarts()
{
    QFETCH(QByteArray, box);
    Fixture f;
    WriteFile(f.Path("s.htms"), "page\r\n");
    f.Box("CTextScript")->setText(f.Path("s.htms"));
    f.Box("CTextOutput")->setText(f.Path("s.html"));
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    f.Box(box.constData())->setFocus();
    QTest::keyClick(f.Box(box.constData()), Qt::Key_Return);
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
    QVERIFY(QFile::exists(f.Path("s.html")));
}

void WindowInputTest::recentScripts()
{
    QTemporaryDir settings;
    QStringList runs;
    {
        Fixture f;
        QMenu* recent = f.frame->findChild<QMenu*>(QStringLiteral("MRecent"));
        QVERIFY(!recent->menuAction()->isEnabled()); // nothing yet
        // Ten runs of nine scripts; the first is run twice, so it comes first once, not twice.
        // Each is typed relative to the folder above it, which the run leaves for the script's.
        for (int i : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 0 }) {
            const QString script = f.Path(QStringLiteral("s%1/index.htms").arg(i));
            WriteFile(script, "page\r\n");
            QDir::setCurrent(f.dir.path());
            f.Box("CTextScript")->setText(QStringLiteral("s%1/index.htms").arg(i));
            f.Box("CTextOutput")->setText(QStringLiteral("out%1.html").arg(i));
            f.Action("MStart")->trigger();
            QCOMPARE(f.Status(), QStringLiteral("Finished"));
        }
        // A run that a probe refuses is no run.
        f.Box("CTextScript")->setText(f.Path("none.htms"));
        f.Action("MStart")->trigger();
        for (int i : { 0, 8, 7, 6, 5, 4, 3, 2 })
            runs << f.Path(QStringLiteral("s%1/index.htms  \u2192  ").arg(i))
                    + f.Path(QStringLiteral("s%1/out%1.html").arg(i));
        QStringList listed;
        for (const QAction* entry : recent->actions())
            listed << entry->text();
        QCOMPARE(listed, runs);
        QFile::copy(f.SettingsFile(), settings.filePath("korvane.conf"));
    }

    // The next start of the program shows them, and one chooses both paths.
    Fixture f;
    QVERIFY(QFile::remove(f.SettingsFile()) || !QFile::exists(f.SettingsFile()));
    QVERIFY(QFile::copy(settings.filePath("korvane.conf"), f.SettingsFile()));
    FFrame next(f.Services(f.dir.path()));
    QMenu* recent = next.findChild<QMenu*>(QStringLiteral("MRecent"));
    QVERIFY(recent->menuAction()->isEnabled());
    QCOMPARE(recent->actions().size(), 8);
    QCOMPARE(recent->actions()[1]->text(), runs[1]);
    recent->actions()[1]->trigger();
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("CTextScript"))->text(),
        runs[1].section(QStringLiteral("  \u2192  "), 0, 0));
    QCOMPARE(next.findChild<QLineEdit*>(QStringLiteral("CTextOutput"))->text(),
        runs[1].section(QStringLiteral("  \u2192  "), 1));
}

void WindowInputTest::pageOpenerFailure_data()
{
    QTest::addColumn<QByteArray>("opener"); // the body of the xdg-open that the test puts first
    QTest::addColumn<QString>("reason"); // empty: no failure
    QTest::newRow("opened") << QByteArray("exit 0") << QString();
    QTest::newRow("no method available")
        << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3")
        << "xdg-open: no method available for opening '@'\nxdg-open: no program to open it was "
           "found";
    QTest::newRow("silent failure") << QByteArray("exit 4") << "xdg-open: the program failed";
}

// The desktop's opener is watched to its end: its failure comes back with its reason.
void WindowInputTest::pageOpenerFailure()
{
    QFETCH(QByteArray, opener);
    QFETCH(QString, reason);
    QTemporaryDir bin;
    const QString fake = bin.filePath(QStringLiteral("xdg-open"));
    WriteFile(fake, "#!/bin/sh\n" + opener + "\n");
    QFile(fake).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });

    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/tmp/page one.html"));
    DesktopUrlOpener urls;
    std::optional<QString> failed;
    urls.OpenUrl(page, [&](const QString& why) { failed = why; });
    // A success says nothing: it is waited for a while.
    QTest::qWait(reason.isEmpty() ? 1500 : 0);
    if (reason.isEmpty()) {
        QVERIFY(!failed);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(failed.has_value(), 20000);
        QCOMPARE(*failed, QString(reason).replace(u'@', page.toString(QUrl::FullyEncoded)));
    }
}

QTEST_MAIN(WindowInputTest)
#include "tst_windowinput.moc"
