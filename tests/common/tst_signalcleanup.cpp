// The signal handlers while a Held is in force: a signal sent to the process waits until the
// guarded step is done, even where the process has further threads that do not hold it (the
// window's event threads, a time limit's watchdog), so the step's file is removed.
#include "common/PendingFile.h"
#include "common/SignalCleanup.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class TestSignalCleanup : public QObject {
    Q_OBJECT

private slots:
    void signalWaitsForTheHeldStep_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status"); // an exit status, or minus the signal that ended the child
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << -int(SIGUSR1);
    }
    void signalWaitsForTheHeldStep()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("pending"));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            SignalCleanup::Install();
            std::thread other([] {
                for (;;)
                    ::pause();
            });
            other.detach();
            {
                const SignalCleanup::Held held;
                ::close(::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                ::kill(::getpid(), signal);
                ::usleep(300000); // the other thread would take the signal meanwhile
                PendingFile::Set(path.constData());
            }
            ::_exit(0); // not reached: the signal ends the child once it is held no more
        }
        int wstatus = 0;
        QCOMPARE(::waitpid(child, &wstatus, 0), child);
        QCOMPARE(WIFEXITED(wstatus)    ? WEXITSTATUS(wstatus)
                : WIFSIGNALED(wstatus) ? -WTERMSIG(wstatus)
                                       : 1000,
            status);
        QVERIFY2(
            !QFile::exists(dir.filePath("pending")), "the guarded step's file was left behind");
    }
};

QTEST_GUILESS_MAIN(TestSignalCleanup)
#include "tst_signalcleanup.moc"
