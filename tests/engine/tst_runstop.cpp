// Stopping a run: Interrupt from another thread ends a query that never returns; the run loop
// ends between lines, through the script's lines and through a loop's passes; the time limit
// shows its message; a stopped run writes no page and shows no message of what the stop cut
// short.
#include "ScriptRun.h"
#include "TestDatabase.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const QByteArray S = "<!--\xC2\xA7";

// A query whose one step never ends: SQLite counts the rows of an endless recursion.
const QByteArray EndlessQuery = S + "opendb d.db-->\n" + S
    + "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) "
      "AS n FROM c-->\n"
      "$n$\n"
    + S + "nextrec-->\n";

// Records the run like Recorder, and stops interpreter once the run has reported stopAt
// progress steps; counts the steps reported after that.
struct StoppingPanel : StatusPanel {
    CInterpreter* interpreter = nullptr;
    qint64 stopAt = 0;
    qint64 steps = 0;
    qint64 stepsAfterStop = 0;
    QStringList texts;
    void setText(const QString& text) override { texts << text; }
    void setProgress(qint64) override
    {
        if (++steps == stopAt)
            interpreter->Interrupt();
        else if (steps > stopAt)
            ++stepsAfterStop;
    }
};

} // namespace

class TestRunStop : public QObject {
    Q_OBJECT
    DatabaseFolder folder;

    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        if (!WriteBytes(path, bytes))
            QTest::qFail("cannot write a file", __FILE__, __LINE__);
        return path;
    }

private slots:
    void initTestCase() { folder.Make("d.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1);"); }

    // Interrupt from another thread while SQLite runs the endless query: the run ends without a
    // message and without its page, and says it was stopped.
    void interruptFromAnotherThread()
    {
        const QString script = Write("endless.htms", EndlessQuery);
        const QString page = Write("endless.html", "old page");
        Recorder recorder;
        CInterpreter interpreter(recorder);
        interpreter.SetIO(script, page);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            interpreter.Interrupt();
            std::unique_lock lock(mutex);
            // A run that ignores the stop never returns; the test ends here rather than hang.
            if (!ended.wait_for(lock, std::chrono::seconds(120), [&] { return done; }))
                qFatal("the run did not stop");
        });
        interpreter.Start(recorder);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        stopper.join();
        QCOMPARE(interpreter.StopCause(), RunInterrupt::Cause::Stopped);
        QCOMPARE(recorder.messages, QStringList());
        QCOMPARE(recorder.texts.last(), QStringLiteral("Stopped"));
        QCOMPARE(ReadBytes(page), QByteArray("old page"));
    }

    // A run stopped before it starts runs no line.
    void interruptBeforeStart()
    {
        const QString script = Write("before.htms", "a\nb\n");
        const QString page = Write("before.html", "old page");
        Recorder recorder;
        CInterpreter interpreter(recorder);
        interpreter.SetIO(script, page);
        interpreter.Interrupt();
        interpreter.Start(recorder);
        QCOMPARE(recorder.messages, QStringList());
        QCOMPARE(ReadBytes(page), QByteArray("old page"));
        QCOMPARE(interpreter.StopCause(), RunInterrupt::Cause::Stopped);
    }

    // The run loop ends at the next line after the stop, however many lines remain: lines of
    // the script itself (plain lines, and lines with references), and the passes of
    // a loop over a fast query, served from the replay buffer.
    void runLoopEndsBetweenLines_data()
    {
        QTest::addColumn<QByteArray>("script");
        QByteArray many;
        for (int i = 0; i < 100000; ++i)
            many += "line " + QByteArray::number(i) + "\n";
        QTest::newRow("plain script lines") << many;
        QTest::newRow("script lines with references")
            << S + "define $v$=x-->\n" + many.replace("line", "$v$");
        QTest::newRow("loop passes") << S + "opendb d.db-->\n" + S
                + "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT "
                  "100000000) SELECT x FROM c-->\n"
                  "$x$\n"
                + S + "nextrec-->\n";
        QTest::newRow("loop passes with a directive") << S + "opendb d.db-->\n" + S
                + "foreachrec WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT "
                  "100000000) SELECT x FROM c-->\n"
                + S + "define $y$=$x$-->\n$y$\n" + S + "nextrec-->\n";
    }
    void runLoopEndsBetweenLines()
    {
        QFETCH(QByteArray, script);
        const QString scriptPath = Write("many.htms", script);
        const QString page = Write("many.html", "old page");
        Recorder recorder;
        StoppingPanel panel;
        CInterpreter interpreter(recorder);
        panel.interpreter = &interpreter;
        panel.stopAt = 5000;
        interpreter.SetIO(scriptPath, page);
        interpreter.Start(panel);
        QCOMPARE(interpreter.StopCause(), RunInterrupt::Cause::Stopped);
        // The line whose progress stopped the run may finish (its page line is counted).
        QVERIFY2(panel.stepsAfterStop <= 1, qPrintable(QString::number(panel.stepsAfterStop)));
        QCOMPARE(recorder.messages, QStringList());
        QCOMPARE(ReadBytes(page), QByteArray("old page"));
    }

    // The options' time limit ends the endless query with its message, the page not written;
    // a run within its limit is not touched.
    void timeLimit()
    {
        const QString script = Write("limit.htms", EndlessQuery);
        const QString page = Write("limit.html", "old page");
        Recorder recorder;
        RunOptions options;
        options.timeout = std::chrono::milliseconds(300);
        {
            CInterpreter interpreter(recorder, options);
            interpreter.SetIO(script, page);
            interpreter.Start(recorder);
            QCOMPARE(interpreter.StopCause(), RunInterrupt::Cause::TimeLimit);
        }
        QCOMPARE(recorder.messages, QStringList({ "Run time limit reached" }));
        QCOMPARE(recorder.details, QStringList({ "after 0.3 s" }));
        QCOMPARE(ReadBytes(page), QByteArray("old page"));

        Recorder quick;
        options.timeout = std::chrono::milliseconds(600000);
        const QString fast = Write("fast.htms",
            S + "opendb d.db-->\n" + S + "foreachrec SELECT x FROM t-->\n$x$\n" + S
                + "nextrec-->\n");
        {
            CInterpreter interpreter(quick, options);
            interpreter.SetIO(fast, page);
            interpreter.Start(quick);
            QCOMPARE(interpreter.StopCause(), RunInterrupt::Cause::None);
        }
        QCOMPARE(quick.messages, QStringList());
        QCOMPARE(ReadBytes(page), QByteArray("1\n"));
    }
};

QTEST_GUILESS_MAIN(TestRunStop)
#include "tst_runstop.moc"
