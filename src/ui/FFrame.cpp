// The main window: its controls, the load proposal, the file choices and the run.
#include "ui/FFrame.h"

#include "CommonDialog.h"
#include "FitText.h"
#include "MessageBoxSink.h"
#include "ProcessStarter.h"
#include "Registry.h"
#include "RunGuard.h"
#include "StatusBar.h"
#include "Twips.h"
#include "UrlOpener.h"
#include "common/FileListing.h"
#include "common/MModule.h"
#include "engine/AppInfo.h"
#include "engine/CInterpreter.h"
#include "frmAbout.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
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

// The run's message boxes, each opened over the progress of the line it is about: the panel
// paints its progress only now and then.
class PanelFirstSink : public ErrorSink {
public:
    PanelFirstSink(ErrorSink& boxes, StatusTextPanel& panel)
        : boxes(boxes)
        , panel(panel)
    {
    }
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override
    {
        panel.Flush();
        boxes.ShowError(message, detail);
    }

private:
    ErrorSink& boxes;
    StatusTextPanel& panel;
};

// Panel 1 as the interpreter sees it in Start, noting whether the run began: the interpreter
// touches its panel only once both files are open.
class RunPanel : public StatusPanel {
public:
    explicit RunPanel(StatusTextPanel& panel)
        : panel(panel)
    {
    }
    void setText(const QString& text) override
    {
        began = true;
        panel.setText(text);
    }
    void setProgress(qint64 counter) override
    {
        began = true;
        panel.setProgress(counter);
    }
    bool Began() const { return began; }

private:
    StatusTextPanel& panel;
    bool began = false;
};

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

    CreateMenus();
    CreateControls();
    CreateStatusBar();
    SetFocusOrder();
    Load();
}

FFrame::~FFrame()
{
    // The About box has no owner window; it needs this window's services.
    delete about;
}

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
    MQuit = addAction(MFiles, QStringLiteral("MQuit"), QStringLiteral("Quit"));
    MHelp = menuBar()->addMenu(QStringLiteral("Help"));
    MHelp->setObjectName(QStringLiteral("MHelp"));
    MHelpContents
        = addAction(MHelp, QStringLiteral("MHelpContents"), QStringLiteral("Contents..."));
    MAbout = addAction(MHelp, QStringLiteral("MAbout"), QStringLiteral("About..."));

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
    StatusTextPanel& status = CStatusBar->Panel1();

    // The script must exist as an ordinary file.
    const QString script = CTextScript->text();
    if (script.isEmpty() || !FileListing::FirstOrdinaryFile(script)) {
        status.setText(QStringLiteral("Missing Script File"));
        return;
    }
    // The output's folder (the current one for a bare name) must hold an ordinary file.
    const QString output = CTextOutput->text();
    if (output.isEmpty() || !FileListing::FirstOrdinaryFile(MModule::SplitPath(output, true))) {
        status.setText(QStringLiteral("Missing Output File"));
        return;
    }
    if (FileListing::FirstOrdinaryFile(output))
        status.setText(QStringLiteral("Output File will be overwritten"));

    const QString page = PagePath(script, output);
    const std::optional<PageState> before = PageState::Of(page);

    // The window takes no input until the run has ended, but stays drawn.
    const RunGuard guard(status);
    RunPanel runPanel(status);
    {
        PanelFirstSink messages(*services.messages, status);
        CInterpreter interpreter(messages);
        interpreter.SetIO(script, output);
        status.setText(QStringLiteral("Running"));
        interpreter.Start(runPanel);
        status.setText(QStringLiteral("Finished"));
    } // Releasing the interpreter closes the databases, the script and the output.

    // A run that began leaves its page: a regular file that is not the one from before.
    const std::optional<PageState> after = PageState::Of(page);
    if (runPanel.Began() && after && after != before) {
        writtenPage = page;
        MShowPage->setEnabled(true);
    }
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
    if (!services.urls->OpenUrl(QUrl::fromLocalFile(writtenPage)))
        services.messages->ShowError(
            QStringLiteral("No browser could show the page:") + MModule::NewLine() + writtenPage);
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
