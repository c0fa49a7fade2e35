// The command-line runner's error sink and status panel: messages become lines on standard
// error; progress is drawn in place on a terminal a few times a second, and not at all elsewhere.
#pragma once

#include "ErrorSink.h"
#include "StatusPanel.h"

#include <QElapsedTimer>

class ConsoleReporter : public ErrorSink, public StatusPanel {
public:
    ConsoleReporter();
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override;
    void setText(const QString& text) override;
    void setProgress(qint64 counter) override;
    // Clears the progress line.
    void Finish();
    int MessageCount() const { return messages; }

    // message on one line: every CR LF (and any other line break) becomes one space.
    static QString OneLine(const QString& message);

private:
    void Draw(const QString& text);
    void ClearLine();

    bool terminal;
    bool drawn = false;
    int messages = 0;
    unsigned calls = 0;
    QElapsedTimer sinceDraw;
};
