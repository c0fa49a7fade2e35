// The help viewer: shows the help file, an HTML text, in a browser window of its own. A help
// file named without a folder is looked for next to the program, then in the installed data
// folder.
#pragma once

#include <QSize>
#include <QStringList>
#include <QTextBrowser>

class QLineEdit;
class QScreen;

class HelpViewer : public QTextBrowser {
    Q_OBJECT
public:
    // The help command that shows the contents.
    static constexpr int HelpContents = 3;

    // Shows helpFile in the one viewer of the program, opening it when none is open;
    // HelpContents shows the contents.
    static HelpViewer* Open(const QString& helpFile, int helpCommand);

    // The folders searched for a help file named without a folder, in search order.
    static QStringList SearchFolders();
    // The path of helpFile: itself when it names a folder, otherwise the first folder of folders
    // that holds it as an ordinary file; empty when none does.
    static QString Locate(const QString& helpFile, const QStringList& folders);

    // The size the viewer asks for, in logical pixels, where the screen leaves room for it.
    static constexpr QSize PreferredSize { 720, 640 };

    explicit HelpViewer(QWidget* parent = nullptr);
    void ShowFile(const QString& helpFile, int helpCommand);
    // Sizes the viewer to PreferredSize, made smaller where the available part of screen
    // (without panels and docks) is smaller, and places it within that part.
    void FitToScreen(const QScreen& screen);

    // Shows the find box below the text, with the focus in it.
    void ShowFind();
    // Finds the find box's text after the cursor (before it with backward), from the top again
    // at the end; false when the text holds it nowhere.
    bool FindNext(bool backward = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void HideFind();
    void PlaceFind();

    QLineEdit* findBox;
};
