// The command-line runner's error sink and status panel: messages become lines on standard
// error; progress is drawn in place on a terminal a few times a second, and not at all elsewhere.
#pragma once

#include "engine/ErrorSink.h"
#include "engine/RunOptions.h"
#include "engine/StatusPanel.h"

#include <QElapsedTimer>

class ConsoleReporter : public ErrorSink, public StatusPanel, public WarningSink {
public:
    // With drawProgress false no progress line is drawn (the page itself goes to the terminal).
    explicit ConsoleReporter(bool drawProgress = true);
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override;
    // "SCRIPT(LINE:COLUMN): warning: text"; not counted as a message.
    void Warn(const QString& script, qint64 line, qint64 column, const QString& text) override;
    // A line of the runner's own (the watch's), between the messages.
    void Note(const QString& text);
    void setText(const QString& text) override;
    void setProgress(qint64 counter) override;
    // Clears the progress line.
    void Finish();
    int MessageCount() const { return messages; }
    // Counts from zero again, for the next run.
    void ResetCount() { messages = 0; }

    // message on one line: every CR LF (and any other line break) becomes one space.
    static QString OneLine(const QString& message);
    // text with every control character (below 0x20 except tab, 0x7F and the C1 controls 0x80
    // to 0x9F) written as \xHH, so
    // that nothing a database or script holds can drive the terminal.
    static QString Escaped(const QString& text);

private:
    void Print(const QByteArray& lines);
    void Draw(const QString& text);
    void ClearLine();

    bool terminal;
    bool drawn = false;
    int messages = 0;
    unsigned calls = 0;
    QElapsedTimer sinceDraw;
};
