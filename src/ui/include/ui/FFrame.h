// The main window: the user names the script and the output, by typing or in file dialogs, and
// starts a run, which the status bar follows. The menus also open the help and the About box.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class CommonDialog;
class DialogBackend;
class ErrorSink;
class ProcessStarter;
class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLineEdit;
class QMimeData;
class QMenu;
class QPushButton;
class QShortcut;
class QTimer;
class Registry;
class StatusBar;
class UrlOpener;
class WindowRun;
class frmAbout;

// What the main window works with; each one left empty is the running program's own.
struct FrameServices {
    QString programFolder; // the folder that holds the program file
    DialogBackend* dialogs = nullptr; // the file dialogs and the help viewer
    ErrorSink* messages = nullptr; // the run's message boxes
    Registry* registry = nullptr; // the registry the About box reads
    ProcessStarter* starter = nullptr; // starts the system information tool
    ErrorSink* aboutMessages = nullptr; // the About box's message box
    UrlOpener* urls = nullptr; // opens the written page in the desktop's browser
    // Asked when the window is closed during a run: true stops the run and closes the window.
    std::function<bool(QWidget* window)> confirmStop;
    // The settings file that keeps the recent scripts; empty: the user's own settings.
    QString settingsFile;
};

class FFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit FFrame(FrameServices services = {});
    ~FFrame() override;

    void SetScript();
    // Takes path as the chosen script, as the open dialog does (a script named on the command
    // line comes here).
    void ChooseScript(const QString& path);
    // The script that a command-line argument names: a path, taken from the current folder, or
    // a file:// URL.
    static QString ScriptFromArgument(const QString& argument);
    void SetOutput();
    // Whether a run is going.
    bool Running() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Defaults;

    void CreateMenus();
    void CreateControls();
    void CreateStatusBar();
    void SetFocusOrder();
    void Load();

    // Sets the common dialog for the open or the save dialog of kind's files.
    void PrepareFileDialog(const QString& title, const QString& kind, const QString& extension);
    void RunScript();
    // Stops the run that is going; its page is not written.
    void StopRun();
    // Enables what may be used during a run, or between runs.
    void ShowRunning(bool running);
    // Paints the run's latest status into panel 1.
    void PaintRunStatus();
    // One message of the run, on the window's thread: from the third on, with a way out.
    void ShowRunMessage(const QString& message, const QString& detail);
    // Takes a dropped file: on the output box as the output, elsewhere as the script.
    bool TakeDrop(const QMimeData* data, bool asOutput, bool dropNow);
    // The recent scripts, most recent first, as (script, output).
    QList<std::pair<QString, QString>> RecentRuns() const;
    // Keeps a run of script with its output (both absolute) first among the recent scripts.
    void RememberRun(const QString& script, const QString& output);
    void FillRecentMenu();
    void ShowHelpContents();
    void ShowAbout();
    // Opens the page of the last run that wrote one in the desktop's browser.
    void ShowPage();

    std::unique_ptr<Defaults> defaults;
    FrameServices services;
    bool outputChosen = false; // the output was chosen in the save dialog
    QString writtenPage; // the last page a run wrote, as an absolute path; empty before that

    std::unique_ptr<WindowRun> run; // the run that is going
    QTimer* runStatusTimer; // paints the run's progress
    QShortcut* stopKey; // Esc, during a run
    bool closeAfterRun = false; // the window was closed during the run and closes at its end
    int runMessages = 0; // the messages of the run shown so far
    bool showNoMore = false; // the user asked to see no more messages of this run
    QStringList unshown; // the messages of the run not shown since

    QMenu* MFiles;
    QAction* MScript;
    QAction* MOutput;
    QAction* MStart;
    QAction* MShowPage;
    QMenu* MRecent;
    QAction* MQuit;
    QMenu* MHelp;
    QAction* MHelpContents;
    QAction* MAbout;

    QPushButton* CButtonScript;
    QLineEdit* CTextScript;
    QPushButton* CButtonOutput;
    QLineEdit* CTextOutput;
    QPushButton* CCommandStart;
    StatusBar* CStatusBar;
    CommonDialog* CCommonDialog;

    QPointer<frmAbout> about; // the one About box, while it is open
};
