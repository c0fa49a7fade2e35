// Shows the program's messages in modal message boxes: OK only, no icon, the application title
// as caption, the text as plain text.
#pragma once

#include "ErrorSink.h"

class QWidget;

class MessageBoxSink : public ErrorSink {
public:
    explicit MessageBoxSink(QWidget* parent);
    void ShowError(const QString& message) override;

private:
    QWidget* parent;
};
