// korvane-cli [OPTIONS] SCRIPT OUTPUT: runs a script without a window. Every message goes to
// standard error as one line; a progress line is drawn only on a terminal.
#include "CliOptions.h"
#include "ConsoleReporter.h"
#include "ScriptWatch.h"
#include "common/FileName.h"
#include "common/MModule.h"
#include "common/SignalCleanup.h"
#include "engine/AppInfo.h"
#include "engine/CInterpreter.h"

#include <QCoreApplication>

#include <cstdio>
#include <system_error>
#include <unistd.h>

namespace {

void Put(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

// One run of the script; the absolute paths of the files it read.
QStringList RunOnce(const CliOptions& options, ConsoleReporter& reporter)
{
    RunOptions run;
    run.standardStreams = true;
    run.escapeHtml = options.escapeHtml;
    run.defines = options.defines;
    run.clock = options.clock;
    run.warnings = options.warn ? &reporter : nullptr;
    run.timeout = options.timeout;
    run.force = options.force;
    run.classic = options.classic;
    run.memoryBudget = options.memoryBudget;
    // The output is taken from the caller's folder; the run itself changes into the script's.
    run.outputFolder = FileName::CurrentFolder();

    QStringList files { FileName::Absolute(options.script) };
    {
        CInterpreter interpreter(reporter, run);
        interpreter.SetIO(options.script, options.output);
        interpreter.Start(reporter);
        files += interpreter.DatabaseFiles();
        files += interpreter.IncludedFiles();
    }
    reporter.Finish();
    return files;
}

} // namespace

int main(int argc, char* argv[])
{
    // First, so that a signal at any moment ends the program the same way.
    SignalCleanup::Install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    QCoreApplication::setApplicationVersion(AppInfo::Version());

    std::optional<QString> sourceDateEpoch;
    if (qEnvironmentVariableIsSet("SOURCE_DATE_EPOCH"))
        sourceDateEpoch = qEnvironmentVariable("SOURCE_DATE_EPOCH");
    // The arguments as the bytes given, so that a file name that is not UTF-8 stays itself.
    const auto [options, exit] = ParseCommandLine(FileName::Arguments(argc, argv), sourceDateEpoch);
    if (!options) {
        Put(stdout, exit.out);
        Put(stderr, exit.err);
        return exit.status;
    }

    // A page written to the terminal is not to be mixed with the progress line.
    ConsoleReporter reporter(!(options->output == u"-" && ::isatty(STDOUT_FILENO) == 1));
    if (!options->watch) {
        RunOnce(*options, reporter);
        return reporter.MessageCount() == 0 ? 0 : 1;
    }
    // Every run starts from the caller's folder, as the first did.
    const QString startFolder = FileName::CurrentFolder();
    int runs = 0;
    // The options through a reference of their own: clang 14 cannot capture a structured binding.
    ScriptWatch watch([&, &parsed = *options]() {
        try {
            MModule::ChangeToFolder(startFolder);
        } catch (const std::system_error&) {
            // The run reports what it cannot open.
        }
        reporter.ResetCount();
        QStringList files = RunOnce(parsed, reporter);
        const int messages = reporter.MessageCount();
        reporter.Note(
            QStringLiteral("korvane-cli: run %1: %2 %3, watching %4 %5 (Ctrl-C ends)")
                .arg(++runs)
                .arg(messages)
                .arg(messages == 1 ? QStringLiteral("message") : QStringLiteral("messages"))
                .arg(files.size())
                .arg(files.size() == 1 ? QStringLiteral("file") : QStringLiteral("files")));
        return files;
    });
    return watch.Exec();
}
