// The modal message box of the window and the About box.
#include "MessageBoxSink.h"

#include "engine/AppInfo.h"

#include <QMessageBox>

MessageBoxSink::MessageBoxSink(QWidget* parent)
    : parent(parent)
{
}

void MessageBoxSink::ShowError(const QString& message, const QString& detail)
{
    QMessageBox box(QMessageBox::NoIcon, AppInfo::Title(), message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Paths, SQL texts and field values may hold markup; they show as written.
    box.setTextFormat(Qt::PlainText);
    // The reason behind the message, under "Show Details..." (always plain text in Qt).
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    box.exec();
}
