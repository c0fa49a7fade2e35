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
// Appends the UTF-8 of Windows-1252 bytes to out: the text that Decode gives for them.
void AppendCp1252AsUtf8(QByteArrayView bytes, QByteArray& out);
// The most bytes WriteCp1252AsUtf8 writes for n bytes: three for each (the euro sign), and the
// sixteen by which a word stored at the end may pass them.
constexpr qsizetype Cp1252AsUtf8Room(qsizetype n) { return 3 * n + 16; }
// The same at out, which has room for Cp1252AsUtf8Room(bytes.size()) bytes; the number of
// bytes of UTF-8.
qsizetype WriteCp1252AsUtf8(QByteArrayView bytes, char* out);
// Appends UTF-8 bytes (of a text whose UTF-8 Encode made, or valid UTF-8) to out in
// Windows-1252: the bytes that Encode gives for the text they hold, a numeric character
// reference for any character the code page cannot hold (a sequence cut off at the end is
// dropped).
void AppendUtf8AsCp1252(QByteArrayView bytes, QByteArray& out);
// Whether bytes are ASCII throughout: the same bytes in either encoding.
bool IsAscii(QByteArrayView bytes);
// The length of the strict UTF-8 sequence that begins at s[i] with a byte of 0x80 or more, of
// the n bytes at s; 0 when none begins there.
inline int Utf8SequenceLength(const unsigned char* s, qsizetype i, qsizetype n)
{
    const unsigned char c = s[i];
    int length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > n || s[i + 1] < low || s[i + 1] > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(QByteArrayView bytes);
// Where the first byte that begins no strict UTF-8 sequence is in bytes; bytes.size() when none is.
qsizetype FirstInvalidUtf8(QByteArrayView bytes);
// Replaces out with bytes, each byte that begins no strict UTF-8 sequence made U+FFFD.
void RepairUtf8(QByteArrayView bytes, QByteArray& out);
// Decodes strict UTF-8 into out, over its old content (a U+FEFF at the start is kept, as any
// other character); false, with out undefined, at the first sequence that is not valid UTF-8.
bool DecodeStrictUtf8(QByteArrayView bytes, QString& out);
} // namespace TextCodec
