#pragma once
// What a push button needs for its caption at its own font: the caption's
// advance with the style's margins and frame on either side (not the style's
// own minimum width of a button), and the height the style gives it.
#include <QFontMetrics>
#include <QPushButton>
#include <QSize>
#include <QStyle>

inline QSize ButtonTextNeed(const QPushButton* b)
{
    const QStyle* style = b->style();
    const int width = QFontMetrics(b->font()).horizontalAdvance(b->text()) +
                      2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                      2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    return QSize(width, b->sizeHint().height());
}
