/*
 * Implements Gregorian calendar arithmetic and the keyboard logic of a date-time field editor. The
 * free functions give month lengths, weekdays, month and year steps that cut the day to the target
 * month, and the 42-cell grid of a month. DateTimeFields keeps a locale copy, the ordered field
 * codes, the current index, the value and a pending first digit. Each key action reads
 * CurrentField, changes the value through setField or direct hour arithmetic, and clears or sets
 * the pending digit, so that a typed entry spans two Digit calls.
 */
#include "controls/core/date_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ctl {

bool IsLeapYear(int year)
{
    // 1900 is not a leap year because it is divisible by 100 but not by 400; 2000 is, because it
    // is divisible by 400.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int WeekdayOf(int year, int month, int day)
{
    // January and February count as months 11 and 12 of the previous year, so the leap day ends
    // the counted year. For 2000-01-01: a = 1, y = 1999, m = 11, giving (1 + 1999 + 499 - 19 + 4 +
    // 28) % 7 = 6, a Saturday.
    const int a = (14 - month) / 12;
    const int y = year - a;
    const int m = month + 12 * a - 2;
    return (day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7;
}

int FirstDayFromLocaleDigit(int digit)
{
    if (digit < 0 || digit > 6) return 1;
    return (digit + 1) % 7;
}

namespace {
DateTimeValue cutDay(DateTimeValue v)
{
    // A day past the month's end is pulled back, so January 31 stepped into February 2023 becomes
    // February 28.
    v.day = std::clamp(v.day, 1, DaysInMonth(v.year, v.month));
    return v;
}
}  // namespace

DateTimeValue StepMonth(const DateTimeValue& v, int delta)
{
    DateTimeValue r = v;
    // The date becomes a month count since year 0 so that the year carries. For 2023-12 plus 1:
    // 2023 * 12 + 11 + 1 = 24288, which gives year 2024 and month 0 + 1 = January.
    int index = (r.year * 12 + (r.month - 1)) + delta;
    r.year = std::clamp(index / 12, 1, 9999);
    r.month = index % 12 + 1;
    return cutDay(r);
}

DateTimeValue StepYear(const DateTimeValue& v, int delta)
{
    DateTimeValue r = v;
    r.year = std::clamp(r.year + delta, 1, 9999);
    return cutDay(r);
}

DayGrid BuildDayGrid(const DateTimeValue& shown, int firstDay, const DateTimeValue& today)
{
    DayGrid grid{};
    const int days = DaysInMonth(shown.year, shown.month);
    // Gives the number of empty cells before day 1. The second modulo is there because C++ % keeps
    // the sign. With a Monday start (1) and a month that begins on Sunday (0), (0 - 1) % 7 = -1,
    // and adding 7 then taking % 7 gives 6 leading cells.
    const int lead = ((WeekdayOf(shown.year, shown.month, 1) - firstDay) % 7 + 7) % 7;
    for (int d = 1; d <= days; ++d) {
        // The lead is at most 6 and a month has at most 31 days, so the index stays below 37. The
        // cells before and after the month keep their default empty state.
        DayCell& c = grid[size_t(lead + d - 1)];
        c.day = d;
        c.state = d == shown.day ? kCellSelected : kCellNormal;
        c.today = today.year == shown.year && today.month == shown.month && today.day == d;
    }
    return grid;
}

DateTimeFields::DateTimeFields(const DateTimeLocale& locale, bool showTime) : m_locale(locale)
{
    // Any dateOrder other than 1 or 2 falls back to month, day, year.
    switch (locale.dateOrder) {
    case 1: m_fields = {kFieldDay, kFieldMonth, kFieldYear}; break;
    case 2: m_fields = {kFieldYear, kFieldMonth, kFieldDay}; break;
    default: m_fields = {kFieldMonth, kFieldDay, kFieldYear}; break;
    }
    if (showTime) {
        m_fields.insert(m_fields.end(), {kFieldHour, kFieldMinute, kFieldSecond});
        // The AM/PM field exists only in 12-hour mode, and it is always the last field.
        if (!locale.hour24) m_fields.push_back(kFieldAmPm);
    }
}

int DateTimeFields::CurrentField() const
{
    // Code 0 means no field is selected. Every key action returns false or does nothing on it.
    return m_current >= 0 && m_current < int(m_fields.size()) ? m_fields[size_t(m_current)] : 0;
}

void DateTimeFields::SelectIndex(int index)
{
    m_current = index >= 0 && index < int(m_fields.size()) ? index : -1;
    // Changing the field drops a half-typed entry, so the next digit starts a new one.
    m_firstDigit = -1;
}

void DateTimeFields::SetValue(const DateTimeValue& v)
{
    m_value = v;
    // The month is clamped before clampDay because DaysInMonth needs a month in 1..12. For
    // example, 2023-02-30 becomes 2023-02-28.
    m_value.year = std::clamp(v.year, 1, 9999);
    m_value.month = std::clamp(v.month, 1, 12);
    m_value.hour = std::clamp(v.hour, 0, 23);
    m_value.minute = std::clamp(v.minute, 0, 59);
    m_value.second = std::clamp(v.second, 0, 59);
    clampDay();
    m_firstDigit = -1;
}

void DateTimeFields::clampDay()
{
    m_value.day = std::clamp(m_value.day, 1, DaysInMonth(m_value.year, m_value.month));
}

std::string DateTimeFields::FieldText(int code) const
{
    char buf[16];
    switch (code) {
    case kFieldDay: std::snprintf(buf, sizeof buf, "%02d", m_value.day); return buf;
    // The index is valid because every path that sets the month keeps it in 1..12.
    case kFieldMonth: return m_locale.monthNames[size_t(m_value.month - 1)];
    case kFieldYear: std::snprintf(buf, sizeof buf, "%04d", m_value.year); return buf;
    case kFieldHour: {
        int h = m_value.hour;
        // Hour 0 shows as 12 and hour 13 shows as 01. The AM/PM field tells the two halves of the
        // day apart.
        if (!m_locale.hour24) h = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(buf, sizeof buf, "%02d", h);
        return buf;
    }
    case kFieldMinute: std::snprintf(buf, sizeof buf, "%02d", m_value.minute); return buf;
    case kFieldSecond: std::snprintf(buf, sizeof buf, "%02d", m_value.second); return buf;
    case kFieldAmPm: return m_value.hour < 12 ? m_locale.am : m_locale.pm;
    default: return {};
    }
}

std::string DateTimeFields::SeparatorAfter(int index) const
{
    if (index < 0 || index + 1 >= int(m_fields.size())) return {};
    const int a = m_fields[size_t(index)], b = m_fields[size_t(index) + 1];
    // Codes 1 to 3 are the date fields.
    const bool aDate = a <= kFieldYear, bDate = b <= kFieldYear;
    if (aDate && bDate) return m_locale.dateSeparator;
    // A space separates the date group from the time group, and another space comes before AM/PM.
    if (aDate != bDate) return " ";
    if (b == kFieldAmPm) return " ";
    return m_locale.timeSeparator;
}

int DateTimeFields::fieldMax(int code) const
{
    switch (code) {
    case kFieldDay: return DaysInMonth(m_value.year, m_value.month);
    case kFieldMonth: return 12;
    case kFieldYear: return 9999;
    case kFieldHour: return 23;
    default: return 59;
    }
}

void DateTimeFields::setField(int code, int value)
{
    switch (code) {
    case kFieldDay: m_value.day = value; break;
    // A change of month or year re-cuts the day, so March 31 set to month 4 becomes April 30. The
    // other fields are stored as given, and the callers keep them in range.
    case kFieldMonth: m_value.month = value; clampDay(); break;
    case kFieldYear: m_value.year = value; clampDay(); break;
    case kFieldHour: m_value.hour = value; break;
    case kFieldMinute: m_value.minute = value; break;
    case kFieldSecond: m_value.second = value; break;
    default: break;
    }
}

bool DateTimeFields::Digit(int digit)
{
    const int code = CurrentField();
    // The month is chosen with letters or steps, and AM/PM with letters, steps or Space. Digits do
    // not apply to either.
    if (digit < 0 || digit > 9 || code == 0 || code == kFieldMonth || code == kFieldAmPm) return false;
    const bool second = m_firstDigit >= 0;
    // The second digit combines with the stored first one: typing 1 and then 5 gives 15.
    const int typed = second ? m_firstDigit * 10 + digit : digit;
    switch (code) {
    // A lone 0 is shown as day 1 until the second digit arrives, so 0 followed by 5 gives 5.
    case kFieldDay: setField(code, std::clamp(typed, 1, fieldMax(kFieldDay))); break;
    // Only the last two digits are replaced and the century is kept. From 2023, typing 9 gives
    // 2009, and then typing 8 gives 2098.
    case kFieldYear: setField(code, std::clamp(m_value.year / 100 * 100 + typed, 1, 9999)); break;
    case kFieldMinute:
    case kFieldSecond: setField(code, std::min(typed, 59)); break;
    case kFieldHour:
        if (m_locale.hour24) {
            setField(code, std::min(typed, 23));
        } else {
            // A two-digit value above 12 keeps only its last digit, so 1 then 5 gives 5. The value
            // 12 maps to 0 and then takes the current half of the day: 12 stays 12 in PM and
            // becomes 0 in AM.
            const int h12 = typed > 12 ? typed % 10 : typed;
            setField(code, (m_value.hour >= 12 ? 12 : 0) + h12 % 12);
        }
        break;
    default: break;
    }
    // After the second digit the entry ends and the focus moves to the next field, unless this is
    // the last one. After a first digit the field already shows that single digit.
    if (second) {
        m_firstDigit = -1;
        if (m_current + 1 < int(m_fields.size())) ++m_current;
    } else {
        m_firstDigit = digit;
    }
    return true;
}

bool DateTimeFields::Letter(char letter)
{
    const int code = CurrentField();
    // The character is cast to unsigned char because toupper on a negative char value is
    // undefined.
    const int up = std::toupper(static_cast<unsigned char>(letter));
    m_firstDigit = -1;
    if (code == kFieldMonth) {
        // The search starts at the month after the current one and wraps around. Pressing the same
        // letter again therefore cycles through the months with that initial, for example January,
        // June, July, January for English names.
        for (int i = 1; i <= 12; ++i) {
            const int m = (m_value.month - 1 + i) % 12 + 1;
            const std::string& name = m_locale.monthNames[size_t(m - 1)];
            if (!name.empty() && std::toupper(static_cast<unsigned char>(name[0])) == up) {
                setField(kFieldMonth, m);
                return true;
            }
        }
        return false;
    }
    if (code == kFieldAmPm) {
        // An empty AM or PM text gives -1, which no letter matches.
        auto first = [](const std::string& s) { return s.empty() ? -1 : std::toupper(static_cast<unsigned char>(s[0])); };
        // Only the half of the day changes; with hour 15, pressing the AM letter gives 3.
        if (up == first(m_locale.am)) { if (m_value.hour >= 12) m_value.hour -= 12; return true; }
        if (up == first(m_locale.pm)) { if (m_value.hour < 12) m_value.hour += 12; return true; }
        return false;
    }
    return false;
}

bool DateTimeFields::Step(int delta)
{
    const int code = CurrentField();
    m_firstDigit = -1;
    if (code == 0) return false;
    if (code == kFieldAmPm) {
        // Any step, whatever its sign or size, toggles between AM and PM.
        m_value.hour = (m_value.hour + 12) % 24;
        return true;
    }
    if (code == kFieldYear) {
        // Years are clamped to 1..9999 rather than wrapped, and the day is re-cut, so 2024-02-29
        // plus 1 year gives 2025-02-28.
        m_value = StepYear(m_value, delta);
        return true;
    }
    const int lo = (code == kFieldDay || code == kFieldMonth) ? 1 : 0;
    const int hi = fieldMax(code);
    int cur = 0;
    switch (code) {
    case kFieldDay: cur = m_value.day; break;
    case kFieldMonth: cur = m_value.month; break;
    case kFieldHour: cur = m_value.hour; break;
    case kFieldMinute: cur = m_value.minute; break;
    default: cur = m_value.second; break;
    }
    const int span = hi - lo + 1;
    // The other fields wrap inside lo..hi. Minute 59 plus 1 gives 60 % 60 = 0. Day 1 minus 1 in a
    // 30-day month gives ((0 - 1) % 30 + 30) % 30 + 1 = 30.
    setField(code, ((cur - lo + delta) % span + span) % span + lo);
    return true;
}

void DateTimeFields::MoveLeft()
{
    const int n = int(m_fields.size());
    // From the first field, or from no field, the focus wraps to the last field. MoveRight wraps
    // the other way, to the first.
    m_current = m_current <= 0 ? n - 1 : m_current - 1;
    m_firstDigit = -1;
}

void DateTimeFields::MoveRight()
{
    const int n = int(m_fields.size());
    m_current = m_current < 0 || m_current + 1 >= n ? 0 : m_current + 1;
    m_firstDigit = -1;
}

bool DateTimeFields::Home()
{
    const int code = CurrentField();
    m_firstDigit = -1;
    // Home sets the lowest value of the field: 1 for day and month, 0 for the time parts. It does
    // not apply to year or AM/PM.
    if (code == 0 || code == kFieldYear || code == kFieldAmPm) return false;
    setField(code, code == kFieldDay || code == kFieldMonth ? 1 : 0);
    return true;
}

bool DateTimeFields::End()
{
    const int code = CurrentField();
    m_firstDigit = -1;
    if (code == 0 || code == kFieldYear || code == kFieldAmPm) return false;
    // For the day field, the highest value is the length of the current month.
    setField(code, fieldMax(code));
    return true;
}

bool DateTimeFields::Space()
{
    if (CurrentField() != kFieldAmPm) return false;
    return Step(1);
}

}  // namespace ctl
