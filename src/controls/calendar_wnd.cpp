/*
 * A frameless popup month calendar: five buttons step the shown month or year or jump to today,
 * and a click on a day cell writes the date into the owning CDateTimeEditor and then calls the
 * done callback. Every change to the date or the first weekday goes through rebuild, which
 * recomputes the 42-cell grid and schedules a repaint. paintEvent and CellAt place cells from the
 * same constants, so the drawn grid and the hit test agree. Create sets the owner, the done
 * callback and the final size after construction.
 */
#include "controls/calendar_wnd.h"

#include <QLocale>
#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "controls/date_time_editor.h"
#include "platform/clock.h"

CCalendarWnd::CCalendarWnd(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName("CCalendarWnd");
    setCursor(Qt::ArrowCursor);
    resize(120, 120);
    // Qt::Monday = 1 .. Qt::Sunday = 7 is the locale's digit + 1.
    m_firstDay = ctl::FirstDayFromLocaleDigit(int(QLocale::system().firstDayOfWeek()) - 1);
    const struct {
        int id;
        const char* caption;
    } kButtons[] = {{IDC_TODAY, "D"}, {IDC_PREV_MONTH, "<"}, {IDC_NEXT_MONTH, ">"}, {IDC_PREV_YEAR, "<"},
                    {IDC_NEXT_YEAR, ">"}};
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
        button->setFocusPolicy(Qt::NoFocus);
        const int id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnButton(id); });
        m_buttons[id] = button;
    }
    m_date = today();
    rebuild();
}

void CCalendarWnd::Create(CDateTimeEditor* owner, std::function<void()> done)
{
    m_owner = owner;
    m_done = std::move(done);
    if (owner) m_date = owner->Value();
    resize(200, 180);
    // placeButtons reads width(), so it must follow the resize.
    placeButtons();
    rebuild();
}

void CCalendarWnd::placeButtons()
{
    const int w = width();
    // Entry i belongs to id IDC_TODAY + i, so the ids must stay consecutive in this order.
    // Two-point QRects include both corners, and the adjust below drops one pixel from the right
    // and bottom; at width 200 the right-hand buttons start at x 117, 133 and 180.
    const QRect rects[5] = {QRect(QPoint(5, 5), QPoint(30, 20)), QRect(QPoint(35, 5), QPoint(50, 20)),
                            QRect(QPoint(w - 83, 5), QPoint(w - 68, 20)), QRect(QPoint(w - 67, 5), QPoint(w - 52, 20)),
                            QRect(QPoint(w - 20, 5), QPoint(w - 5, 20))};
    for (int i = 0; i < 5; ++i) m_buttons[IDC_TODAY + i]->setGeometry(rects[i].adjusted(0, 0, -1, -1));
}

QWidget* CCalendarWnd::Control(int id) const
{
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

void CCalendarWnd::SetDate(const ctl::DateTimeValue& date)
{
    m_date = date;
    // Month and year are clamped first so that the day limit comes from DaysInMonth of the
    // corrected year and month; month 13 becomes 12 before the day is checked.
    m_date.month = std::clamp(m_date.month, 1, 12);
    m_date.year = std::clamp(m_date.year, 1, 9999);
    m_date.day = std::clamp(m_date.day, 1, ctl::DaysInMonth(m_date.year, m_date.month));
    rebuild();
}

void CCalendarWnd::SetFirstDayOfWeek(int day)
{
    m_firstDay = day >= 0 && day <= 6 ? day : 1;
    rebuild();
}

void CCalendarWnd::SetToday(const ctl::DateTimeValue& t)
{
    m_haveToday = true;
    m_today = t;
    rebuild();
}

ctl::DateTimeValue CCalendarWnd::today() const
{
    if (m_haveToday) return m_today;
    plat::SYSTEMTIME st;
    plat::GetLocalTime(&st);
    return ctl::DateTimeValue{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void CCalendarWnd::rebuild()
{
    m_cells = ctl::BuildDayGrid(m_date, m_firstDay, today());
    update();
}

void CCalendarWnd::OnButton(int id)
{
    switch (id) {
    case IDC_TODAY: {
        // Only the date part is taken; the hour, minute and second of m_date are kept.
        const ctl::DateTimeValue t = today();
        m_date.year = t.year;
        m_date.month = t.month;
        m_date.day = t.day;
        break;
    }
    case IDC_PREV_MONTH: m_date = ctl::StepMonth(m_date, -1); break;
    case IDC_NEXT_MONTH: m_date = ctl::StepMonth(m_date, 1); break;
    case IDC_PREV_YEAR: m_date = ctl::StepYear(m_date, -1); break;
    case IDC_NEXT_YEAR: m_date = ctl::StepYear(m_date, 1); break;
    default: return;
    }
    rebuild();
}

int CCalendarWnd::CellAt(QPoint pt)
{
    // Columns overlap by one pixel: each starts 26 pixels after the last.
    if (pt.x() < kGridLeft || pt.y() < kGridTop) return -1;
    // The bounds check above is needed because integer division truncates toward zero: x = 3 would
    // give (3 - 8) / 26 = 0 and land in column 0. Example: (60, 70) gives column 52 / 26 = 2, row
    // 25 / 20 = 1, cell 9.
    const int col = (pt.x() - kGridLeft) / (kCellWidth - 1);
    const int row = (pt.y() - kGridTop) / kCellHeight;
    if (col > 6 || row > 5) return -1;
    return row * 7 + col;
}

void CCalendarWnd::ClickAt(QPoint pt)
{
    // Outside the widget the popup is only closed; inside, a point off the grid or on a blank cell
    // (day 0) is ignored and the popup stays open.
    if (!rect().contains(pt)) {
        if (m_done) m_done();
        return;
    }
    const int cell = CellAt(pt);
    if (cell < 0 || m_cells[size_t(cell)].day == 0) return;
    m_date.day = m_cells[size_t(cell)].day;
    rebuild();
    // The editor gets the new value before done runs.
    if (m_owner) {
        m_owner->SetValue(m_date);
        m_owner->update();
    }
    if (m_done) m_done();
}

void CCalendarWnd::mousePressEvent(QMouseEvent* event)
{
    ClickAt(event->position().toPoint());
}

void CCalendarWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor frame(120, 160, 160);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QPen(frame, 1));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    QFont normal("Arial", 9, 400), bold("Arial", 9, 800);
    const QLocale loc = QLocale::system();
    p.setFont(bold);
    p.setPen(palette().color(QPalette::WindowText));
    // The title fills the gap between the left buttons and the right-hand ones, e.g. 67 pixels
    // wide from x 50 at width 200.
    p.drawText(QRect(50, 5, width() - 133, 16), Qt::AlignCenter,
               loc.standaloneMonthName(m_date.month) + " " + QString::number(m_date.year));
    p.setFont(normal);
    for (int c = 0; c < 7; ++c) {
        const int wd = (m_firstDay + c) % 7;  // Sunday = 0
        const QRect cell(kGridLeft + c * (kCellWidth - 1), kGridTop - kCellHeight, kCellWidth, kCellHeight);
        // QLocale numbers Monday 1 to Sunday 7, so Sunday's 0 maps to 7; with m_firstDay 1 the
        // seventh column gets wd 0 and shows Sunday.
        p.drawText(cell, Qt::AlignCenter, loc.dayName(wd == 0 ? 7 : wd, QLocale::ShortFormat));
    }
    for (int i = 0; i < 42; ++i) {
        const ctl::DayCell& c = m_cells[size_t(i)];
        const QRect cell(kGridLeft + (i % 7) * (kCellWidth - 1), kGridTop + (i / 7) * kCellHeight, kCellWidth,
                         kCellHeight);
        p.setPen(QPen(frame, 1));
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        // Blank cells keep only their frame; the selected day is filled with the highlight colour
        // and today's number is drawn bold.
        if (c.state == ctl::kCellEmpty) continue;
        if (c.state == ctl::kCellSelected) p.fillRect(cell.adjusted(1, 1, -1, -1), palette().color(QPalette::Highlight));
        p.setFont(c.today ? bold : normal);
        p.setPen(c.state == ctl::kCellSelected ? palette().color(QPalette::HighlightedText)
                                                : palette().color(QPalette::WindowText));
        p.drawText(cell, Qt::AlignCenter, QString::number(c.day));
    }
}
