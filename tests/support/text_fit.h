#pragma once
// Whether a window's labels, fields and buttons hold their text at the font
// they were built with: a label as wide as its text's advance and as high as
// it needs, a field as high as its font needs, a button as large as its
// caption needs. Shown controls stay inside the window and apart.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

struct TextFit {
    int labels = 0, fields = 0, buttons = 0;  // controls too small for their text
    int Total() const { return labels + fields + buttons; }
};

// Checks the window's own controls (not hidden); every control too small is
// also reported as a test failure.
inline TextFit CheckTextFits(QWidget& window)
{
    TextFit bad;
    const QList<QWidget*> controls = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : controls) {
        if (w->isHidden()) continue;
        const QRect g = w->geometry();
        EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(g))
            << "a control outside the window at " << g.x() << "," << g.y();
        for (QWidget* other : controls)
            if (other != w && !other->isHidden() && other->geometry().intersects(g))
                ADD_FAILURE() << "controls overlap at " << g.x() << "," << g.y();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) continue;
            const int advance = QFontMetrics(label->font()).horizontalAdvance(label->text());
            const QSize need = label->sizeHint();
            if (advance > g.width() || need.width() > g.width() || need.height() > g.height()) {
                ++bad.labels;
                ADD_FAILURE() << "label \"" << label->text().toStdString() << "\" " << g.width() << "x"
                              << g.height() << " needs " << std::max(advance, need.width()) << "x" << need.height();
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            const int need = edit->sizeHint().height();
            if (need > g.height()) {
                ++bad.fields;
                ADD_FAILURE() << "field at " << g.x() << "," << g.y() << " " << g.height() << " high needs " << need;
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            const int need = combo->sizeHint().height();
            if (need > g.height()) {
                ++bad.fields;
                ADD_FAILURE() << "list at " << g.x() << "," << g.y() << " " << g.height() << " high needs " << need;
            }
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            // The caption with the style's margins and frame; the style's
            // own minimum width of a button is not a need of the text.
            const QStyle* style = button->style();
            const QSize need(QFontMetrics(button->font()).horizontalAdvance(button->text()) +
                                 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button),
                             button->sizeHint().height());
            if (need.width() > g.width() || need.height() > g.height()) {
                ++bad.buttons;
                ADD_FAILURE() << "button \"" << button->text().toStdString() << "\" " << g.width() << "x"
                              << g.height() << " needs " << need.width() << "x" << need.height();
            }
        }
    }
    return bad;
}

// Whether the field shows `text` whole at its size and font: with the text
// in it and the cursor at its end, the field has not scrolled (the cursor
// stands the text's advance right of where it stands in the empty field).
// `shown` gets how far the cursor moved, `advance` the text's advance.
inline bool FieldShowsWhole(QLineEdit& e, const QString& text, int* shown = nullptr, int* advance = nullptr)
{
    const QString kept = e.text();
    e.setText(QString());
    (void)e.grab();  // the field places its text when it paints
    const int empty = e.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    e.setText(text);
    e.setCursorPosition(int(text.size()));
    (void)e.grab();
    const int end = e.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    e.setText(kept);
    const int need = QFontMetrics(e.font()).horizontalAdvance(text);
    if (shown) *shown = end - empty;
    if (advance) *advance = need;
    return end - empty >= need - 1;
}

// Builds a window at the application font times `scale` and checks it at
// that font (the window's controls follow the application font, so it is
// set back only after the window is gone).
inline TextFit CheckTextFitsAtScale(double scale, const std::function<std::unique_ptr<QWidget>()>& make,
                                    const char* what, QSize* size = nullptr)
{
    const QFont usual = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{usual};
    QFont font = usual;
    font.setPointSizeF(usual.pointSizeF() * scale);
    QApplication::setFont(font);
    std::unique_ptr<QWidget> window = make();
    const TextFit bad = CheckTextFits(*window);
    if (size) *size = window->size();
    std::printf("[ figure ] %s, font x%.2f: window %dx%d, %d labels, %d fields, %d buttons too small\n", what, scale,
                window->width(), window->height(), bad.labels, bad.fields, bad.buttons);
    window.reset();
    return bad;
}

}  // namespace testsupport
