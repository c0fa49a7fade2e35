// What a run may do beyond the window's plain run; the command-line runner sets these from its
// options. Everything is off by default, which is the plain run.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <utility>
#include <vector>

class WarningSink;

struct RunOptions {
    // "-" as the script is standard input (relative database paths then start from the current
    // folder); "-" as the output is standard output.
    bool standardStreams = false;
    // Field values from a database are HTML-escaped where they become page text (lines written,
    // define values); if, foreachrec and opendb lines see them as they are. The script's text
    // and the defines given are never escaped.
    bool escapeHtml = false;
    // Variables set before the first line, as (name, value) with name without its "$" marks.
    std::vector<std::pair<QString, QString>> defines;
    // When valid, the moment that "$date$" and "$time$" show, read in UTC.
    QDateTime clock;
    // Where warnings go; none when null.
    WarningSink* warnings = nullptr;
    // The folder that a relative output path starts from, when not the script's folder (into
    // which the run changes first). $outputfile$ keeps the path as given; messages name the
    // page by the path it was looked for at.
    QString outputFolder;
    // When above zero, a run that takes longer is stopped with a message and writes no page.
    std::chrono::milliseconds timeout { 0 };
    // An existing output that is a script (.htms, or a line that begins with the marker) is
    // replaced; without it, refused.
    bool force = false;
    // The most that the run may hold, in bytes (see MemoryBudget): past it the run ends with
    // "Out of memory" and the old page stays.
    static constexpr qint64 DefaultMemoryBudget = qint64(1) << 30;
    qint64 memoryBudget = DefaultMemoryBudget;
    // The language as it was first made: include, else, output and != are no directives, so
    // their lines are text (and an if with != finds no operator).
    bool classic = false;
};

// Receives what is likely a mistake in a script although the language allows it. A warning
// changes neither the page nor the run. line and column (in characters) count from 1; the column
// is that of what the warning is about, in the line as the file holds it.
class WarningSink {
public:
    virtual ~WarningSink() = default;
    virtual void Warn(const QString& script, qint64 line, qint64 column, const QString& text) = 0;
};
