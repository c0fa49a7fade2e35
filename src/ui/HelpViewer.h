// The help viewer: shows the help file, an HTML text, in a browser window of its own. A help
// file named without a folder is looked for next to the program, then in the installed data
// folder.
#pragma once

#include <QStringList>
#include <QTextBrowser>

class HelpViewer : public QTextBrowser {
    Q_OBJECT
public:
    // Shows helpFile in the one viewer of the program, opening it when none is open;
    // HelpContents (3) shows the contents.
    static HelpViewer* Open(const QString& helpFile, int helpCommand);

    // The folders searched for a help file named without a folder, in search order.
    static QStringList SearchFolders();
    // The path of helpFile: itself when it names a folder, otherwise the first folder of folders
    // that holds it as an ordinary file; empty when none does.
    static QString Locate(const QString& helpFile, const QStringList& folders);

    explicit HelpViewer(QWidget* parent = nullptr);
    void ShowFile(const QString& helpFile, int helpCommand);
};
