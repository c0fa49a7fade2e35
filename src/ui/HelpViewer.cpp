// The help viewer window and the search for the help file.
#include "HelpViewer.h"

#include "common/FileListing.h"
#include "engine/AppInfo.h"

#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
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

    // Esc and Ctrl+W close the viewer (Esc first closes the find box when it is open); Ctrl+F
    // finds, F3 and Shift+F3 find again; Alt+Left and Alt+Right go back and forward.
    findBox = new QLineEdit(this);
    findBox->setObjectName(QStringLiteral("FindBox"));
    findBox->setPlaceholderText(QStringLiteral("Find"));
    findBox->setClearButtonEnabled(true);
    findBox->hide();
    connect(findBox, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(findBox, &QLineEdit::textEdited, this, [this] {
        // Searched again from where the last match began.
        QTextCursor from = textCursor();
        from.setPosition(from.selectionStart());
        setTextCursor(from);
        FindNext();
    });
    auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (findBox->isVisible())
            HideFind();
        else
            close();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close(); });
    shortcut(QKeySequence::Find, [this] { ShowFind(); });
    shortcut(QKeySequence::FindNext, [this] { FindNext(); });
    shortcut(QKeySequence::FindPrevious, [this] { FindNext(true); });
    shortcut(QKeySequence::Back, [this] { backward(); });
    shortcut(QKeySequence::Forward, [this] { forward(); });
}

void HelpViewer::ShowFind()
{
    findBox->show();
    PlaceFind();
    findBox->setFocus(Qt::ShortcutFocusReason);
    findBox->selectAll();
}

void HelpViewer::HideFind()
{
    findBox->hide();
    setViewportMargins(0, 0, 0, 0);
    setFocus(Qt::OtherFocusReason);
}

void HelpViewer::PlaceFind()
{
    if (!findBox->isVisible())
        return;
    const int height = findBox->sizeHint().height();
    setViewportMargins(0, 0, 0, height);
    const QRect area = contentsRect();
    const int scrollBar = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
    findBox->setGeometry(area.left(), area.bottom() + 1 - height - scrollBar, area.width(), height);
}

void HelpViewer::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    PlaceFind();
}

bool HelpViewer::FindNext(bool backward)
{
    const QString text = findBox->text();
    if (text.isEmpty())
        return false;
    const QTextDocument::FindFlags flags
        = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (find(text, flags))
        return true;
    // From the other end again.
    QTextCursor wrapped = textCursor();
    wrapped.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    setTextCursor(wrapped);
    return find(text, flags);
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
