// Decoding of the raw value bytes of Jet rows: day numbers, currency, single precision,
// decimal numbers, GUIDs and the two text encodings. Pure functions on bytes.
#pragma once

#include "DBEngine.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace dbaccess {

// Little-endian integers and floats at p.
std::uint32_t ReadLe32(const unsigned char* p);
std::int64_t ReadLe64(const unsigned char* p);
double ReadLeDouble(const unsigned char* p);
float ReadLeFloat(const unsigned char* p);

// Jet's date: days since 1899-12-30 in the integer part (negative before it), the time of day
// in the size of the fraction, in the proleptic Gregorian calendar. Nothing when the value is
// not finite or lies outside the years 1 to 9999. Rounded to the millisecond.
std::optional<DateTime> JetDayNumberToDateTime(double days);

// Currency: a 64-bit integer of ten-thousandths.
double JetCurrencyToReal(std::int64_t tenThousandths);

// The double nearest the shortest decimal text of a single, so 1.1f becomes 1.1.
double JetSingleToReal(float value);

// A decimal (Numeric) value: a sign byte and a 128-bit magnitude in four little-endian 32-bit
// words, most significant first, scaled by 10^-scale; the 17 bytes at p.
double JetNumericToReal(const unsigned char* p, int scale);

// A replication ID (GUID) of 16 bytes as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QString JetGuidToText(const unsigned char* p);

// Text of Jet 4 and later: UTF-16LE, or after the marker FF FE the "compressed" form in which
// a zero byte switches between one byte (Latin-1) and two bytes (UTF-16LE) per unit.
QString DecodeJetUnicodeText(const unsigned char* p, qsizetype size);

// Text of Jet 3 files: single bytes of the Windows-1252 code page.
QString DecodeWindows1252(const unsigned char* p, qsizetype size);

} // namespace dbaccess
