// The main window: its controls, the load proposal, the file choices and the run.
#include "ui/FFrame.h"

#include "CommonDialog.h"
#include "FitText.h"
#include "MessageBoxSink.h"
#include "ProcessStarter.h"
#include "Registry.h"
#include "StatusBar.h"
#include "Twips.h"
#include "UrlOpener.h"
#include "WindowRun.h"
#include "common/FileListing.h"
#include "common/FileName.h"
#include "common/MModule.h"
#include "engine/AppInfo.h"
#include "frmAbout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <sys/stat.h>

namespace {

const QString ScriptExtension = QStringLiteral("htms");
const QString OutputExtension = QStringLiteral("html");
const QString DefaultOutputName = QStringLiteral("output.") + OutputExtension;
const QString HelpFileName = QStringLiteral("KORVANE.hlp");

// The page that a run with these boxes writes: a relative output is taken from the script's
// folder, which the run makes current.
QString PagePath(const QString& script, const QString& output)
{
    if (output.startsWith(u'/'))
        return QDir::cleanPath(output);
    const QString folder = MModule::SplitPath(script, true);
    const QString base
        = folder.isEmpty() ? QDir::currentPath() : QDir::current().absoluteFilePath(folder);
    return QDir::cleanPath(base + u'/' + output);
}

// What tells one state of a regular file from another: a page written anew, in place or
// renamed over the old one, differs from the page before in one of these.
struct PageState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};

    // The state of the regular file at path (through a link, its target's); nullopt for
    // anything else.
    static std::optional<PageState> Of(const QString& path)
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return PageState { st.st_dev, st.st_ino, st.st_size, st.st_mtim };
    }
    bool operator==(const PageState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The recent scripts kept in the settings: this many, most recent first.
constexpr int RecentCount = 8;

// The one local file that a drop carries, or an empty text.
QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The user's settings (QSettings' own place under ~/.config), or those in file.
std::unique_ptr<QSettings> Settings(const QString& file)
{
    if (file.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The question asked when the window is closed during a run.
bool AskToStop(QWidget* window)
{
    return QMessageBox::question(window, AppInfo::Title(),
               QStringLiteral("A script is running. Stop the run and close the window?"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace

// The running program's own services, for those the caller left empty.
struct FFrame::Defaults {
    explicit Defaults(QWidget* window)
        : dialogs(window)
        , messages(window)
    {
    }
    QtDialogBackend dialogs;
    MessageBoxSink messages;
    SystemRegistry registry;
    SystemProcessStarter starter;
    DesktopUrlOpener urls;
};

FFrame::FFrame(FrameServices given)
    : defaults(std::make_unique<Defaults>(this))
    , services(given)
{
    if (services.programFolder.isEmpty())
        services.programFolder = QCoreApplication::applicationDirPath();
    if (!services.dialogs)
        services.dialogs = &defaults->dialogs;
    if (!services.messages)
        services.messages = &defaults->messages;
    if (!services.registry)
        services.registry = &defaults->registry;
    if (!services.starter)
        services.starter = &defaults->starter;
    if (!services.urls)
        services.urls = &defaults->urls;
    if (!services.confirmStop)
        services.confirmStop = AskToStop;

    CreateMenus();
    CreateControls();
    CreateStatusBar();
    SetFocusOrder();

    // During a run its progress is painted from here, and Esc stops it.
    runStatusTimer = new QTimer(this);
    runStatusTimer->setInterval(StatusTextPanel::PaintIntervalMs);
    connect(runStatusTimer, &QTimer::timeout, this, &FFrame::PaintRunStatus);
    stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopKey->setEnabled(false);
    connect(stopKey, &QShortcut::activated, this, &FFrame::StopRun);
    // A file dropped on the window or the script box is the script, on the output box the
    // output.
    setAcceptDrops(true);
    CTextScript->installEventFilter(this);
    CTextOutput->installEventFilter(this);

    Load();
}

FFrame::~FFrame()
{
    // A run still going is stopped and waited for.
    run.reset();
    // The About box has no owner window; it needs this window's services.
    delete about;
}

bool FFrame::Running() const { return run != nullptr; }

void FFrame::CreateMenus()
{
    setObjectName(QStringLiteral("FFrame"));
    setWindowTitle(AppInfo::Title());
    // A fixed window with the system menu and the close box, and no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto addAction = [](QMenu* menu, const QString& name, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        return action;
    };
    MFiles = menuBar()->addMenu(QStringLiteral("Files"));
    MFiles->setObjectName(QStringLiteral("MFiles"));
    MScript = addAction(MFiles, QStringLiteral("MScript"), QStringLiteral("Script..."));
    MOutput = addAction(MFiles, QStringLiteral("MOutput"), QStringLiteral("Output..."));
    MStart = addAction(MFiles, QStringLiteral("MStart"), QStringLiteral("Start"));
    // Once a run has written a page, the page is one click away.
    MShowPage = addAction(MFiles, QStringLiteral("MShowPage"), QStringLiteral("Show page"));
    MShowPage->setEnabled(false);
    // The last runs, each with its output, kept from one start of the program to the next.
    MRecent = MFiles->addMenu(QStringLiteral("Recent scripts"));
    MRecent->setObjectName(QStringLiteral("MRecent"));
    MQuit = addAction(MFiles, QStringLiteral("MQuit"), QStringLiteral("Quit"));
    MHelp = menuBar()->addMenu(QStringLiteral("Help"));
    MHelp->setObjectName(QStringLiteral("MHelp"));
    MHelpContents
        = addAction(MHelp, QStringLiteral("MHelpContents"), QStringLiteral("Contents..."));
    MAbout = addAction(MHelp, QStringLiteral("MAbout"), QStringLiteral("About..."));

    // Shortcuts, shown in the menus.
    MScript->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    MOutput->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    MStart->setShortcuts(
        { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) });
    MHelpContents->setShortcut(QKeySequence(Qt::Key_F1));
    MQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction* action : { MScript, MOutput, MStart, MHelpContents, MQuit })
        action->setShortcutContext(Qt::WindowShortcut);
    FillRecentMenu();

    connect(MScript, &QAction::triggered, this, &FFrame::SetScript);
    connect(MOutput, &QAction::triggered, this, &FFrame::SetOutput);
    connect(MStart, &QAction::triggered, this, &FFrame::RunScript);
    connect(MShowPage, &QAction::triggered, this, &FFrame::ShowPage);
    connect(MQuit, &QAction::triggered, this, &FFrame::close);
    connect(MHelpContents, &QAction::triggered, this, &FFrame::ShowHelpContents);
    connect(MAbout, &QAction::triggered, this, &FFrame::ShowAbout);
}

void FFrame::CreateControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    const QWidget& w = *client;
    client->setFixedSize(Twips::X(w, 5064), Twips::Y(w, 1680));

    auto addButton = [client](const QString& name, const QString& text, QRect geometry) {
        auto* button = new QPushButton(text, client);
        button->setObjectName(name);
        button->setAutoDefault(false);
        button->setGeometry(geometry);
        FitText::FitCaption(*button);
        return button;
    };
    auto addTextBox = [client](const QString& name, QRect geometry) {
        auto* box = new QLineEdit(client);
        box->setObjectName(name);
        box->setGeometry(geometry);
        return box;
    };
    CButtonScript = addButton(QStringLiteral("CButtonScript"), QStringLiteral("Script"),
        Twips::Rect(w, 120, 240, 852, 252));
    CTextScript = addTextBox(QStringLiteral("CTextScript"), Twips::Rect(w, 1080, 222, 3732, 288));
    CButtonOutput = addButton(QStringLiteral("CButtonOutput"), QStringLiteral("Output"),
        Twips::Rect(w, 120, 720, 852, 252));
    CTextOutput = addTextBox(QStringLiteral("CTextOutput"), Twips::Rect(w, 1080, 702, 3732, 288));
    CCommandStart = addButton(QStringLiteral("CCommandStart"), QStringLiteral("Start"),
        Twips::Rect(w, 240, 1200, 4572, 252));
    setCentralWidget(client);

    CCommonDialog = new CommonDialog(*services.dialogs, this);

    connect(CButtonScript, &QPushButton::clicked, this, &FFrame::SetScript);
    connect(CButtonOutput, &QPushButton::clicked, this, &FFrame::SetOutput);
    connect(CCommandStart, &QPushButton::clicked, this, &FFrame::RunScript);
    // Enter in either box starts a run (not while one goes: Esc or the Stop button stops it).
    for (QLineEdit* box : { CTextScript, CTextOutput }) {
        connect(box, &QLineEdit::returnPressed, this, [this] {
            if (!Running())
                RunScript();
        });
    }
}

void FFrame::CreateStatusBar()
{
    const QWidget& w = *centralWidget();
    // Panels 2 and 3 are an inch wide; panel 1 keeps what they and their separators leave,
    // 2124 twips of the window's width.
    CStatusBar = new StatusBar(Twips::Y(w, 240), Twips::X(w, 1440), Twips::X(w, 30), this);
    setStatusBar(CStatusBar);
    // The window keeps the size of its parts: it cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void FFrame::SetFocusOrder()
{
    setTabOrder(CTextScript, CTextOutput);
    setTabOrder(CTextOutput, CCommandStart);
    setTabOrder(CCommandStart, CButtonScript);
    setTabOrder(CButtonScript, CButtonOutput);
    CTextScript->setFocus();
}

void FFrame::Load()
{
    // A script in the program's own folder is proposed, with the default output beside it.
    const QString folder = services.programFolder;
    if (const auto name
        = FileListing::FirstOrdinaryFile(folder + QStringLiteral("/*.") + ScriptExtension)) {
        CTextScript->setText(folder + u'/' + *name);
        CTextOutput->setText(folder + u'/' + DefaultOutputName);
    }
    outputChosen = false;
}

void FFrame::PrepareFileDialog(const QString& title, const QString& kind, const QString& extension)
{
    // Only these, in this order: the file name stays as the last dialog left it.
    CCommonDialog->DialogTitle = title;
    CCommonDialog->Filter = kind + QStringLiteral(" (*.") + extension + QStringLiteral(")|*.")
        + extension + QStringLiteral("|Alle Dateien (*.*)|*.*");
    CCommonDialog->DefaultExt = QStringLiteral("*.") + extension;
    CCommonDialog->CancelError = true;
}

void FFrame::SetScript()
{
    PrepareFileDialog(
        QStringLiteral("HTML Script wählen"), QStringLiteral("HTML Script"), ScriptExtension);
    try {
        CCommonDialog->ShowOpen();
    } catch (...) {
        CStatusBar->Panel1().setText(QStringLiteral("No Script File chosen"));
        return;
    }

    ChooseScript(CCommonDialog->FileName);
}

void FFrame::ChooseScript(const QString& path)
{
    CTextScript->setText(path);
    try {
        // The script's folder stays current after the choice.
        MModule::ChangeToFolder(MModule::SplitPath(path, true));
    } catch (...) {
        // A folder that cannot be entered is passed over; the proposal below still applies.
    }
    if (!outputChosen) {
        // Cut at the last "." anywhere in the path: "web/index.htms" gives "web/index.html".
        CTextOutput->setText(path.left(path.lastIndexOf(u'.') + 1) + OutputExtension);
    }
}

QString FFrame::ScriptFromArgument(const QString& argument)
{
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (url.isValid() && url.isLocalFile()
            && (url.host().isEmpty() || url.host() == QLatin1String("localhost"))) {
            // The path's bytes, so that a name that is not UTF-8 stays itself.
            const QByteArray bytes
                = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            return QDir::cleanPath(FileName::Decode(bytes));
        }
    }
    return QDir::cleanPath(FileName::Absolute(argument));
}

void FFrame::SetOutput()
{
    PrepareFileDialog(
        QStringLiteral("HTML Datei wählen"), QStringLiteral("HTML Datei"), OutputExtension);
    try {
        CCommonDialog->ShowSave();
    } catch (...) {
        CStatusBar->Panel1().setText(QStringLiteral("No Output File chosen"));
        return;
    }
    CTextOutput->setText(CCommonDialog->FileName);
    outputChosen = true;
}

void FFrame::RunScript()
{
    // During a run, Start is Stop.
    if (Running()) {
        StopRun();
        return;
    }
    StatusTextPanel& status = CStatusBar->Panel1();

    // The script must exist as an ordinary file.
    const QString script = CTextScript->text();
    if (script.isEmpty() || !FileListing::FirstOrdinaryFile(script)) {
        status.setText(QStringLiteral("Missing Script File"));
        return;
    }
    // The output's folder (the current one for a bare name) must exist; empty or not, it is a
    // folder the page can be written to.
    const QString output = CTextOutput->text();
    const QString outputFolder = MModule::SplitPath(output, true);
    if (output.isEmpty()
        || !QFileInfo(outputFolder.isEmpty() ? QDir::currentPath() : outputFolder).isDir()) {
        status.setText(QStringLiteral("Missing Output File"));
        return;
    }
    if (FileListing::FirstOrdinaryFile(output))
        status.setText(QStringLiteral("Output File will be overwritten"));

    const QString page = PagePath(script, output);
    const std::optional<PageState> before = PageState::Of(page);
    // As the recent scripts keep it: the run changes the current folder.
    const QString absoluteScript = QDir::cleanPath(QDir::current().absoluteFilePath(script));

    // The run goes on its own thread; the window answers meanwhile, and this waits for its end
    // in an event loop of its own, so the run ends before this returns.
    runMessages = 0;
    showNoMore = false;
    unshown.clear();
    run = std::make_unique<WindowRun>(script, output, [this](const WindowRun::Message& message) {
        ShowRunMessage(message.text, message.detail);
    });
    QEventLoop waiting;
    connect(run.get(), &WindowRun::ended, &waiting, &QEventLoop::quit);
    ShowRunning(true);
    runStatusTimer->start();
    run->Start();
    if (!run->Finished())
        waiting.exec();
    runStatusTimer->stop();
    PaintRunStatus();
    const bool began = run->Began();
    const bool stopped = run->Stopped();
    // A run left going by the end of the program is stopped here, and waited for.
    run.reset();
    ShowRunning(false);

    // "Finished" replaces the run's closing text; a stopped run keeps its "Stopped".
    if (!stopped)
        status.setText(QStringLiteral("Finished"));
    RememberRun(absoluteScript, page);
    if (!unshown.isEmpty()) {
        const qsizetype count = unshown.size();
        const QString summary = count == 1 ? QStringLiteral("1 more message")
                                           : QStringLiteral("%1 more messages").arg(count);
        const QString list = unshown.join(QStringLiteral("\n\n"));
        unshown.clear();
        services.messages->ShowError(summary, list);
    }

    // A run that began leaves its page: a regular file that is not the one from before.
    const std::optional<PageState> after = PageState::Of(page);
    if (began && !stopped && after && after != before) {
        writtenPage = page;
        MShowPage->setEnabled(true);
    }
    if (closeAfterRun) {
        closeAfterRun = false;
        close();
    }
}

void FFrame::StopRun()
{
    if (run)
        run->Stop();
}

void FFrame::ShowRunning(bool running)
{
    CCommandStart->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    FitText::FitCaption(*CCommandStart);
    MStart->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    stopKey->setEnabled(running);
    for (QWidget* control :
        { static_cast<QWidget*>(CButtonScript), static_cast<QWidget*>(CButtonOutput) })
        control->setEnabled(!running);
    for (QAction* action : { MScript, MOutput, MRecent->menuAction() })
        action->setEnabled(!running);
    CTextScript->setReadOnly(running);
    CTextOutput->setReadOnly(running);
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void FFrame::PaintRunStatus()
{
    if (!run)
        return;
    const std::optional<WindowRun::Status> latest = run->LatestStatus();
    if (!latest)
        return;
    StatusTextPanel& status = CStatusBar->Panel1();
    if (latest->progress) {
        status.setProgress(*latest->progress);
        status.Flush();
    } else if (status.text() != latest->text) {
        status.setText(latest->text);
    }
}

void FFrame::ShowRunMessage(const QString& message, const QString& detail)
{
    // The box opens over the progress of the line it is about.
    PaintRunStatus();
    if (showNoMore) {
        // Listed in the closing box's details, one paragraph each, its reason indented below it.
        QString listed = message;
        listed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (!detail.isEmpty())
            listed += QStringLiteral("\n  ") + detail;
        unshown << listed;
        return;
    }
    ++runMessages;
    auto* choosing = dynamic_cast<RunMessageSink*>(services.messages);
    // From the third box of a run on, the user may stop the run or see no more of its boxes.
    if (runMessages < 3 || !choosing) {
        services.messages->ShowError(message, detail);
        return;
    }
    switch (choosing->ShowErrorWithWayOut(message, detail)) {
    case RunMessageSink::Choice::Ok:
        break;
    case RunMessageSink::Choice::StopRun:
        StopRun();
        break;
    case RunMessageSink::Choice::ShowNoMore:
        showNoMore = true;
        break;
    }
}

void FFrame::closeEvent(QCloseEvent* event)
{
    if (!Running()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // A close during a run asks first; the window closes when the stopped run has ended.
    event->ignore();
    if (closeAfterRun)
        return;
    if (services.confirmStop(this)) {
        closeAfterRun = true;
        StopRun();
    }
}

bool FFrame::TakeDrop(const QMimeData* data, bool asOutput, bool dropNow)
{
    const QString path = DroppedFile(data);
    if (path.isEmpty() || Running())
        return false;
    if (!dropNow)
        return true;
    if (asOutput) {
        CTextOutput->setText(path);
        outputChosen = true;
    } else {
        ChooseScript(path);
    }
    activateWindow();
    return true;
}

void FFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (TakeDrop(event->mimeData(), false, false))
        event->acceptProposedAction();
}

void FFrame::dropEvent(QDropEvent* event)
{
    if (TakeDrop(event->mimeData(), false, true))
        event->acceptProposedAction();
}

bool FFrame::eventFilter(QObject* watched, QEvent* event)
{
    // A file dropped on a box is taken as a choice, not inserted as the text of its link.
    if (watched == CTextScript || watched == CTextOutput) {
        const bool asOutput = watched == CTextOutput;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!drag->mimeData()->hasUrls())
                break;
            if (TakeDrop(drag->mimeData(), asOutput, false))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasUrls())
                break;
            if (TakeDrop(drop->mimeData(), asOutput, true))
                drop->acceptProposedAction();
            return true;
        }
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QList<std::pair<QString, QString>> FFrame::RecentRuns() const
{
    const std::unique_ptr<QSettings> settings = Settings(services.settingsFile);
    QList<std::pair<QString, QString>> runs;
    const int count = settings->beginReadArray(QStringLiteral("RecentScripts"));
    for (int i = 0; i < count && runs.size() < RecentCount; ++i) {
        settings->setArrayIndex(i);
        const QString script = settings->value(QStringLiteral("script")).toString();
        if (!script.isEmpty())
            runs.append({ script, settings->value(QStringLiteral("output")).toString() });
    }
    settings->endArray();
    return runs;
}

void FFrame::RememberRun(const QString& script, const QString& output)
{
    QList<std::pair<QString, QString>> runs = RecentRuns();
    runs.removeIf([&](const auto& entry) { return entry.first == script; });
    runs.prepend({ script, output });
    while (runs.size() > RecentCount)
        runs.removeLast();

    const std::unique_ptr<QSettings> settings = Settings(services.settingsFile);
    settings->beginWriteArray(QStringLiteral("RecentScripts"), int(runs.size()));
    for (int i = 0; i < runs.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("script"), runs[i].first);
        settings->setValue(QStringLiteral("output"), runs[i].second);
    }
    settings->endArray();
    FillRecentMenu();
}

void FFrame::FillRecentMenu()
{
    MRecent->clear();
    const QList<std::pair<QString, QString>> runs = RecentRuns();
    for (const auto& [script, output] : runs) {
        QString text = script + QStringLiteral("  \u2192  ") + output;
        QAction* entry = MRecent->addAction(text.replace(u'&', QStringLiteral("&&")));
        connect(entry, &QAction::triggered, this, [this, script = script, output = output] {
            if (Running())
                return;
            ChooseScript(script);
            CTextOutput->setText(output);
        });
    }
    MRecent->menuAction()->setEnabled(!runs.isEmpty() && !Running());
}

void FFrame::ShowHelpContents()
{
    CCommonDialog->HelpFile = HelpFileName;
    CCommonDialog->HelpCommand = CommonDialog::HelpContents;
    CCommonDialog->CancelError = false;
    CCommonDialog->ShowHelp();
}

void FFrame::ShowPage()
{
    if (writtenPage.isEmpty())
        return;
    // The opener may fail after it has started (no browser set up): its reason is shown.
    QPointer<FFrame> window(this);
    const QString page = writtenPage;
    services.urls->OpenUrl(QUrl::fromLocalFile(page), [window, page](const QString& reason) {
        if (window) {
            window->services.messages->ShowError(
                QStringLiteral("No browser could show the page:") + MModule::NewLine() + page,
                reason);
        }
    });
}

void FFrame::ShowAbout()
{
    // One About box at a time, without an owner window, so the main window stays usable.
    if (!about)
        about = new frmAbout(*services.registry, *services.starter, services.aboutMessages);
    about->show();
    about->raise();
    about->activateWindow();
}
