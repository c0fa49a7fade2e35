// Runs one script: its lines are rendered against the variable store, directive lines are
// carried out and every other line goes to the output page. The run itself is the engine's
// internal Interpreter; this class is the layer's interface to it.
#pragma once

#include "common/RunInterrupt.h"
#include "engine/RunOptions.h"

#include <QString>
#include <QStringList>

#include <memory>

class ErrorSink;
class Interpreter;
class StatusPanel;

class CInterpreter {
public:
    // Sets the built-in variables. Every message of the run goes to errors.
    explicit CInterpreter(ErrorSink& errors, RunOptions options = {});
    // Closes every open database, then the script; a page that Start did not finish is dropped
    // and the old one stays.
    ~CInterpreter();
    CInterpreter(const CInterpreter&) = delete;
    CInterpreter& operator=(const CInterpreter&) = delete;

    // Makes the script's folder current and opens the script for reading and the output for
    // writing (a relative output path is taken from the script's folder). Failures are reported.
    void SetIO(const QString& scriptfile, const QString& outputfile);
    // Runs the script from its first line to its end, showing progress on status; the page
    // takes the old one's place when the run has reached the end.
    void Start(StatusPanel& status);
    // The absolute paths of the database files opened so far.
    const QStringList& DatabaseFiles() const;
    // The absolute paths of the files that include lines read so far.
    const QStringList& IncludedFiles() const;
    // Stops the run: safe from any thread, returns at once. The run ends before its next line, a
    // query running is interrupted (a server's cancelled), no further message is shown, and the
    // page is not written; StopCause then says Stopped, and the status shows "Stopped".
    void Interrupt() noexcept;
    // Why the run was stopped: None, Stopped (Interrupt) or TimeLimit (the options' timeout,
    // which shows "Run time limit reached").
    RunInterrupt::Cause StopCause() const noexcept;

private:
    const std::unique_ptr<Interpreter> run; // set for the whole life of the object
};
