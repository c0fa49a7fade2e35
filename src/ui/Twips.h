// Layout in twips (1440 to the inch), turned into logical pixels for the widget's screen and the
// application's font.
#pragma once

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPoint>
#include <QRect>
#include <QtMath>

#include <algorithm>

namespace Twips {

// The layout was drawn for a line of text 13 pixels high at 96 DPI (an 8-point system font).
constexpr qreal DrawnForLineHeight = 13.0;

// How much larger than the DPI alone says the layout must be for the application's font: the
// ratio of a line of that font to the line the layout was drawn for, at least 1, so that no text
// is clipped under a larger desktop font.
inline qreal FontFactor(const QPaintDevice& device)
{
    const qreal drawnFor = DrawnForLineHeight * device.logicalDpiY() / 96.0;
    const qreal line = QFontMetricsF(QGuiApplication::font(), &device).height();
    return std::max<qreal>(1.0, line / drawnFor);
}

// px = twips x logical DPI / 1440 x factor, rounded to the nearest pixel.
inline int ToPixels(int twips, int dpi, qreal factor = 1.0)
{
    return qRound(twips * dpi / 1440.0 * factor);
}

inline int X(const QPaintDevice& device, int twips)
{
    return ToPixels(twips, device.logicalDpiX(), FontFactor(device));
}
inline int Y(const QPaintDevice& device, int twips)
{
    return ToPixels(twips, device.logicalDpiY(), FontFactor(device));
}

inline QPoint Point(const QPaintDevice& device, int left, int top)
{
    return { X(device, left), Y(device, top) };
}

inline QRect Rect(const QPaintDevice& device, int left, int top, int width, int height)
{
    return { X(device, left), Y(device, top), X(device, width), Y(device, height) };
}

} // namespace Twips
