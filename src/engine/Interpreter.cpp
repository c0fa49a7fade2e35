// The interpreter's run loop, its line fetch with the replay buffer, the directive handlers, and
// the members of the public CInterpreter, which forward to it.
#include "Interpreter.h"

#include "engine/CInterpreter.h"

#include "Directives.h"
#include "MarkerStart.h"
#include "RegionalText.h"
#include "common/FileListing.h"
#include "common/FileName.h"
#include "common/Limits.h"
#include "common/MModule.h"
#include "common/Spelling.h"
#include "dbaccess/ConnectionUri.h"
#include "engine/AppInfo.h"
#include "engine/ErrorSink.h"
#include "engine/StatusPanel.h"

#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

using Directive::Kind;
using MModule::NewLine;

namespace {

const QString Dollar = QStringLiteral("$");

// The marker's length, by which a directive line is cut down to its text.
qsizetype MarkerLength(Kind kind)
{
    return static_cast<qsizetype>(Directive::Markers[static_cast<size_t>(kind)].text.size());
}

// What an engine error tells beyond its message: the engine's own text when it gave one (a
// server's message with its detail and hint), else its description (SQLite's text, or ours).
QString Detail(const dbaccess::EngineError& error)
{
    return error.Reason().isEmpty() ? error.Description() : error.Reason();
}

// Why path is no ordinary file: the system's reason, or what kind of thing it is.
QString NotOrdinaryReason(const QString& path)
{
    struct stat st;
    const std::optional<QByteArray> name = FileName::Encode(path);
    if (!name)
        return FileName::UnrepresentableReason();
    if (::stat(name->constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return QString::fromLocal8Bit(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a regular file");
    return QStringLiteral("The file name begins with a dot (a hidden file)");
}

} // namespace

Interpreter::Interpreter(ErrorSink& errors, RunOptions runOptions)
    : errors(errors)
    , options(std::move(runOptions))
    , locale(QLocale::system())
    , variables(std::make_shared<CVariables>())
{
    variables->SetEscaping(options.escapeHtml);
    variables->SetVariable(QStringLiteral("$appauthor$"), AppInfo::Author());
    variables->SetVariable(QStringLiteral("$appname$"), AppInfo::Title());
    variables->SetVariable(QStringLiteral("$appversion$"), AppInfo::Version());
    if (options.clock.isValid())
        variables->FixClock(options.clock);
    variables->Budget().limit = options.memoryBudget;
    inFile.SetBudget(variables->Budget());
}

Interpreter::~Interpreter()
{
    // Databases first, then the script, then the output; the loops' record sets go last, with
    // the members.
    for (RegisteredDatabase& entry : databases) {
        try {
            entry.database->Close();
        } catch (const dbaccess::EngineError& error) {
            ShowError(QStringLiteral("Error closing database:") + NewLine() + error.Description(),
                error.Reason());
        }
    }
    inFile.Close();
    outFile.Discard(); // a page that Start did not finish leaves the old one as it was
}

QString Interpreter::BudgetDetail(const MemoryExceeded& exceeded) const
{
    const MemoryBudget& budget = variables->Budget();
    const auto mib = [](qint64 bytes) {
        return QString::number(double(bytes) / double(1 << 20), 'f', 1) + QStringLiteral(" MiB");
    };
    const QString what = QString::fromLatin1(exceeded.what);
    const qint64 holds = budget.held + budget.current;
    if (exceeded.needed <= 0)
        return what + QStringLiteral(" makes the run hold ") + mib(holds)
            + QStringLiteral(", past its memory budget of ") + mib(budget.limit);
    return what + QStringLiteral(" needs ") + mib(exceeded.needed)
        + QStringLiteral(" more; the run holds ") + mib(holds)
        + QStringLiteral(" of its memory budget of ") + mib(budget.limit);
}

void Interpreter::ShowError(const QString& message, const QString& detail)
{
    // What fails once the run is stopped (the query it interrupted) is the stop, not an error.
    if (control->Stopping())
        return;
    errors.ShowError(message, detail);
}

void Interpreter::ScriptError(const QString& text, const QString& detail)
{
    ShowError(SourceName(origin) + u'(' + QString::number(origin.line) + QStringLiteral("):")
            + NewLine() + text,
        detail);
}

void Interpreter::ReportOutputFailure()
{
    if (outputReported)
        return;
    outputReported = true;
    ShowError(QStringLiteral("Error writing outputfile:") + NewLine() + outputPath + NewLine()
        + outFile.ErrorText());
}

// ---- Opening the files ----------------------------------------------------------------------

void Interpreter::SetIO(const QString& scriptfile, const QString& outputfile)
{
    scriptPath = scriptfile;
    outputPath = options.outputFolder.isEmpty() || outputfile.isEmpty()
            || outputfile.startsWith(u'/') || (options.standardStreams && outputfile == u"-")
        ? outputfile
        : options.outputFolder + u'/' + outputfile;

    // The script is resolved before the change into its folder, so that a relative path with a
    // folder part names the file the user meant and not one below that folder. Standard input
    // has no folder: the current one stays.
    const bool scriptIsInput = options.standardStreams && scriptfile == u"-";
    const QString openPath = FileName::Absolute(scriptfile);
    bool opened = true;
    QString reason;
    try {
        if (!scriptIsInput)
            MModule::ChangeToFolder(MModule::SplitPath(scriptPath, true));
    } catch (const std::system_error& error) {
        opened = false;
        reason = QString::fromLocal8Bit(error.code().message());
    }
    inFile.Close();
    try {
        opened = opened
            && (scriptIsInput ? inFile.OpenStandardInput(reason) : inFile.Open(openPath, reason));
    } catch (const std::bad_alloc&) {
        inFile.Close();
        ShowError(QStringLiteral("Out of memory reading scriptfile:") + NewLine() + scriptfile);
        scriptPath.clear();
        opened = true; // reported
    } catch (const MemoryExceeded& exceeded) {
        const QString detail = BudgetDetail(exceeded);
        inFile.Close();
        ShowError(QStringLiteral("Out of memory"), detail);
        scriptPath.clear();
        opened = true; // reported
    }
    if (!opened) {
        ShowError(QStringLiteral("Error opening scriptfile:") + NewLine() + scriptfile, reason);
        inFile.Close();
        scriptPath.clear();
    } else if (inFile.IsOpen() && inFile.DamagedLine() > 0) {
        // Read as UTF-8 all the same, so that its directives run; said once, at the first line.
        ShowError(QStringLiteral("Invalid UTF-8 in scriptfile:") + NewLine() + scriptfile,
            QStringLiteral(
                "Line %1 holds a byte that is not valid UTF-8; each such byte is read as U+FFFD")
                .arg(inFile.DamagedLine()));
    }
    variables->SetVariable(QStringLiteral("$scriptfile$"), scriptPath);

    outFile.Discard();
    outputReported = false;
    const bool bom = inFile.IsOpen() && inFile.HasByteOrderMark();
    const Encoding encoding = inFile.IsOpen() ? inFile.TextEncoding() : Encoding::Utf8;
    const bool outputIsStandard = options.standardStreams && outputfile == u"-";
    const bool outOpened = outputIsStandard
        ? outFile.OpenStandardOutput(&inFile, encoding, bom, reason)
        : outFile.Open(outputPath, &inFile, encoding, bom, reason, options.force);
    if (!outOpened) {
        ShowError(QStringLiteral("Error opening outputfile:") + NewLine() + outputPath, reason);
        outputPath.clear();
    }
    outFile.EndLinesWithLf(inFile.IsOpen() && inFile.HasLfLines());
    outFile.EndOnBrokenPipe(options.standardStreams);
    pages.clear();
    if (outOpened && !outputIsStandard)
        pages.push_back(FileName::Absolute(outputPath));
    variables->SetVariable(
        QStringLiteral("$outputfile$"), outputPath.isEmpty() ? QString() : outputfile);
}

// ---- The run loop ---------------------------------------------------------------------------

void Interpreter::Start(StatusPanel& status)
{
    if (!inFile.IsOpen() || !outFile.IsOpen()) {
        ShowError(QStringLiteral("No script or output file open"));
        outFile.Discard();
        return;
    }
    skipDepth = 0;
    bool finished = false;
    // What the run holds goes first, so that the message itself finds room.
    const auto release = [this]() {
        outFile.Discard();
        lineBuffer.clear();
        currentLine.reset();
        renderedBytes = QByteArray();
        loops.Clear();
        loopOrigins.clear();
    };
    try {
        for (const auto& [name, value] : options.defines)
            variables->SetVariable(Dollar + name + Dollar, value);
        status.setText(QStringLiteral("Starting..."));
        if (options.timeout.count() > 0)
            control->StartTimeLimit(options.timeout);
        finished = Run(status);
    } catch (const std::bad_alloc&) {
        release();
        ScriptError(QStringLiteral("Out of memory"));
    } catch (const MemoryExceeded& exceeded) {
        const QString detail = BudgetDetail(exceeded);
        release();
        ScriptError(QStringLiteral("Out of memory"), detail);
    }
    control->EndTimeLimit();
    // A stopped run may have reached the end with a query cut short: its page is not written.
    if (const RunInterrupt::Cause cause = control->StopCause();
        cause != RunInterrupt::Cause::None) {
        outFile.Discard();
        if (cause == RunInterrupt::Cause::TimeLimit) {
            errors.ShowError(QStringLiteral("Run time limit reached"),
                QStringLiteral("after %1 s")
                    .arg(QString::number(double(options.timeout.count()) / 1000.0)));
        }
        status.setText(cause == RunInterrupt::Cause::TimeLimit
                ? QStringLiteral("Run time limit reached")
                : QStringLiteral("Stopped"));
        return;
    }
    if (!finished) {
        outFile.Discard();
        return;
    }
    if (!outFile.Commit()) {
        ReportOutputFailure();
        return;
    }
    ++pagesCommitted;
    // A run that wrote further pages names how many, after the last page.
    status.setText(QStringLiteral("wrote  ") + QString::number(linesWritten)
        + QStringLiteral(" lines to ") + outputPath
        + (pagesCommitted > 1 ? QStringLiteral(" (%1 pages)").arg(pagesCommitted) : QString()));
}

bool Interpreter::Run(StatusPanel& status)
{
    QString rendered; // reused for every line, so its storage is allocated once
    CLine* line = nullptr;
    for (;;) {
        // A long line's rendering is not kept for the lines after it.
        if (rendered.capacity() > Limits::LongLine)
            rendered = QString();
        if (pageText.capacity() > Limits::LongLine)
            pageText = QString();
        if (renderedBytes.capacity() > Limits::LongLine)
            renderedBytes = QByteArray();
        if (control->Stopping())
            return false; // the run has been stopped (see Start)
        if (!NextLine(line))
            break;
        if (options.warnings)
            CheckSource(*line);
        std::optional<Kind> kind;
        const bool kindFixed = line->KindFixed(kind);
        if (kind)
            kind = InLanguage(kind);
        // A line that is no directive, by its own text or as it renders, goes to the page.
        if (skipDepth == 0 && !(kindFixed && kind)) {
            if (const std::optional<bool> written = WritePageLine(*line, status)) {
                if (!*written)
                    return false; // the output failed; it has been reported
                continue;
            }
        }
        // A line that is a nextrec whatever its values is not rendered: its text is not used.
        if (kindFixed && kind == Kind::Nextrec) {
            status.setProgress(lineNo);
            // Skipping to a block's nextrec: the loops begun inside it have theirs.
            if (blockSkip && skipDepth == blockSkip->depth && !EndsBlockSkip(kind))
                continue;
            if (skipDepth == 0 && !EndsEmptyLoop())
                DoNextrec();
            continue;
        }
        // A foreachrec taken up again may run its query without being rendered.
        if (skipDepth == 0 && kindFixed && kind == Kind::Foreachrec && RepeatForeachrec(*line)) {
            status.setProgress(lineNo);
            continue;
        }
        if (!RenderText(*line, rendered))
            continue; // the line is too long; it has been reported
        if (!kindFixed)
            kind = KindOf(rendered);
        status.setProgress(lineNo);

        // Skipping to a block's else or nextrec: a line at the skip's own level is dropped unless
        // it ends the skip; an if there opens a level inside it, and an endif cannot close it.
        if (blockSkip && skipDepth == blockSkip->depth) {
            if (kind == Kind::Endif || (kind != Kind::If && !EndsBlockSkip(kind)))
                continue;
        }

        if (kind == Kind::Endif) {
            DoEndif(rendered);
            continue;
        }
        if (kind == Kind::If) {
            DoIf(rendered);
            continue;
        }
        if (kind == Kind::Else) {
            DoElse();
            continue;
        }
        // A misspelt keyword inside a skipped block matters most: it may be the endif.
        if (!kind && options.warnings)
            CheckLine(rendered);
        if (skipDepth > 0)
            continue;
        if (kind == Kind::Opendb) {
            DoOpendb(rendered);
            if (!outFile.IsOpen())
                return false; // the output was refused; it has been reported
        } else if (kind == Kind::Foreachrec) {
            DoForeachrec(*line, rendered);
        } else if (kind == Kind::Nextrec) {
            if (!EndsEmptyLoop())
                DoNextrec();
        } else if (kind == Kind::Define) {
            // A define's value is page text, so it takes field values escaped. A line that a
            // value makes a define (it gave the marker's "<", which escaped is no marker) is a
            // directive that the value wrote whole, marker and end: it stays as rendered.
            if (options.escapeHtml && line->HasEscapedValue()) {
                if (!RenderPageText(*line, rendered.size()))
                    continue;
                if (Directive::Find(pageText) == Kind::Define)
                    std::swap(rendered, pageText);
            }
            DoDefine(*line, rendered);
        } else if (kind == Kind::Include) {
            DoInclude(rendered);
        } else if (kind == Kind::Output) {
            if (!DoOutput(rendered) && !outFile.IsOpen())
                return false; // the page before could not be written; it has been reported
        } else {
            // The kind came from the values themselves; the page takes the escaped ones.
            if (options.escapeHtml && line->HasEscapedValue()) {
                if (!RenderPageText(*line, rendered.size()))
                    continue;
                std::swap(rendered, pageText);
            }
            if (!CountLine(outFile.WriteLine(rendered)))
                return false; // the output failed; it has been reported
            status.setWritten(linesWritten);
        }
    }
    if (inFile.Failed()) {
        ShowError(QStringLiteral("Error reading scriptfile:") + NewLine() + scriptPath,
            inFile.ErrorText());
        return false;
    }
    if (options.warnings)
        CheckEnd();
    return true;
}

bool Interpreter::FitsAsText(const CLine& line, qsizetype room, bool asPageText)
{
    const qsizetype units = line.RenderedUnits(asPageText);
    if (units <= room)
        return true;
    // Past the budget, a line of one piece still shares that piece's storage.
    if (room < Limits::TextSize && units <= Limits::TextSize && line.RendersAsOnePiece(asPageText))
        return true;
    if (units <= Limits::TextSize)
        throw MemoryExceeded { 2 * qint64(units), "The line with its variables replaced" };
    ScriptError(QStringLiteral("Line longer than %1 characters with its variables replaced")
                    .arg(Limits::TextSize));
    return false;
}

bool Interpreter::RenderText(const CLine& line, QString& rendered)
{
    // Two bytes a character, in what the budget has left; the values are charged as text.
    const qsizetype room
        = qsizetype(std::clamp<qint64>(variables->Budget().Room() / 2, 0, Limits::TextSize));
    line.ChargeValuesAsText();
    if (!FitsAsText(line, room, false))
        return false;
    line.RenderText(rendered);
    return true;
}

bool Interpreter::RenderPageText(const CLine& line, qsizetype beside)
{
    // Two bytes a character, in what the budget has left beside the line as the values
    // themselves rendered it.
    const qint64 left = variables->Budget().Room() - 2 * qint64(beside);
    const qsizetype room = qsizetype(std::clamp<qint64>(left / 2, 0, Limits::TextSize));
    if (!FitsAsText(line, room, true))
        return false;
    line.RenderText(pageText, true);
    return true;
}

bool Interpreter::ReadNextLine(CLine*& line)
{
    if (!buffering && bufferStart > 0) {
        // The lines kept after the last loop ended have all been served.
        DropLines(lineBuffer.size());
        bufferStart = 0;
    }
    MemoryBudget& budget = variables->Budget();
    QByteArrayView bytes;
    if (!ReadSourceLine(bytes))
        return false;
    if (!buffering && currentLine) {
        // A line outside the loops is taken up once: the previous one's object is cut anew.
        currentLine->SetLine(bytes, true); // used before the next line is read
        // Its text, until the next line replaces it.
        budget.current = 2 * qint64(currentLine->TextSize());
        line = currentLine.get();
        return true;
    }
    auto fresh = std::make_unique<CLine>();
    fresh->SetVariables(variables, Dollar, Dollar);
    fresh->SetLine(bytes, !buffering);
    budget.current = buffering ? 0 : 2 * qint64(fresh->TextSize());
    if (buffering) {
        Q_ASSERT(lineNo == bufferStart + static_cast<qint64>(lineBuffer.size()));
        budget.held += fresh->HeldBytes();
        lineBuffer.push_back(std::move(fresh));
        bufferOrigins.push_back(origin);
        line = lineBuffer.back().get();
        if (budget.Room() < 0)
            MemoryBudget::Exceed(0, "The lines kept for the record loop");
    } else {
        currentLine = std::move(fresh);
        line = currentLine.get();
    }
    return true;
}

inline bool Interpreter::ReadSourceLine(QByteArrayView& bytes)
{
    MemoryBudget& budget = variables->Budget();
    // An included file that ends, or fails, gives way to the file that included it.
    while (!reading.empty()) {
        auto& [file, source] = reading.back();
        origin = { source, false, sources[size_t(source)].line + 1 };
        if (file->ReadLineBytes(bytes)) {
            budget.Need(2 * file->LineSize(), "The script line as text");
            ++sources[size_t(source)].line;
            return true;
        }
        if (file->Failed()) {
            ShowError(QStringLiteral("Error reading includefile:") + NewLine()
                    + sources[size_t(source)].shown,
                file->ErrorText());
        }
        reading.pop_back();
    }
    origin = { 0, false, sources[0].line + 1 };
    if (!inFile.ReadLineBytes(bytes))
        return false;
    budget.Need(2 * inFile.LineSize(), "The script line as text");
    ++sources[0].line;
    return true;
}

void Interpreter::DropLines(size_t count)
{
    MemoryBudget& budget = variables->Budget();
    for (size_t k = 0; k < count; ++k)
        budget.held -= lineBuffer[k]->HeldBytes();
    lineBuffer.erase(lineBuffer.begin(), lineBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    bufferOrigins.erase(
        bufferOrigins.begin(), bufferOrigins.begin() + static_cast<std::ptrdiff_t>(count));
}

std::optional<bool> Interpreter::WritePageLine(const CLine& line, StatusPanel& status)
{
    // Page text takes the field values that escaping changes escaped; the kind is that of the
    // line with the values themselves.
    const bool asPageText = options.escapeHtml && line.HasEscapedValue();
    if (asPageText && line.RenderedBeginsAsMarker())
        return std::nullopt;
    // Rendered straight into the page's buffer; a long rendering is written from its pieces.
    OutputFile::Line page = outFile.LendLine();
    if (!line.Render(page.Bytes(), page.Start() + Limits::LongLine, page.End(), asPageText)) {
        page.TakeBack();
        return WritePieces(line, asPageText, status);
    }
    const QByteArrayView appended = page.Appended();
    // A line that begins as a marker does is a directive, or one that a warning may be about;
    // near the budget's end the way through text tells whether the line fits. The line lent is
    // taken back.
    if (MarkerStart::BeginsWithUtf8(appended))
        return std::nullopt;
    if (2 * qint64(appended.size()) > variables->Budget().Room())
        return std::nullopt;
    status.setProgress(lineNo);
    if (options.warnings)
        linesChecked = std::max(linesChecked, lineNo); // nothing to warn of
    if (!CountLine(page.CommitEnded()))
        return false;
    status.setWritten(linesWritten);
    return true;
}

std::optional<bool> Interpreter::WritePieces(
    const CLine& line, bool asPageText, StatusPanel& status)
{
    // A line that begins as a marker does may be a directive: it takes the way through its text.
    if (!asPageText && line.RenderedBeginsAsMarker())
        return std::nullopt;
    // As the way through text: two bytes a character in what the budget has left, the values
    // charged as text.
    const qsizetype room
        = qsizetype(std::clamp<qint64>(variables->Budget().Room() / 2, 0, Limits::TextSize));
    line.ChargeValuesAsText();
    if (!FitsAsText(line, room, asPageText))
        return true; // too long: reported
    status.setProgress(lineNo);
    if (options.warnings)
        linesChecked = std::max(linesChecked, lineNo); // nothing to warn of
    // A line of many small pieces is rendered whole beside the page, in less room than its
    // list of pieces would take.
    pieces.clear();
    bool written;
    if (line.RenderPieces(pieces, asPageText, MostPieces) >= 0) {
        written = outFile.WriteUtf8Line(pieces);
    } else {
        renderedBytes.resize(0);
        line.Render(renderedBytes, std::numeric_limits<qsizetype>::max(), {}, asPageText);
        written = outFile.WriteUtf8Line(QByteArrayView(renderedBytes));
    }
    if (!CountLine(written))
        return false;
    status.setWritten(linesWritten);
    return true;
}

bool Interpreter::DoDefine(const CLine& source, const QString& line)
{
    // The directive's text as Directive::Text cuts it, as a view: the value is the one copy made.
    const auto trim = [](QStringView text) {
        qsizetype begin = 0, end = text.size();
        while (begin < end && text[begin] == u' ')
            ++begin;
        while (end > begin && text[end - 1] == u' ')
            --end;
        return text.sliced(begin, end - begin);
    };
    QStringView text = trim(QStringView(line).mid(MarkerLength(Kind::Define)));
    if (text.endsWith(u"-->"))
        text = trim(text.chopped(3));
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0) {
        ScriptError(QStringLiteral("Error in ") + Directive::MarkerText(Kind::Define)
            + QStringLiteral(": = not found"));
        return false;
    }
    // The rendered line is held beside its copy, unless it shares a value's storage.
    // A name with blanks at an end keeps them, so no reference finds it as it looks.
    if (options.warnings) {
        const QStringView name = text.first(equals);
        qsizetype end = name.size();
        while (end > 0 && name[end - 1].isSpace())
            --end;
        const bool leading = !name.isEmpty() && name.front().isSpace();
        qsizetype begin = 0;
        while (begin < end && name[begin].isSpace())
            ++begin;
        const auto blanks = [](qsizetype count) {
            return count == 1 ? QStringLiteral("a blank") : QStringLiteral("blanks");
        };
        if (leading || end < name.size()) {
            const qsizetype at = (leading ? name.data() : name.data() + end) - line.constData();
            Warn(SourceColumn(source, at),
                QStringLiteral("the name \"%1\" of %2 %3, which the name keeps; a reference "
                               "%4 does not find it")
                    .arg(name, Directive::MarkerText(Kind::Define),
                        leading && end < name.size() ? QStringLiteral("begins and ends with blanks")
                            : leading ? QStringLiteral("begins with ") + blanks(begin)
                                      : QStringLiteral("ends with ") + blanks(name.size() - end),
                        name.trimmed()));
        }
    }
    const QStringView value = text.sliced(equals + 1);
    variables->Budget().Need(2 * ((line.isDetached() ? qint64(line.size()) : 0) + value.size()),
        "The value of the define");
    variables->SetVariable(text.first(equals).toString(), value.toString());
    return true;
}

// <!--§if left op right [-->], op searched as == >= <= > <.
bool Interpreter::DoIf(const QString& line)
{
    const QString text = Directive::Text(line, MarkerLength(Kind::If));
    const std::optional<Directive::Comparison> comparison
        = Directive::SplitComparison(text, !options.classic);
    if (!comparison) {
        ScriptError(QStringLiteral("Error in ") + Directive::MarkerText(Kind::If)
            + QStringLiteral(": operator not found"));
        return false;
    }
    const bool held = Directive::Holds(*comparison, locale);
    blocks.push_back({ OpenBlock::Type::If, skipDepth > 0, held });
    if (skipDepth > 0 || !held)
        ++skipDepth;
    if (options.warnings)
        openIfs.emplace_back(lineNo, origin);
    return true;
}

// <!--§endif: closes the innermost if-block.
bool Interpreter::DoEndif(const QString&)
{
    if (options.warnings && std::none_of(blocks.begin(), blocks.end(), [](const OpenBlock& block) {
            return block.type == OpenBlock::Type::If;
        })) {
        Warn(1,
            Directive::MarkerText(Kind::Endif) + QStringLiteral(" with no open ")
                + Directive::MarkerText(Kind::If) + QStringLiteral("; the line does nothing"));
    }
    if (skipDepth > 0)
        --skipDepth;
    Q_ASSERT(skipDepth >= 0);
    if (!openIfs.empty())
        openIfs.pop_back();
    CloseBlock(OpenBlock::Type::If);
    return true;
}

bool Interpreter::DoElse()
{
    const auto unexpected = [this]() {
        ScriptError(QStringLiteral("Unexpected ") + Directive::MarkerText(Kind::Else));
        return false;
    };
    if (blocks.empty())
        return unexpected();
    OpenBlock& block = blocks.back();
    switch (block.type) {
    case OpenBlock::Type::If:
        if (block.elseSeen)
            return unexpected();
        block.elseSeen = true;
        // The other branch runs when the if's own did not; inside a skipped block neither does.
        if (!block.skippedAround) {
            if (block.held)
                ++skipDepth;
            else if (skipDepth > 0)
                --skipDepth;
        }
        return true;
    case OpenBlock::Type::Loop:
        // A pass with a record ends here; its nextrec follows the else lines.
        if (skipDepth == 0)
            SkipBlock(Kind::Nextrec);
        return true;
    case OpenBlock::Type::EmptyLoop:
        return unexpected(); // its else lines are running: this is a second else
    }
    return true;
}

void Interpreter::CloseBlock(OpenBlock::Type type)
{
    const auto found = std::find_if(blocks.rbegin(), blocks.rend(),
        [type](const OpenBlock& block) { return block.type == type; });
    if (found == blocks.rend())
        return;
    // An if closes itself alone; a loop also the ifs its passes left open.
    if (type == OpenBlock::Type::If)
        blocks.erase(std::next(found).base());
    else
        blocks.erase(std::next(found).base(), blocks.end());
}

void Interpreter::SkipBlock(Kind until)
{
    ++skipDepth;
    blockSkip = BlockSkip { until, skipDepth, 0 };
}

bool Interpreter::EndsBlockSkip(std::optional<Kind> kind)
{
    BlockSkip& skip = *blockSkip;
    if (kind == Kind::Foreachrec) {
        ++skip.loopsInside;
        return false;
    }
    if (kind == Kind::Nextrec && skip.loopsInside > 0) {
        --skip.loopsInside;
        return false;
    }
    if (kind != skip.until || (kind == Kind::Else && skip.loopsInside > 0))
        return false;
    --skipDepth;
    blockSkip.reset();
    if (kind == Kind::Else) {
        // The else of a loop without records: the lines after it run, up to its nextrec.
        const auto empty = std::find_if(blocks.rbegin(), blocks.rend(),
            [](const OpenBlock& b) { return b.type == OpenBlock::Type::EmptyLoop; });
        if (empty != blocks.rend())
            empty->elseSeen = true;
        return false;
    }
    return true; // the nextrec, which runs
}

bool Interpreter::EndsEmptyLoop()
{
    // The innermost loop, real or without records.
    const auto innermost = std::find_if(blocks.rbegin(), blocks.rend(),
        [](const OpenBlock& block) { return block.type != OpenBlock::Type::If; });
    if (innermost == blocks.rend() || innermost->type != OpenBlock::Type::EmptyLoop)
        return false;
    CloseBlock(OpenBlock::Type::EmptyLoop);
    return true;
}

bool Interpreter::RunElseInstead(const CLine& running)
{
    if (options.classic)
        return false;
    // The lines after the foreachrec as NextLine serves them: from the buffer, which is on, and
    // then read into it. Up to the loop's own nextrec, or its own else. The line outside the
    // loops that is being run keeps its bytes over those reads.
    if (&running == currentLine.get())
        currentLine->KeepBytes();
    const qint64 at = lineNo;
    const LineOrigin foreachrec = origin;
    const bool wasReplayed = replayed;
    qint64 loopsInside = 0;
    qint64 ifsInside = 0;
    bool found = false;
    CLine* line = nullptr;
    QString rendered;
    while (!found && NextLine(line)) {
        rendered = line->GetLine();
        const std::optional<Kind> kind = KindOf(rendered);
        if (kind == Kind::Foreachrec) {
            ++loopsInside;
        } else if (kind == Kind::Nextrec) {
            if (loopsInside == 0)
                break;
            --loopsInside;
        } else if (kind == Kind::If) {
            // As the skip counts them: an if without an operator opens no level.
            if (Directive::SplitComparison(Directive::Text(rendered, MarkerLength(Kind::If)), true))
                ++ifsInside;
        } else if (kind == Kind::Endif) {
            ifsInside = std::max<qint64>(ifsInside - 1, 0);
        } else if (kind == Kind::Else) {
            found = loopsInside == 0 && ifsInside == 0;
        }
    }
    lineNo = at;
    origin = foreachrec;
    replayed = wasReplayed;
    if (!found)
        return false;
    blocks.push_back({ OpenBlock::Type::EmptyLoop });
    SkipBlock(Kind::Else);
    return true;
}

// <!--§include path [-->]
bool Interpreter::DoInclude(const QString& line)
{
    // An include line taken up again by a loop: its lines follow it in the buffer.
    const qint64 index = lineNo - bufferStart;
    if (replayed && bufferOrigins[size_t(index)].included)
        return true;
    const Source& holder = sources[size_t(origin.source)];
    const QString path = Directive::Text(line, MarkerLength(Kind::Include));
    const QString shown = holder.folder.isEmpty() || QDir::isAbsolutePath(path)
        ? path
        : QDir::cleanPath(holder.folder + u'/' + path);
    if (holder.depth >= Limits::IncludeDepth) {
        ScriptError(QStringLiteral("Include nested too deeply:") + NewLine() + shown);
        return false;
    }
    const std::shared_ptr<ScriptFile> file = OpenInclude(shown);
    if (!file)
        return false;
    const QString folder = MModule::SplitPath(shown, true);
    sources.push_back(
        { shown, folder.endsWith(u'/') ? folder.chopped(1) : folder, holder.depth + 1, 0 });
    const auto source = static_cast<qint32>(sources.size() - 1);
    if (replayed) {
        bufferOrigins[size_t(index)].included = true;
        IncludeIntoBuffer(file, source);
        return true;
    }
    if (buffering)
        bufferOrigins.back().included = true;
    reading.emplace_back(file, source);
    return true;
}

std::shared_ptr<ScriptFile> Interpreter::OpenInclude(const QString& shown)
{
    auto file = std::make_shared<ScriptFile>();
    file->SetBudget(variables->Budget());
    QString reason;
    const QString absolute = FileName::Absolute(shown);
    if (!file->Open(absolute, reason)) {
        ScriptError(QStringLiteral("Error opening includefile:") + NewLine() + shown, reason);
        return nullptr;
    }
    if (!includedFiles.contains(absolute))
        includedFiles.push_back(absolute);
    if (file->DamagedLine() > 0) {
        // Read as UTF-8 all the same, as a damaged script is.
        ShowError(QStringLiteral("Invalid UTF-8 in includefile:") + NewLine() + shown,
            QStringLiteral(
                "Line %1 holds a byte that is not valid UTF-8; each such byte is read as U+FFFD")
                .arg(file->DamagedLine()));
    }
    return file;
}

void Interpreter::IncludeIntoBuffer(const std::shared_ptr<ScriptFile>& file, qint32 source)
{
    MemoryBudget& budget = variables->Budget();
    std::vector<std::unique_ptr<CLine>> lines;
    std::vector<LineOrigin> origins;
    QByteArrayView bytes;
    while (file->ReadLineBytes(bytes)) {
        budget.Need(2 * file->LineSize(), "The script line as text");
        auto fresh = std::make_unique<CLine>();
        fresh->SetVariables(variables, Dollar, Dollar);
        fresh->SetLine(bytes);
        budget.held += fresh->HeldBytes();
        if (budget.Room() < 0)
            MemoryBudget::Exceed(0, "The lines kept for the record loop");
        lines.push_back(std::move(fresh));
        origins.push_back({ source, false, ++sources[size_t(source)].line });
    }
    if (file->Failed()) {
        ShowError(QStringLiteral("Error reading includefile:") + NewLine()
                + sources[size_t(source)].shown,
            file->ErrorText());
    }
    const auto at = static_cast<std::ptrdiff_t>(lineNo - bufferStart + 1);
    lineBuffer.insert(lineBuffer.begin() + at, std::make_move_iterator(lines.begin()),
        std::make_move_iterator(lines.end()));
    bufferOrigins.insert(bufferOrigins.begin() + at, origins.begin(), origins.end());
}

// <!--§output path [-->]
bool Interpreter::DoOutput(const QString& line)
{
    const QString path = Directive::Text(line, MarkerLength(Kind::Output));
    const QString absolute = FileName::Absolute(path);
    if (pages.contains(absolute)) {
        ScriptError(QStringLiteral("Page already written in this run:") + NewLine() + path);
        return false;
    }
    // The checks of the first page: not the script, not a script without force, not a
    // database the run reads.
    OutputFile next;
    QString reason;
    bool opened = next.Open(
        path, &inFile, inFile.TextEncoding(), inFile.HasByteOrderMark(), reason, options.force);
    for (qsizetype i = 0; opened && i < databaseFiles.size(); ++i) {
        struct stat st;
        const std::optional<QByteArray> file = FileName::Encode(databaseFiles[i]);
        if (file && ::stat(file->constData(), &st) == 0 && next.Replaces(st.st_dev, st.st_ino)) {
            reason = QStringLiteral("The output is the database ") + databaseFiles[i];
            next.Discard();
            opened = false;
        }
    }
    if (!opened) {
        ScriptError(QStringLiteral("Error opening outputfile:") + NewLine() + path, reason);
        return false;
    }
    next.EndLinesWithLf(inFile.HasLfLines());
    // The page so far is complete: it takes its old one's place now.
    if (!outFile.Commit()) {
        ReportOutputFailure();
        outFile.Discard();
        return false;
    }
    ++pagesCommitted;
    outFile = std::move(next);
    outputPath = path;
    outputReported = false;
    pages.push_back(absolute);
    variables->SetVariable(QStringLiteral("$outputfile$"), path);
    return true;
}

// ---- opendb, foreachrec, nextrec ------------------------------------------------------------

dbaccess::Database* Interpreter::FindDatabase(const QString& name) const
{
    for (const RegisteredDatabase& entry : databases) {
        // The name as registered, the usual case, is found without folding case.
        if (!entry.key.isEmpty()
            && (entry.key == name || entry.key.compare(name, Qt::CaseInsensitive) == 0))
            return entry.database.get();
    }
    return nullptr;
}

// <!--§opendb path [as name] [-->]
bool Interpreter::DoOpendb(const QString& line)
{
    QString text = Directive::Text(line, MarkerLength(Kind::Opendb));
    const QString name = Directive::ExtractClause(text, u" as ");
    const QString path = Directive::Trim(text);

    // Probe, open, register: a file that cannot be opened is reported as such whatever its name.
    // A server database has no file to look for, and its URI is shown without its password; so
    // is a URI that is not one (a misspelt scheme), taken as a file's path.
    const bool server = dbaccess::IsConnectionUri(path);
    // A path may be a connection string written in the form opendb does not take (key=value):
    // its secrets are masked too.
    const QString shown = dbaccess::RedactConnectionText(dbaccess::RedactConnectionUri(path));
    if (!server && !FileListing::IsOrdinaryFile(path)) {
        ScriptError(
            QStringLiteral("Database ") + name + QStringLiteral(" not found:") + NewLine() + shown,
            NotOrdinaryReason(path));
        return false;
    }
    if (!engine)
        engine.emplace(control);
    std::unique_ptr<dbaccess::Database> database;
    try {
        database = engine->OpenDatabase(path);
    } catch (const dbaccess::EngineError& error) {
        ScriptError(QStringLiteral("Error opening database") + name + u':' + NewLine() + shown,
            Detail(error));
        return false;
    }
    // A name can be registered once; the database just opened is closed again.
    if (!name.isEmpty() && FindDatabase(name)) {
        try {
            database->Close();
        } catch (const dbaccess::EngineError&) {
            // Nothing was read from it; the clash is what the user needs to hear of.
        }
        ScriptError(QStringLiteral("Database name ") + name + QStringLiteral(" already in use:")
            + NewLine() + shown);
        return false;
    }
    // The page must never go over a database the run reads.
    struct stat st;
    const std::optional<QByteArray> file = FileName::Encode(path);
    if (file && ::stat(file->constData(), &st) == 0 && outFile.Replaces(st.st_dev, st.st_ino)) {
        ShowError(QStringLiteral("Error opening outputfile:") + NewLine() + outputPath,
            QStringLiteral("The output is the database ") + shown);
        outFile.Discard();
        return false;
    }
    databases.push_back({ name, std::move(database) });
    if (!server)
        databaseFiles.push_back(FileName::Absolute(path));
    // SQLite runs the queries of every database file; once a run, a warning when it compiles
    // each of them anew.
    if (!server && options.warnings && !reuseWarned) {
        reuseWarned = true;
        const QString warning = dbaccess::StatementReuseWarning();
        if (!warning.isEmpty())
            options.warnings->Warn(SourceName(origin), origin.line, 1, warning);
    }
    return true;
}

// <!--§foreachrec sql [in dbname] [as relname] [-->], the clauses in either order.
bool Interpreter::DoForeachrec(const CLine& line, const QString& rendered)
{
    const Directive::ForeachrecClauses clauses = line.ForeachrecClauses(rendered);
    const QString& dbname = clauses.dbname;
    const QString& relname = clauses.relname;
    const QString& sql = clauses.sql;

    if (databases.empty()) {
        ScriptError(QStringLiteral("No Database opened"));
        return false;
    }
    dbaccess::Database* database
        = dbname.isEmpty() ? databases.front().database.get() : FindDatabase(dbname);
    if (options.warnings)
        CheckForeachrec(line, rendered, database != nullptr);
    if (!database) {
        // A connection URI given where the name belongs is shown without its password.
        ScriptError(QStringLiteral("Database not found:") + NewLine()
            + dbaccess::RedactConnectionUri(dbname));
        return false;
    }
    // Buffering goes on before the query runs, and stays on when it fails.
    if (!buffering)
        RebaseBuffer(true);

    std::shared_ptr<CForeachrec> loop = NewLoop();
    try {
        loop->SetRecset(database->OpenRecordset(sql));
    } catch (const dbaccess::EngineError& error) {
        // A query without records in a block with an else runs the else lines, without a message.
        if (!RunElseInstead(line) || !error.IsNoRecords())
            ReportQueryFailure(sql, error);
        if (loops.IsEmpty())
            RebaseBuffer(false); // no loop can come back to the lines that follow
        return false;
    }
    return EnterLoop(loop, dbname, relname);
}

void Interpreter::ReportQueryFailure(const QString& sql, const dbaccess::EngineError& error)
{
    // A record the database cannot read fails the query before its first record: it is reported
    // as such a record is after the first.
    if (error.IsUnreadableRecord()) {
        ScriptError(QStringLiteral("Error reading record:") + NewLine() + error.Description(),
            error.Reason());
        return;
    }
    ScriptError(
        QStringLiteral("Error in sql statement:") + NewLine() + dbaccess::RedactConnectionText(sql),
        Detail(error));
}

bool Interpreter::RepeatForeachrec(const CLine& line)
{
    QString dbname;
    QString relname;
    const dbaccess::QueryShape* shape = line.ForeachrecShape(dbname, relname);
    if (!shape || databases.empty())
        return false;
    dbaccess::Database* database
        = dbname.isEmpty() ? databases.front().database.get() : FindDatabase(dbname);
    if (!database)
        return false;
    // Outside the loops, the buffer lets the line go when this loop starts keeping lines: the
    // query's text for a message is taken first.
    const bool keeping = buffering;
    QString sqlOutside;
    if (!keeping) {
        sqlOutside = line.ForeachrecClauses(line.GetLine()).sql;
    }
    std::shared_ptr<CForeachrec> loop = NewLoop();
    try {
        std::unique_ptr<dbaccess::Recordset> records = database->OpenShaped(*shape);
        if (!records)
            return false;
        if (!buffering)
            RebaseBuffer(true);
        loop->SetRecset(std::move(records));
    } catch (const dbaccess::EngineError& error) {
        // Reported with the query's text, as DoForeachrec reports it.
        QString sql = std::move(sqlOutside);
        if (keeping) {
            sql = line.ForeachrecClauses(line.GetLine()).sql;
        }
        if (!buffering)
            RebaseBuffer(true);
        if (!RunElseInstead(line) || !error.IsNoRecords())
            ReportQueryFailure(sql, error);
        if (loops.IsEmpty())
            RebaseBuffer(false);
        return true;
    }
    EnterLoop(loop, dbname, relname, true);
    return true;
}

bool Interpreter::EnterLoop(const std::shared_ptr<CForeachrec>& loop, const QString& dbname,
    const QString& relname, bool known)
{
    loop->SetStartLine(lineNo);
    KnownFields* fields = known ? &knownFields[lineNo] : nullptr;
    if (fields && fields->named && fields->dbname == dbname && fields->relname == relname) {
        loop->SetPrefix(fields->prefix);
    } else {
        loop->SetName(dbname, relname);
        if (fields)
            *fields = KnownFields { true, dbname, relname, loop->varstart(), {}, {} };
    }
    loops.Push(loop);
    loopOrigins.push_back(origin);
    blocks.push_back({ OpenBlock::Type::Loop });
    bool learn = false; // the slots the loop makes are kept for the line's next loop
    if (fields) {
        if (fields->prefix == loop->varstart() && fields->targets
            && loop->recset()->NamesAre(fields->names)) {
            loop->SetFieldSlots(fields->targets);
        } else {
            fields->targets.reset(); // made anew below
            fields->names = loop->recset()->FieldNames();
            learn = true;
        }
    }
    try {
        LoadRecord(*loop);
    } catch (const dbaccess::EngineError& error) {
        // The first record cannot be shown. The loop's lines still run once, as after a failed
        // query, and its own nextrec ends it, so an enclosing loop is not disturbed.
        ScriptError(QStringLiteral("Error reading record:") + NewLine() + error.Description(),
            error.Reason());
        loop->SetEnded();
        return false;
    }
    if (learn && !loop->FieldSlots()->empty())
        fields->targets = loop->FieldSlots();
    return true;
}

// <!--§nextrec: the next pass of the innermost loop, or its end.
bool Interpreter::DoNextrec()
{
    if (loops.IsEmpty()) {
        ScriptError(QStringLiteral("Unexpected ") + Directive::MarkerText(Kind::Nextrec));
        return false;
    }
    // The innermost loop, looked at in place: it stays on the stack until it ends.
    CForeachrec& loop = *loops.At(loops.Count() - 1);
    bool atEnd = loop.Ended();
    try {
        atEnd = atEnd || loop.recset()->Eof();
    } catch (const dbaccess::EngineError& error) {
        AbandonLoop(error);
        return false;
    }
    if (atEnd) {
        PopLoop(); // closes its record set
        if (loops.IsEmpty())
            RebaseBuffer(false);
        return true;
    }
    try {
        LoadRecord(loop);
    } catch (const dbaccess::EngineError& error) {
        AbandonLoop(error); // the run goes on after this nextrec
        return false;
    }
    lineNo = loop.StartLine();
    return true;
}

void Interpreter::LoadRecord(CForeachrec& loop)
{
    dbaccess::Recordset& records = *loop.recset();
    if (!loop.FieldSlots()) {
        // By name alone: the values of the first record are read below, each once.
        const std::vector<QString> names = records.FieldNames();
        auto made = std::make_shared<CForeachrec::Slots>();
        made->reserve(names.size());
        for (const QString& name : names)
            made->push_back(&variables->SlotFor(Dollar + loop.varstart() + name + Dollar));
        loop.SetFieldSlots(std::move(made));
    }
    const CForeachrec::Slots& targets = *loop.FieldSlots();
    const size_t count = targets.size();
    if (fieldViews.size() < count)
        fieldViews.resize(count);
    dbaccess::FieldView* const values = fieldViews.data();
    records.ViewRecord(std::span(values, count));
    CVariables::Slot* const* const into = targets.data();
    for (size_t i = 0; i < count; ++i) {
        CVariables::Slot& slot = *into[i];
        try {
            RegionalText::AssignFieldText(values[i], locale, slot);
        } catch (const dbaccess::EngineError& error) {
            throw dbaccess::EngineError(QStringLiteral("Field ") + records.FieldNames().at(i)
                    + QStringLiteral(": ") + error.Description(),
                error.Reason());
        }
    }
    // Each value stays itself; its escaped form is made beside it for the page.
    if (options.escapeHtml) {
        for (size_t i = 0; i < count; ++i) {
            into[i]->MarkField();
        }
    }
    // The record just loaded is sound: it gets its pass, and the loop ends at its next nextrec.
    try {
        records.MoveNext();
    } catch (const dbaccess::EngineError& error) {
        ScriptError(QStringLiteral("Error reading record:") + NewLine() + error.Description(),
            error.Reason());
        loop.SetEnded();
    }
}

std::shared_ptr<CForeachrec> Interpreter::NewLoop()
{
    if (spareLoop)
        return std::move(spareLoop);
    return std::make_shared<CForeachrec>();
}

void Interpreter::PopLoop()
{
    std::shared_ptr<CForeachrec> ended = loops.Pop(true);
    if (!loopOrigins.empty())
        loopOrigins.pop_back();
    CloseBlock(OpenBlock::Type::Loop);
    if (ended && ended.use_count() == 1) {
        *ended = CForeachrec(); // closes its record set
        spareLoop = std::move(ended);
    }
}

void Interpreter::AbandonLoop(const dbaccess::EngineError& error)
{
    ScriptError(
        QStringLiteral("Error reading record:") + NewLine() + error.Description(), error.Reason());
    PopLoop();
    if (loops.IsEmpty())
        RebaseBuffer(false);
}

void Interpreter::RebaseBuffer(bool keepBuffering)
{
    const auto buffered = static_cast<qint64>(lineBuffer.size());
    const qint64 drop
        = bufferStart > 0 ? std::clamp<qint64>(lineNo + 1 - bufferStart, 0, buffered) : buffered;
    DropLines(static_cast<size_t>(drop));
    buffering = keepBuffering;
    bufferStart = (keepBuffering || !lineBuffer.empty()) ? lineNo + 1 : 0;
    Q_ASSERT(buffering || bufferStart == 0 || !lineBuffer.empty());
}

// ---- Warnings -------------------------------------------------------------------------------

void Interpreter::CheckLine(const QString& line)
{
    // A loop serves its lines again; each line of the script is checked once.
    if (lineNo <= linesChecked)
        return;
    linesChecked = lineNo;
    if (Directive::LooksLikeMarker(line)) {
        const QString word = Directive::MarkerWord(dbaccess::RedactConnectionText(line));
        const QStringView start(MarkerStart::Text);
        // The keywords this run knows, for a "did you mean" where one is close.
        std::vector<QStringView> keywords;
        for (const Directive::Marker& marker : Directive::Markers) {
            if (!options.classic || !Directive::Extended(marker.kind))
                keywords.push_back(QStringView(marker.text).sliced(start.size()));
        }
        const std::optional<size_t> closest = Spelling::Closest(
            QStringView(word).sliced(start.size()), keywords, Qt::CaseInsensitive);
        Warn(1,
            QStringLiteral("unknown directive ") + word
                + QStringLiteral("; the line is taken as text")
                + (closest ? QStringLiteral("; did you mean %1%2?").arg(start, keywords[*closest])
                           : QString()));
    }
}

void Interpreter::CheckEnd()
{
    // An if that a loop's every pass leaves open is one mistake, at one line.
    // A set of the lines warned of, so that the cost grows with the number of open ifs and not
    // with its square.
    const QString ifText = Directive::MarkerText(Kind::If) + QStringLiteral(" without ")
        + Directive::MarkerText(Kind::Endif) + QStringLiteral(" before the end of the script");
    std::unordered_set<qint64> warned;
    warned.reserve(openIfs.size());
    for (const auto& [line, at] : openIfs) {
        if (warned.insert(line).second)
            options.warnings->Warn(SourceName(at), at.line, 1, ifText);
    }
    for (const LineOrigin& at : loopOrigins) {
        options.warnings->Warn(SourceName(at), at.line, 1,
            Directive::MarkerText(Kind::Foreachrec) + QStringLiteral(" without ")
                + Directive::MarkerText(Kind::Nextrec)
                + QStringLiteral(" before the end of the script"));
    }
}

// The public interpreter (engine/CInterpreter.h): every member forwards to the Interpreter.

CInterpreter::CInterpreter(ErrorSink& errors, RunOptions options)
    : run(std::make_unique<Interpreter>(errors, std::move(options)))
{
}

CInterpreter::~CInterpreter() = default;

void CInterpreter::SetIO(const QString& scriptfile, const QString& outputfile)
{
    run->SetIO(scriptfile, outputfile);
}

void CInterpreter::Start(StatusPanel& status) { run->Start(status); }

const QStringList& CInterpreter::DatabaseFiles() const { return run->DatabaseFiles(); }

const QStringList& CInterpreter::IncludedFiles() const { return run->IncludedFiles(); }

void CInterpreter::Interrupt() noexcept { run->Interrupt(); }

RunInterrupt::Cause CInterpreter::StopCause() const noexcept { return run->StopCause(); }
