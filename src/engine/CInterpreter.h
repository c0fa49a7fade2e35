// Runs one script: fetches its lines (from the file, or replayed from the buffer inside a record
// loop), renders each against the variable store, dispatches directive lines to their handlers
// and writes every other line to the output page.
#pragma once

#include <QString>

#include <memory>

class ErrorSink;
class StatusPanel;

class CInterpreter {
public:
    // Sets the built-in variables. Every message of the run goes to errors.
    explicit CInterpreter(ErrorSink& errors);
    // Closes every open database, then the script, then the output; the page is complete only
    // after this.
    ~CInterpreter();
    CInterpreter(const CInterpreter&) = delete;
    CInterpreter& operator=(const CInterpreter&) = delete;

    // Makes the script's folder current and opens the script for reading and the output for
    // writing (a relative output path is taken from the script's folder). Failures are reported.
    void SetIO(const QString& scriptfile, const QString& outputfile);
    // Runs the script from its first line to its end, showing progress on status.
    void Start(StatusPanel& status);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
