// Input blocking during a run.
#include "RunGuard.h"

#include "StatusBar.h"

#include <QApplication>
#include <QEvent>

RunGuard::RunGuard(StatusTextPanel& panel)
    : panel(panel)
{
    Q_ASSERT(!panel.pump);
    panel.pump = &RunGuard::Pump;
    qApp->installEventFilter(this);
}

RunGuard::~RunGuard()
{
    // Input that the window system still holds from the run reaches the filter and is dropped.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
    panel.pump = nullptr;
}

void RunGuard::Pump()
{
    // Input stays queued here and is dropped when the run ends.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool RunGuard::eventFilter(QObject* watched, QEvent* event)
{
    // A message box of the run is up: it takes the input, and Qt's modality keeps it from the
    // other windows.
    if (QApplication::activeModalWidget())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        event->ignore();
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return event->isInputEvent() || QObject::eventFilter(watched, event);
    }
}
