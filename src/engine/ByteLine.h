// A script line outside the loops, rendered from its UTF-8 bytes (as the script file serves them)
// straight into the page's UTF-8 buffer: its references are found in the bytes and replaced by
// their values' UTF-8, so that a line taken up once is neither decoded into text nor encoded
// again. Where the bytes could differ from the line rendered as text and encoded, the line is left
// to that way.
#pragma once

#include "CVariables.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <vector>

class ByteLine {
public:
    // Renders against variables, which must outlive this object; references are delimited by
    // "$" on both sides.
    explicit ByteLine(CVariables& variables);

    // Appends line (the bytes of a line of a UTF-8 script, without its line end) with every
    // reference replaced to out, when these are the bytes of the line rendered as text and
    // encoded in UTF-8, it is no directive, and out grows by at most limit bytes. Otherwise
    // false and out as it was: a line that is not valid UTF-8, that holds an unclosed reference
    // or a clock name, whose rendering begins as a marker does or is too long, or with a value
    // whose encoding alone could differ from its encoding among its neighbours.
    bool AppendTo(QByteArrayView line, QByteArray& out, qsizetype limit);

private:
    // A name as spelled with its delimiters and the slot it leads to (a value held as text
    // gives its UTF-8 through the slot, Slot::TextUtf8). A name is told by its length and its
    // first and last eight bytes (all of it up to sixteen bytes), a longer one by its bytes as
    // well.
    struct Entry {
        qsizetype size = -1;
        quint64 head = 0;
        quint64 tail = 0;
        QByteArray name;
        CVariables::Slot* slot = nullptr;
    };
    // The entry of the name spelled, whose key is head and tail (see NameKey), found by its
    // bytes or made through the store.
    Entry& Find(QByteArrayView spelled, quint64 head, quint64 tail);
    // Makes entry the one of the name spelled: a clock name's has no slot.
    void Enter(Entry& entry, QByteArrayView spelled);
    // Makes room in out, written from old up to d, for size more bytes and Padding behind them:
    // where d is now, or null when the line would grow past limit.
    static char* Grow(
        QByteArray& out, qsizetype old, const char* d, qsizetype size, qsizetype limit);

    // Room behind the page's end, beyond what a line needs.
    static constexpr qsizetype Padding = 16;
    // The room made in the page for the values, beyond the line's own length.
    static constexpr qsizetype Slack = 64;

    CVariables& variables;
    // A few names by the hash of their bytes, each in one of two places: a script names the
    // same few variables on line after line.
    std::array<Entry, 64> entries;
    bool replaceSecond = false; // which of a new name's two places, both taken, it takes
    QString name; // a name decoded for the store, reused
};
