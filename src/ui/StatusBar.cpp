// The status bar's panels and the clock that keeps panels 2 and 3 current.
#include "StatusBar.h"

#include "RunGuard.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>

StatusTextPanel::StatusTextPanel(QLabel& label)
    : label(label)
{
    sincePaint.start();
}

void StatusTextPanel::setText(const QString& text)
{
    label.setText(text);
}

void StatusTextPanel::setProgress(qint64 counter)
{
    // A run calls this twice a line: the clock is read only every few calls.
    if ((++calls & 15) == 0 && sincePaint.hasExpired(PaintIntervalMs))
        Paint(ProgressText(counter));
}

QString StatusTextPanel::text() const
{
    return label.text();
}

void StatusTextPanel::Paint(const QString& text)
{
    label.setText(text);
    label.repaint();
    if (guard)
        guard->Pump();
    sincePaint.restart();
}

StatusBar::StatusBar(int height, int panelWidth, QWidget* parent)
    : QStatusBar(parent)
    , panel1(CreatePanel(QStringLiteral("Panel1"), 0))
    , panel2(CreatePanel(QStringLiteral("Panel2"), panelWidth))
    , panel3(CreatePanel(QStringLiteral("Panel3"), panelWidth))
    , textPanel(*panel1)
    , clock(new QTimer(this))
{
    setObjectName(QStringLiteral("CStatusBar"));
    setSizeGripEnabled(false);
    setFixedHeight(height);
    addWidget(panel1, 1);
    addPermanentWidget(panel2);
    addPermanentWidget(panel3);

    textPanel.setText(QStringLiteral("Select Files"));
    UpdateClock();
    connect(clock, &QTimer::timeout, this, &StatusBar::UpdateClock);
    clock->start(1000);
}

QLabel* StatusBar::CreatePanel(const QString& name, int width)
{
    auto* panel = new QLabel(this);
    panel->setObjectName(name);
    panel->setTextFormat(Qt::PlainText);
    if (width > 0)
        panel->setFixedWidth(width);
    else
        panel->setMinimumWidth(0);
    return panel;
}

namespace {

// The locale's short time format without its seconds.
QString HoursAndMinutes(const QLocale& locale)
{
    static const QRegularExpression seconds(QStringLiteral("[:.]?s+"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

void StatusBar::UpdateClock()
{
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(QDate::currentDate(), QLocale::ShortFormat);
    const QString time = locale.toString(QTime::currentTime(), HoursAndMinutes(locale));
    if (panel2->text() != date)
        panel2->setText(date);
    if (panel3->text() != time)
        panel3->setText(time);
}
