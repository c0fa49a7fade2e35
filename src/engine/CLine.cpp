// Cutting and rendering of script lines.
#include "CLine.h"

#include <QtGlobal>

void CLine::SetVariables(std::shared_ptr<CVariables> v, const QString& start, const QString& end)
{
    variables = std::move(v);
    varstart = start;
    varend = end;
}

void CLine::AddSegment(const QString& text)
{
    Segment segment { text };
    segment.isReference = !varstart.isEmpty() && text.startsWith(varstart);
    if (segment.isReference) {
        segment.clock = CVariables::ClockName(text);
        if (segment.clock == CVariables::Clock::None && variables)
            segment.slot = &variables->SlotFor(text);
    }
    segments.push_back(std::move(segment));
}

void CLine::SetLine(const QString& l)
{
    segments.clear();
    if (!l.contains(u'$') || varstart.isEmpty() || varend.isEmpty()) {
        segments.push_back(Segment { l });
        return;
    }
    // 0-based: p is the index just past the last closing delimiter consumed.
    qsizetype p = 0;
    for (;;) {
        const qsizetype o = l.indexOf(varstart, p);
        if (o < 0)
            break;
        AddSegment(l.mid(p, o - p));
        const qsizetype c = l.indexOf(varend, o + 1);
        if (c < 0) {
            AddSegment(l.mid(o));
            p = -1; // the unclosed reference runs to the end of the line
            break;
        }
        p = c + 1;
        AddSegment(l.mid(o, p - o));
    }
    if (p >= 0 && p < l.size())
        AddSegment(l.mid(p));
    if (segments.empty())
        segments.push_back(Segment { l });
}

void CLine::AppendTo(QString& out) const
{
    for (const Segment& segment : segments) {
        if (!segment.isReference)
            out += segment.text;
        else if (segment.slot)
            out += segment.slot->set ? segment.slot->value : segment.text;
        else if (segment.clock != CVariables::Clock::None)
            out += variables->ClockText(segment.clock);
        else
            out += variables ? variables->GetVariable(segment.text) : segment.text;
    }
}

QString CLine::GetLine() const
{
    QString out;
    AppendTo(out);
    return out;
}

QStringList CLine::Segments() const
{
    QStringList list;
    for (const Segment& segment : segments)
        list += segment.text;
    return list;
}
