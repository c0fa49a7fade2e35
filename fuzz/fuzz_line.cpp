// Fuzz target: cutting a script line into pieces and rendering it against a variable store.
// The input is decoded as a script would be; its first line (up to a CR) is cut, the further
// lines are "name=value" pairs stored after the cut, and the rendering is checked against the
// store's own lookups.
#include "CLine.h"
#include "CVariables.h"
#include "FuzzSupport.h"
#include "TextFiles.h"

#include <memory>

namespace {

bool NamesAClock(const QString& line)
{
    return line.contains(u"$time$") || line.contains(u"$date$");
}

// The rendering that the store's GetVariable gives, segment by segment.
QString Expected(const QStringList& segments, const CVariables& store)
{
    QString out;
    for (const QString& segment : segments)
        out += segment.startsWith(u'$') ? store.GetVariable(segment) : segment;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = InputBytes(data, size);
    const QString text = TextCodec::Decode(bytes, TextCodec::Detect(bytes));
    const QStringList parts = text.split(u'\r');
    const QString& lineText = parts.front();

    auto store = std::make_shared<CVariables>();
    CLine line;
    line.SetVariables(store, QStringLiteral("$"), QStringLiteral("$"));
    line.SetLine(lineText);

    const QStringList segments = line.Segments();
    FUZZ_CHECK(!segments.isEmpty());
    FUZZ_CHECK(segments.join(QString()) == lineText);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        const qsizetype dollars = segment.count(u'$');
        if (!segment.startsWith(u'$'))
            FUZZ_CHECK(dollars == 0);
        else if (i + 1 < segments.size())
            FUZZ_CHECK(dollars == 2 && segment.endsWith(u'$') && segment.size() >= 2);
        else
            FUZZ_CHECK(dollars <= 2);
    }
    if (!NamesAClock(lineText))
        FUZZ_CHECK(line.GetLine() == lineText); // nothing stored yet: every reference as written

    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf(u'=');
        if (equals >= 0)
            store->SetVariable(parts[i].left(equals), parts[i].mid(equals + 1));
    }
    if (!NamesAClock(lineText)) {
        const QString rendered = line.GetLine();
        FUZZ_CHECK(rendered == Expected(segments, *store));
        // A second rendering with nothing changed gives the same text.
        FUZZ_CHECK(line.GetLine() == rendered);
    }
    return 0;
}
