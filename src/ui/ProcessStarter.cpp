// Starting a program through QProcess.
#include "ProcessStarter.h"

#include <QProcess>

bool SystemProcessStarter::StartDetached(const QString& program)
{
    return !program.isEmpty() && QProcess::startDetached(program, {});
}
