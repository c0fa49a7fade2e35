// The common dialog object and its QFileDialog backend.
#include "CommonDialog.h"

#include "HelpViewer.h"

#include <QFileDialog>
#include <QStringList>

DialogCancelled::DialogCancelled()
    : std::runtime_error("the dialog was cancelled")
{
}

// The backend is kept by reference and not owned, so it must outlive this object.
CommonDialog::CommonDialog(DialogBackend& backend, QObject* parent)
    : QObject(parent)
    , backend(backend)
{
    setObjectName(QStringLiteral("CCommonDialog"));
}

// Request copies the properties before the modal dialog opens, and Take stores the path or handles
// the cancel once it has closed.
void CommonDialog::ShowOpen() { Take(backend.ShowOpen(Request())); }

void CommonDialog::ShowSave() { Take(backend.ShowSave(Request())); }

// The viewer takes the dialog's help commands as they are.
static_assert(CommonDialog::HelpContents == HelpViewer::HelpContents);

void CommonDialog::ShowHelp() { backend.ShowHelp(HelpFile, HelpCommand); }

FileDialogRequest CommonDialog::Request() const
{
    // Only a leading "*." is cut: "*.html" gives "html", while "html" passes unchanged.
    QString suffix = DefaultExt;
    if (suffix.startsWith(QLatin1String("*.")))
        suffix.remove(0, 2);
    return { DialogTitle, QtNameFilters(Filter), suffix, FileName };
}

void CommonDialog::Take(const std::optional<QString>& chosen)
{
    // The only place here that writes FileName. A cancel leaves it alone, so the next request
    // offers the earlier choice again.
    if (chosen) {
        FileName = *chosen;
        return;
    }
    if (CancelError)
        throw DialogCancelled();
}

QString CommonDialog::QtNameFilters(const QString& filter)
{
    // Parts are taken in pairs, so a last description without patterns is dropped, and an empty
    // filter gives an empty result.
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const QString& patterns = parts[i + 1];
        // "*.*" means every file where the filters come from; here "*" does, "*.*" would
        // hide every name without a dot.
        QStringList qtPatterns = patterns.split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : qtPatterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        // A description that already shows its patterns gets them in Qt's form only once.
        const QString shown = u'(' + patterns + u')';
        // The comparison uses the patterns as given, before "*.*" became "*". "Alle Dateien
        // (*.*)|*.*" is thus cut to "Alle Dateien" and ends as "Alle Dateien (*)"; comparing with
        // the converted form would leave both.
        if (description.endsWith(shown))
            description = description.chopped(shown.size()).trimmed();
        entries << description + QStringLiteral(" (") + qtPatterns.join(u' ') + u')';
    }
    return entries.join(QStringLiteral(";;"));
}

QtDialogBackend::QtDialogBackend(QWidget* parent)
    : parent(parent)
{
}

std::optional<QString> QtDialogBackend::ShowOpen(const FileDialogRequest& request)
{
    return Run(request, false);
}

std::optional<QString> QtDialogBackend::ShowSave(const FileDialogRequest& request)
{
    return Run(request, true);
}

std::optional<QString> QtDialogBackend::Run(const FileDialogRequest& request, bool save)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet; opening must not.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // An accepted dialog with no selected file counts as cancelled too, which keeps constFirst
    // below from running on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QtDialogBackend::ShowHelp(const QString& helpFile, int helpCommand)
{
    HelpViewer::Open(helpFile, helpCommand);
}
