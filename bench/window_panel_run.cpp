// korvane-bench-window SCRIPT OUTPUT: runs a script the way the window runs it, on a run thread
// of its own with the window's status panel painted from the run's progress every 50 ms, in a
// shown main window (use QT_QPA_PLATFORM=offscreen). The benchmark times it against korvane-cli
// on the same script to show what the window's way of running costs.
#include "StatusBar.h"
#include "WindowRun.h"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "Usage: korvane-bench-window SCRIPT OUTPUT\n");
        return 2;
    }
    QMainWindow window;
    auto* bar = new StatusBar(20, 96, 2);
    window.setStatusBar(bar);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    int messages = 0;
    WindowRun run(args[1], args[2], [&messages](const WindowRun::Message& message) {
        ++messages;
        std::fprintf(stderr, "%s\n",
            qPrintable(QString(message.text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
    });
    // The progress is painted as the window paints it.
    QTimer paint;
    QObject::connect(&paint, &QTimer::timeout, [&run, bar]() {
        const std::optional<WindowRun::Status> latest = run.LatestStatus();
        if (!latest)
            return;
        StatusTextPanel& status = bar->Panel1();
        if (latest->progress) {
            status.setProgress(*latest->progress);
            status.Flush();
        } else if (status.text() != latest->text) {
            status.setText(latest->text);
        }
    });
    paint.start(50);
    QEventLoop loop;
    QObject::connect(&run, &WindowRun::ended, &loop, &QEventLoop::quit);
    run.Start();
    if (!run.Finished())
        loop.exec();
    return messages == 0 ? 0 : 1;
}
