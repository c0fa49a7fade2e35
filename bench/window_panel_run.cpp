// korvane-bench-window SCRIPT OUTPUT: runs a script the way the window runs it, through the
// window's status panel with the run guard repainting it, in a shown main window (use
// QT_QPA_PLATFORM=offscreen). The benchmark times it against korvane-cli on the same script to
// show what the progress display costs.
#include "RunGuard.h"
#include "StatusBar.h"
#include "engine/CInterpreter.h"
#include "engine/ErrorSink.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <cstdio>

namespace {

class CountingSink : public ErrorSink {
public:
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& /*detail*/) override
    {
        ++count;
        std::fprintf(stderr, "%s\n",
            qPrintable(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
    }
    int count = 0;
};

} // namespace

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
    CountingSink messages;
    {
        RunGuard guard(bar->Panel1());
        CInterpreter interpreter(messages);
        interpreter.SetIO(args[1], args[2]);
        interpreter.Start(bar->Panel1());
    }
    return messages.count == 0 ? 0 : 1;
}
