// HTML escaping of field values: & < > " ' become character references, every other character
// stays as it is.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <algorithm>

namespace HtmlEscape {

// The character reference of & < > " ', or null for any other character.
constexpr const char* Reference(char16_t c)
{
    switch (c) {
    case u'&': return "&amp;";
    case u'<': return "&lt;";
    case u'>': return "&gt;";
    case u'"': return "&quot;";
    case u'\'': return "&#39;";
    default: return nullptr;
    }
}

// Whether escaping changes text.
inline bool Needed(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return Reference(static_cast<unsigned char>(c)) != nullptr; });
}
inline bool Needed(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return Reference(c.unicode()) != nullptr; });
}

// Appends text escaped to out.
inline void Append(QByteArrayView text, QByteArray& out)
{
    out.reserve(out.size() + text.size() + 16);
    for (const char c : text) {
        if (const char* reference = Reference(static_cast<unsigned char>(c)))
            out += reference;
        else
            out += c;
    }
}
inline void Append(QStringView text, QString& out)
{
    out.reserve(out.size() + text.size() + 16);
    for (const QChar c : text) {
        if (const char* reference = Reference(c.unicode()))
            out += QLatin1String(reference);
        else
            out += c;
    }
}

} // namespace HtmlEscape
