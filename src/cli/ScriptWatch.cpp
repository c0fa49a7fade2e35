// Watching the files of a run.
#include "ScriptWatch.h"

#include "common/FileName.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
constexpr int SettleMs = 150;
}

ScriptWatch::ScriptWatch(std::function<QStringList()> run)
    : run(std::move(run))
{
    settle.setSingleShot(true);
    settle.setInterval(SettleMs);
    connect(&settle, &QTimer::timeout, this, &ScriptWatch::Changed);
    // An editor that saves by writing a new file and renaming it over the old one ends the watch
    // of the file itself; the folder's watch sees the new one.
    connect(&watcher, &QFileSystemWatcher::fileChanged, &settle, qOverload<>(&QTimer::start));
    connect(&watcher, &QFileSystemWatcher::directoryChanged, &settle, qOverload<>(&QTimer::start));
}

ScriptWatch::FileState ScriptWatch::StateOf(const QString& path)
{
    struct stat st;
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name || ::stat(name->constData(), &st) != 0)
        return {};
    return { static_cast<qint64>(st.st_dev), static_cast<qint64>(st.st_ino),
        static_cast<qint64>(st.st_size),
        static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

int ScriptWatch::Exec()
{
    RunNow();
    return QCoreApplication::exec();
}

void ScriptWatch::RunNow()
{
    // The state is taken before the run, so that a change while it runs leads to another.
    QHash<QString, FileState> before;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        before.insert(it.key(), StateOf(it.key()));
    QStringList files = run();
    // A WAL database keeps its latest commits in a -wal file beside it (beside the file a link
    // leads to) until a checkpoint: each file's -wal is watched too, and one that appears
    // later is seen through its folder.
    const qsizetype read = files.size();
    for (qsizetype i = 0; i < read; ++i) {
        const QString target = QFileInfo(files.at(i)).canonicalFilePath();
        files << (target.isEmpty() ? files.at(i) : target) + QStringLiteral("-wal");
    }
    seen.clear();
    for (const QString& path : files)
        seen.insert(path, before.contains(path) ? before.value(path) : StateOf(path));

    if (!watcher.files().isEmpty())
        watcher.removePaths(watcher.files());
    if (!watcher.directories().isEmpty())
        watcher.removePaths(watcher.directories());
    QStringList folders;
    for (const QString& path : files) {
        if (QFileInfo::exists(path))
            watcher.addPath(path);
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    watcher.addPaths(folders);
    // A file written after its state was taken and before its watch was set (a commit to a
    // -wal that has just appeared) gives no event: the states are compared once more.
    settle.start();
}

void ScriptWatch::Changed()
{
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (!(StateOf(it.key()) == it.value())) {
            RunNow();
            return;
        }
    }
}
