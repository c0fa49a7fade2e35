// File names as the system holds them: bytes. A name is carried in a QString as its UTF-8
// characters, and every byte that is not part of valid UTF-8 as the lone surrogate U+DC00 plus
// the byte, so that a name that is not valid UTF-8 comes back to the system unchanged and never
// turns into the name of another file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace FileName {

// The name for bytes from the system.
QString Decode(QByteArrayView bytes);
// The bytes of name; nothing when it holds a NUL or a lone surrogate that stands for no byte,
// which no file name can hold.
std::optional<QByteArray> Encode(QStringView name);
// The reason shown when Encode refuses a name.
QString UnrepresentableReason();
// The current folder, decoded; empty when it cannot be read.
QString CurrentFolder();
// The command line, each argument decoded.
QStringList Arguments(int argc, char** argv);
// path resolved against the current folder; an empty or absolute path as it is.
QString Absolute(const QString& path);

} // namespace FileName
