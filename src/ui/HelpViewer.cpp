// The help viewer window and the search for the help file.
#include "HelpViewer.h"

#include "common/FileListing.h"
#include "engine/AppInfo.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QUrl>

HelpViewer* HelpViewer::Open(const QString& helpFile, int helpCommand)
{
    static QPointer<HelpViewer> viewer;
    if (!viewer) {
        viewer = new HelpViewer;
        // On the screen of the window the help was asked from.
        const QWidget* from = QApplication::activeWindow();
        if (const QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen())
            viewer->FitToScreen(*screen);
    }
    viewer->ShowFile(helpFile, helpCommand);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

QStringList HelpViewer::SearchFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The data folder of an installed tree, wherever that tree was moved, then where it was
    // installed.
    return { programFolder,
        QDir::cleanPath(programFolder + QStringLiteral("/" KORVANE_BIN_TO_DATA)),
        QStringLiteral(KORVANE_INSTALL_DATADIR) };
}

QString HelpViewer::Locate(const QString& helpFile, const QStringList& folders)
{
    if (helpFile.contains(u'/'))
        return FileListing::IsOrdinaryFile(helpFile) ? helpFile : QString();
    for (const QString& folder : folders) {
        const QString path = folder + u'/' + helpFile;
        if (FileListing::IsOrdinaryFile(path))
            return path;
    }
    return {};
}

HelpViewer::HelpViewer(QWidget* parent)
    : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("HelpViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The help goes away with the program; it does not keep the program running on its own.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(AppInfo::Title() + QStringLiteral(" Help"));
    setOpenExternalLinks(true);
    resize(PreferredSize);
}

void HelpViewer::FitToScreen(const QScreen& screen)
{
    const QRect available = screen.availableGeometry();
    // Room for the window manager's frame, which is known only once the viewer is shown.
    const QSize frame(16, 48);
    const QSize size
        = PreferredSize.boundedTo(available.size() - frame).expandedTo(QSize(200, 150));
    QRect placed(QPoint(), size + frame);
    placed.moveCenter(available.center());
    placed.moveTopLeft(
        QPoint(qMax(placed.left(), available.left()), qMax(placed.top(), available.top())));
    resize(size);
    move(placed.topLeft());
}

void HelpViewer::ShowFile(const QString& helpFile, int helpCommand)
{
    const QString path = Locate(helpFile, SearchFolders());
    if (path.isEmpty()) {
        setPlainText(QStringLiteral("The help file %1 was not found. It is looked for in:\n%2")
                         .arg(helpFile, SearchFolders().join(u'\n')));
        return;
    }
    setSource(QUrl::fromLocalFile(path), QTextDocument::HtmlResource);
    if (helpCommand == HelpContents)
        scrollToAnchor(QStringLiteral("contents"));
}
