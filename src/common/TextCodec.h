// The text codec of scripts, pages and database text: UTF-8 and Windows-1252 (whose undefined
// bytes keep the C1 control of the same number, so every byte passes through), detection,
// strict validation, decoding, and encoding with a numeric character reference for any
// character the encoding cannot hold.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

enum class Encoding { Utf8, Windows1252 };

namespace TextCodec {
// UTF-8 when bytes begin with a byte-order mark or are valid UTF-8 as a whole.
Encoding Detect(const QByteArray& bytes);
QString Decode(const QByteArray& bytes, Encoding encoding);
// Decodes bytes that are part of a text Detect found to be in encoding (for UTF-8: valid UTF-8,
// without the byte-order mark, which a U+FEFF here is not) into line, over its old content.
void DecodeInto(QByteArrayView bytes, Encoding encoding, QString& line);
// Appends text in encoding to out.
void Encode(QStringView text, Encoding encoding, QByteArray& out);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(QByteArrayView bytes);
// Decodes strict UTF-8 into out, over its old content; false, with out undefined, at the first
// sequence that is not valid UTF-8 or at a byte-order mark, which QString::fromUtf8 treats in
// its own way.
bool DecodeStrictUtf8(QByteArrayView bytes, QString& out);
} // namespace TextCodec
