// Every modal part of the main window replaced by a fake, and the services that hand them to a
// window, so that a window test shows no real dialog, message box or browser.
#pragma once

#include "Fakes.h"
#include "InMemoryRegistry.h"
#include "ui/FFrame.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct FrameFakes {
    QString SettingsFile() const { return settingsFolder.filePath(QStringLiteral("korvane.conf")); }

    FakeDialogs dialogs;
    RecordingSink messages;
    InMemoryRegistry registry;
    FakeStarter starter;
    RecordingSink aboutMessages;
    FakeUrlOpener urls;
    QTemporaryDir settingsFolder; // the settings of this window only
    bool stopOnClose = true; // the answer to the question on a close during a run
    int closeQuestions = 0;

    // The services of a window whose program file lies in programFolder.
    FrameServices Services(const QString& programFolder)
    {
        FrameServices services;
        services.programFolder = programFolder;
        services.dialogs = &dialogs;
        services.messages = &messages;
        services.registry = &registry;
        services.starter = &starter;
        services.aboutMessages = &aboutMessages;
        services.urls = &urls;
        services.confirmStop = [this](QWidget*) {
            ++closeQuestions;
            return stopOnClose;
        };
        services.settingsFile = SettingsFile();
        return services;
    }
};

// A window of its own over a temporary folder (its program's folder too, unless another is
// given), shown once folders (paths inside that folder) are made, with the widgets the tests
// reach by their names.
struct WindowFixture : FrameFakes {
    explicit WindowFixture(const QString& programFolder = {}, const QStringList& folders = {})
        : frame(std::make_unique<FFrame>(
            Services(programFolder.isEmpty() ? dir.path() : programFolder)))
    {
        for (const QString& folder : folders)
            QDir(dir.path()).mkpath(folder);
        frame->show();
    }
    QString Path(const QString& name) const { return dir.path() + u'/' + name; }
    QLineEdit* Box(const char* name) const
    {
        return frame->findChild<QLineEdit*>(QLatin1String(name));
    }
    QPushButton* Button(const char* name) const
    {
        return frame->findChild<QPushButton*>(QLatin1String(name));
    }
    QAction* Action(const char* name) const
    {
        return frame->findChild<QAction*>(QLatin1String(name));
    }
    QString Status() const { return frame->findChild<QLabel*>(QStringLiteral("Panel1"))->text(); }

    QTemporaryDir dir;
    std::unique_ptr<FFrame> frame;
};

// Writes a test's file, making its folder.
inline void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A file's content, or "<missing>".
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
