// The status bar's panels and the clock that keeps panels 2 and 3 current.
#include "StatusBar.h"

#include "FitText.h"

#include <QDate>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTime>
#include <QTimer>

namespace {

// A panel that shows a text too long for it in a smaller font; only a text that not even the
// smallest font fits (a long path) is shortened in its middle, marked by an ellipsis, rather than
// cut off in the middle of a letter. The text itself stays whole.
class PanelLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QFont shownFont = FitText::FontForWidth(font(), text(), room.width(), *this);
        painter.setFont(shownFont);
        const QString shown
            = QFontMetrics(shownFont, this).elidedText(text(), Qt::ElideMiddle, room.width());
        style()->drawItemText(
            &painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

} // namespace

StatusTextPanel::StatusTextPanel(QLabel& label)
    : label(label)
{
    sincePaint.start();
}

void StatusTextPanel::setText(const QString& text)
{
    unpainted.reset();
    label.setText(text);
}

void StatusTextPanel::setProgress(qint64 counter)
{
    unpainted = counter;
    // A run calls this twice a line, a fast one every few dozen nanoseconds: the clock is read
    // once in 64 calls, which is still far more often than the panel is painted.
    if ((++calls & 63) == 0 && sincePaint.hasExpired(PaintIntervalMs))
        Paint(ProgressText(counter));
}

QString StatusTextPanel::text() const { return label.text(); }

void StatusTextPanel::Flush()
{
    if (unpainted)
        Paint(ProgressText(*unpainted));
}

void StatusTextPanel::Paint(const QString& text)
{
    unpainted.reset();
    label.setText(text);
    label.repaint();
    sincePaint.restart();
}

StatusBar::StatusBar(int height, int panelWidth, int separatorWidth, QWidget* parent)
    : QStatusBar(parent)
    , row(new QWidget(this))
    , panel1(CreatePanel(QStringLiteral("Panel1"), 0))
    , panel2(CreatePanel(QStringLiteral("Panel2"), panelWidth))
    , panel3(CreatePanel(QStringLiteral("Panel3"), panelWidth))
    , textPanel(*panel1)
    , clock(new QTimer(this))
{
    setObjectName(QStringLiteral("CStatusBar"));
    setSizeGripEnabled(false);
    setFixedHeight(height);

    row->setObjectName(QStringLiteral("Panels"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel1, 1);
    for (QLabel* panel : { panel2, panel3 }) {
        // The style's own sunken line, as between the items of a tool bar or a form.
        auto* separator = new QFrame(row);
        separator->setObjectName(QStringLiteral("Separator"));
        separator->setFrameShape(QFrame::VLine);
        separator->setFrameShadow(QFrame::Sunken);
        separator->setFixedWidth(separatorWidth);
        layout->addWidget(separator);
        layout->addWidget(panel);
    }
    FitPanelFont();

    textPanel.setText(QStringLiteral("Select Files"));
    UpdateClock();
    connect(clock, &QTimer::timeout, this, &StatusBar::UpdateClock);
    clock->start(1000);
}

QLabel* StatusBar::CreatePanel(const QString& name, int width)
{
    auto* panel = new PanelLabel(row);
    panel->setObjectName(name);
    panel->setTextFormat(Qt::PlainText);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A little room between the text and the separators.
    panel->setContentsMargins(2, 0, 2, 0);
    if (width > 0) {
        panel->setFixedWidth(width);
    } else {
        // Panel 1 takes what is left, whatever its text: a long text is cut at its right end.
        panel->setMinimumWidth(1);
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    return panel;
}

void StatusBar::resizeEvent(QResizeEvent* event)
{
    QStatusBar::resizeEvent(event);
    row->setGeometry(rect());
}

void StatusBar::changeEvent(QEvent* event)
{
    QStatusBar::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FitPanelFont();
}

void StatusBar::FitPanelFont()
{
    const QFont fitted = FitText::FontForHeight(font(), height(), *this);
    for (QLabel* panel : { panel1, panel2, panel3 })
        panel->setFont(fitted);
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
