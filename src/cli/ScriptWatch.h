// --watch: after the first run, runs the script again whenever one of the files of the last run
// (the script and the database files it opened, and the -wal file beside each) changes.
// Changes are gathered for a short while first, so that an editor's save or a batch of writes
// leads to one run.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class ScriptWatch : public QObject {
public:
    // run performs one run and gives the absolute paths of the files it read.
    explicit ScriptWatch(std::function<QStringList()> run);
    // Runs once and then watches; returns only when the event loop ends.
    int Exec();

private:
    // A file's identity and state: a change of any of them is a change of the file.
    struct FileState {
        qint64 device = -1, inode = -1, size = -1, modified = -1;
        bool operator==(const FileState&) const = default;
    };
    static FileState StateOf(const QString& path);
    void RunNow();
    void Changed();

    std::function<QStringList()> run;
    QFileSystemWatcher watcher;
    QTimer settle;
    QHash<QString, FileState> seen; // the watched files as the last run found them
};
