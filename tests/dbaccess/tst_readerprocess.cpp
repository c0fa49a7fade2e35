// What our side of the Jet reader program says when the program goes away: stand-ins that close
// their end of the socket or end at once, before they greet. The program is gone then, whether
// or not it has been reaped yet; only a program that keeps us waiting past the time limit takes
// too long.
#include "dbaccess/DBEngine.h"
#include "ReaderProcess.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
        // The program lives on after its socket has closed: it has not ended when its closed
        // socket is read.
        QTest::newRow("closes its socket and lives on") << QByteArray("exec 3>&-\nexec /bin/sleep 60\n");
        QTest::newRow("closes its socket after reading its path, lives on")
            << QByteArray("/usr/bin/head -c 1 <&3 >/dev/null\nexec 3>&-\nexec /bin/sleep 60\n");
        QTest::newRow("exits at once") << QByteArray("exit 0\n");
        QTest::newRow("killed") << QByteArray("kill -KILL $$\n");
    }
    void readerThatGoesAway()
    {
        QFETCH(QByteArray, script);
        const QString program = dir.filePath(QStringLiteral("reader-%1").arg(QTest::currentDataTag()));
        QVERIFY(WriteBytes(program, "#!/bin/sh\n" + script));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        ReaderProcess reader(program);
        QString message;
        try {
            reader.Open(QStringLiteral("/nowhere/file.mdb"));
            reader.Greeting();
        } catch (const EngineError& e) {
            message = e.Description();
        }
        QCOMPARE(message, QStringLiteral("The Jet file cannot be read: it is damaged"));
        QVERIFY(reader.Died());
    }

    // A stopped run ends a reader that keeps it waiting: the program is killed at once, not
    // after the time limit for its greeting (which would say that it takes too long).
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
            reader.Open(QStringLiteral("/nowhere/file.mdb"));
            reader.Greeting();
        } catch (const EngineError& e) {
            message = e.Description();
        }
        stopper.join();
        QCOMPARE(message, QStringLiteral("The Jet file cannot be read: it is damaged"));
        QVERIFY(reader.Died());
    }
};

QTEST_GUILESS_MAIN(TestReaderProcess)
#include "tst_readerprocess.moc"
