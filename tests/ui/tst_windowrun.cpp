// The window's run on its own thread, headless: the window answers during a long query, Stop (the
// button, the menu entry, Esc) ends a long SQLite or PostgreSQL query with the old page kept, a
// close during a run asks and stops it, and a run that reports an error for every record can be
// stopped or silenced from its third box on.
#include "Fakes.h"
#include "FrameFakes.h"
#include "PgTestServer.h"
#include "TestDatabase.h"
#include "ui/FFrame.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QByteArray Section = "\xC2\xA7"; // the section sign in UTF-8

// A directive line.
QByteArray Directive(const QByteArray& text) { return "<!--" + Section + text + "-->\r\n"; }

// A query that runs for minutes on SQLite unless it is interrupted.
const QByteArray EndlessSqlite
    = "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT "
      "count(*) AS n FROM c, t";

struct Fixture : WindowFixture {
    Fixture()
        : WindowFixture({}, { QStringLiteral("site") })
    {
    }
    // The script in site/index.htms, the page at site/page.html, an old page there.
    void Prepare(const QByteArray& script)
    {
        WriteFile(Path("site/index.htms"), script);
        WriteFile(Path("site/page.html"), "old page");
        Box("CTextScript")->setText(Path("site/index.htms"));
        Box("CTextOutput")->setText(Path("site/page.html"));
    }
    void Start() const { QTest::mouseClick(Button("CCommandStart"), Qt::LeftButton); }
};

} // namespace

class WindowRunTest : public QObject {
    Q_OBJECT
    PgTestServer server;

private slots:
    void initTestCase() { startFolder = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(startFolder); }

    void stopEndsALongQuery_data();
    void stopEndsALongQuery();
    void stopEndsALongServerQuery();
    void closeDuringARunAsks_data();
    void closeDuringARunAsks();
    void errorInEveryRecord_data();
    void errorInEveryRecord();
    void windowDuringARun();
    void progressShowsTheScriptLine();

private:
    // Starts the run of f's script, and once it runs (the timer of the window's thread fires
    // during it, and the status shows the run) calls stop; returns the milliseconds from stop to
    // the run's end, or -1 when the event loop did not answer during the run.
    qint64 RunAndStop(Fixture& f, const std::function<void()>& stop, const QString& runningWhen);

    QString startFolder;
};

qint64 WindowRunTest::RunAndStop(
    Fixture& f, const std::function<void()>& stop, const QString& runningWhen)
{
    QElapsedTimer sinceStop;
    bool stopping = false;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        // The query runs: the window answers, and the run is under way.
        if (!stopping && f.frame->Running() && ticks >= 5 && f.Status().contains(runningWhen)) {
            stopping = true;
            stop();
            sinceStop.start();
        }
    });
    ticker.start();
    f.Start(); // returns when the run has ended
    ticker.stop();
    return sinceStop.isValid() ? sinceStop.elapsed() : -1;
}

void WindowRunTest::stopEndsALongQuery_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop button") << "button";
    QTest::newRow("Stop menu entry") << "menu";
    QTest::newRow("Esc") << "escape";
}

void WindowRunTest::stopEndsALongQuery()
{
    QFETCH(QString, how);
    Fixture f;
    QCOMPARE(MakeDatabase(f.Path("site/t.db"), "CREATE TABLE t(a); INSERT INTO t VALUES (1);"),
        QString());
    f.Prepare("<p>before</p>\r\n" + Directive("opendb t.db") + Directive(EndlessSqlite) + "$n$\r\n"
        + Directive("nextrec"));
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));

    const qint64 stopped = RunAndStop(
        f,
        [&] {
            if (how == "button") {
                QCOMPARE(f.Button("CCommandStart")->text(), QStringLiteral("Stop"));
                f.Button("CCommandStart")->click();
            } else if (how == "menu") {
                QCOMPARE(f.Action("MStart")->text(), QStringLiteral("Stop"));
                f.Action("MStart")->trigger();
            } else {
                QTest::keyClick(f.Box("CTextScript"), Qt::Key_Escape);
            }
        },
        QStringLiteral("Writing line  3"));
    QVERIFY2(stopped >= 0, "the window did not answer during the query");
    qInfo("stopped %lld ms after Stop", stopped);
    // Well within a second on an idle machine; the bound leaves room for a loaded one.
    QVERIFY2(stopped < 5000, qPrintable(QString::number(stopped)));
    QCOMPARE(f.Status(), QStringLiteral("Stopped"));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("old page"));
    QVERIFY(f.messages.messages.isEmpty());
    QCOMPARE(f.Button("CCommandStart")->text(), QStringLiteral("Start"));
    QCOMPARE(QDir(f.Path("site")).entryList(QDir::Files | QDir::Hidden),
        (QStringList { "index.htms", "page.html", "t.db" }));
    QVERIFY(!f.frame->findChild<QAction*>(QStringLiteral("MShowPage"))->isEnabled());
}

void WindowRunTest::stopEndsALongServerQuery()
{
    REQUIRE_PG(server);
    Fixture f;
    f.Prepare(Directive("opendb " + server.ReaderUri().toUtf8() + " as pg")
        + Directive("foreachrec SELECT pg_sleep(600) AS s in pg") + "$s$\r\n"
        + Directive("nextrec"));
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    const auto sleeping = [&] {
        return server
                   .Value("SELECT count(*) FROM pg_stat_activity WHERE usename = 'reader' AND "
                          "wait_event = 'PgSleep'")
                   .toLongLong()
            > 0;
    };
    bool asleep = false;
    const qint64 stopped = RunAndStop(
        f,
        [&] {
            // The query is on the server, then Stop.
            QTRY_VERIFY_WITH_TIMEOUT(asleep = sleeping(), 60000);
            f.Button("CCommandStart")->click();
        },
        QStringLiteral("Writing line  2"));
    QVERIFY(asleep);
    QVERIFY2(stopped >= 0, "the window did not answer during the query");
    qInfo("stopped %lld ms after Stop", stopped);
    QVERIFY2(stopped < 5000, qPrintable(QString::number(stopped)));
    QCOMPARE(f.Status(), QStringLiteral("Stopped"));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("old page"));
    QVERIFY2(f.messages.messages.isEmpty(), qPrintable(f.messages.messages.join(u'\n')));
    // The server's query was cancelled, not left to sleep.
    QTRY_VERIFY_WITH_TIMEOUT(!sleeping(), 10000);
}

void WindowRunTest::closeDuringARunAsks_data()
{
    QTest::addColumn<bool>("stop"); // the answer to the question
    QTest::newRow("the run is stopped and the window closes") << true;
    QTest::newRow("the run goes on") << false;
}

void WindowRunTest::closeDuringARunAsks()
{
    QFETCH(bool, stop);
    Fixture f;
    QCOMPARE(MakeDatabase(f.Path("site/t.db"), "CREATE TABLE t(a); INSERT INTO t VALUES (1);"),
        QString());
    f.Prepare(
        Directive("opendb t.db") + Directive(EndlessSqlite) + "$n$\r\n" + Directive("nextrec"));
    f.stopOnClose = stop;
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));

    bool visibleAfterClose = false;
    const qint64 stopped = RunAndStop(
        f,
        [&] {
            QVERIFY(!f.frame->close()); // the close waits for the run, or is refused
            visibleAfterClose = f.frame->isVisible();
            if (!stop && f.frame->Running())
                f.Action("MStart")->trigger();
        },
        QStringLiteral("Writing line  2"));
    QVERIFY(stopped >= 0);
    QCOMPARE(f.closeQuestions, 1);
    QVERIFY(visibleAfterClose);
    QCOMPARE(f.Status(), QStringLiteral("Stopped"));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("old page"));
    // Closed at the run's end when the user chose to stop it; otherwise still open.
    QCOMPARE(f.frame->isVisible(), !stop);
}

void WindowRunTest::errorInEveryRecord_data()
{
    QTest::addColumn<QList<RecordingSink::Choice>>("choices"); // at the third box and on
    QTest::addColumn<int>("boxes"); // the run's boxes shown, without a closing summary
    QTest::addColumn<QString>("summary"); // the closing box; empty: none
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("pageWritten");

    using Choice = RecordingSink::Choice;
    QTest::newRow("Stop the run at the third box")
        << QList<Choice> { Choice::StopRun } << 3 << QString() << "Stopped" << false;
    QTest::newRow("Stop the run at the fifth box")
        << QList<Choice> { Choice::Ok, Choice::Ok, Choice::StopRun } << 5 << QString() << "Stopped"
        << false;
    QTest::newRow("Show no more at the third box")
        << QList<Choice> { Choice::ShowNoMore } << 3 << "197 more messages"
        << "Finished" << true;
    QTest::newRow("Show no more at the last box")
        << QList<Choice>(197, Choice::Ok) + QList<Choice> { Choice::ShowNoMore } << 200 << QString()
        << "Finished" << true;
    QTest::newRow("Show no more at the box before the last")
        << QList<Choice>(196, Choice::Ok) + QList<Choice> { Choice::ShowNoMore } << 199
        << "1 more message"
        << "Finished" << true;
}

// A loop of 200 records around a line in error: 200 boxes, unless the user takes a way out.
void WindowRunTest::errorInEveryRecord()
{
    QFETCH(QList<RecordingSink::Choice>, choices);
    QFETCH(int, boxes);
    QFETCH(QString, summary);
    QFETCH(QString, status);
    QFETCH(bool, pageWritten);
    Fixture f;
    QCOMPARE(
        MakeDatabase(f.Path("site/r.db"),
            "CREATE TABLE r(i); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
            "WHERE x < 200) INSERT INTO r SELECT x FROM c;"),
        QString());
    f.Prepare(Directive("opendb r.db") + Directive("foreachrec SELECT i FROM r ORDER BY i")
        + Directive("define broken") + "$i$\r\n" + Directive("nextrec") + "end\r\n");
    f.messages.choices = choices;
    f.Start();

    const QString error
        = f.Path("site/index.htms") + QStringLiteral("(3):\r\nError in <!--§define: = not found");
    QCOMPARE(f.messages.messages.size(), boxes + (summary.isEmpty() ? 0 : 1));
    for (int i = 0; i < boxes; ++i) {
        QCOMPARE(f.messages.messages[i], error);
        // The way out is offered from the third box of the run on.
        QCOMPARE(f.messages.wayOut[i], i >= 2);
    }
    if (!summary.isEmpty()) {
        QCOMPARE(f.messages.messages.last(), summary);
        QCOMPARE(f.messages.wayOut.last(), false);
        // The messages not shown, each in the summary's details.
        const QStringList listed = f.messages.details.last().split(QStringLiteral("\n\n"));
        QCOMPARE(listed.size(), 200 - boxes);
        for (const QString& message : listed)
            QCOMPARE(message, QString(error).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    QCOMPARE(f.Status(), status);
    QCOMPARE(ReadFile(f.Path("site/page.html")).startsWith("1\r\n2\r\n"), pageWritten);
    if (!pageWritten)
        QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("old page"));

    // The next run counts its boxes anew.
    f.messages.messages.clear();
    f.messages.wayOut.clear();
    f.messages.choices = { RecordingSink::Choice::StopRun };
    f.Start();
    QCOMPARE(f.messages.wayOut, (QList<bool> { false, false, true }));
}

// While a run goes: Start reads Stop, the choices are closed, the boxes take no typing, the
// cursor is busy; afterwards all is as before.
void WindowRunTest::windowDuringARun()
{
    Fixture f;
    f.Prepare(Directive("define broken") + "page\r\n");
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    QStringList during;
    f.messages.onShow = [&] {
        QTest::keyClick(f.Box("CTextScript"), Qt::Key_X);
        during << f.Button("CCommandStart")->text() << f.Action("MStart")->text()
               << QString::number(f.Button("CButtonScript")->isEnabled())
               << QString::number(f.Button("CButtonOutput")->isEnabled())
               << QString::number(f.Action("MScript")->isEnabled())
               << QString::number(f.Action("MOutput")->isEnabled())
               << QString::number(f.frame->cursor().shape() == Qt::BusyCursor)
               << f.Box("CTextScript")->text();
    };
    f.Start();
    QCOMPARE(during,
        (QStringList { "Stop", "Stop", "0", "0", "0", "0", "1", f.Path("site/index.htms") }));
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
    QCOMPARE(ReadFile(f.Path("site/page.html")), QByteArray("page\r\n"));

    QCOMPARE(f.Button("CCommandStart")->text(), QStringLiteral("Start"));
    QVERIFY(f.Button("CButtonScript")->isEnabled());
    QVERIFY(f.Action("MScript")->isEnabled());
    QCOMPARE(f.frame->cursor().shape(), Qt::ArrowCursor);
    QTest::keyClick(f.Box("CTextScript"), Qt::Key_X);
    QCOMPARE(f.Box("CTextScript")->text(), f.Path("site/index.htmsx"));
}

// Inside a record loop the panel shows the line of the script the run is at, never the count of
// lines written, which would run far beyond the script's five lines.
void WindowRunTest::progressShowsTheScriptLine()
{
    Fixture f;
    QCOMPARE(MakeDatabase(f.Path("site/t.db"), "CREATE TABLE t(a);"), QString());
    f.Prepare(Directive("opendb t.db")
        + Directive("foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                    "WHERE x < 2000000) SELECT x FROM c")
        + "$x$\r\n" + Directive("nextrec") + "end\r\n");
    QSet<QString> seen;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (f.frame->Running())
            seen << f.Status();
    });
    sample.start(10);
    f.Start();
    sample.stop();
    QStringList progress;
    for (const QString& text : seen) {
        if (text.contains(QLatin1String("Writing line")))
            progress << text;
    }
    QVERIFY2(!progress.isEmpty(), qPrintable(QStringList(seen.begin(), seen.end()).join(u'|')));
    for (const QString& text : progress) {
        const qint64 line = text.section(u' ', -1).toLongLong();
        QVERIFY2(line >= 1 && line <= 5, qPrintable(text));
    }
    QCOMPARE(f.Status(), QStringLiteral("Finished"));
}

QTEST_MAIN(WindowRunTest)
#include "tst_windowrun.moc"
