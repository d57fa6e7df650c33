#pragma once
// What a control needs for its text at its own font.
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

// A push button: the caption's advance with the style's margins and frame
// on either side (not the style's own minimum width of a button), and the
// height the style gives it.
inline QSize ButtonTextNeed(const QPushButton* b)
{
    const QStyle* style = b->style();
    const int width = QFontMetrics(b->font()).horizontalAdvance(b->text()) +
                      2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                      2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    return QSize(width, b->sizeHint().height());
}

// The width a line edit of `width` pixels gives its text before it scrolls:
// the contents inside the style's frame (or the style sheet's border and
// padding) and the text margins, less the two pixels the field keeps on
// either side.
inline int FieldTextRoom(const QLineEdit* e, int width)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = QRect(0, 0, width, std::max(1, e->height()));
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    const QMargins m = e->textMargins();
    return contents.width() - m.left() - m.right() - 2 * 2;
}

// What the field's text room must be to show `text` whole (with the cursor
// after it and the font's overhanging glyph edges).
inline int FieldTextNeed(const QLineEdit* e, const QString& text)
{
    const QFontMetrics fm(e->font());
    return fm.horizontalAdvance(text) + 1 + std::max(0, -fm.minLeftBearing()) + std::max(0, -fm.minRightBearing());
}

// The width a field needs to show `text` whole, never below `least`.
inline int FieldWidthFor(const QLineEdit* e, const QString& text, int least)
{
    return std::max(least, least + FieldTextNeed(e, text) - FieldTextRoom(e, least));
}
