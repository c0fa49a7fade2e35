// Shows the main window, the About box and the help on a real display and saves what they look
// like: the window before a run, during it, with one of its message boxes up and after it, the
// About box and the help. On its way it also shows the message of Show page on a desktop
// without a browser, and the About box's System Info message, after which it tells whether the
// About box has the focus again. A second run, of a script with an error on each of five lines,
// shows the third box with its way out, and the closing box of the messages not shown.
// Usage: korvane_screenshot_tour OUTPUT_FOLDER (the folder must exist; scripts/screenshots.sh
// runs it under Xvfb). KORVANE_SHOTS_FONT="FAMILY,POINTS" sets the application's font, as a
// desktop's font setting does.
#include "ui/AppIcon.h"
#include "ui/FFrame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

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
            file.write("<!--\xC2\xA7"
                       "define $oops$ without an equals sign-->\r\n");
        file.write("<p>A line of the tour</p>\r\n");
    }
    file.write("</body></html>\r\n");
    return path;
}

// A script with a script error on each of five lines.
QString WriteErrorsScript(const QString& folder)
{
    const QString path = folder + QStringLiteral("/errors.htms");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < 5; ++i)
        file.write("<!--\xC2\xA7"
                   "define $wrong$ without an equals sign-->\r\n");
    return path;
}

// Waits for the next message box (at most five seconds), saves it as shot and closes it.
void AnswerNextBox(const QString& shot)
{
    auto* watch = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(watch, &QTimer::timeout, [watch, tries, shot] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++*tries == 50) {
                std::printf("%s: no message box\n", qPrintable(shot));
                watch->deleteLater();
            }
            return;
        }
        watch->deleteLater();
        Shoot(shot);
        box->button(QMessageBox::Ok)->click();
    });
    watch->start(100);
}

QWidget* AboutBox()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("frmAbout") && top->isVisible())
            return top;
    }
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(AppIcon::Icon());
    if (const QString font = qEnvironmentVariable("KORVANE_SHOTS_FONT"); !font.isEmpty())
        QApplication::setFont(QFont(font.section(u',', 0, 0), font.section(u',', 1).toInt()));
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
    frame.findChild<QLineEdit*>(QStringLiteral("CTextOutput"))
        ->setText(work + QStringLiteral("/tour.html"));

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
        // The window at work once the run is past its millionth line.
        auto* runWatch = new QTimer(&app);
        const QLabel* panel1 = frame.findChild<QLabel*>(QStringLiteral("Panel1"));
        QObject::connect(runWatch, &QTimer::timeout, [runWatch, boxWatch, panel1] {
            if (panel1->text().section(u' ', -1).toLongLong() < 1000000)
                return;
            runWatch->stop();
            Shoot(QStringLiteral("main-during-run"));
            boxWatch->start(100);
        });
        runWatch->start(10);
        frame.findChild<QPushButton*>(QStringLiteral("CCommandStart"))->click();
        Shoot(QStringLiteral("main-after-run"));
        // Without a browser, Show page answers with a message.
        AnswerNextBox(QStringLiteral("main-show-page"));
        frame.findChild<QAction*>(QStringLiteral("MShowPage"))->trigger();

        // Once the opener has failed and its message is closed.
        QTimer::singleShot(1500, [&] {
            frame.findChild<QAction*>(QStringLiteral("MAbout"))->trigger();
            QTimer::singleShot(500, [&] {
                Shoot(QStringLiteral("about"));
                // No system information tool here: its message, then the About box again.
                AnswerNextBox(QStringLiteral("about-message"));
                if (QWidget* about = AboutBox())
                    about->findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->click();
                QTimer::singleShot(500, [&] {
                    QWidget* about = AboutBox();
                    std::printf("About box active after its message: %s\n",
                        about && QApplication::activeWindow() == about ? "yes" : "no");
                    Shoot(QStringLiteral("about-after-message"));
                    frame.findChild<QAction*>(QStringLiteral("MHelpContents"))->trigger();
                    QTimer::singleShot(500, [&] {
                        Shoot(QStringLiteral("help"));
                        if (QWidget* help = QApplication::activeWindow(); help && help != &frame)
                            help->close();
                        if (QWidget* about = AboutBox())
                            about->close();
                        // Five errors: OK, OK, then the third box's way out, "Show no more".
                        auto* boxes = new QTimer(&app);
                        auto count = std::make_shared<int>(0);
                        QObject::connect(boxes, &QTimer::timeout, [boxes, count] {
                            auto* box
                                = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                            if (!box || !box->isVisible())
                                return;
                            ++*count;
                            if (*count == 3) {
                                Shoot(QStringLiteral("main-message-box-way-out"));
                                for (QAbstractButton* button : box->buttons()) {
                                    if (button->text() == QLatin1String("Show no more"))
                                        button->click();
                                }
                                return;
                            }
                            if (*count == 4) {
                                boxes->stop();
                                // The details of the closing box: the messages not shown.
                                for (QAbstractButton* button : box->buttons()) {
                                    if (button->text().startsWith(QLatin1String("Show Details")))
                                        button->click();
                                }
                                QTimer::singleShot(300, box, [box, boxes] {
                                    Shoot(QStringLiteral("main-more-messages"));
                                    box->button(QMessageBox::Ok)->click();
                                });
                                return;
                            }
                            box->button(QMessageBox::Ok)->click();
                        });
                        boxes->start(200);
                        frame.findChild<QLineEdit*>(QStringLiteral("CTextScript"))
                            ->setText(WriteErrorsScript(QFileInfo(
                                frame.findChild<QLineEdit*>(QStringLiteral("CTextScript"))->text())
                                                            .absolutePath()));
                        frame.findChild<QLineEdit*>(QStringLiteral("CTextOutput"))
                            ->setText(QStringLiteral("errors.html"));
                        frame.findChild<QPushButton*>(QStringLiteral("CCommandStart"))->click();
                        Shoot(QStringLiteral("main-after-errors"));
                        QApplication::closeAllWindows();
                    });
                });
            });
        });
    });
    return app.exec();
}
