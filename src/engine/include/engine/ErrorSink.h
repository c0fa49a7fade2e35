// Where the interpreter reports a message: the window shows a modal message box, the
// command-line runner prints a line, tests record.
#pragma once

#include <QString>

class ErrorSink {
public:
    virtual ~ErrorSink() = default;
    // Shows message and returns once the user has taken note of it. detail, when not empty, is
    // the reason behind the message (an engine's or the system's error text): the message keeps
    // its exact text and the reason travels beside it.
    virtual void ShowError(const QString& message, const QString& detail) = 0;
    void ShowError(const QString& message) { ShowError(message, QString()); }
};
