// Stand-ins for the window's modal parts: file dialogs answered from a list, message boxes that
// record, a program starter that only notes what it was asked to start, and a browser that
// notes the pages it was asked to show.
#pragma once

#include "CommonDialog.h"
#include "MessageBoxSink.h"
#include "ProcessStarter.h"
#include "UrlOpener.h"
#include "engine/ErrorSink.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

// Answers each dialog with the next answer given; an empty answer is a cancel, Fail a dialog
// that breaks down.
class FakeDialogs : public DialogBackend {
public:
    struct Answer {
        std::optional<QString> path;
        bool fail = false;
    };
    static Answer Choose(const QString& path) { return { path, false }; }
    static Answer Cancel() { return { std::nullopt, false }; }
    static Answer Fail() { return { std::nullopt, true }; }

    QList<Answer> answers;
    QList<FileDialogRequest> requests; // every file dialog shown, in order
    QStringList kinds; // "open" or "save", for each request
    QStringList helpShown; // "file command" for each help request

    std::optional<QString> ShowOpen(const FileDialogRequest& request) override
    {
        return Next(request, "open");
    }
    std::optional<QString> ShowSave(const FileDialogRequest& request) override
    {
        return Next(request, "save");
    }
    void ShowHelp(const QString& helpFile, int helpCommand) override
    {
        helpShown << helpFile + u' ' + QString::number(helpCommand);
    }

private:
    std::optional<QString> Next(const FileDialogRequest& request, const char* kind)
    {
        requests << request;
        kinds << QString::fromLatin1(kind);
        if (answers.isEmpty())
            throw std::logic_error("a dialog was shown that the test did not expect");
        const Answer answer = answers.takeFirst();
        if (answer.fail)
            throw std::runtime_error("the dialog could not be shown");
        return answer.path;
    }
};

// Records each message; onShow runs while the "box" is up, as a real one would let the user act.
// A box that offers a way out of the run is answered with the next of choices (OK when none is
// left).
class RecordingSink : public RunMessageSink {
public:
    QStringList messages;
    QStringList details; // one for each message, empty when it had none
    QList<bool> wayOut; // for each message, whether it offered "Stop the run" and "Show no more"
    QList<Choice> choices;
    std::function<void()> onShow;
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override
    {
        Record(message, detail, false);
    }
    Choice ShowErrorWithWayOut(const QString& message, const QString& detail) override
    {
        Record(message, detail, true);
        return choices.isEmpty() ? Choice::Ok : choices.takeFirst();
    }

private:
    void Record(const QString& message, const QString& detail, bool offered)
    {
        messages << message;
        details << detail;
        wayOut << offered;
        if (onShow)
            onShow();
    }
};

// Starts nothing; a program "starts" when it exists as a file.
class FakeStarter : public ProcessStarter {
public:
    QStringList started;
    bool StartDetached(const QString& program) override
    {
        if (!QFileInfo(program).isFile())
            return false;
        started << program;
        return true;
    }
};

// Opens nothing; notes each link, and answers as a desktop with (works) or without a browser,
// whose opener then gives reason.
class FakeUrlOpener : public UrlOpener {
public:
    QList<QUrl> opened;
    bool works = true;
    QString reason = QStringLiteral("no method available");
    void OpenUrl(const QUrl& url, std::function<void(const QString&)> failed) override
    {
        opened << url;
        if (!works)
            failed(reason);
    }
};
