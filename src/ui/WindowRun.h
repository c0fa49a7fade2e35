// One run of the window on a thread of its own, so that the window repaints and answers during
// any query. The run's progress is kept where the window's thread picks it up and paints it; the
// run's messages are handed to the window's thread one at a time, and the run waits for each.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class CInterpreter;

class WindowRun : public QObject {
    Q_OBJECT
public:
    // A message of the run, for the window's thread to show.
    struct Message {
        QString text;
        QString detail;
    };
    // Shows a message on the window's thread and returns when the user has taken note of it.
    using MessageHandler = std::function<void(const Message&)>;

    WindowRun(QString script, QString output, MessageHandler showMessage);
    // Stops a run that is still going and waits for its thread.
    ~WindowRun() override;
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Starts the thread: SetIO, the text "Running", Start, and the release of the interpreter.
    void Start();
    // Asks the run to stop; it ends before its next line and writes no page. Safe at any time.
    void Stop();
    bool Finished() const { return finished; }
    // Whether the interpreter touched its status panel in Start: both files were open.
    bool Began() const { return began.load(); }
    // Whether the run ended by Stop (rather than at its end, or by a failure).
    bool Stopped() const { return stopped; }

    // The latest status text of the run: a text, or a progress counter (see StatusPanel).
    struct Status {
        QString text;
        std::optional<qint64> progress;
    };
    // What the run's status panel was last given; nothing before the first text.
    std::optional<Status> LatestStatus() const;

signals:
    // The run has ended and its interpreter is released: the page is complete on disk.
    void ended();
    // A message of the run waits (internal; the window's thread shows it).
    void messageWaiting();

private:
    class Panel;
    class Sink;

    void Work();
    void ServeMessage();
    void SetStatusText(const QString& text, bool byInterpreter);
    void SetStatusProgress(qint64 counter);
    void OnThreadEnded();

    const QString script;
    const QString output;
    const MessageHandler showMessage;

    std::thread thread;
    std::unique_ptr<Sink> sink;
    std::unique_ptr<CInterpreter> interpreter; // set while the thread runs the script
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> stopped { false };
    bool finished = false;

    // The status, written by the run's thread and read by the window's.
    mutable std::mutex statusLock;
    QString statusText;
    bool hasText = false;
    std::atomic<qint64> progress { -1 }; // the latest progress counter; -1 when a text came last
    std::atomic<bool> began { false };

    // The message the run waits on, and whether it has been answered.
    std::mutex messageLock;
    std::condition_variable messageAnswered;
    std::optional<Message> pending;
    bool abandoned = false; // the window is going: no message is shown any more
};
