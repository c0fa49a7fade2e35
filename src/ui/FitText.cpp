// Fitting fonts and captions into fixed places.
#include "FitText.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

#include <optional>

namespace {

// font half a point smaller (a pixel for a font sized in pixels); nullopt at the smallest size.
std::optional<QFont> Smaller(const QFont& font)
{
    QFont smaller = font;
    if (font.pointSizeF() > 0) {
        if (font.pointSizeF() - 0.5 < FitText::SmallestPointSize)
            return std::nullopt;
        smaller.setPointSizeF(font.pointSizeF() - 0.5);
    } else {
        // SmallestPointSize at 96 DPI.
        if (font.pixelSize() - 1 < qRound(FitText::SmallestPointSize * 96 / 72))
            return std::nullopt;
        smaller.setPixelSize(font.pixelSize() - 1);
    }
    return smaller;
}

QStyleOptionButton ButtonOption(const QPushButton& button, const QFont& font)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.fontMetrics = QFontMetrics(font, &button);
    if (button.isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button.autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    // The option carries no text: a style's least width for a captioned button is no margin.
    return option;
}

int ButtonWidth(const QPushButton& button, const QStyleOptionButton& option, QSize contents)
{
    return button.style()
        ->sizeFromContents(QStyle::CT_PushButton, &option, contents, &button)
        .width();
}

} // namespace

QFont FitText::FontForHeight(const QFont& font, int height, const QPaintDevice& device)
{
    QFont fitted = font;
    while (QFontMetrics(fitted, &device).height() > height) {
        const std::optional<QFont> smaller = Smaller(fitted);
        if (!smaller)
            break;
        fitted = *smaller;
    }
    return fitted;
}

QFont FitText::FontForWidth(
    const QFont& font, const QString& text, int width, const QPaintDevice& device)
{
    QFont fitted = font;
    while (QFontMetrics(fitted, &device).horizontalAdvance(text) > width) {
        const std::optional<QFont> smaller = Smaller(fitted);
        if (!smaller)
            break;
        fitted = *smaller;
    }
    return fitted;
}

int FitText::CaptionWidth(const QPushButton& button, const QFont& font)
{
    const QStyleOptionButton option = ButtonOption(button, font);
    return ButtonWidth(
        button, option, option.fontMetrics.size(Qt::TextShowMnemonic, button.text()));
}

void FitText::FitCaption(QPushButton& button)
{
    QFont font = button.font();
    auto fits = [&button](const QFont& candidate) {
        return CaptionWidth(button, candidate) <= button.width()
            && QFontMetrics(candidate, &button).height() <= button.height();
    };
    while (!fits(font)) {
        const std::optional<QFont> smaller = Smaller(font);
        if (!smaller) {
            // Even the smallest font is too wide: the caption loses its end.
            const QStyleOptionButton option = ButtonOption(button, font);
            const int margins = ButtonWidth(button, option, QSize(0, option.fontMetrics.height()));
            button.setToolTip(
                QString(button.text()).remove(QRegularExpression(QStringLiteral("&(?!&)"))));
            button.setText(option.fontMetrics.elidedText(
                button.text(), Qt::ElideRight, button.width() - margins, Qt::TextShowMnemonic));
            break;
        }
        font = *smaller;
    }
    if (font != button.font())
        button.setFont(font);
}
