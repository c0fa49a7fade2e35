// What our side of the Jet reader program says when the program goes away: stand-ins that close
// their end of the socket or end at once, before they greet. The program is gone then, whether
// or not it has been reaped yet; only a program that keeps us waiting past the time limit takes
// too long, and one ended by a signal or a failure status says which.
#include "dbaccess/DBEngine.h"
#include "ReaderProcess.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dbaccess;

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
        QTest::newRow("closes its socket and lives on") << QByteArray("exec 3>&-\nexec /bin/sleep 60\n") << damaged << QString();
        QTest::newRow("closes its socket after reading its path, lives on")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexec 3>&-\nexec /bin/sleep 60\n") << damaged << QString();
        QTest::newRow("exits at once") << QByteArray("exit 0\n") << damaged << QString();
        QTest::newRow("exits after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexit 0\n") << damaged << QString();
        QTest::newRow("fails after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexit 3\n") << ended << QStringLiteral("exited with status 3");
        QTest::newRow("killed") << QByteArray("kill -KILL $$\n") << ended << QStringLiteral("ended by signal 9 (Killed)");
        QTest::newRow("crashes after reading its path")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nkill -SEGV $$\n") << ended
            << QStringLiteral("ended by signal 11 (Segmentation fault)");
    }
    void readerThatGoesAway()
    {
        QFETCH(QByteArray, script);
        const QString program = dir.filePath(QStringLiteral("reader-%1").arg(QTest::currentDataTag()));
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
        QVERIFY_THROWS_EXCEPTION(EngineError, reader.Exchange({ jetwire::Request::Describe, 0, 0 }));
        try {
            reader.Exchange({ jetwire::Request::Describe, 0, 0 });
        } catch (const EngineError& e) {
            QCOMPARE(e.Description(), message);
        }
    }

    // A wait for a program that does not answer gives up once it is asked to, from another
    // thread, and stops the program; without that it would wait out the time limit.
    void waitGivesUpWhenAsked()
    {
        const QString program = dir.filePath(QStringLiteral("reader-silent"));
        QVERIFY(WriteBytes(program, "#!/bin/sh\nexec /bin/sleep 60\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        std::atomic<bool> stop { false };
        ReaderProcess reader(program);
        reader.SetStopFlag(&stop);
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QString said;
        try {
            reader.Greeting(reader.Open(QStringLiteral("/nowhere/file.mdb")));
        } catch (const EngineError& e) {
            said = e.Description();
        }
        asker.join();
        QCOMPARE(said, QStringLiteral("The Jet file cannot be read: the run was stopped"));
        QVERIFY(!reader.Running());
        QVERIFY(!reader.Died());
    }
};

QTEST_GUILESS_MAIN(TestReaderProcess)
#include "tst_readerprocess.moc"
