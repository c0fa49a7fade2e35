// Raw Jet value decoding, written against the byte layouts of the format rather than
// through libmdb's text formatting (which follows the process locale and loses precision).
#include "JetValues.h"

#include "TextCodec.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dbaccess {

namespace {

// Each decoder turns raw bytes at p into one value and keeps nothing between calls except constant
// date limits. Integers are put together byte by byte with shifts, so neither the alignment of p
// nor the machine's byte order matters; the floating-point readers and the numeric decoder build
// on them. No length is checked where none is passed, so the caller must supply the full width.
constexpr qint64 msPerDay = 86'400'000;

} // namespace

std::uint32_t ReadLe32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

std::int64_t ReadLe64(const unsigned char* p)
{
    // The halves are joined unsigned, so a set top bit in the low one cannot spread into the high
    // one.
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

std::optional<DateTime> JetDayNumberToDateTime(double days)
{
    static const QDate epoch = DateTime::TimeOnlyDate();
    static const qint64 firstDay = epoch.daysTo(QDate(1, 1, 1));
    static const qint64 lastDay = epoch.daysTo(QDate(9999, 12, 31));
    // This must precede the cast to qint64, which is undefined for NaN and huge values. The upper
    // bound is exclusive so that times during the last day pass.
    if (!std::isfinite(days) || days < double(firstDay) || days >= double(lastDay + 1))
        return std::nullopt;
    qint64 day = qint64(std::trunc(days));
    // The fraction counts forward even before the epoch: -1.25 gives day -1 and 21,600,000 ms,
    // 06:00 on 1899-12-29.
    qint64 ms = std::llround(std::fabs(days - double(day)) * double(msPerDay));
    if (ms >= msPerDay) { // rounded up to midnight: the next day begins
        ms = 0;
        ++day;
        if (day > lastDay)
            return std::nullopt;
    }
    return DateTime { epoch.addDays(day), QTime::fromMSecsSinceStartOfDay(int(ms)) };
}

double JetCurrencyToReal(std::int64_t tenThousandths) { return double(tenThousandths) / 10000.0; }

double JetSingleToReal(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char text[32];
    // Without a format, to_chars writes the shortest text that reads back as the same float. It
    // adds no terminator, so written.ptr marks the end.
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = double(value);
    std::from_chars(text, written.ptr, result);
    return result;
}

double JetNumericToReal(const unsigned char* p, int scale)
{
    long double magnitude = 0;
    // Words 0, 0, 1, 5 give 4294967301; with scale 2 that becomes 42949673.01.
    for (int word = 0; word < 4; ++word)
        magnitude = magnitude * 4294967296.0L + ReadLe32(p + 1 + 4 * word);
    const long double value = magnitude / std::pow(10.0L, scale);
    return double((p[0] & 0x80) ? -value : value);
}

QString JetGuidToText(const unsigned char* p)
{
    char text[40];
    // The first three groups are stored little-endian, hence the reversed indices; the last eight
    // bytes keep their order.
    std::snprintf(text, sizeof text,
        "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", p[3], p[2],
        p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return QString::fromLatin1(text);
}

QString DecodeJetUnicodeText(const unsigned char* p, qsizetype size)
{
    QString text;
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        text.reserve(size - 2);
        bool compressed = true;
        qsizetype i = 2;
        while (i < size) {
            // The zero itself yields no character: after the marker, 41 00 42 04 00 43 gives A,
            // U+0442, C.
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                text.append(QChar(char16_t(p[i])));
                ++i;
            } else if (i + 1 < size) {
                text.append(QChar(char16_t(p[i] | p[i + 1] << 8)));
                i += 2;
            } else {
                break; // half a unit at the end
            }
        }
        return text;
    }
    // Halving drops an odd last byte.
    text.resize(size / 2);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < size / 2; ++i)
        out[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
    return text;
}

QString DecodeWindows1252(const unsigned char* p, qsizetype size)
{
    QString text;
    TextCodec::DecodeInto(QByteArrayView(p, size), Encoding::Windows1252, text);
    return text;
}

} // namespace dbaccess
