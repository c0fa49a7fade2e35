// The window program: shows the main window and runs until its last window has closed.
#include "AppIcon.h"
#include "AppInfo.h"
#include "FFrame.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvane"));
    QApplication::setApplicationVersion(AppInfo::Version());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(KORVANE_DESKTOP_ID));
    QApplication::setWindowIcon(AppIcon::Icon());

    FFrame frame;
    frame.show();
    return app.exec();
}
