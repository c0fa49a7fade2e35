// Every modal part of the main window replaced by a fake, and the services that hand them to a
// window, so that a window test shows no real dialog, message box or browser.
#pragma once

#include "Fakes.h"
#include "InMemoryRegistry.h"
#include "ui/FFrame.h"

struct FrameFakes {
    FakeDialogs dialogs;
    RecordingSink messages;
    InMemoryRegistry registry;
    FakeStarter starter;
    RecordingSink aboutMessages;
    FakeUrlOpener urls;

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
        return services;
    }
};
