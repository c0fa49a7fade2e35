// Where the interpreter reports a message: the window shows a modal message box, the
// command-line runner prints a line, tests record.
#pragma once

#include <QString>

class ErrorSink {
public:
    virtual ~ErrorSink() = default;
    // Shows message and returns once the user has taken note of it.
    virtual void ShowError(const QString& message) = 0;
};
