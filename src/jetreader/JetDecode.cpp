// Raw Jet value decoding, written against the byte layouts of the format rather than through
// libmdb's text formatting (which follows the process locale and loses precision).
#include "jetreader/JetDecode.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jetdecode {

namespace {

    // Turns the raw little-endian bytes of a field into numbers, or appends their text as UTF-8 to
    // a string that the caller owns. The integer readers put values together byte by byte, and the
    // floating-point readers reinterpret the bits those return. Fixed-size decoders take a bare
    // pointer and check no length, so the caller must first make sure that the bytes are there.
    // Day numbers and currency amounts that do not fit the wanted form are answered with false,
    // and the caller then picks another form.
    constexpr std::int64_t msPerDay = 86'400'000;

    // Windows-1252 0x80..0x9F; the undefined positions keep their C1 code points. (The reader
    // program stays free of Qt, so it keeps this small table of its own.)
    constexpr char16_t windows1252High[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026,
        0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090,
        0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
        0x0153, 0x009D, 0x017E, 0x0178 };

    // Encodes c without checking it, so callers must not pass a lone surrogate. 0x20AC takes the
    // three-byte branch and becomes E2 82 AC.
    void AppendUtf8(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            const char bytes[2] = { char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)) };
            out.append(bytes, 2);
        } else if (c < 0x10000) {
            const char bytes[3] = { char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F)) };
            out.append(bytes, 3);
        } else {
            const char bytes[4] = { char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)),
                char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)) };
            out.append(bytes, 4);
        }
    }

    // UTF-16 units to UTF-8, pairing surrogates; a unit is handed in at a time.
    class Utf16ToUtf8 {
    public:
        explicit Utf16ToUtf8(std::string& out)
            : out(out)
        {
        }
        // A high surrogate still waiting when the input ends becomes U+FFFD here, so the text is
        // complete only once the converter is gone.
        ~Utf16ToUtf8() { Flush(); }
        void Unit(char16_t u)
        {
            // The short cut must not be taken while a high surrogate waits: its U+FFFD has to go
            // out before this character.
            if (u < 0x80 && !high) {
                out.push_back(char(u));
                return;
            }
            if (u >= 0xD800 && u <= 0xDBFF) {
                Flush();
                high = u;
                return;
            }
            if (u >= 0xDC00 && u <= 0xDFFF) {
                if (high) {
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    AppendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (u - 0xDC00));
                    high = 0;
                } else {
                    AppendUtf8(out, 0xFFFD);
                }
                return;
            }
            Flush();
            AppendUtf8(out, u);
        }

    private:
        void Flush()
        {
            if (high)
                AppendUtf8(out, 0xFFFD);
            high = 0;
        }
        std::string& out;
        // The high surrogate waiting for its partner; 0 means none, which no surrogate can equal.
        char16_t high = 0;
    };

    // Day 0 of the day numbers, so 2 is 1 January 1900.
    std::chrono::sys_days Epoch()
    {
        return std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
    }

} // namespace

std::uint32_t ReadLe32(const unsigned char* p)
{
    // Widening each byte to unsigned first keeps the shift by 24 out of the sign bit of an int.
    // Reading single bytes also works at any alignment.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

std::int64_t ReadLe64(const unsigned char* p)
{
    return std::int64_t(std::uint64_t(ReadLe32(p)) | std::uint64_t(ReadLe32(p + 4)) << 32);
}

double ReadLeDouble(const unsigned char* p)
{
    const std::uint64_t bits = std::uint64_t(ReadLe64(p));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float ReadLeFloat(const unsigned char* p)
{
    const std::uint32_t bits = ReadLe32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The whole part counts days from Epoch and the fraction is the time of day, counted forward even
// for negative numbers: -1.25 is day -1 at 06:00, "1899-12-29 06:00:00". Whole days get no time
// part. On false nothing has been appended.
bool AppendDayNumberText(std::string& out, double days)
{
    using namespace std::chrono;
    static const std::int64_t firstDay = (sys_days(year(1) / 1 / 1) - Epoch()).count();
    static const std::int64_t lastDay = (sys_days(year(9999) / 12 / 31) - Epoch()).count();
    // This test must come before the cast below, which is undefined for NaN and for values an
    // int64 cannot hold. The upper bound is the day after the last one, so that times during
    // 9999-12-31 still pass.
    if (!std::isfinite(days) || days < double(firstDay) || days >= double(lastDay + 1))
        return false;
    std::int64_t day = std::int64_t(std::trunc(days));
    std::int64_t ms = std::llround(std::fabs(days - double(day)) * double(msPerDay));
    if (ms >= msPerDay) { // rounded up to midnight: the next day begins
        ms = 0;
        ++day;
        // Rounding up can step past the last day although the number itself passed the range test.
        if (day > lastDay)
            return false;
    }
    const year_month_day date(Epoch() + std::chrono::days(day));
    char text[32];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()),
        unsigned(date.month()), unsigned(date.day()));
    if (ms != 0) {
        const int seconds = int(ms / 1000);
        length += std::snprintf(text + length, sizeof text - std::size_t(length), " %02d:%02d:%02d",
            seconds / 3600, seconds / 60 % 60, seconds % 60);
        if (ms % 1000 != 0)
            length += std::snprintf(
                text + length, sizeof text - std::size_t(length), ".%03d", int(ms % 1000));
    }
    out.append(text, std::size_t(length));
    return true;
}

// Prints the quotient with the fewest digits that identify the double and compares that with the
// exact decimal. 12345 gives "1.2345" both ways and is accepted; 9223372036854775807 gives
// "922337203685477.6" against "922337203685477.5807" and is refused. real is set in both cases but
// stands for the amount only when the result is true.
bool CurrencyAsReal(std::int64_t tenThousandths, double& real)
{
    real = double(tenThousandths) / 10000.0;
    char shortest[40];
    const auto written
        = std::to_chars(shortest, shortest + sizeof shortest, real, std::chars_format::fixed);
    std::string exact;
    AppendCurrencyText(exact, tenThousandths);
    return std::string_view(shortest, std::size_t(written.ptr - shortest)) == exact;
}

void AppendCurrencyText(std::string& out, std::int64_t tenThousandths)
{
    const bool negative = tenThousandths < 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive
    // counterpart does not fit the signed type. The sign is printed apart because a whole part of
    // 0 would lose it, as in "-0.5".
    const std::uint64_t magnitude
        = negative ? 0 - std::uint64_t(tenThousandths) : std::uint64_t(tenThousandths);
    char text[32];
    int length = std::snprintf(text, sizeof text, "%s%llu", negative ? "-" : "",
        static_cast<unsigned long long>(magnitude / 10000));
    unsigned fraction = unsigned(magnitude % 10000);
    if (fraction != 0) {
        // Trailing zeros go while digits keeps the width for leading ones: 10050 leaves fraction
        // 50, then 5 with digits 3, and prints "1.005".
        int digits = 4;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        length += std::snprintf(
            text + length, sizeof text - std::size_t(length), ".%0*u", digits, fraction);
    }
    out.append(text, std::size_t(length));
}

// Goes through the shortest decimal text of the float, so that 0.1f becomes the double 0.1 and not
// 0.10000000149011612.
double SingleToReal(float value)
{
    if (!std::isfinite(value))
        return double(value);
    // Scientific notation gives the shortest digits in every range; fixed notation would write
    // out the binary value's every digit from 10^8 on.
    char text[32];
    const auto written
        = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    double result = double(value);
    std::from_chars(text, written.ptr, result);
    return result;
}

// Reads 17 bytes: the sign in the top bit of the first, then four 32-bit words, the most
// significant word first although each is little-endian inside. Words 0, 0, 0, 12345 with scale 2
// give 123.45. Digits beyond a double's precision are rounded away.
double NumericToReal(const unsigned char* p, int scale)
{
    long double magnitude = 0;
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude * 4294967296.0L + ReadLe32(p + 1 + 4 * word);
    const long double value = magnitude / std::pow(10.0L, scale);
    return double((p[0] & 0x80) ? -value : value);
}

// The first three groups are stored little-endian and are turned round, the last eight bytes are
// taken in order: 00 01 up to 0F gives {03020100-0504-0706-0809-0A0B0C0D0E0F}.
void AppendGuidText(std::string& out, const unsigned char* p)
{
    char text[40];
    const int length = std::snprintf(text, sizeof text,
        "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", p[3], p[2], p[1],
        p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    out.append(text, std::size_t(length));
}

// Text that starts with FF FE begins with one byte per unit, and a zero byte switches between one
// and two bytes. FF FE 41 00 AC 20 00 42 is "A", U+20AC, "B". Without the mark, all of it is
// two-byte units.
void AppendJetUnicodeText(std::string& out, const unsigned char* p, std::size_t size)
{
    Utf16ToUtf8 utf8(out);
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        std::size_t i = 2;
        while (i < size) {
            // In two-byte mode only the first byte of a unit is tested, so 41 00 is the letter A
            // there and no switch.
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                utf8.Unit(char16_t(p[i]));
                ++i;
            } else if (i + 1 < size) {
                utf8.Unit(char16_t(p[i] | p[i + 1] << 8));
                i += 2;
            } else {
                break; // half a unit at the end
            }
        }
        return;
    }
    out.reserve(out.size() + size / 2);
    // An odd byte at the end is half a unit and is dropped.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        utf8.Unit(char16_t(p[i] | p[i + 1] << 8));
}

// From A0 on a byte is its own code point, so E9 becomes C3 A9; 80 to 9F go through the table,
// where 80 is U+20AC.
void AppendWindows1252Text(std::string& out, const unsigned char* p, std::size_t size)
{
    out.reserve(out.size() + size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = p[i];
        if (c < 0x80)
            out.push_back(char(c));
        else
            AppendUtf8(out, (c < 0xA0) ? windows1252High[c - 0x80] : char16_t(c));
    }
}

} // namespace jetdecode
