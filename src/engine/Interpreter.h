// The engine's run of one script behind CInterpreter (engine/CInterpreter.h, which documents the
// public members): fetches its lines (from the file, or replayed from the buffer inside a record
// loop), renders each against the variable store, dispatches directive lines to their handlers
// and writes every other line to the output page.
#pragma once

#include "CForeachrec.h"
#include "CLine.h"
#include "CStack.h"
#include "CVariables.h"
#include "Directives.h"
#include "MemoryBudget.h"
#include "TextFiles.h"
#include "common/RunInterrupt.h"
#include "dbaccess/DBEngine.h"
#include "engine/RunOptions.h"

#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class ErrorSink;
class StatusPanel;

class Interpreter {
    using Kind = Directive::Kind;

public:
    // Sets the built-in variables. Every message of the run goes to errors.
    explicit Interpreter(ErrorSink& errors, RunOptions options = {});
    // Closes every open database, then the script; a page that Start did not finish is dropped
    // and the old one stays.
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Makes the script's folder current and opens the script for reading and the output for
    // writing (a relative output path is taken from the script's folder). Failures are reported.
    void SetIO(const QString& scriptfile, const QString& outputfile);
    // Runs the script from its first line to its end, showing progress on status; the page
    // takes the old one's place when the run has reached the end.
    void Start(StatusPanel& status);
    // The absolute paths of the database files opened so far.
    const QStringList& DatabaseFiles() const { return databaseFiles; }
    // The absolute paths of the files that include lines read so far.
    const QStringList& IncludedFiles() const { return includedFiles; }
    // Stops the run: safe from any thread, returns at once. The run ends before its next line, a
    // query running is interrupted (a server's cancelled), no further message is shown, and the
    // page is not written; StopCause then says Stopped, and the status shows "Stopped".
    void Interrupt() noexcept { control->Interrupt(RunInterrupt::Cause::Stopped); }
    // Why the run was stopped: None, Stopped (Interrupt) or TimeLimit (the options' timeout,
    // which shows "Run time limit reached").
    RunInterrupt::Cause StopCause() const noexcept { return control->StopCause(); }

private:
    // One entry of the database registry; the key is empty for a database opened without a name.
    struct RegisteredDatabase {
        QString key;
        std::unique_ptr<dbaccess::Database> database;
    };

    // The run loop; false when the run stopped before the script's end.
    bool Run(StatusPanel& status);
    void ShowError(const QString& message, const QString& detail = QString());
    // The detail of "Out of memory": what passed the budget, and the budget.
    QString BudgetDetail(const MemoryExceeded& exceeded) const;
    // Reports the output's failure, once.
    void ReportOutputFailure();
    dbaccess::Database* FindDatabase(const QString& name) const;
    // The script-error message: "path(line):", a line break, then text.
    void ScriptError(const QString& text, const QString& detail = QString());
    // The next line: replayed from the buffer, else read (ReadNextLine).
    bool NextLine(CLine*& line)
    {
        ++lineNo;
        const qint64 index = lineNo - bufferStart;
        if (bufferStart > 0 && index < static_cast<qint64>(lineBuffer.size())) {
            line = lineBuffer[static_cast<size_t>(index)].get();
            origin = bufferOrigins[static_cast<size_t>(index)];
            replayed = true;
            return true;
        }
        replayed = false;
        return ReadNextLine(line);
    }
    bool ReadNextLine(CLine*& line);
    // The next line's bytes in UTF-8 from the innermost file being read (an included one, else
    // the script), with origin set to it, valid until the next read; false at the script's end.
    [[gnu::always_inline]] bool ReadSourceLine(QByteArrayView& bytes);
    // Drops the first count lines of the replay buffer and their charge.
    void DropLines(size_t count);
    // Writes a line that may be no directive to the page as it renders, straight into the
    // page's buffer or, when its rendering is long, from its pieces: whether it was written
    // (false: the output failed), nullopt when it takes the way through its text (a line that
    // begins as a marker does, which is a directive or one a warning may be about, or one near
    // the budget's end).
    std::optional<bool> WritePageLine(const CLine& line, StatusPanel& status);
    // Writes a line whose rendering is long to the page a piece at a time (CLine::RenderPieces),
    // without making it whole, unless it may be a directive; the budget is charged and the line
    // refused as rendering it as text would.
    std::optional<bool> WritePieces(const CLine& line, bool asPageText, StatusPanel& status);
    // The most pieces a line is written from; a line of more is rendered whole first.
    static constexpr size_t MostPieces = 4096;
    // Renders line as text into rendered, for a line that may be a directive; false (reported)
    // for a line too long. The budget's room is two bytes a character; past it the run ends
    // (MemoryExceeded).
    bool RenderText(const CLine& line, QString& rendered);
    // Renders line as page text, field values escaped, into pageText; false (reported) for a
    // line too long. The budget's room is taken beside the line rendered with the values
    // themselves, beside characters long.
    bool RenderPageText(const CLine& line, qsizetype beside);
    // Whether line, rendered (asPageText: as page text) as text, fits in room characters, as a
    // text that shares its one piece does past the budget; past the budget the run ends, and a
    // line too long is reported (false).
    bool FitsAsText(const CLine& line, qsizetype room, bool asPageText);
    // Counts a line written to the page, or reports the output's failure.
    bool CountLine(bool written)
    {
        if (!written) {
            ReportOutputFailure();
            return false;
        }
        ++linesWritten;
        return true;
    }
    void LoadRecord(CForeachrec& loop);
    bool DoOpendb(const QString& line);
    bool DoForeachrec(const CLine& line, const QString& rendered);
    // The message of a foreachrec whose query failed (sql as the line gave it).
    void ReportQueryFailure(const QString& sql, const dbaccess::EngineError& error);
    // Runs a foreachrec line taken up again through the statement its database holds for the
    // shape of its query, without rendering the line. False when the line takes the way through
    // its text instead; nothing has run then.
    bool RepeatForeachrec(const CLine& line);
    // Makes loop, whose record set stands on its first record, the innermost loop and loads that
    // record. For a loop of a line taken up again (known), the field variables are those the
    // line's loop had before when the names of the fields are the same.
    bool EnterLoop(const std::shared_ptr<CForeachrec>& loop, const QString& dbname,
        const QString& relname, bool known = false);
    bool DoNextrec();
    bool DoDefine(const CLine& source, const QString& line);
    bool DoIf(const QString& line);
    bool DoEndif(const QString& line);
    // <!--§else: in an if, the other branch; in a loop's pass, the rest up to its nextrec is
    // skipped; in a loop whose query gave no record, its second else is an error.
    bool DoElse();
    // <!--§output PATH: the page lines go to PATH from here on (see RunOptions and the page
    // checks of OutputFile); the page before is written.
    bool DoOutput(const QString& line);
    // <!--§include PATH: the file's lines run in place of the line (see Source).
    bool DoInclude(const QString& line);
    // An include line taken up again whose lines the first pass did not read (it was skipped
    // then): its file's lines go into the buffer after it, read at once.
    void IncludeIntoBuffer(const std::shared_ptr<ScriptFile>& file, qint32 source);
    // Opens the file an include line names, reporting a failure; null then.
    std::shared_ptr<ScriptFile> OpenInclude(const QString& shown);
    // <!--§nextrec of a loop whose query gave no record and that ran its else lines: true when
    // the line is that nextrec, which then ends the block.
    bool EndsEmptyLoop();
    // After a loop's query failed or gave no record: when the loop's lines up to its nextrec
    // hold an else of its own, the lines up to it are skipped and the lines after it run once
    // (true). The lines read to tell are kept in the buffer, so they are served again.
    // running: the foreachrec line, whose bytes are kept over the reads.
    bool RunElseInstead(const CLine& running);
    // Starts skipping the lines of the innermost block up to its own line of kind until (else
    // or nextrec).
    void SkipBlock(Kind until);
    // A line met while skipping to a block's else or nextrec: false while it is skipped, true
    // for the line that ends the skip, which then runs.
    bool EndsBlockSkip(std::optional<Kind> kind);
    // The directive kind of a line, as this run's language knows it.
    std::optional<Kind> KindOf(QStringView rendered) const
    {
        return InLanguage(Directive::Find(rendered));
    }
    // kind as this run's language knows it: a keyword beyond the original six is none in a
    // classic run.
    std::optional<Kind> InLanguage(std::optional<Kind> kind) const
    {
        if (kind && options.classic && Directive::Extended(*kind))
            return std::nullopt;
        return kind;
    }

    // A loop record as new: the one PopLoop kept, else a new one.
    std::shared_ptr<CForeachrec> NewLoop();
    // Takes the innermost loop off the stack and closes its record set; the loop record is kept
    // for NewLoop when nothing else holds it.
    void PopLoop();
    // Ends the innermost loop after an engine error; with no loop left the buffer goes.
    void AbandonLoop(const dbaccess::EngineError& error);
    // Drops the buffered lines up to lineNo, keeping any read after it; with keep false and
    // nothing left, the buffer is out of use.
    void RebaseBuffer(bool keepBuffering);
    // Warnings of a line that is no directive, once for each line of the script.
    void CheckLine(const QString& line);
    // Warnings of blocks still open at the end of the script.
    void CheckEnd();
    // Warnings of a line's own text, each line once: a lone "$", a blank between "<!--" and the
    // section sign; and, the first time the line runs outside a skipped block, its references
    // that no variable answers.
    void CheckSource(const CLine& line);
    void CheckReferences(const CLine& line);
    // Warnings of a foreachrec whose clauses look taken from inside its SQL; found whether the
    // " in " clause named an open database.
    void CheckForeachrec(const CLine& line, const QString& rendered, bool found);
    // A warning about the line being run, at column (from 1) of its text as the file holds it;
    // the same warning at the same place is given once.
    void Warn(qint64 column, const QString& text);
    // The column (from 1, in characters) in line's own text of what stands at index of the line
    // rendered now: a reference's own column for anything that its value gave.
    qint64 SourceColumn(const CLine& line, qsizetype index) const;

    ErrorSink& errors;
    const RunOptions options;
    const std::shared_ptr<RunControl> control = std::make_shared<RunControl>();
    const QLocale locale; // the regional settings for the numeric test and field texts
    std::shared_ptr<CVariables> variables;
    std::vector<RegisteredDatabase> databases;
    CStack<CForeachrec> loops;
    std::vector<std::unique_ptr<CLine>> lineBuffer; // slot k (from 0) holds line bufferStart + k
    // Where a line comes from, for messages: the file (0 the script, else an included file, see
    // sources) and its line there; for an include line, whether its file's lines were read.
    struct LineOrigin {
        qint32 source = 0;
        bool included = false;
        qint64 line = 0;
    };
    std::vector<LineOrigin> bufferOrigins; // of the lines in lineBuffer
    LineOrigin origin; // of the line being run
    bool replayed = false; // the line being run was served from the buffer
    // The files the lines come from: the script first, then each file an include read, with the
    // path messages name it by, the folder its own includes start from, how deep it is nested
    // and the lines read from it so far.
    struct Source {
        QString shown;
        QString folder;
        qsizetype depth = 0;
        qint64 line = 0;
    };
    std::vector<Source> sources { Source {} };
    // The included files being read, innermost last, by their index in sources.
    std::vector<std::pair<std::shared_ptr<ScriptFile>, qint32>> reading;
    QStringList includedFiles; // their absolute paths, for watching
    std::optional<dbaccess::DBEngine> engine;
    QStringList databaseFiles;
    QString scriptPath;
    QString outputPath;
    ScriptFile inFile;
    OutputFile outFile;
    std::unique_ptr<CLine> currentLine; // the line just read while buffering is off
    QByteArray renderedBytes; // a long line of many pieces rendered whole, reused
    QString pageText; // a line rendered as page text, reused
    std::vector<QByteArrayView> pieces; // of a line written a piece at a time, reused
    qint64 lineNo = 0;
    qint64 linesWritten = 0;
    qint64 bufferStart = 0;
    bool buffering = false;
    qint64 skipDepth = 0;
    bool outputReported = false; // a failure of the output has been shown once
    // The prefix and the field variables of the loops that RepeatForeachrec has run, by the script
    // line of their foreachrec: the prefix is that of the clauses, the slots those of the prefix
    // and the names.
    struct KnownFields {
        bool named = false; // the prefix is made
        QString dbname;
        QString relname;
        QString prefix;
        std::vector<QString> names;
        std::shared_ptr<const CForeachrec::Slots> targets; // null until made, else never empty
    };
    std::unordered_map<qint64, KnownFields> knownFields;
    std::shared_ptr<CForeachrec> spareLoop; // an ended loop's record, emptied, for NewLoop
    // The views of the record LoadRecord loads (its first ones), reused from record to record and
    // from loop to loop.
    std::vector<dbaccess::FieldView> fieldViews;
    // The blocks an else may belong to, innermost last: each if that opened a level, each
    // record loop, and each loop whose query gave no record and runs its else lines instead.
    struct OpenBlock {
        enum class Type { If, Loop, EmptyLoop } type;
        bool skippedAround = false; // an if inside a skipped block
        bool held = false; // an if whose test held
        bool elseSeen = false;
    };
    std::vector<OpenBlock> blocks;
    // Removes the innermost block of type and every block opened inside it and left open.
    void CloseBlock(OpenBlock::Type type);
    // Skipping up to a block's else or nextrec: the skip level it raised, and the loops begun
    // in the lines skipped so far (their nextrecs are not the block's).
    struct BlockSkip {
        Kind until;
        qint64 depth = 0;
        qint64 loopsInside = 0;
    };
    std::optional<BlockSkip> blockSkip;
    // The pages of this run, by their absolute paths, and how many have been written.
    QStringList pages;
    qint64 pagesCommitted = 0;
    // For warnings only: the lines of the ifs still open, and the last line checked.
    std::vector<std::pair<qint64, LineOrigin>> openIfs;
    std::vector<LineOrigin> loopOrigins; // of the loops' foreachrec lines
    // The path that messages name the file of origin by.
    const QString& SourceName(const LineOrigin& of) const
    {
        return of.source == 0 ? scriptPath : sources[size_t(of.source)].shown;
    }
    qint64 linesChecked = 0;
    qint64 textChecked = 0; // the last line whose own text CheckSource has seen
    std::vector<bool> referencesChecked; // by line number, the lines CheckReferences has seen
    QSet<QString> warned; // the warnings given, by file, line, column and text
    bool reuseWarned = false; // the warning that statements are not reused has been given
};
