// Messages and progress on the terminal.
#include "ConsoleReporter.h"

#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {
// The least time between two drawings of the counter, so at most about ten a second; setText is
// not held back by it.
constexpr qint64 DrawIntervalMs = 100;
}

// When standard error is redirected, terminal is false and no progress is drawn, so no cursor
// codes reach a file or pipe.
ConsoleReporter::ConsoleReporter(bool drawProgress)
    : terminal(drawProgress && ::isatty(STDERR_FILENO) == 1)
{
    // elapsed() has no defined result on a timer that was never started.
    sinceDraw.start();
}

QString ConsoleReporter::OneLine(const QString& message)
{
    QString line = message;
    // The pair goes first; otherwise "a\r\nb" would get two blanks instead of one.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line;
}

// Line breaks are escaped as well, a line feed becoming \x0a, so callers join or split lines
// before they call this.
QString ConsoleReporter::Escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C1 controls too: a terminal may take U+009B for the start of an escape sequence.
        if ((u < 0x20 && u != u'\t') || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void ConsoleReporter::ShowError(const QString& message, const QString& detail)
{
    ++messages;
    QByteArray line = Escaped(OneLine(message)).toLocal8Bit() + '\n';
    // The reason follows on lines of its own, each indented by two blanks.
    if (!detail.isEmpty()) {
        // detail is brought to LF alone before the split, so that a CR LF doesn't yield an empty
        // line in between.
        QString text = detail;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        for (const QString& part : text.split(u'\n'))
            line += "  " + Escaped(part).toLocal8Bit() + '\n';
    }
    Print(line);
}

void ConsoleReporter::Warn(const QString& script, qint64 line, qint64 column, const QString& text)
{
    Print(Escaped(OneLine(script + u'(' + QString::number(line) + u':' + QString::number(column)
                      + QStringLiteral("): warning: ") + text))
              .toLocal8Bit()
        + '\n');
}

void ConsoleReporter::Note(const QString& text)
{
    Print(Escaped(OneLine(text)).toLocal8Bit() + '\n');
}

void ConsoleReporter::Print(const QByteArray& lines)
{
    // Without this the message would begin behind the progress text; the next drawing brings the
    // progress back.
    ClearLine();
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stderr);
    std::fflush(stderr);
}

void ConsoleReporter::setText(const QString& text)
{
    if (terminal)
        Draw(text);
}

void ConsoleReporter::setProgress(qint64 counter)
{
    // The clock is read only every few hundred calls; a run calls this twice a line.
    if (!terminal || (++calls & 255) != 0 || sinceDraw.elapsed() < DrawIntervalMs)
        return;
    Draw(ProgressText(counter));
}

void ConsoleReporter::Draw(const QString& text)
{
    // Returns to the line's start and erases it before the new text. These codes are added after
    // the escaping, which would otherwise spell them out.
    const QByteArray bytes = "\r\033[K" + Escaped(OneLine(text)).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    drawn = true;
    sinceDraw.restart();
}

void ConsoleReporter::ClearLine()
{
    // Makes repeated calls harmless and keeps the codes out of output that never had a progress
    // line.
    if (!drawn)
        return;
    std::fputs("\r\033[K", stderr);
    drawn = false;
}

void ConsoleReporter::Finish()
{
    ClearLine();
    std::fflush(stderr);
}
