// The command line of korvane-cli: its options, the two file arguments and the environment that
// changes a run (SOURCE_DATE_EPOCH), read into one value, or the text to show and the exit status
// when the program is to end at once (help, version, a usage error).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

struct CliOptions {
    QString script; // "-": standard input
    QString output; // "-": standard output
    std::vector<std::pair<QString, QString>> defines; // -D NAME=VALUE, in the order given
    QDateTime clock; // from SOURCE_DATE_EPOCH; invalid when it is not set
    bool warn = false;
    bool watch = false;
    bool escapeHtml = false;
    std::chrono::milliseconds timeout { 0 }; // --timeout; none when 0
    bool force = false; // --force: an OUTPUT that is a script is replaced
    bool classic = false; // --classic: without the keywords beyond the original ones
    qint64 memoryBudget = qint64(1) << 30; // --max-memory, in bytes
};

struct CliExit {
    int status = 0;
    QString out; // for standard output
    QString err; // for standard error
};

// arguments as QCoreApplication::arguments() gives them (the program first); sourceDateEpoch is
// the variable's value, or nothing when it is not set.
std::pair<std::optional<CliOptions>, CliExit> ParseCommandLine(
    const QStringList& arguments, const std::optional<QString>& sourceDateEpoch);
