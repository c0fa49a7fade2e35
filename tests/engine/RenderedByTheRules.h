// The oracle of the line tests: a line rendered as text by the cutting rules alone, without the
// line object: a reference runs from a "$" to the next and is replaced by what the store gives
// for its name (CVariables::GetVariable); an unclosed one stays as it is.
#pragma once

#include "CVariables.h"

#include <QString>

inline QString RenderedByTheRules(const QString& text, const CVariables& store)
{
    QString out;
    qsizetype p = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'$', p);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'$', open + 1);
        if (close < 0)
            break;
        out += text.mid(p, open - p) + store.GetVariable(text.mid(open, close + 1 - open));
        p = close + 1;
    }
    return out + text.mid(p);
}
