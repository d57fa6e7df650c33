#pragma once
// Calendar arithmetic and the field logic of the in-place date and time
// editor, free of widgets so that both the popup calendar and the editor
// share it and tests can drive it directly.
#include <array>
#include <string>
#include <vector>

namespace ctl {

// A date-time value (Gregorian, year 1..9999).
struct DateTimeValue {
    int year = 2000, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    friend bool operator==(const DateTimeValue&, const DateTimeValue&) = default;
};

bool IsLeapYear(int year);
// Days of a month (1..12); 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// Weekday of a date, Sunday = 0.
int WeekdayOf(int year, int month, int day);
// The first day of the week (Sunday = 0) from the locale's digit (0 Monday ..
// 6 Sunday): (digit + 1) mod 7; a digit outside 0..6 gives 1 (Monday).
int FirstDayFromLocaleDigit(int digit);

// Month and year steps: the day is cut to the target month's length, the time
// of day is kept; months wrap the year at January and December.
DateTimeValue StepMonth(const DateTimeValue& v, int delta);
DateTimeValue StepYear(const DateTimeValue& v, int delta);

// One of the calendar's 6 x 7 cells.
enum CellState { kCellSelected = 0, kCellNormal = 1, kCellEmpty = 2 };
struct DayCell {
    int day = 0;  // 0 for an empty cell
    int state = kCellEmpty;
    bool today = false;
};
using DayGrid = std::array<DayCell, 42>;
// The cells of the month of `shown`, the first column being firstDay
// (Sunday = 0); the shown day is selected, `today` marked when in this month.
DayGrid BuildDayGrid(const DateTimeValue& shown, int firstDay, const DateTimeValue& today);

// Field codes of the editor.
enum FieldCode { kFieldDay = 1, kFieldMonth = 2, kFieldYear = 3, kFieldHour = 4, kFieldMinute = 5,
                 kFieldSecond = 6, kFieldAmPm = 7 };

// What the editor takes from the user's locale.
struct DateTimeLocale {
    int dateOrder = 0;  // 0 month, day, year; 1 day, month, year; 2 year, month, day
    bool hour24 = true;
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    std::string am = "AM", pm = "PM";  // upper case
    std::array<std::string, 12> monthNames{};
};

// The editor's fields, its current field and the two-digit entry.
class DateTimeFields {
public:
    DateTimeFields(const DateTimeLocale& locale, bool showTime);

    const std::vector<int>& Fields() const { return m_fields; }
    int CurrentIndex() const { return m_current; }  // -1: no field
    int CurrentField() const;
    void SelectIndex(int index);  // -1 or out of range: no field
    const DateTimeValue& Value() const { return m_value; }
    void SetValue(const DateTimeValue& v);
    const DateTimeLocale& Locale() const { return m_locale; }

    // The text of a field as shown.
    std::string FieldText(int code) const;
    // The separator drawn after field index i ("" after the last).
    std::string SeparatorAfter(int index) const;

    // Key actions; false where the control beeps or the key does nothing.
    bool Digit(int digit);
    bool Letter(char letter);
    bool Step(int delta);  // Up/Down and the spin button
    void MoveLeft();
    void MoveRight();
    bool Home();
    bool End();
    bool Space();

private:
    void setField(int code, int value);
    int fieldMax(int code) const;
    void clampDay();

    DateTimeLocale m_locale;
    std::vector<int> m_fields;
    int m_current = 0;
    DateTimeValue m_value;
    int m_firstDigit = -1;  // the pending first digit of a two-digit entry
};

}  // namespace ctl
