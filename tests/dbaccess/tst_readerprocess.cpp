// What our side of the Jet reader program says when the program goes away: stand-ins that close
// their end of the socket or end at once, before they greet. The program is gone then, whether
// or not it has been reaped yet; only a program that keeps us waiting past the time limit takes
// too long, and one ended by a signal or a failure status says which.
#include "ReaderProcess.h"
#include "TestFiles.h"
#include "dbaccess/DBEngine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <csignal>
#include <unistd.h>

using namespace dbaccess;

namespace {

// The one child of this process that is not in before (the program a test has just started).
int NewChild(const QList<std::pair<int, QString>>& before)
{
    int found = 0;
    for (const auto& child : ChildrenOf(::getpid())) {
        if (!before.contains(child))
            found = child.first;
    }
    return found;
}

// Whether process pid has ended: it is gone, or a zombie not yet reaped.
bool Ended(int pid)
{
    const QByteArray stat = ReadBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

} // namespace

class TestReaderProcess : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void readerThatGoesAway_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reason");
        const QString damaged = QStringLiteral("The Jet file cannot be read: it is damaged");
        const QString ended = QStringLiteral("The Jet reader ended unexpectedly");
        // The program lives on after its socket has closed: it has not ended when its closed
        // socket is read.
        QTest::newRow("closes its socket and lives on")
            << QByteArray("exec 3>&-\nexec /bin/sleep 60\n") << damaged << QString();
        QTest::newRow("closes its socket after reading its path, lives on")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexec 3>&-\nexec /bin/sleep 60\n")
            << damaged << QString();
        QTest::newRow("exits at once") << QByteArray("exit 0\n") << damaged << QString();
        QTest::newRow("exits after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexit 0\n") << damaged << QString();
        QTest::newRow("fails after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexit 3\n") << ended
            << QStringLiteral("exited with status 3");
        QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << ended
                                << QStringLiteral("ended by signal 9 (Killed)");
        QTest::newRow("crashes after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nkill -SEGV $$\n") << ended
            << QStringLiteral("ended by signal 11 (Segmentation fault)");
    }
    void readerThatGoesAway()
    {
        QFETCH(QByteArray, script);
        const QString program
            = dir.filePath(QStringLiteral("reader-%1").arg(QTest::currentDataTag()));
        QVERIFY(WriteBytes(program, "#!/bin/sh\n" + script));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        QFETCH(QString, message);
        QFETCH(QString, reason);
        ReaderProcess reader(program);
        QString said = QStringLiteral("no failure");
        QString why;
        try {
            reader.Greeting(reader.Open(QStringLiteral("/nowhere/file.mdb")));
        } catch (const EngineError& e) {
            said = e.Description();
            why = e.Reason();
        }
        QCOMPARE(said, message);
        QCOMPARE(why, reason);
        QVERIFY(reader.Died());
        QVERIFY(!reader.Running());
        // every later request says the same
        QVERIFY_THROWS_EXCEPTION(
            EngineError, reader.Exchange({ jetwire::Request::Describe, 0, 0 }));
        try {
            reader.Exchange({ jetwire::Request::Describe, 0, 0 });
        } catch (const EngineError& e) {
            QCOMPARE(e.Description(), message);
        }
    }

    // A wait for a program that does not answer gives up once the run is stopped, from another
    // thread, and stops the program; without that it would wait out the time limit. Here the
    // stop's kill does not close the socket (a child of the program holds it open), so only
    // the wait's own look at the stop ends it.
    void waitGivesUpWhenAsked()
    {
        const QString program = dir.filePath(QStringLiteral("reader-silent-with-child"));
        QVERIFY(WriteBytes(program, "#!/bin/sh\n/bin/sleep 60 &\nexec /bin/sleep 60\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        auto control = std::make_shared<RunControl>();
        const auto before = ChildrenOf(::getpid());
        ReaderProcess reader(program);
        const int pid = NewChild(before);
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!ChildrenOf(pid).isEmpty(), 10'000);
        const int holder = ChildrenOf(pid).first().first;
        reader.StopWhen(control);
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            control->Interrupt();
        });
        QString said;
        QElapsedTimer waited;
        waited.start();
        try {
            reader.Greeting(reader.Open(QStringLiteral("/nowhere/file.mdb")));
        } catch (const EngineError& e) {
            said = e.Description();
        }
        const qint64 took = waited.elapsed();
        asker.join();
        ::kill(holder, SIGKILL);
        QCOMPARE(said, QStringLiteral("The Jet file cannot be read: the run was stopped"));
        QVERIFY2(took < ReaderProcess::OpenTimeLimitMs,
            qPrintable(QString::number(took) + " ms")); // not the time limit
        QVERIFY(!reader.Running());
        QVERIFY(!reader.Died());
    }

    // A stopped run ends a reader that keeps it waiting: the wait ends at once, not after the
    // time limit for its greeting (which would say that it takes too long), and says that the
    // run was stopped (not that the program died: the kill was ours).
    void readerEndedWhenTheRunStops()
    {
        const QString program = dir.filePath(QStringLiteral("reader-silent"));
        QVERIFY(WriteBytes(program, "#!/bin/sh\nexec /bin/sleep 60\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        auto control = std::make_shared<RunControl>();
        ReaderProcess reader(program);
        reader.StopWhen(control);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            control->Interrupt();
        });
        QString message;
        try {
            reader.Greeting(reader.Open(QStringLiteral("/nowhere/file.mdb")));
        } catch (const EngineError& e) {
            message = e.Description();
        }
        stopper.join();
        QCOMPARE(message, QStringLiteral("The Jet file cannot be read: the run was stopped"));
        QVERIFY(!reader.Died());
        QVERIFY(!reader.Running());
    }

    // The stop kills the program from the stopping thread, while nothing waits for it (a read
    // it blocks in then fails at once); a wait after that says that the run was stopped.
    void readerKilledAtOnceWhenTheRunStops()
    {
        const QString program = dir.filePath(QStringLiteral("reader-silent"));
        QVERIFY(WriteBytes(program, "#!/bin/sh\nexec /bin/sleep 60\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        auto control = std::make_shared<RunControl>();
        const auto before = ChildrenOf(::getpid());
        ReaderProcess reader(program);
        const int pid = NewChild(before);
        QVERIFY(pid > 0);
        reader.StopWhen(control);
        QVERIFY(!Ended(pid));
        std::thread([&] { control->Interrupt(); }).join();
        QTRY_VERIFY_WITH_TIMEOUT(Ended(pid), 10'000);
        QString message;
        try {
            reader.Greeting(reader.Open(QStringLiteral("/nowhere/file.mdb")));
        } catch (const EngineError& e) {
            message = e.Description();
        }
        QCOMPARE(message, QStringLiteral("The Jet file cannot be read: the run was stopped"));
        QVERIFY(!reader.Died());
    }

    // The run's one reader program ends with the run for every file: once the run is stopped,
    // a program the starter starts anew (its last one had ended) is ended at once too, and an
    // open says that the run was stopped.
    void starterAfterTheRunStops()
    {
        auto control = std::make_shared<RunControl>();
        const auto before = ChildrenOf(::getpid());
        ReaderStarter starter;
        starter.StopWhen(control);
        control->Interrupt();
        QString message;
        try {
            starter.Start(QStringLiteral("/nowhere/file.mdb"));
        } catch (const EngineError& e) {
            message = e.Description();
        }
        QCOMPARE(message, QStringLiteral("The Jet file cannot be read: the run was stopped"));
        QCOMPARE(NewChild(before), 0); // ended and reaped
    }
};

QTEST_GUILESS_MAIN(TestReaderProcess)
#include "tst_readerprocess.moc"
