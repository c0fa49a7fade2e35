// Shows the main window, the About box and the help on a real display and saves what they look
// like: the window before a run, during it, with one of its message boxes up and after it, the
// About box and the help.
// Usage: korvane_screenshot_tour OUTPUT_FOLDER (the folder must exist; tools/screenshots.sh
// runs it under Xvfb).
#include "FFrame.h"
#include "AppIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

QString outputFolder;

// Saves the part of the screen that the program's visible windows cover.
void Shoot(const QString& name)
{
    QCoreApplication::processEvents();
    QRect area;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->isWindow())
            area |= top->frameGeometry();
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-8, -8, 8, 8).intersected(screen->geometry());
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = outputFolder + u'/' + name + QStringLiteral(".png");
    if (!shot.save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A script long enough to be caught running, with one script error on its way.
QString WriteScript(const QString& folder)
{
    const QString path = folder + QStringLiteral("/tour.htms");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("<html><body><h1>$appname$ $appversion$</h1>\r\n");
    for (int i = 0; i < 1500000; ++i) {
        if (i == 1400000)
            file.write("<!--\xC2\xA7" "define $oops$ without an equals sign-->\r\n");
        file.write("<p>A line of the tour</p>\r\n");
    }
    file.write("</body></html>\r\n");
    return path;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(AppIcon::Icon());
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane_screenshot_tour OUTPUT_FOLDER\n");
        return 2;
    }
    outputFolder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString work = outputFolder + QStringLiteral("/work");
    QDir().mkpath(work);
    const QString script = WriteScript(work);
    QFile(work + QStringLiteral("/tour.html")).open(QIODevice::WriteOnly);

    FFrame frame;
    frame.move(40, 40);
    frame.show();
    frame.findChild<QLineEdit*>(QStringLiteral("CTextScript"))->setText(script);
    frame.findChild<QLineEdit*>(QStringLiteral("CTextOutput"))->setText(work + QStringLiteral("/tour.html"));

    QTimer::singleShot(500, [&] {
        Shoot(QStringLiteral("main-before-run"));
        // The run's repaints serve timers, so these fire while it goes on: first the window at
        // work, then the message box of the script's error.
        auto* boxWatch = new QTimer(&app);
        QObject::connect(boxWatch, &QTimer::timeout, [boxWatch] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxWatch->stop();
            Shoot(QStringLiteral("main-message-box"));
            box->button(QMessageBox::Ok)->click();
        });
        QTimer::singleShot(300, [boxWatch] {
            Shoot(QStringLiteral("main-during-run"));
            boxWatch->start(100);
        });
        frame.findChild<QPushButton*>(QStringLiteral("CCommandStart"))->click();
        Shoot(QStringLiteral("main-after-run"));

        frame.findChild<QAction*>(QStringLiteral("MAbout"))->trigger();
        QTimer::singleShot(500, [&] {
            Shoot(QStringLiteral("about"));
            frame.findChild<QAction*>(QStringLiteral("MHelpContents"))->trigger();
            QTimer::singleShot(500, [] {
                Shoot(QStringLiteral("help"));
                QApplication::closeAllWindows();
            });
        });
    });
    return app.exec();
}
