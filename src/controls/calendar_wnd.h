#pragma once
// CCalendarWnd: a popup month calendar. Five buttons go to today, the
// previous/next month and the previous/next year; a click on a day hands the
// date to the owning editor and tells the owner the popup is done.
#include <QWidget>
#include <functional>
#include <map>

#include "controls/core/date_fields.h"

class CDateTimeEditor;
class QPushButton;

class CCalendarWnd : public QWidget {
    Q_OBJECT
public:
    enum { IDC_TODAY = 8580, IDC_PREV_MONTH = 8581, IDC_NEXT_MONTH = 8582, IDC_PREV_YEAR = 8583, IDC_NEXT_YEAR = 8584 };
    static constexpr int kCellWidth = 27, kCellHeight = 20, kGridLeft = 8, kGridTop = 45;

    explicit CCalendarWnd(QWidget* parent = nullptr);

    // Opens as a tool window (120 x 120, resized to 200 x 180 on creation).
    void Create(CDateTimeEditor* owner, std::function<void()> done);
    QWidget* Control(int id) const;

    void SetDate(const ctl::DateTimeValue& date);
    const ctl::DateTimeValue& Date() const { return m_date; }
    const ctl::DayGrid& Cells() const { return m_cells; }
    int FirstDayOfWeek() const { return m_firstDay; }
    void SetFirstDayOfWeek(int day);  // 0..6, otherwise 1
    // Today's date (the local clock unless a test sets one).
    void SetToday(const ctl::DateTimeValue& today);

    void OnButton(int id);
    // The cell index (0..41) at a client point, or -1.
    static int CellAt(QPoint client);
    // A click at a client point: a day sets the date; outside the client area
    // the popup is only done.
    void ClickAt(QPoint client);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuild();
    void placeButtons();
    ctl::DateTimeValue today() const;

    ctl::DateTimeValue m_date;
    ctl::DayGrid m_cells{};
    int m_firstDay = 1;
    bool m_haveToday = false;
    ctl::DateTimeValue m_today;
    CDateTimeEditor* m_owner = nullptr;
    std::function<void()> m_done;
    std::map<int, QPushButton*> m_buttons;
};
