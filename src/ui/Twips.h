// Layout in twips (1440 to the inch), turned into logical pixels for the widget's screen.
#pragma once

#include <QPaintDevice>
#include <QPoint>
#include <QRect>
#include <QtMath>

namespace Twips {

// px = twips x logical DPI / 1440, rounded to the nearest pixel.
inline int ToPixels(int twips, int dpi) { return qRound(twips * dpi / 1440.0); }

inline int X(const QPaintDevice& device, int twips)
{
    return ToPixels(twips, device.logicalDpiX());
}
inline int Y(const QPaintDevice& device, int twips)
{
    return ToPixels(twips, device.logicalDpiY());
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
