// The window's run on its own thread, and what passes between that thread and the window's.
#include "WindowRun.h"

#include "common/RunInterrupt.h"
#include "engine/CInterpreter.h"
#include "engine/ErrorSink.h"
#include "engine/StatusPanel.h"

#include <QMetaObject>

// The interpreter's status panel: keeps what it is given for the window's thread.
class WindowRun::Panel : public StatusPanel {
public:
    explicit Panel(WindowRun& run)
        : run(run)
    {
    }
    void setText(const QString& text) override { run.SetStatusText(text, true); }
    void setProgress(qint64 counter) override { run.SetStatusProgress(counter); }
    // The window's panel shows one number, the current script line, also inside a record loop.
    void setWritten(qint64) override { }

private:
    WindowRun& run;
};

// The interpreter's messages: each handed to the window's thread, the run waiting for the user.
class WindowRun::Sink : public ErrorSink {
public:
    explicit Sink(WindowRun& run)
        : run(run)
    {
    }
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override
    {
        std::unique_lock lock(run.messageLock);
        if (run.abandoned)
            return;
        run.pending = Message { message, detail };
        QMetaObject::invokeMethod(&run, &WindowRun::ServeMessage, Qt::QueuedConnection);
        run.messageAnswered.wait(lock, [this] { return !run.pending || run.abandoned; });
        run.pending.reset();
    }

private:
    WindowRun& run;
};

WindowRun::WindowRun(QString script, QString output, MessageHandler showMessage)
    : script(std::move(script))
    , output(std::move(output))
    , showMessage(std::move(showMessage))
{
}

WindowRun::~WindowRun()
{
    if (thread.joinable()) {
        Stop();
        {
            const std::lock_guard lock(messageLock);
            abandoned = true;
        }
        messageAnswered.notify_all();
        thread.join();
    }
}

void WindowRun::Start()
{
    sink = std::make_unique<Sink>(*this);
    interpreter = std::make_unique<CInterpreter>(*sink);
    if (stopRequested)
        interpreter->Interrupt();
    thread = std::thread([this] { Work(); });
}

void WindowRun::Stop()
{
    if (finished)
        return;
    stopRequested = true;
    const std::lock_guard lock(statusLock);
    if (interpreter)
        interpreter->Interrupt();
}

void WindowRun::Work()
{
    Panel panel(*this);
    interpreter->SetIO(script, output);
    SetStatusText(QStringLiteral("Running"), false);
    interpreter->Start(panel);
    stopped = interpreter->StopCause() == RunInterrupt::Cause::Stopped;
    // Releasing the interpreter closes the databases, the script and the output.
    std::unique_ptr<CInterpreter> done;
    {
        const std::lock_guard lock(statusLock);
        done = std::move(interpreter);
    }
    done.reset();
    QMetaObject::invokeMethod(this, &WindowRun::OnThreadEnded, Qt::QueuedConnection);
}

void WindowRun::OnThreadEnded()
{
    if (thread.joinable())
        thread.join();
    finished = true;
    emit ended();
}

void WindowRun::ServeMessage()
{
    std::optional<Message> message;
    {
        const std::lock_guard lock(messageLock);
        message = pending;
    }
    if (!message)
        return;
    showMessage(*message);
    {
        const std::lock_guard lock(messageLock);
        pending.reset();
    }
    messageAnswered.notify_all();
}

void WindowRun::SetStatusText(const QString& text, bool byInterpreter)
{
    {
        const std::lock_guard lock(statusLock);
        statusText = text;
        hasText = true;
        progress.store(-1);
    }
    if (byInterpreter)
        began = true;
}

void WindowRun::SetStatusProgress(qint64 counter)
{
    // Twice a line: two plain stores, read by the window's thread when it paints.
    began.store(true, std::memory_order_relaxed);
    progress.store(counter, std::memory_order_relaxed);
}

std::optional<WindowRun::Status> WindowRun::LatestStatus() const
{
    const std::lock_guard lock(statusLock);
    const qint64 counter = progress.load(std::memory_order_relaxed);
    if (counter >= 0)
        return Status { QString(), counter };
    if (!hasText)
        return std::nullopt;
    return Status { statusText, std::nullopt };
}
