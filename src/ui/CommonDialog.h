// The window's common dialog object: one object for the open dialog, the save dialog and the
// help, which keeps its properties from one use to the next. The modal parts are delegated to a
// DialogBackend, so tests answer the dialogs themselves.
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

class QWidget;

// What one file dialog is asked to show, in Qt's terms.
struct FileDialogRequest {
    QString title;
    QString nameFilters; // "desc (pattern);;desc (pattern)"
    QString defaultSuffix; // without "*." in front
    QString fileName; // the name offered, the one chosen last
};

// Shows the modal dialogs. An empty result means the user cancelled.
class DialogBackend {
public:
    virtual ~DialogBackend() = default;
    virtual std::optional<QString> ShowOpen(const FileDialogRequest& request) = 0;
    virtual std::optional<QString> ShowSave(const FileDialogRequest& request) = 0;
    virtual void ShowHelp(const QString& helpFile, int helpCommand) = 0;
};

// The backend of the running program: QFileDialog over parent, and our help viewer.
class QtDialogBackend : public DialogBackend {
public:
    explicit QtDialogBackend(QWidget* parent);
    std::optional<QString> ShowOpen(const FileDialogRequest& request) override;
    std::optional<QString> ShowSave(const FileDialogRequest& request) override;
    void ShowHelp(const QString& helpFile, int helpCommand) override;

private:
    std::optional<QString> Run(const FileDialogRequest& request, bool save);
    QWidget* parent;
};

// Raised by ShowOpen and ShowSave when the user cancels and CancelError is true.
class DialogCancelled : public std::runtime_error {
public:
    DialogCancelled();
};

class CommonDialog : public QObject {
    Q_OBJECT
public:
    // The help command that shows the help file's contents.
    static constexpr int HelpContents = 3;

    explicit CommonDialog(DialogBackend& backend, QObject* parent = nullptr);

    QString DialogTitle;
    QString Filter; // "desc|pattern|desc|pattern"
    QString DefaultExt; // "*.ext"
    bool CancelError = false;
    QString FileName; // the full path chosen in the last dialog that returned normally
    QString HelpFile;
    int HelpCommand = 0;

    // Modal; on a normal return FileName holds the choice. Cancelling throws DialogCancelled
    // when CancelError is true and otherwise returns leaving FileName as it was.
    void ShowOpen();
    void ShowSave();
    void ShowHelp();

    // "desc|pattern|desc|pattern" in Qt's form "desc (pattern);;desc (pattern)".
    static QString QtNameFilters(const QString& filter);

private:
    FileDialogRequest Request() const;
    void Take(const std::optional<QString>& chosen);

    DialogBackend& backend;
};
