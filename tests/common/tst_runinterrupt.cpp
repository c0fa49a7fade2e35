// The stop of a run: the registry of server cancels that a signal handler sends (each entry once,
// none that was removed, a full registry refused), and RunControl (the first cause stays, a
// stopper attached late is told at once, the time limit interrupts with its cause and ends
// without one when the run ends first).
#include "common/RunInterrupt.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

int Count(void* counter)
{
    ++*static_cast<int*>(counter);
    return 1;
}

struct CountingStopper final : RunStopper {
    std::atomic<int> calls { 0 };
    void StopNow() noexcept override { ++calls; }
};

} // namespace

class TestRunInterrupt : public QObject {
    Q_OBJECT
private slots:
    void registrySendsEachOnce()
    {
        auto registry = std::make_unique<RunInterrupt::ServerCancels>();
        QVERIFY(registry->Empty());
        int counts[3] = {};
        const RunInterrupt::ServerCancel entries[3]
            = { { &Count, &counts[0] }, { &Count, &counts[1] }, { &Count, &counts[2] } };
        const int a = registry->Add(&entries[0]);
        const int b = registry->Add(&entries[1]);
        const int c = registry->Add(&entries[2]);
        QVERIFY(a >= 0 && b >= 0 && c >= 0 && a != b && b != c && a != c);
        registry->Remove(b);
        registry->Remove(-1); // no slot: nothing happens
        registry->CancelAll();
        QCOMPARE(counts[0], 1);
        QCOMPARE(counts[1], 0);
        QCOMPARE(counts[2], 1);
        // A slot is freed for the next connection.
        QCOMPARE(registry->Add(&entries[1]), b);
        registry->Remove(a);
        registry->Remove(b);
        registry->Remove(c);
        QVERIFY(registry->Empty());
    }

    void fullRegistryRefuses()
    {
        auto registry = std::make_unique<RunInterrupt::ServerCancels>();
        int count = 0;
        const RunInterrupt::ServerCancel entry { &Count, &count };
        for (size_t i = 0; i < RunInterrupt::ServerCancels::SlotCount; ++i)
            QVERIFY(registry->Add(&entry) >= 0);
        QCOMPARE(registry->Add(&entry), -1);
        registry->CancelAll();
        QCOMPARE(size_t(count), RunInterrupt::ServerCancels::SlotCount);
    }

    void firstCauseStays()
    {
        RunControl control;
        QCOMPARE(control.StopCause(), RunInterrupt::Cause::None);
        QVERIFY(!control.StopRequested());
        control.Interrupt(RunInterrupt::Cause::TimeLimit);
        control.Interrupt(RunInterrupt::Cause::Stopped);
        QCOMPARE(control.StopCause(), RunInterrupt::Cause::TimeLimit);
        QVERIFY(control.StopRequested());
    }

    void stoppersAreTold()
    {
        RunControl control;
        CountingStopper early;
        CountingStopper detached;
        control.Attach(early);
        control.Attach(detached);
        control.Detach(detached);
        control.Interrupt();
        control.Interrupt(); // once stopped, nobody is told again
        QCOMPARE(early.calls.load(), 1);
        QCOMPARE(detached.calls.load(), 0);
        CountingStopper late;
        control.Attach(late);
        QCOMPARE(late.calls.load(), 1);
        control.Detach(late);
        control.Detach(early);
    }

    void timeLimit()
    {
        RunControl control;
        CountingStopper stopper;
        control.Attach(stopper);
        control.StartTimeLimit(std::chrono::milliseconds(50));
        QTRY_VERIFY_WITH_TIMEOUT(control.StopRequested(), 60000);
        QCOMPARE(control.StopCause(), RunInterrupt::Cause::TimeLimit);
        control.EndTimeLimit();
        QCOMPARE(stopper.calls.load(), 1);
        control.Detach(stopper);

        // A run that ends first is not stopped, and ending the limit does not wait for it.
        RunControl quick;
        quick.StartTimeLimit(std::chrono::hours(1));
        const auto before = std::chrono::steady_clock::now();
        quick.EndTimeLimit();
        QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::seconds(30));
        QCOMPARE(quick.StopCause(), RunInterrupt::Cause::None);
    }
};

QTEST_GUILESS_MAIN(TestRunInterrupt)
#include "tst_runinterrupt.moc"
