// Runs a script through the interpreter in a temporary folder and records what the run showed:
// the page written, the messages and the status texts.
#pragma once

#include "TestFiles.h"
#include "engine/CInterpreter.h"
#include "engine/ErrorSink.h"
#include "engine/StatusPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

struct Recorder : ErrorSink, StatusPanel {
    QStringList messages;
    QStringList details; // one for each message, empty when it had none
    QStringList texts;
    using ErrorSink::ShowError;
    void ShowError(const QString& message, const QString& detail) override
    {
        messages << message;
        details << detail;
    }
    void setText(const QString& text) override { texts << text; }
};

struct ScriptRun {
    QTemporaryDir dir;
    Recorder recorder;
    RunOptions options; // for the interpreter of each run
    QByteArray output;

    QString scriptPath() const { return dir.filePath("script.htms"); }
    QString outputPath() const { return dir.filePath("out.html"); }

    // Writes script, runs it with the given paths (defaults: the temporary folder's), reads the
    // page.
    void Run(
        const QByteArray& script, QString scriptfile = QString(), QString outputfile = QString())
    {
        WriteBytes(scriptPath(), script);
        RunPaths(scriptfile.isEmpty() ? scriptPath() : scriptfile,
            outputfile.isEmpty() ? outputPath() : outputfile);
    }
    void RunPaths(const QString& scriptfile, const QString& outputfile)
    {
        {
            CInterpreter interpreter(recorder, options);
            interpreter.SetIO(scriptfile, outputfile);
            interpreter.Start(recorder);
        }
        const QFileInfo written(QDir(dir.path()).absoluteFilePath(outputfile));
        output = written.isFile() ? ReadBytes(written.filePath()) : QByteArray(); // never /dev/full
    }
    // A message of a script error at line.
    QString ScriptError(int line, const QString& text) const
    {
        return scriptPath() + "(" + QString::number(line) + "):\r\n" + text;
    }
};
