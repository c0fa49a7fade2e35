// What the window's progress display costs a run: a long script through the window's status
// panel, with the window kept drawn, against the same run through a panel that shows nothing
// (the command-line runner's off a terminal).
#include "CInterpreter.h"
#include "ErrorSink.h"
#include "RunGuard.h"
#include "StatusBar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

class NoMessages : public ErrorSink {
public:
    void ShowError(const QString&) override { }
};

class SilentPanel : public StatusPanel {
public:
    void setText(const QString&) override { }
    void setProgress(qint64) override { }
};

} // namespace

class ProgressCostTest : public QObject {
    Q_OBJECT

private slots:
    void windowPanelCostsAtMostATenth();
};

void ProgressCostTest::windowPanelCostsAtMostATenth()
{
    QTemporaryDir dir;
    const QString script = dir.path() + QStringLiteral("/long.htms");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 300000; ++i)
            file.write("<p>line of $appname$</p>\r\n");
    }
    QMainWindow window;
    auto* bar = new StatusBar(20, 96);
    window.setStatusBar(bar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    NoMessages messages;

    auto timeRun = [&](StatusPanel& panel, bool guarded) {
        QElapsedTimer timer;
        timer.start();
        std::optional<RunGuard> guard;
        if (guarded)
            guard.emplace(bar->Panel1());
        CInterpreter interpreter(messages);
        interpreter.SetIO(script, dir.path() + QStringLiteral("/long.html"));
        interpreter.Start(panel);
        return timer.elapsed();
    };
    // The best of a few rounds, so that a busy machine does not decide.
    qint64 silent = std::numeric_limits<qint64>::max();
    qint64 windowed = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
        SilentPanel none;
        silent = std::min(silent, timeRun(none, false));
        windowed = std::min(windowed, timeRun(bar->Panel1(), true));
    }
    qInfo("silent panel %lld ms, window panel %lld ms", silent, windowed);
    QVERIFY2(windowed <= silent * 11 / 10 + 5,
        qPrintable(QStringLiteral("%1 ms against %2 ms").arg(windowed).arg(silent)));
}

QTEST_MAIN(ProgressCostTest)
#include "tst_progresscost.moc"
