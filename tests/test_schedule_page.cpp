// The Schedule Record page and its Time Setting dialog, driven directly (the
// sheet never adds the page): listing, the add/edit/delete rules and every
// message, and the recorder's slots, count and edit flag they leave.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <functional>

#include "config/page_schedule.h"
#include "config/report_list.h"
#include "kernel/app_globals.h"
#include "kernel/recording/recorders.h"
#include "support/cgi_test_env.h"
#include "support/qt_app.h"

namespace {

// Fills only the date, hour, minute and second; day of week and milliseconds are not set.
plat::SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s = 0)
{
    plat::SYSTEMTIME t;
    t.wYear = uint16_t(y);
    t.wMonth = uint16_t(mo);
    t.wDay = uint16_t(d);
    t.wHour = uint16_t(h);
    t.wMinute = uint16_t(mi);
    t.wSecond = uint16_t(s);
    return t;
}

struct Period {
    plat::SYSTEMTIME start, end;
};

// What the next Time Setting dialog is given and answers.
struct DialogScript {
    // false makes the dialog answer as if cancelled.
    bool ok = true;
    // The period the pickers are set to before the dialog answers.
    Period choose{};
    // What the dialog showed when it opened.
    Period shown{};
    // How many dialogs were opened; a refusal made before the dialog opens leaves it unchanged.
    int opened = 0;
};
// Lets the static dialog hook reach the running fixture's script; SetUp sets it and TearDown
// clears it.
DialogScript* g_script = nullptr;

// The hour and minute combos are set by index, so index h selects hour h; seconds have no picker
// and stay as the dialog chose them.
void SetPicker(CTimeSettingDialog& d, int dateId, int hourId, int minuteId, const plat::SYSTEMTIME& t)
{
    static_cast<QDateEdit*>(d.Control(dateId))->setDate(QDate(t.wYear, t.wMonth, t.wDay));
    static_cast<QComboBox*>(d.Control(hourId))->setCurrentIndex(t.wHour);
    static_cast<QComboBox*>(d.Control(minuteId))->setCurrentIndex(t.wMinute);
}

// Stands in for the modal run: it records the period the dialog opened on, sets both pickers to
// the scripted period and returns ok as the OK/Cancel answer.
bool ScriptedDialog(CTimeSettingDialog& d)
{
    ++g_script->opened;
    g_script->shown = {d.Start(), d.End()};
    SetPicker(d, IDC_TIME_START_DATE, IDC_TIME_START_HOUR, IDC_TIME_START_MINUTE, g_script->choose.start);
    SetPicker(d, IDC_TIME_END_DATE, IDC_TIME_END_HOUR, IDC_TIME_END_MINUTE, g_script->choose.end);
    return g_script->ok;
}

class SchedulePage : public ::testing::Test {
protected:
    // Replaces the page's static dialog hook with ScriptedDialog and keeps the previous hook so
    // TearDown can put it back.
    void SetUp() override
    {
        EnsureApp();
        g_script = &script;
        saved = CScheduleRecordPage::s_runTimeDialog;
        CScheduleRecordPage::s_runTimeDialog = ScriptedDialog;
    }
    void TearDown() override
    {
        CScheduleRecordPage::s_runTimeDialog = saved;
        g_script = nullptr;
    }
    // The recorder's slots, count and edit flag live in env's app globals, which the page reads
    // and changes.
    CSchRecord& Rec() { return env.app->C_SchRecord; }
    // Sets the period the next dialog will pick, then presses Add.
    void Add(const Period& p)
    {
        script.choose = p;
        page.OnAdd();
    }
    // One string per list row: number, start and end (columns 0 to 2).
    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        ReportList* list = page.List();
        for (int r = 0; r < list->RowCount(); ++r)
            rows.push_back(list->ItemText(r, 0).toStdString() + " " + list->ItemText(r, 1).toStdString() + " - " +
                           list->ItemText(r, 2).toStdString());
        return rows;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> t;
        // A message is shown as its id in digits when it has one, otherwise as its text.
        for (const auto& m : env.messages->Messages()) t.push_back(m.id ? std::to_string(m.id) : m.text);
        return t;
    }

    // Members are built in declaration order, so EnsureApp runs before env and page are
    // constructed.
    bool appReady = (EnsureApp(), true);  // before the page widget
    testsupport::CgiTestEnv env;
    DialogScript script;
    CScheduleRecordPage page;
    bool (*saved)(CTimeSettingDialog&) = nullptr;
};

TEST_F(SchedulePage, ListsUsedSlotsInSlotOrder)
{
    // Slot 0 is cleared and slots 1 and 4 are used. Unused slots are skipped, and rows are
    // numbered 1 and 2 in slot order rather than by slot index.
    Rec().m_Slots[0] = {};
    Rec().m_Slots[1].stStart = At(2026, 3, 1, 8, 0);
    Rec().m_Slots[1].stEnd = At(2026, 3, 1, 9, 30, 5);
    Rec().m_Slots[1].bUsed = 1;
    Rec().m_Slots[4].stStart = At(2026, 3, 2, 10, 0);
    Rec().m_Slots[4].stEnd = At(2026, 3, 2, 11, 0);
    Rec().m_Slots[4].bUsed = 1;
    page.EnsureCreated();
    ASSERT_EQ(page.List()->ColumnCount(), 3);
    EXPECT_EQ(page.List()->headerItem()->text(0), "NO.");
    EXPECT_EQ(page.List()->headerItem()->text(1), "Start");
    EXPECT_EQ(page.List()->headerItem()->text(2), "End");
    // Seconds are shown as stored (09:30:05).
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 2026.03.01 08:00:00 - 2026.03.01 09:30:05",
                                                "2 2026.03.02 10:00:00 - 2026.03.02 11:00:00"}));
    for (int id : {IDC_SCHEDULE_ADD, IDC_SCHEDULE_DELETE, IDC_SCHEDULE_EDIT}) EXPECT_NE(page.Control(id), nullptr);
}

TEST_F(SchedulePage, TimeSettingOpensOnNowUnlessEditing)
{
    const QDateTime before = QDateTime::currentDateTime();
    // false means not editing, so the 2020 times given here are ignored and the dialog opens on
    // the current time.
    CTimeSettingDialog fresh(At(2020, 1, 1, 1, 1), At(2020, 1, 1, 2, 2), false);
    EXPECT_EQ(fresh.windowTitle(), "Time Setting");
    const auto start = fresh.Start(), end = fresh.End();
    // The start is compared by date only, so it must be today or later.
    EXPECT_GE(QDate(start.wYear, start.wMonth, start.wDay), before.date());
    const QDateTime s(QDate(start.wYear, start.wMonth, start.wDay), QTime(start.wHour, start.wMinute));
    const QDateTime e(QDate(end.wYear, end.wMonth, end.wDay), QTime(end.wHour, end.wMinute));
    // The end opens five minutes after the start.
    EXPECT_EQ(s.secsTo(e), 5 * 60);
    EXPECT_EQ(static_cast<QComboBox*>(fresh.Control(IDC_TIME_START_HOUR))->count(), 24);
    EXPECT_EQ(static_cast<QComboBox*>(fresh.Control(IDC_TIME_END_MINUTE))->count(), 60);
    EXPECT_EQ(static_cast<QComboBox*>(fresh.Control(IDC_TIME_END_MINUTE))->itemText(7), "07");

    // Editing takes the given times, but the 30 seconds become 00.
    CTimeSettingDialog edit(At(2020, 1, 2, 3, 4, 30), At(2020, 1, 2, 5, 6), true);
    const auto es = edit.Start();
    EXPECT_EQ(ScheduleTimeText(es).toStdString(), "2020.01.02 03:04:00");  // seconds 0
    EXPECT_EQ(ScheduleTimeText(edit.End()).toStdString(), "2020.01.02 05:06:00");
}

TEST_F(SchedulePage, AddSortsAndCounts)
{
    page.EnsureCreated();
    // The later period is added first to show that Add sorts.
    Add({At(2026, 5, 2, 10, 0), At(2026, 5, 2, 11, 0)});
    Add({At(2026, 5, 1, 10, 0), At(2026, 5, 1, 11, 0)});
    // No message means both periods were accepted.
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(Rec().m_dwScheduleCount, 2u);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 2026.05.01 10:00:00 - 2026.05.01 11:00:00",
                                                "2 2026.05.02 10:00:00 - 2026.05.02 11:00:00"}));
    // The recorder's first "count" slots are the used ones, by start time.
    EXPECT_EQ(ScheduleTimeText(Rec().m_Slots[0].stStart).toStdString(), "2026.05.01 10:00:00");
    EXPECT_TRUE(Rec().m_Slots[0].bUsed && Rec().m_Slots[1].bUsed && !Rec().m_Slots[2].bUsed);
    // Cancel adds nothing.
    script.ok = false;
    Add({At(2026, 6, 1, 10, 0), At(2026, 6, 1, 11, 0)});
    EXPECT_EQ(Rec().m_dwScheduleCount, 2u);
}

TEST_F(SchedulePage, AddRefusals)
{
    page.EnsureCreated();
    // The existing period is 10:00–12:00. Equal or reversed ends are wrong. Any overlap is
    // covered, even a single minute such as 9:00–10:01. Touching at an end is accepted.
    Add({At(2026, 5, 1, 10, 0), At(2026, 5, 1, 12, 0)});
    const struct {
        Period p;
        const char* message;  // "" = accepted
    } kCases[] = {
        {{At(2026, 5, 1, 9, 0), At(2026, 5, 1, 9, 0)}, "Time setting is wrong"},
        {{At(2026, 5, 1, 9, 0), At(2026, 5, 1, 8, 0)}, "Time setting is wrong"},
        {{At(2026, 5, 1, 9, 0), At(2026, 5, 1, 10, 1)}, "Time setting is covered with other setting"},
        {{At(2026, 5, 1, 11, 0), At(2026, 5, 1, 11, 30)}, "Time setting is covered with other setting"},
        {{At(2026, 5, 1, 9, 0), At(2026, 5, 1, 13, 0)}, "Time setting is covered with other setting"},
        {{At(2026, 5, 1, 11, 59), At(2026, 5, 1, 13, 0)}, "Time setting is covered with other setting"},
        {{At(2026, 5, 1, 9, 0), At(2026, 5, 1, 10, 0)}, ""},  // ends where the other starts
        {{At(2026, 5, 1, 12, 0), At(2026, 5, 1, 13, 0)}, ""},  // starts where the other ends
    };
    // Starts at 1 for the existing period and grows only with accepted cases, since a refusal
    // leaves the count unchanged.
    DWORD expected = 1;
    for (const auto& c : kCases) {
        env.messages->Clear();
        Add(c.p);
        if (*c.message) {
            EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << ScheduleTimeText(c.p.start).toStdString();
        } else {
            EXPECT_TRUE(Texts().empty()) << ScheduleTimeText(c.p.start).toStdString();
            ++expected;
        }
        EXPECT_EQ(Rec().m_dwScheduleCount, expected);
    }
}

TEST_F(SchedulePage, EleventhPeriodIsRefused)
{
    page.EnsureCreated();
    // Ten periods on separate days fill every slot.
    for (int d = 1; d <= 10; ++d) Add({At(2026, 7, d, 1, 0), At(2026, 7, d, 2, 0)});
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(Rec().m_dwScheduleCount, 10u);
    // The eleventh period is refused with a text, and the list keeps ten rows.
    Add({At(2026, 8, 1, 1, 0), At(2026, 8, 1, 2, 0)});
    EXPECT_EQ(Texts(), std::vector<std::string>{"Schedule record setting is too many,you could not add any more."});
    EXPECT_EQ(Rows().size(), 10u);
}

TEST_F(SchedulePage, EditReplacesThePeriodAndKeepsTheFlag)
{
    page.EnsureCreated();
    // Edit without a selected row.
    page.OnEdit();
    // Edit with no row selected gives message 4086 and never opens the dialog.
    EXPECT_EQ(Texts(), std::vector<std::string>{"4086"});
    EXPECT_EQ(script.opened, 0);
    Add({At(2026, 5, 1, 10, 0), At(2026, 5, 1, 11, 0)});
    Add({At(2026, 5, 3, 10, 0), At(2026, 5, 3, 11, 0)});
    env.messages->Clear();
    // Row 0 is the 5/1 period.
    page.List()->SelectRow(0);
    // Moving the first onto the second is refused; its own old period does not count.
    script.choose = {At(2026, 5, 3, 10, 30), At(2026, 5, 3, 12, 0)};
    page.OnEdit();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Time setting is covered with other setting"});
    // The dialog opened on the selected row's own times.
    EXPECT_EQ(ScheduleTimeText(script.shown.start).toStdString(), "2026.05.01 10:00:00");
    // Opening Edit sets the edit flag, even though the change was refused.
    EXPECT_EQ(Rec().m_fEdited, 1u);
    env.messages->Clear();
    page.List()->SelectRow(0);
    // Spanning 5/1 to 5/5 covers the 5/3 period. Only the edited row's old period is left out of
    // the overlap check.
    script.choose = {At(2026, 5, 1, 10, 30), At(2026, 5, 5, 9, 0)};
    page.OnEdit();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Time setting is covered with other setting"});
    env.messages->Clear();
    page.List()->SelectRow(0);
    // 5/4 is free, so the edit is accepted. After sorting, the 5/3 period is row 1 and the edited
    // one is row 2.
    script.choose = {At(2026, 5, 4, 10, 30), At(2026, 5, 4, 12, 0)};
    page.OnEdit();
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(Rec().m_dwScheduleCount, 2u);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 2026.05.03 10:00:00 - 2026.05.03 11:00:00",
                                                "2 2026.05.04 10:30:00 - 2026.05.04 12:00:00"}));
    // The edit flag stays set: the next Add opens on the last times, not on now.
    EXPECT_EQ(Rec().m_fEdited, 1u);
    script.choose = {At(2026, 5, 6, 1, 0), At(2026, 5, 6, 2, 0)};
    page.OnAdd();
    // With the flag still set, Add opens on the last edited start rather than on the current time.
    EXPECT_EQ(ScheduleTimeText(script.shown.start).toStdString(), "2026.05.04 10:30:00");
}

TEST_F(SchedulePage, DeleteMovesLaterSlotsUp)
{
    page.EnsureCreated();
    // Delete with no row selected also gives 4086.
    page.OnDelete();
    EXPECT_EQ(Texts(), std::vector<std::string>{"4086"});
    for (int d = 1; d <= 3; ++d) Add({At(2026, 9, d, 1, 0), At(2026, 9, d, 2, 0)});
    // Removes the middle one of three periods.
    page.List()->SelectRow(1);
    page.OnDelete();
    EXPECT_EQ(Rec().m_dwScheduleCount, 2u);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1 2026.09.01 01:00:00 - 2026.09.01 02:00:00",
                                                "2 2026.09.03 01:00:00 - 2026.09.03 02:00:00"}));
    // The later slot moved up into slot 1, and slot 2 is left unused.
    EXPECT_EQ(ScheduleTimeText(Rec().m_Slots[1].stStart).toStdString(), "2026.09.03 01:00:00");
    EXPECT_FALSE(Rec().m_Slots[2].bUsed);
    // The selection stays at the same row index, which now holds the later period.
    EXPECT_EQ(page.List()->SelectedRow(), 1);
    // The last row removed: the first row is selected.
    page.OnDelete();
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(page.List()->SelectedRow(), 0);
    // Deleting the only row empties the list and sets the count to 0.
    page.OnDelete();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Rec().m_dwScheduleCount, 0u);
}

}  // namespace
