// Makes text fit the fixed places the window gives it: a font small enough for a line of a given
// height, and a push button's caption within the button's width.
#pragma once

#include <QFont>

class QPaintDevice;
class QPushButton;

namespace FitText {

// No font is made smaller than this; a caption that still does not fit is elided.
constexpr qreal SmallestPointSize = 7.0;

// font itself when a line of it is at most height pixels high on device, otherwise the largest
// smaller size whose line is.
QFont FontForHeight(const QFont& font, int height, const QPaintDevice& device);

// font itself when text fits width pixels on device, otherwise the largest smaller size at which
// it does, down to SmallestPointSize.
QFont FontForWidth(const QFont& font, const QString& text, int width, const QPaintDevice& device);

// The width that button needs to show its caption in font: the text and the style's margins.
int CaptionWidth(const QPushButton& button, const QFont& font);

// Gives button a smaller font when its caption does not fit its width, or a line of the font is
// taller than the button; only when even SmallestPointSize is too wide, elides the caption (the
// whole caption is then its tool tip).
void FitCaption(QPushButton& button);

} // namespace FitText
