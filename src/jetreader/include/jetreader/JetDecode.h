// Decoding of the raw value bytes of Jet rows into what travels to SQL: day numbers as ISO
// text, currency, single precision, decimal numbers, GUIDs, and the two text encodings as
// UTF-8. Pure functions on bytes, free of Qt.
#pragma once

#include <cstdint>
#include <string>

namespace jetdecode {

// Little-endian integers and floats at p.
std::uint32_t ReadLe32(const unsigned char* p);
std::int64_t ReadLe64(const unsigned char* p);
double ReadLeDouble(const unsigned char* p);
float ReadLeFloat(const unsigned char* p);

// Jet's date: days since 1899-12-30 in the integer part (negative before it), the time of day
// in the size of the fraction, in the proleptic Gregorian calendar, rounded to the
// millisecond. Appends the ISO text ("YYYY-MM-DD" at midnight, else "YYYY-MM-DD HH:MM:SS" with
// ".fff" when there are milliseconds) and returns true; false, appending nothing, when the
// value is not finite or lies outside the years 1 to 9999.
bool AppendDayNumberText(std::string& out, double days);

// Currency: a 64-bit integer of ten-thousandths. The double whose shortest decimal text is the
// exact value, when there is one (true), so that SQL compares it as a number.
bool CurrencyAsReal(std::int64_t tenThousandths, double& real);
// The exact decimal text: "-12.5", "922337203685477.5807".
void AppendCurrencyText(std::string& out, std::int64_t tenThousandths);

// The double nearest the shortest decimal text of a single, so 1.1f becomes 1.1 and
// 309840992.0f becomes 309841000.
double SingleToReal(float value);

// A decimal (Numeric) value: a sign byte and a 128-bit magnitude in four little-endian 32-bit
// words, most significant first, scaled by 10^-scale; the 17 bytes at p.
double NumericToReal(const unsigned char* p, int scale);

// A replication ID (GUID) of 16 bytes as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
void AppendGuidText(std::string& out, const unsigned char* p);

// Text of Jet 4 and later: UTF-16LE, or after the marker FF FE the "compressed" form in which
// a zero byte switches between one byte (Latin-1) and two bytes (UTF-16LE) per unit. Appended
// as UTF-8; a surrogate without its partner becomes U+FFFD, a half unit at the end is dropped.
void AppendJetUnicodeText(std::string& out, const unsigned char* p, std::size_t size);

// Text of Jet 3 files: single bytes of the Windows-1252 code page, appended as UTF-8.
void AppendWindows1252Text(std::string& out, const unsigned char* p, std::size_t size);

} // namespace jetdecode
