// The status bar: panel 1's repaints during a run come at a steady rate whatever the number of
// progress calls, and panels 2 and 3 show the date and the time.
#include "StatusBar.h"

#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QTest>

namespace {

// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class StatusPanelTest : public QObject {
    Q_OBJECT

private slots:
    void progressRepaintsAtASteadyRate();
    void clockPanels();
};

void StatusPanelTest::progressRepaintsAtASteadyRate()
{
    QMainWindow window;
    auto* bar = new StatusBar(20, 96, 2);
    window.setStatusBar(bar);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* label = bar->findChild<QLabel*>(QStringLiteral("Panel1"));
    PaintCounter counter;
    label->installEventFilter(&counter);

    // A run that reports progress as fast as it can for 500 ms, without the event loop.
    QElapsedTimer run;
    run.start();
    qint64 calls = 0;
    while (!run.hasExpired(500))
        bar->Panel1().setProgress(++calls);

    const int expected = 500 / StatusTextPanel::PaintIntervalMs;
    QVERIFY2(counter.paints >= expected / 2 && counter.paints <= expected + 1,
        qPrintable(QStringLiteral("%1 paints for %2 calls").arg(counter.paints).arg(calls)));
    QVERIFY(calls > 100 * counter.paints);
    // What shows is the progress text of a recent call.
    const QString shown = label->text();
    QVERIFY2(shown.contains(QStringLiteral(" Writing line  ")), qPrintable(shown));
    QVERIFY(shown.section(u' ', -1).toLongLong() > calls / 2);
}

void StatusPanelTest::clockPanels()
{
    StatusBar bar(20, 96, 2);
    const QString date = bar.findChild<QLabel*>(QStringLiteral("Panel2"))->text();
    const QString time = bar.findChild<QLabel*>(QStringLiteral("Panel3"))->text();
    QCOMPARE(date, QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    // Hours and minutes, no seconds.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{1,2}[:.]\\d\\d( ?[AaPp][Mm])?$"))
                 .match(time)
                 .hasMatch(),
        qPrintable(time));
}

QTEST_MAIN(StatusPanelTest)
#include "tst_statuspanel.moc"
