// Shows the program's messages in modal message boxes: OK the default button, no icon, the
// application title as caption, the text as plain text that can be selected and copied.
#pragma once

#include "engine/ErrorSink.h"

class QWidget;

// A message sink that can also offer a way out of a run that reports one message after another.
class RunMessageSink : public ErrorSink {
public:
    enum class Choice { Ok, StopRun, ShowNoMore };
    // Shows message as ShowError does, with "Stop the run" and "Show no more" beside OK; returns
    // the user's choice (closing the box is OK).
    virtual Choice ShowErrorWithWayOut(const QString& message, const QString& detail) = 0;
};

class MessageBoxSink : public RunMessageSink {
public:
    explicit MessageBoxSink(QWidget* parent);
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override;
    Choice ShowErrorWithWayOut(const QString& message, const QString& detail) override;

private:
    Choice Show(const QString& message, const QString& detail, bool wayOut);

    QWidget* parent;
};
