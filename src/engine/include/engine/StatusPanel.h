// The status text that shows a run's progress: the window's status-bar panel, the command-line
// runner's progress line, a recorder in tests.
#pragma once

#include <QString>

class StatusPanel {
public:
    virtual ~StatusPanel() = default;
    virtual void setText(const QString& text) = 0;
    // The progress text for counter (see ProgressText). A panel that repaints only now and then
    // may keep the number and build the text when it paints; by default the text is built here.
    virtual void setProgress(qint64 counter) { setText(ProgressText(counter)); }
    // The progress after a line was written, counter the lines written so far; a panel that shows
    // only the current script line leaves it out.
    virtual void setWritten(qint64 counter) { setProgress(counter); }

    // The spinner character for counter mod 4 ("/", "-", "\", "|"), " Writing line ", then one
    // space and the counter's digits.
    static QString ProgressText(qint64 counter)
    {
        static constexpr char16_t spinner[] = u"/-\\|";
        return QChar(spinner[counter & 3]) + QStringLiteral(" Writing line  ")
            + QString::number(counter);
    }
};
