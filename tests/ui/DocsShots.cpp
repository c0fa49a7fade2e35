// The README's pictures, on a real display: the main window after it has run the bundled example
// (the script chosen as on the command line), and the example's page in a plain HTML view.
// Usage: korvane_docs_shots OUTPUT_FOLDER EXAMPLE_FOLDER PAGE (the example folder holds index.htms
// and shop.db, and the run writes index.html there; PAGE is the page shown; scripts/screenshots.sh
// --docs runs it under Xvfb).
#include "ui/AppIcon.h"
#include "ui/FFrame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>

#include <cstdio>

namespace {

// Saves the part of the screen that widget covers.
bool Shoot(const QWidget& widget, const QString& path)
{
    QCoreApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = widget.frameGeometry().intersected(screen->geometry());
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QString ReadUtf8(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(AppIcon::Icon());
    if (argc != 4) {
        std::fprintf(stderr, "usage: korvane_docs_shots OUTPUT_FOLDER EXAMPLE_FOLDER PAGE\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString example = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString shownPage = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();

    FFrame frame;
    frame.move(20, 20);
    frame.ChooseScript(example + QStringLiteral("/index.htms"));
    frame.show();

    QTextBrowser page;
    int status = 0;
    QTimer::singleShot(500, [&] {
        frame.findChild<QPushButton*>(QStringLiteral("CCommandStart"))->click();
        if (!Shoot(frame, out + QStringLiteral("/window.png")))
            status = 1;
        frame.hide();

        page.setWindowTitle(QStringLiteral("index.html"));
        page.setHtml(ReadUtf8(shownPage));
        page.setFrameShape(QFrame::NoFrame);
        page.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page.resize(460, 10);
        page.document()->setTextWidth(page.viewport()->width());
        page.resize(460, int(page.document()->size().height()) + 8);
        page.move(20, 20);
        page.show();
        QTimer::singleShot(500, [&] {
            if (!Shoot(page, out + QStringLiteral("/example-page.png")))
                status = 1;
            QApplication::exit(status);
        });
    });
    return app.exec();
}
