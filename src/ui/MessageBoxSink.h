// Shows the program's messages in modal message boxes: OK only, no icon, the application title
// as caption, the text as plain text.
#pragma once

#include "engine/ErrorSink.h"

class QWidget;

class MessageBoxSink : public ErrorSink {
public:
    explicit MessageBoxSink(QWidget* parent);
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override;

private:
    QWidget* parent;
};
