// The image button, the popup calendar and the date/time editor, driven by
// their API and control ids.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QMouseEvent>

#include "controls/calendar_wnd.h"
#include "controls/date_time_editor.h"
#include "controls/image_button.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

using namespace ctl;

TEST(CalendarMath, MonthLengthsFollowTheGregorianRule)
{
    // Years divisible by 100 are leap only when also divisible by 400, so 1900 has a 28-day
    // February and 2000 a 29-day one. Months 0 and 13 lie outside 1..12 and are expected to report
    // 0 days rather than fail.
    struct Case { int y, m, days; } cases[] = {
        {2023, 2, 28}, {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2023, 1, 31}, {2023, 4, 30}, {2023, 12, 31},
        {2023, 0, 0}, {2023, 13, 0}};
    for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.y, c.m), c.days) << c.y << "-" << c.m;
}

TEST(CalendarMath, WeekdayOfKnownDates)
{
    // Weekdays are numbered from Sunday as 0. So 1 January 2000, a Saturday, gives 6, and 1
    // January 1970, a Thursday, gives 4.
    struct Case { int y, m, d, wd; } cases[] = {
        {2000, 1, 1, 6}, {2024, 2, 29, 4}, {1970, 1, 1, 4}, {2026, 12, 14, 1}, {1998, 12, 25, 5}};
    for (const auto& c : cases) EXPECT_EQ(WeekdayOf(c.y, c.m, c.d), c.wd) << c.y << "-" << c.m << "-" << c.d;
}

TEST(CalendarMath, FirstDayFromLocaleDigit)
{
    EXPECT_EQ(FirstDayFromLocaleDigit(0), 1);  // Monday
    EXPECT_EQ(FirstDayFromLocaleDigit(6), 0);  // Sunday
    // Digits outside 0..6, such as 7 and -1, fall back to Monday (1), the same result as digit 0.
    EXPECT_EQ(FirstDayFromLocaleDigit(7), 1);
    EXPECT_EQ(FirstDayFromLocaleDigit(-1), 1);
}

TEST(CalendarMath, MonthAndYearStepsCutTheDayAndKeepTheTime)
{
    const DateTimeValue jan31{2024, 1, 31, 13, 14, 15};
    // A month step keeps the day unless the target month is shorter. From 31 January 2024 a step
    // forward lands in a 29-day February, so the day is cut to 29. A step back lands in December,
    // which keeps 31, and the year is lowered to 2023.
    EXPECT_EQ(StepMonth(jan31, 1), (DateTimeValue{2024, 2, 29, 13, 14, 15}));
    EXPECT_EQ(StepMonth(jan31, -1), (DateTimeValue{2023, 12, 31, 13, 14, 15}));
    EXPECT_EQ(StepMonth(DateTimeValue{2023, 12, 5, 1, 2, 3}, 1), (DateTimeValue{2024, 1, 5, 1, 2, 3}));
    // A year step cuts the day the same way: 29 February 2024 plus one year gives 28 February
    // 2025, because 2025 is not a leap year.
    EXPECT_EQ(StepYear(DateTimeValue{2024, 2, 29, 0, 0, 0}, 1), (DateTimeValue{2025, 2, 28, 0, 0, 0}));
}

TEST(CalendarMath, GridPlacesTheMonthAfterTheFirstDay)
{
    // March 2024 starts on a Friday (5).
    const DayGrid sunday = BuildDayGrid({2024, 3, 10}, 0, {2024, 3, 14});
    // The arguments are the shown month's date, the first weekday and today. The grid offset is
    // the 1st's weekday minus the first day, here 5 - 0 = 5. Cell 4 is therefore empty, cell 5
    // holds day 1, cell 14 holds the selected 10th, cell 18 holds today's 14th, cell 35 holds the
    // 31st and cell 36 is empty again.
    EXPECT_EQ(sunday[4].day, 0);
    EXPECT_EQ(sunday[4].state, kCellEmpty);
    EXPECT_EQ(sunday[5].day, 1);
    EXPECT_EQ(sunday[5 + 9].state, kCellSelected);
    EXPECT_TRUE(sunday[5 + 13].today);
    EXPECT_EQ(sunday[5 + 30].day, 31);
    EXPECT_EQ(sunday[5 + 31].day, 0);
    // With Monday as the first day the offset drops to 5 - 1 = 4. Today is set to a date outside
    // March 2024, so no cell may carry the today mark.
    const DayGrid monday = BuildDayGrid({2024, 3, 10}, 1, {2000, 1, 1});
    EXPECT_EQ(monday[4].day, 1);
    for (const auto& c : monday) EXPECT_FALSE(c.today);
}

namespace {
// The month names give Letter() something to match. The date order and hour mode choose the field
// layout checked by the tests below.
DateTimeLocale TestLocale(int order, bool hour24)
{
    DateTimeLocale l;
    l.dateOrder = order;
    l.hour24 = hour24;
    l.monthNames = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                    "October", "November", "December"};
    return l;
}
// Only a press is sent, with no release. sendEvent delivers it at once, so the widget's state can
// be checked on the next line.
void Key(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}
// A left-button press at a local point, with the matching global position computed from the
// widget.
void Click(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}
// Returns the position of a field code in the current layout, or -1 when the layout lacks it; a
// 24-hour locale, for instance, has no AM/PM field.
int IndexOf(const DateTimeFields& f, int code)
{
    for (size_t i = 0; i < f.Fields().size(); ++i)
        if (f.Fields()[i] == code) return int(i);
    return -1;
}
}  // namespace

TEST(DateTimeFields, OrderFollowsTheLocale)
{
    // A date-only editor (false) has three codes, and the locale's order value permutes them.
    EXPECT_EQ(DateTimeFields(TestLocale(0, true), false).Fields(), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(DateTimeFields(TestLocale(1, true), false).Fields(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(DateTimeFields(TestLocale(2, true), true).Fields(), (std::vector<int>{3, 2, 1, 4, 5, 6}));
    // With time shown, codes 4 to 6 follow the date. The 12-hour locale appends one more code, 7,
    // which the tests below use as the AM/PM field.
    EXPECT_EQ(DateTimeFields(TestLocale(1, false), true).Fields(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(DateTimeFields, TwoDigitEntryPerField)
{
    // Typed values are clamped to the field's range. 31 in February 2023 becomes 28, 75 minutes
    // becomes 59, hour 99 becomes 23, and 00 as a day becomes 1. A two-digit year keeps the
    // starting century, so 98 from 2023 gives 2098. In 12-hour mode the start's half of the day is
    // kept: 11 from 14:00 gives 23, and 12 from 03:00 gives 0.
    struct Case {
        int field;
        std::vector<int> digits;
        DateTimeValue start;
        DateTimeValue expected;
        bool hour24;
    } cases[] = {
        {kFieldDay, {3, 1}, {2023, 2, 10}, {2023, 2, 28}, true},           // cut to the month
        {kFieldDay, {2, 9}, {2024, 2, 10}, {2024, 2, 29}, true},
        {kFieldDay, {0, 0}, {2024, 2, 10}, {2024, 2, 1}, true},            // never day 0
        {kFieldDay, {7}, {2024, 2, 10}, {2024, 2, 7}, true},               // one digit alone
        {kFieldYear, {9, 8}, {2023, 5, 5}, {2098, 5, 5}, true},            // century kept
        {kFieldMinute, {7, 5}, {2023, 5, 5, 1, 2, 3}, {2023, 5, 5, 1, 59, 3}, true},
        {kFieldSecond, {4, 2}, {2023, 5, 5, 1, 2, 3}, {2023, 5, 5, 1, 2, 42}, true},
        {kFieldHour, {1, 7}, {2023, 5, 5, 1, 2, 3}, {2023, 5, 5, 17, 2, 3}, true},
        {kFieldHour, {9, 9}, {2023, 5, 5, 1, 2, 3}, {2023, 5, 5, 23, 2, 3}, true},   // never past 23
        {kFieldHour, {1, 1}, {2023, 5, 5, 14, 0, 0}, {2023, 5, 5, 23, 0, 0}, false}, // 11 PM
        {kFieldHour, {1, 7}, {2023, 5, 5, 14, 0, 0}, {2023, 5, 5, 19, 0, 0}, false}, // last digit: 7 PM
        {kFieldHour, {1, 2}, {2023, 5, 5, 3, 0, 0}, {2023, 5, 5, 0, 0, 0}, false},   // 12 AM
    };
    for (const auto& c : cases) {
        DateTimeFields f(TestLocale(1, c.hour24), true);
        f.SetValue(c.start);
        const int index = IndexOf(f, c.field);
        f.SelectIndex(index);
        // Every digit is expected to be accepted by these numeric fields; a refused digit would
        // fail here before the value check.
        for (int d : c.digits) EXPECT_TRUE(f.Digit(d));
        EXPECT_EQ(f.Value(), c.expected) << "field " << c.field;
        const int last = int(f.Fields().size()) - 1;
        // A second digit completes the field and moves the selection on, but never past the final
        // field. A lone digit leaves the selection where it was.
        EXPECT_EQ(f.CurrentIndex(), c.digits.size() == 2 ? std::min(index + 1, last) : index);
    }
}

TEST(DateTimeFields, MonthAndAmPmTakeLettersNotDigits)
{
    DateTimeFields f(TestLocale(1, false), true);
    f.SetValue({2023, 1, 31, 9, 0, 0});
    f.SelectIndex(1);
    // The month field refuses digits and is stepped by letters instead.
    EXPECT_FALSE(f.Digit(3));
    EXPECT_TRUE(f.Letter('j'));  // next month starting with J after January: June
    EXPECT_EQ(f.Value().month, 6);
    // Moving from January to June cuts day 31 to June's 30.
    EXPECT_EQ(f.Value().day, 30);
    EXPECT_TRUE(f.Letter('J'));
    EXPECT_EQ(f.Value().month, 7);
    // No month name starts with X, so the letter is refused and the value stays in July.
    EXPECT_FALSE(f.Letter('X'));
    // Index 6 is the AM/PM field in the 12-hour, order-1 layout of seven fields.
    f.SelectIndex(6);
    EXPECT_EQ(f.FieldText(kFieldAmPm), "AM");
    EXPECT_TRUE(f.Letter('p'));
    EXPECT_EQ(f.Value().hour, 21);
    // Space toggles the half of the day, taking 21 back to 9.
    EXPECT_TRUE(f.Space());
    EXPECT_EQ(f.Value().hour, 9);
    f.SelectIndex(0);
    // Index 0 is the day field, which takes no letters.
    EXPECT_FALSE(f.Letter('a'));
}

TEST(DateTimeFields, StepsHomeEndAndMoves)
{
    DateTimeFields f(TestLocale(1, true), true);
    f.SetValue({2024, 2, 29, 23, 59, 0});
    f.SelectIndex(0);
    // Steps wrap inside the field without carrying: day 29 of February 2024 plus one gives day 1,
    // and the month is unchanged.
    EXPECT_TRUE(f.Step(1));
    EXPECT_EQ(f.Value().day, 1);
    EXPECT_TRUE(f.End());
    EXPECT_EQ(f.Value().day, 29);
    EXPECT_TRUE(f.Home());
    EXPECT_EQ(f.Value().day, 1);
    // Index 3 is the hour, where 23 plus one wraps to 0.
    f.SelectIndex(3);
    EXPECT_TRUE(f.Step(1));
    EXPECT_EQ(f.Value().hour, 0);
    EXPECT_TRUE(f.End());
    EXPECT_EQ(f.Value().hour, 23);
    // The year at index 2 has no Home or End, so both report false.
    f.SelectIndex(2);
    EXPECT_FALSE(f.Home());
    EXPECT_FALSE(f.End());
    // The earlier Home left the day at 1, so one year back gives 1 February 2023.
    EXPECT_TRUE(f.Step(-1));
    EXPECT_EQ(f.Value().year, 2023);
    EXPECT_EQ(f.Value().day, 1);
    f.SelectIndex(0);
    // Moving left from the first field wraps to index 5, the last of the six 24-hour fields.
    // Moving right from there wraps back to 0.
    f.MoveLeft();
    EXPECT_EQ(f.CurrentIndex(), 5);
    f.MoveRight();
    EXPECT_EQ(f.CurrentIndex(), 0);
}

TEST(ImageButtonCore, GreyAndDarkCopiesKeepTheTransparentPixel)
{
    QImage img(2, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(100, 200, 40));
    // Pixels equal to the transparent colour are copied as they are; every other pixel is turned
    // grey.
    const QImage grey = GreyCopy(img, qRgb(255, 0, 0));
    EXPECT_EQ(QColor(grey.pixel(0, 0)), QColor(255, 0, 0));
    // The grey level is the luma 0.299 R + 0.587 G + 0.114 B, truncated: 29.9 + 117.4 + 4.56 =
    // 151.86 gives 151.
    const int g = int(0.299 * 100 + 0.587 * 200 + 0.114 * 40);
    EXPECT_EQ(QColor(grey.pixel(1, 0)), QColor(g, g, g));
    // The dark copy scales each channel to three quarters, so (100, 200, 40) becomes (75, 150,
    // 30). The transparent pixel again stays red.
    const QImage dark = DarkCopy(img, qRgb(255, 0, 0));
    EXPECT_EQ(QColor(dark.pixel(0, 0)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(dark.pixel(1, 0)), QColor(75, 150, 30));
}

TEST(ImageButtonCore, ColourShiftStaysInRange)
{
    // Each channel is shifted and clamped to 0..255, so 250 + 20 gives 255.
    EXPECT_EQ(ShiftedColour(QColor(250, 10, 100), 20), QColor(255, 30, 120));
    // Shifting down, 10 - 20 clamps to 0.
    EXPECT_EQ(ShiftedColour(QColor(250, 10, 100), -20), QColor(230, 0, 80));
}

TEST(ImageButtonCore, LayoutAndPressedOffset)
{
    const QRect client(0, 0, 100, 40);
    const QSize pic(16, 16);
    // Without text the picture is centred: (100 - 16) / 2 = 42 across and (40 - 16) / 2 = 12 down.
    EXPECT_EQ(LayoutPictureAndText(client, pic, false, kAlignLeft).picture, QRect(42, 12, 16, 16));
    // With text the picture sits 3 pixels in from the aligned side. For the right side that puts
    // its right edge at 99 - 3 = 96.
    EXPECT_EQ(LayoutPictureAndText(client, pic, true, kAlignLeft).picture.left(), 3);
    EXPECT_EQ(LayoutPictureAndText(client, pic, true, kAlignRight).picture.right(), 96);
    EXPECT_EQ(LayoutPictureAndText(client, pic, true, kAlignAbove).picture.top(), 3);
    // The two pressed styles shift the drawing differently: style 0 by (1, 1) and style 1 by (0,
    // 2).
    EXPECT_EQ(PressedOffset(0), QPoint(1, 1));
    EXPECT_EQ(PressedOffset(1), QPoint(0, 2));
}

TEST(ImageButtonCore, OnlyWebAddressesAreOpened)
{
    struct Case { std::string link; bool ok; } cases[] = {
        {"http://example.com/", true}, {"https://example.com/a?b=c", true}, {"mailto:a@example.com", true},
        {"file:///etc/passwd", false}, {"/usr/bin/xterm", false}, {"cmd.exe /c del", false},
        {"javascript:alert(1)", false}, {"", false}, {"http://" + std::string(260, 'a'), false}};
    // Only http, https and mailto links pass. Other schemes, plain paths and commands fail, as do
    // the empty link and a 267-character http link.
    for (const auto& c : cases) EXPECT_EQ(IsAcceptableWebLink(c.link), c.ok) << c.link;
}

TEST(ImageButton, SetterResults)
{
    EnsureApp();
    ImageButton b;
    // Colour index 5 is accepted and 6 is refused. Align accepts 3 but not 4, and the pressed
    // style accepts 1 but not 2.
    EXPECT_EQ(b.SetColor(5, Qt::red), kIbOk);
    EXPECT_EQ(b.SetColor(6, Qt::red), kIbBadColour);
    EXPECT_EQ(b.SetAlign(3), kIbOk);
    EXPECT_EQ(b.SetAlign(4), kIbBadAlign);
    EXPECT_EQ(b.OffsetColor(5, 256), kIbBadShift);
    // A shift of 256 is refused but -255 is accepted. Applied to colour 5 it clamps every channel
    // to 0, which GetColor then reads back as black.
    EXPECT_EQ(b.OffsetColor(5, -255), kIbOk);
    QColor c;
    EXPECT_EQ(b.GetColor(5, &c), kIbOk);
    EXPECT_EQ(c, QColor(0, 0, 0));
    EXPECT_EQ(b.SetPressedStyle(1), kIbOk);
    EXPECT_EQ(b.SetPressedStyle(2), kIbBadPressStyle);
    // Files that cannot be loaded give kIbNoPicture for both icons and bitmaps.
    EXPECT_EQ(b.SetIcon("/nonexistent/in.png"), kIbNoPicture);
    EXPECT_EQ(b.SetBitmaps("/nonexistent/in.bmp", qRgb(255, 0, 0), kGreyCopy), kIbNoPicture);
}

TEST(ImageButton, BitmapWithGreyCopyAndTransparentColour)
{
    EnsureApp();
    ScratchDir dir;
    QImage img(4, 4, QImage::Format_RGB32);
    // The file is a 4x4 red picture with one blue pixel. Red is then passed as the transparent
    // colour.
    img.fill(qRgb(255, 0, 0));
    img.setPixel(1, 1, qRgb(0, 0, 200));
    const std::string file = dir.File("pic.bmp");
    ASSERT_TRUE(img.save(QString::fromStdString(file)));
    ImageButton b;
    ASSERT_EQ(b.SetBitmaps(file, qRgb(255, 0, 0), kGreyCopy), kIbOk);
    // Pixels of the transparent colour get alpha 0 in the picture used for drawing.
    EXPECT_EQ(qAlpha(b.PictureIn().pixel(0, 0)), 0);
    // The grey copy of (0, 0, 200) is 0.114 * 200 = 22.8, truncated to 22.
    const int g = int(0.114 * 200);
    EXPECT_EQ(QColor(b.PictureOut().pixel(1, 1)), QColor(g, g, g));
    b.SizeToContent();
    // For a 4x4 picture the fitted size is 10x10, which is 6 pixels more in each direction.
    EXPECT_EQ(b.size(), QSize(10, 10));
}

TEST(ImageButton, CheckboxMenuAndLink)
{
    EnsureApp();
    ImageButton b;
    b.SetCheck(1);
    // SetCheck has no effect until the button's type is CheckBox.
    EXPECT_EQ(b.GetCheck(), 0);  // not a check box
    b.SetType(ImageButton::Type::CheckBox);
    b.OnClicked();
    EXPECT_EQ(b.GetCheck(), 1);
    b.OnClicked();
    EXPECT_EQ(b.GetCheck(), 0);
    // Clicks toggle between 0 and 1, and a set value of 2 reads back as 1.
    b.SetCheck(2);
    EXPECT_EQ(b.GetCheck(), 1);

    ImageButton m;
    QMenu root;
    QMenu* sub = root.addMenu("sub");
    sub->addAction("one")->setData(4711);
    QMenu* shown = nullptr;
    // The runner replaces the real popup. It records the menu it is handed, which is expected to
    // be the first submenu rather than the root, and returns a command as if it had been chosen.
    ImageButton::SetMenuRunner([&](QMenu* menu, QPoint) { shown = menu; return 4711; });
    int posted = 0;
    m.SetMenu(&root, [&](int cmd) { posted = cmd; });
    m.OnClicked();
    EXPECT_EQ(shown, sub);
    // The chosen command reaches the callback only after a wait, so the test polls for up to 2000
    // ms instead of checking at once.
    EXPECT_TRUE(WaitUntil([&] { return posted == 4711; }, 2000));
    // Resetting the runner and, below, the opener keeps the replacements from leaking into later
    // tests.
    ImageButton::SetMenuRunner(nullptr);

    ImageButton l;
    std::vector<std::string> opened;
    ImageButton::SetLinkOpener([&](const std::string& s) { opened.push_back(s); return true; });
    // A refused URL is not stored: the click after it opens nothing.
    EXPECT_FALSE(l.SetURL("file:///bin/sh"));
    l.OnClicked();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(l.SetURL("https://example.com/"));
    l.OnClicked();
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
    ImageButton::SetLinkOpener(nullptr);
}

TEST(ImageButton, HoverOnlyWhenFlatAndNotDragging)
{
    EnsureApp();
    QWidget w;
    // The parent widget owns the button and deletes it when the parent goes out of scope.
    auto* b = new ImageButton(&w);
    b->setGeometry(0, 0, 40, 20);
    w.show();
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(b, &move);
    EXPECT_TRUE(b->IsHovering());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    EXPECT_FALSE(b->IsHovering());
    // A move with the left button held counts as a drag and does not start a hover.
    QMouseEvent drag(QEvent::MouseMove, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(b, &drag);
    EXPECT_FALSE(b->IsHovering());
    // A button that is not flat never hovers, even on a plain move.
    b->SetFlat(false);
    QCoreApplication::sendEvent(b, &move);
    EXPECT_FALSE(b->IsHovering());
}

TEST(CalendarWnd, ButtonsStepTheDate)
{
    EnsureApp();
    CCalendarWnd cal;
    cal.SetToday({2026, 12, 14, 0, 0, 0});
    cal.Create(nullptr, {});
    // Created with no editor and no callback, the popup has a fixed 200x180 size.
    EXPECT_EQ(cal.size(), QSize(200, 180));
    // QRect with two corner points is inclusive, so this control is 15x15, placed 5 pixels below
    // the top.
    EXPECT_EQ(cal.Control(8584)->geometry(), QRect(QPoint(180, 5), QPoint(194, 19)));
    EXPECT_EQ(static_cast<QPushButton*>(cal.Control(8580))->text(), "D");
    cal.SetDate({2024, 1, 31, 10, 20, 30});
    // Each step starts from the previous result, and the time is kept throughout. 8582 takes 31
    // January to 29 February, 8584 moves a year to 28 February 2025, 8581 twice goes back a month
    // keeping 28, and 8583 goes back a year. 8580 jumps to the date given to SetToday.
    struct Step { int id; DateTimeValue expected; } steps[] = {
        {8582, {2024, 2, 29, 10, 20, 30}}, {8584, {2025, 2, 28, 10, 20, 30}}, {8581, {2025, 1, 28, 10, 20, 30}},
        {8581, {2024, 12, 28, 10, 20, 30}}, {8583, {2023, 12, 28, 10, 20, 30}}, {8580, {2026, 12, 14, 10, 20, 30}}};
    for (const auto& s : steps) {
        static_cast<QPushButton*>(cal.Control(s.id))->click();
        EXPECT_EQ(cal.Date(), s.expected) << s.id;
    }
}

TEST(CalendarWnd, DayClickGoesToTheEditorAndEndsThePopup)
{
    EnsureApp();
    CDateTimeEditor editor(TestLocale(1, true), false);
    editor.SetValue({2024, 3, 1, 8, 0, 0});
    CCalendarWnd cal;
    cal.SetFirstDayOfWeek(0);
    int done = 0;
    cal.Create(&editor, [&] { ++done; });
    // The popup starts on the editor's value, time included.
    EXPECT_EQ(cal.Date(), (DateTimeValue{2024, 3, 1, 8, 0, 0}));
    // Cell 5 + 9 (March 10, 2024 with Sunday first): row 2, column 0.
    cal.ClickAt(QPoint(CCalendarWnd::kGridLeft + 2, CCalendarWnd::kGridTop + 2 * CCalendarWnd::kCellHeight + 2));
    // Day 10 sits in cell 14, which is row 2, column 0. Picking it changes only the editor's day,
    // keeps the time, and runs the done callback once.
    EXPECT_EQ(editor.Value(), (DateTimeValue{2024, 3, 10, 8, 0, 0}));
    EXPECT_EQ(done, 1);
    cal.ClickAt(QPoint(CCalendarWnd::kGridLeft + 2, CCalendarWnd::kGridTop + 2));  // an empty cell
    EXPECT_EQ(done, 1);
    // A click outside the window also ends the popup. It runs the callback again but leaves the
    // editor's date as it was.
    cal.ClickAt(QPoint(-5, 300));
    EXPECT_EQ(done, 2);
    EXPECT_EQ(editor.Value().day, 10);
}

TEST(DateTimeEditor, LayoutKeysAndSpin)
{
    EnsureApp();
    CDateTimeEditor e(TestLocale(1, true), true);
    const int w = e.width();
    // The two spin controls sit at the right edge, 2 pixels inset from top and bottom; the one
    // nearer the edge is 15 wide and the other 17.
    EXPECT_EQ(e.Control(8585)->geometry(), QRect(w - 34, 2, 17, e.height() - 4));
    EXPECT_EQ(e.Control(8586)->geometry(), QRect(w - 17, 2, 15, e.height() - 4));
    // The width is the end of the last field plus 35 pixels, which leaves room for both spin
    // controls.
    EXPECT_EQ(w, e.FieldRects().back().right() + 1 + 35);
    e.SetValue({2024, 2, 10, 12, 0, 0});
    e.ClickAt(e.FieldRects()[0].center());
    EXPECT_EQ(e.Fields().CurrentIndex(), 0);
    // Two digits fill the day with 25 and move the selection to the month.
    Key(&e, Qt::Key_2);
    Key(&e, Qt::Key_5);
    EXPECT_EQ(e.Value().day, 25);
    EXPECT_EQ(e.Fields().CurrentIndex(), 1);
    // Up steps the selected month from 2 to 3.
    Key(&e, Qt::Key_Up);
    EXPECT_EQ(e.Value().month, 3);
    Key(&e, Qt::Key_Right);
    Key(&e, Qt::Key_Q);  // the year takes no letters
    // A refused letter counts one beep.
    EXPECT_EQ(e.Beeps(), 1);
    // A press near the top of control 8586 raises the selected year from 2024 to 2025.
    Click(e.Control(8586), QPoint(5, 1));
    EXPECT_EQ(e.Value().year, 2025);
    // A click below all fields clears the selection to -1.
    e.ClickAt(QPoint(w - 40, 200));
    EXPECT_EQ(e.Fields().CurrentIndex(), -1);
    // With nothing selected, Up changes nothing, so the value is exactly what the earlier steps
    // made it.
    Key(&e, Qt::Key_Up);
    EXPECT_EQ(e.Value(), (DateTimeValue{2025, 3, 25, 12, 0, 0}));
}
