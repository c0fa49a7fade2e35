// The main window: the user names the script and the output, by typing or in file dialogs, and
// starts a run, which the status bar follows. The menus also open the help and the About box.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

class CommonDialog;
class DialogBackend;
class ErrorSink;
class ProcessStarter;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class Registry;
class StatusBar;
class UrlOpener;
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
    void SetOutput();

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
    void ShowHelpContents();
    void ShowAbout();
    // Opens the page of the last run that wrote one in the desktop's browser.
    void ShowPage();

    std::unique_ptr<Defaults> defaults;
    FrameServices services;
    bool outputChosen = false; // the output was chosen in the save dialog
    QString writtenPage; // the last page a run wrote, as an absolute path; empty before that

    QMenu* MFiles;
    QAction* MScript;
    QAction* MOutput;
    QAction* MStart;
    QAction* MShowPage;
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
