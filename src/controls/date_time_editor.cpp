/*
 * Implements a self-drawn date and time editor that hands all editing to ctl::DateTimeFields.
 * Keys, spin-button steps and clicks change that fields object, and each handled input calls
 * update() so paintEvent redraws from it. measure() lays the field rectangles out left to right
 * once, at construction, from the font and locale, and places the drop-down and spin children at
 * the right edge. ClickAt and paintEvent both index those rectangles by display position.
 * SystemLocale derives the field order, separators, hour mode and names from the system QLocale.
 */
#include "controls/date_time_editor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QMouseEvent>
#include <algorithm>

#include "controls/image_button.h"
#include "platform/paths.h"

void CSpinButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawLine(0, height() / 2, width(), height() / 2);
    const int cx = width() / 2;
    p.setBrush(palette().color(QPalette::ButtonText));
    // The triangles centre on the upper and lower quarter lines. For height 20, the up triangle
    // has its base at y 7 and apex at 4, and the down triangle has its base at 13 and apex at 16.
    const QPolygon up({QPoint(cx - 3, height() / 4 + 2), QPoint(cx + 3, height() / 4 + 2), QPoint(cx, height() / 4 - 1)});
    const QPolygon down({QPoint(cx - 3, 3 * height() / 4 - 2), QPoint(cx + 3, 3 * height() / 4 - 2),
                         QPoint(cx, 3 * height() / 4 + 1)});
    p.drawPolygon(up);
    p.drawPolygon(down);
}

void CSpinButton::mousePressEvent(QMouseEvent* event)
{
    // The test is strict. At height 20, a press at y 9.5 steps +1 and a press at y 10 steps -1.
    emit Stepped(event->position().y() < height() / 2.0 ? 1 : -1);
}

ctl::DateTimeLocale CDateTimeEditor::SystemLocale()
{
    const QLocale loc = QLocale::system();
    ctl::DateTimeLocale l;
    const QString fmt = loc.dateFormat(QLocale::ShortFormat);
    const qsizetype d = fmt.indexOf('d'), m = fmt.indexOf('M'), y = fmt.indexOf('y');
    // Year first gives order 2, day before month gives 1, and anything else gives 0. For example,
    // "yyyy-MM-dd" gives 2, "dd.MM.yy" gives 1 and "M/d/yy" gives 0. A letter that is absent has
    // index -1, which fails the comparisons that need it.
    if (y >= 0 && y < m && y < d) l.dateOrder = 2;
    else if (d >= 0 && d < m) l.dateOrder = 1;
    else l.dateOrder = 0;
    // The date separator is the format's first non-letter character. If there is none, the locale
    // struct's default stays.
    for (QChar c : fmt) {
        if (!c.isLetter()) {
            l.dateSeparator = QString(c).toStdString();
            break;
        }
    }
    const QString tf = loc.timeFormat(QLocale::LongFormat);
    l.hour24 = tf.contains('H');
    // The 24-hour flag is set when the long time format has 'H'. The separator is the first
    // non-letter at or after the first hour letter, or after the start of the string when there is
    // none, so "h:mm:ss AP" gives ":".
    const qsizetype h = tf.indexOf(QRegularExpression("[Hh]"));
    for (qsizetype i = h < 0 ? 0 : h; i < tf.size(); ++i) {
        if (!tf[i].isLetter()) {
            l.timeSeparator = QString(tf[i]).toStdString();
            break;
        }
    }
    // The AM and PM texts are upper-cased, and an empty one leaves the struct's default in place.
    if (!loc.amText().isEmpty()) l.am = loc.amText().toUpper().toStdString();
    if (!loc.pmText().isEmpty()) l.pm = loc.pmText().toUpper().toStdString();
    // monthNames[0..11] hold months 1 to 12.
    for (int i = 0; i < 12; ++i) l.monthNames[size_t(i)] = loc.monthName(i + 1, QLocale::LongFormat).toStdString();
    return l;
}

CDateTimeEditor::CDateTimeEditor(const ctl::DateTimeLocale& locale, bool showTime, QWidget* parent)
    : QWidget(parent), m_fields(locale, showTime), m_showTime(showTime)
{
    init();
}

CDateTimeEditor::CDateTimeEditor(bool showTime, QWidget* parent) : CDateTimeEditor(SystemLocale(), showTime, parent) {}

void CDateTimeEditor::init()
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(QFont("Arial", 10));
    auto* drop = new ImageButton(this);
    drop->SetBitmaps(plat::ProgramFolder() + "res\\mybutton\\calendar.bmp", qRgb(255, 0, 0));
    drop->DrawTransparent(true);
    drop->setFocusPolicy(Qt::NoFocus);
    // The drop-down command has no action.
    m_controls[IDC_DROPDOWN] = drop;
    auto* spin = new CSpinButton(this);
    // The spin button repaints only when Step reports a change.
    connect(spin, &CSpinButton::Stepped, this, [this](int delta) {
        if (m_fields.Step(delta)) update();
    });
    m_controls[IDC_SPIN] = spin;
    // measure() must run after both children are stored, because it calls setGeometry on
    // Control(IDC_DROPDOWN) and Control(IDC_SPIN), which would be null before.
    measure();
}

QWidget* CDateTimeEditor::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDateTimeEditor::SetValue(const ctl::DateTimeValue& v)
{
    // The selected field index is read before the new value is set and selected again afterwards,
    // so the same field stays highlighted.
    const int current = m_fields.CurrentIndex();
    m_fields.SetValue(v);
    m_fields.SelectIndex(current);
    update();
}

void CDateTimeEditor::measure()
{
    const QFontMetrics fm(font());
    const ctl::DateTimeLocale& loc = m_fields.Locale();
    int monthWidth = 0;
    for (const std::string& name : loc.monthNames)
        monthWidth = std::max(monthWidth, fm.horizontalAdvance(QString::fromStdString(name)));
    const int two = fm.horizontalAdvance("00");
    // Field widths are the widest month name for the month, "0000" for the year, the wider of AM
    // and PM for that field, and "00" for the rest. With month 60, "00" 14, year 28 and separators
    // 4, fields month-day-year give x = 4 → 68 → 86 → 114, so the width is 149, the drop button
    // sits at x 115 and the spin at 132.
    const int height = fm.height() + 8;
    int x = 4;
    m_rects.clear();
    const auto& fields = m_fields.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        int w = two;
        switch (fields[i]) {
        case ctl::kFieldMonth: w = monthWidth; break;
        case ctl::kFieldYear: w = fm.horizontalAdvance("0000"); break;
        case ctl::kFieldAmPm:
            w = std::max(fm.horizontalAdvance(QString::fromStdString(loc.am)),
                         fm.horizontalAdvance(QString::fromStdString(loc.pm)));
            break;
        default: break;
        }
        m_rects.emplace_back(x, 0, w, height);
        x += w + fm.horizontalAdvance(QString::fromStdString(m_fields.SeparatorAfter(int(i))));
    }
    const int width = x + 35;
    resize(width, height);
    Control(IDC_DROPDOWN)->setGeometry(width - 34, 2, kDropDownWidth, height - 4);
    Control(IDC_SPIN)->setGeometry(width - 17, 2, kSpinWidth, height - 4);
}

void CDateTimeEditor::ClickAt(QPoint pt)
{
    int hit = -1;
    // When rectangles overlap, the last one holding the point wins. A point outside every field
    // passes -1.
    for (size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(pt)) hit = int(i);
    m_fields.SelectIndex(hit);
    update();
}

void CDateTimeEditor::beep()
{
    // Each beep is counted so callers can read the total through Beeps().
    ++m_beeps;
    QApplication::beep();
}

void CDateTimeEditor::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    bool handled = true;
    // Qt's codes for A to Z are the same whatever the shift state, so Letter always gets an
    // upper-case letter. A digit never beeps here, but a letter the field rejects does. Both count
    // as handled.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        m_fields.Digit(key - Qt::Key_0);
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        if (!m_fields.Letter(char('A' + (key - Qt::Key_A)))) beep();
    } else {
        switch (key) {
        case Qt::Key_Up: m_fields.Step(1); break;
        case Qt::Key_Down: m_fields.Step(-1); break;
        case Qt::Key_Left: m_fields.MoveLeft(); break;
        case Qt::Key_Right: m_fields.MoveRight(); break;
        case Qt::Key_Home: m_fields.Home(); break;
        case Qt::Key_End: m_fields.End(); break;
        case Qt::Key_Space: m_fields.Space(); break;
        default: handled = false; break;
        }
    }
    if (handled) {
        update();
        event->accept();
    } else {
        // An unhandled key goes to QWidget's default handler, which ignores it so it passes to the
        // parent.
        QWidget::keyPressEvent(event);
    }
}

void CDateTimeEditor::mousePressEvent(QMouseEvent* event)
{
    // The click takes focus before the field is chosen.
    setFocus(Qt::MouseFocusReason);
    ClickAt(event->position().toPoint());
}

void CDateTimeEditor::focusInEvent(QFocusEvent* event)
{
    m_hasFocus = true;
    update();
    QWidget::focusInEvent(event);
}

void CDateTimeEditor::focusOutEvent(QFocusEvent* event)
{
    m_hasFocus = false;
    update();
    QWidget::focusOutEvent(event);
}

void CDateTimeEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 225));
    p.setPen(QColor(200, 200, 200));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics fm(font());
    const auto& fields = m_fields.Fields();
    // The loop stops at the shorter of the field list and the rectangle list. Each separator is
    // drawn in a 40-pixel box that starts just right of its field, and the current field's
    // highlight is inset 3 pixels top and bottom.
    for (size_t i = 0; i < fields.size() && i < m_rects.size(); ++i) {
        const QRect r = m_rects[i];
        const QString text = QString::fromStdString(m_fields.FieldText(fields[i]));
        if (int(i) == m_fields.CurrentIndex()) {
            p.fillRect(r.adjusted(0, 3, 0, -3), palette().color(QPalette::Highlight));
            p.setPen(palette().color(QPalette::HighlightedText));
        } else {
            p.setPen(Qt::black);
        }
        p.drawText(r, Qt::AlignCenter, text);
        p.setPen(Qt::black);
        p.drawText(QRect(r.right() + 1, 0, 40, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(m_fields.SeparatorAfter(int(i))));
    }
}
