// Every modal part of the main window replaced by a fake, and the services that hand them to a
// window, so that a window test shows no real dialog, message box or browser.
#pragma once

#include "Fakes.h"
#include "InMemoryRegistry.h"
#include "ui/FFrame.h"

#include <QTemporaryDir>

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
