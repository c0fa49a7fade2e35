// One script line, cut once into literal pieces and variable references when it is read, and
// rendered against the variable store each time the run takes it up.
#pragma once

#include "CVariables.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CLine {
public:
    // Binds the line to a store and to the opening and closing delimiters of a reference.
    void SetVariables(std::shared_ptr<CVariables> v, const QString& varstart, const QString& varend);
    // Cuts l into segments, replacing any segments cut before.
    void SetLine(const QString& l);
    // The line with every variable reference replaced by its current value.
    QString GetLine() const;
    // The same, appended to out (the run loop reuses one buffer for every line).
    void AppendTo(QString& out) const;
    // The same, unless out would grow past limit characters: then false, and out holds some
    // part of the line.
    bool AppendTo(QString& out, qsizetype limit) const;

    // The segments as cut, in order; joined they give back the line.
    QStringList Segments() const;

private:
    // A piece of the line's text, by position and length.
    struct Segment {
        qsizetype start = 0;
        qsizetype length = 0;
        // For a variable reference: its slot in the store, or the clock it names.
        CVariables::Slot* slot = nullptr;
        CVariables::Clock clock = CVariables::Clock::None;
        bool isReference = false;
    };
    void AddSegment(qsizetype start, qsizetype length);
    QStringView Piece(const Segment& segment) const { return QStringView(text).sliced(segment.start, segment.length); }
    // Renders a line with a clock name or a reference without a store.
    bool AppendSlowly(QString& out, qsizetype limit) const;

    std::shared_ptr<CVariables> variables;
    QString varstart = QStringLiteral("$");
    QString varend = QStringLiteral("$");
    QString text; // the line as cut
    std::vector<Segment> segments;
    bool fromSlots = true; // every segment renders from the text or from a slot
};
