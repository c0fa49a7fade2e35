// The modal message box of the window and the About box.
#include "MessageBoxSink.h"

#include "engine/AppInfo.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

MessageBoxSink::MessageBoxSink(QWidget* parent)
    : parent(parent)
{
}

void MessageBoxSink::ShowError(const QString& message, const QString& detail)
{
    Show(message, detail, false);
}

RunMessageSink::Choice MessageBoxSink::ShowErrorWithWayOut(
    const QString& message, const QString& detail)
{
    return Show(message, detail, true);
}

RunMessageSink::Choice MessageBoxSink::Show(
    const QString& message, const QString& detail, bool wayOut)
{
    QMessageBox box(QMessageBox::NoIcon, AppInfo::Title(), message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Paths, SQL texts and field values may hold markup; they show as written, and can be
    // selected and copied.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* ok = qobject_cast<QPushButton*>(box.button(QMessageBox::Ok));
    QPushButton* stop = nullptr;
    QPushButton* noMore = nullptr;
    if (wayOut) {
        stop = box.addButton(QStringLiteral("Stop the run"), QMessageBox::RejectRole);
        stop->setObjectName(QStringLiteral("StopTheRun"));
        noMore = box.addButton(QStringLiteral("Show no more"), QMessageBox::ActionRole);
        noMore->setObjectName(QStringLiteral("ShowNoMore"));
    }
    // The reason behind the message, under "Show Details..." (always plain text in Qt).
    if (!detail.isEmpty())
        box.setDetailedText(detail);
    // Return and Enter close the box under every style: OK is the default button, the other
    // buttons (the details one too) are no automatic defaults, and OK has the focus, which
    // some styles would give the first button of their own order; Esc is OK as well.
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    for (QPushButton* push : box.findChildren<QPushButton*>()) {
        if (push != ok)
            push->setAutoDefault(false);
    }
    QTimer::singleShot(0, ok, [ok] { ok->setFocus(Qt::OtherFocusReason); });
    box.exec();
    if (stop && box.clickedButton() == stop)
        return Choice::StopRun;
    if (noMore && box.clickedButton() == noMore)
        return Choice::ShowNoMore;
    return Choice::Ok;
}
