/*
 * Lists and edits the slots of a schedule recorder and supplies the Time Setting dialog that
 * enters a period. The page shows one row per used slot and keeps in m_rowSlots the slot index
 * behind each row. Add and Edit run the dialog through the replaceable s_runTimeDialog and check
 * the period with CheckPeriod. They then write it into a free slot and call SortSlots and then
 * ListSlots, so used slots stay first in start order and m_dwScheduleCount matches them. Delete
 * shifts later slots up instead. Recorder() uses m_pRecorder when set, otherwise the app's
 * recorder.
 */
#include "config/page_schedule.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "config/report_list.h"
#include "kernel/app_globals.h"
#include "kernel/recording/recorders.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgSelectFirst = 4086;
constexpr const char* kWrongTime = "Time setting is wrong";
constexpr const char* kCovered = "Time setting is covered with other setting";
constexpr const char* kTooMany = "Schedule record setting is too many,you could not add any more.";

// No checks here: a zero-filled time gives an invalid QDateTime, which the dialog then replaces
// with the current time.
QDateTime ToDateTime(const plat::SYSTEMTIME& t)
{
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
}

plat::SYSTEMTIME FromDateTime(const QDateTime& d)
{
    plat::SYSTEMTIME t;
    t.wYear = uint16_t(d.date().year());
    t.wMonth = uint16_t(d.date().month());
    t.wDay = uint16_t(d.date().day());
    // Qt numbers Monday 1 to Sunday 7; % 7 turns Sunday into 0, giving the Sunday-based 0..6
    // numbering.
    t.wDayOfWeek = uint16_t(d.date().dayOfWeek() % 7);
    t.wHour = uint16_t(d.time().hour());
    t.wMinute = uint16_t(d.time().minute());
    t.wSecond = uint16_t(d.time().second());
    return t;
}

// Items "00" up to count-1, so an item's index equals its number, which Chosen relies on.
QComboBox* NumberList(int count)
{
    auto* box = new QComboBox;
    for (int i = 0; i < count; ++i) box->addItem(QString::asprintf("%.2d", i));
    return box;
}

bool RunTimeDialogModal(CTimeSettingDialog& dialog) { return dialog.exec() == QDialog::Accepted; }
}  // namespace

QString ScheduleTimeText(const plat::SYSTEMTIME& t)
{
    return QString::asprintf("%.4d.%.2d.%.2d %.2d:%.2d:%.2d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

CTimeSettingDialog::CTimeSettingDialog(const plat::SYSTEMTIME& start, const plat::SYSTEMTIME& end, bool edit,
                                       QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Time Setting"));
    QDateTime from = ToDateTime(start), to = ToDateTime(end);
    // A new period, or stored times that are not valid dates (such as the zero-filled last period
    // before any entry), opens on the current time and five minutes later.
    if (!edit || !from.isValid() || !to.isValid()) {
        from = QDateTime::currentDateTime();
        to = from.addSecs(5 * 60);
    }
    auto* grid = new QGridLayout(this);
    const struct {
        const char* label;
        int dateId, hourId, minuteId;
        // A reference to from or to, valid only while this constructor runs.
        const QDateTime& value;
    } kRows[] = {{"Start", IDC_TIME_START_DATE, IDC_TIME_START_HOUR, IDC_TIME_START_MINUTE, from},
                 {"End", IDC_TIME_END_DATE, IDC_TIME_END_HOUR, IDC_TIME_END_MINUTE, to}};
    int row = 0;
    for (const auto& r : kRows) {
        auto* date = new QDateEdit(r.value.date(), this);
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        auto* hour = NumberList(24);
        auto* minute = NumberList(60);
        // Seconds are not offered; Chosen always sets them to 0.
        hour->setCurrentIndex(r.value.time().hour());
        minute->setCurrentIndex(r.value.time().minute());
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), row, 0);
        grid->addWidget(date, row, 1);
        grid->addWidget(hour, row, 2);
        grid->addWidget(minute, row, 3);
        m_controls[r.dateId] = date;
        m_controls[r.hourId] = hour;
        m_controls[r.minuteId] = minute;
        ++row;
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(ok, row, 2);
    grid->addWidget(cancel, row, 3);
    // OK and Cancel share the map with the field ids under 1 and 2, so those ids must not be
    // reused for fields.
    m_controls[1] = ok;
    m_controls[2] = cancel;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* CTimeSettingDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    // An unknown id gives nullptr.
    return it == m_controls.end() ? nullptr : it->second;
}

plat::SYSTEMTIME CTimeSettingDialog::Chosen(int dateId, int hourId, int minuteId) const
{
    const QDate date = static_cast<QDateEdit*>(Control(dateId))->date();
    // currentIndex is -1 when nothing is selected, and max turns that into hour or minute 0.
    const int hour = std::max(0, static_cast<QComboBox*>(Control(hourId))->currentIndex());
    const int minute = std::max(0, static_cast<QComboBox*>(Control(minuteId))->currentIndex());
    return FromDateTime(QDateTime(date, QTime(hour, minute, 0)));
}

plat::SYSTEMTIME CTimeSettingDialog::Start() const
{
    return Chosen(IDC_TIME_START_DATE, IDC_TIME_START_HOUR, IDC_TIME_START_MINUTE);
}

plat::SYSTEMTIME CTimeSettingDialog::End() const
{
    return Chosen(IDC_TIME_END_DATE, IDC_TIME_END_HOUR, IDC_TIME_END_MINUTE);
}

// Runs the dialog modally unless a test has swapped the pointer.
bool (*CScheduleRecordPage::s_runTimeDialog)(CTimeSettingDialog&) = RunTimeDialogModal;

CSchRecord* CScheduleRecordPage::Recorder() const
{
    if (m_pRecorder) return m_pRecorder;
    return g_lpApp ? &g_lpApp->C_SchRecord : nullptr;
}

void CScheduleRecordPage::OnInitDialog()
{
    auto* box = new QVBoxLayout(this);
    m_pList = new ReportList(this);
    m_pList->AddColumn(QStringLiteral("NO."), 50);
    m_pList->AddColumn(QStringLiteral("Start"), 130);
    m_pList->AddColumn(QStringLiteral("End"), 130);
    RegisterControl(IDC_SCHEDULE_LIST, m_pList);
    box->addWidget(m_pList, 1);
    auto* row = new QHBoxLayout;
    const struct {
        int id;
        const char* text;
        void (CScheduleRecordPage::*handler)();
    } kButtons[] = {{IDC_SCHEDULE_ADD, "Add", &CScheduleRecordPage::OnAdd},
                    {IDC_SCHEDULE_DELETE, "Delete", &CScheduleRecordPage::OnDelete},
                    {IDC_SCHEDULE_EDIT, "Edit", &CScheduleRecordPage::OnEdit}};
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        RegisterControl(b.id, button);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, h = b.handler] { (this->*h)(); });
    }
    box->addLayout(row);
    ListSlots();
}

void CScheduleRecordPage::ListSlots()
{
    // m_rowSlots is cleared before any early return, so stale slot indices never outlive a redraw.
    m_rowSlots.clear();
    if (!m_pList) return;
    m_pList->DeleteAllRows();
    const CSchRecord* r = Recorder();
    if (!r) return;
    for (size_t i = 0; i < r->m_Slots.size(); ++i) {
        const ScheduleSlot& s = r->m_Slots[i];
        if (!s.bUsed) continue;
        // Row numbers run 1..n over the used slots. For example, used slots 0 and 3 show as rows 1
        // and 2.
        m_pList->InsertRow({QString::number(m_rowSlots.size() + 1), ScheduleTimeText(s.stStart),
                            ScheduleTimeText(s.stEnd)});
        m_rowSlots.push_back(i);
    }
}

bool CScheduleRecordPage::CheckPeriod(const plat::SYSTEMTIME& start, const plat::SYSTEMTIME& end, size_t skip) const
{
    // Equal start and end are refused too, so every accepted period has a positive length.
    if (CompareLocalTime(start, end) >= 0) {
        plat::MessageBoxText(kWrongTime);
        return false;
    }
    const CSchRecord* r = Recorder();
    for (size_t i = 0; i < r->m_Slots.size(); ++i) {
        const ScheduleSlot& s = r->m_Slots[i];
        if (!s.bUsed || i == skip) continue;
        // Periods run from their start up to (not including) their end.
        const bool before = CompareLocalTime(end, s.stStart) <= 0;
        const bool after = CompareLocalTime(start, s.stEnd) >= 0;
        // Touching periods pass: an existing 10:00–11:00 and a new 11:00–12:00 give after true.
        if (!before && !after) {
            plat::MessageBoxText(kCovered);
            return false;
        }
    }
    return true;
}

void CScheduleRecordPage::SortSlots()
{
    CSchRecord* r = Recorder();
    // Used slots first, by start time, so the recorder's first "count" slots are the used ones.
    std::stable_sort(r->m_Slots.begin(), r->m_Slots.end(), [](const ScheduleSlot& a, const ScheduleSlot& b) {
        // Used slots sort before unused ones. Used slots are ordered by start, while unused slots
        // compare equal and stable_sort keeps their order.
        if (a.bUsed != b.bUsed) return a.bUsed > b.bUsed;
        return a.bUsed && CompareLocalTime(a.stStart, b.stStart) < 0;
    });
    DWORD used = 0;
    for (const ScheduleSlot& s : r->m_Slots) used += s.bUsed ? 1 : 0;
    // The count is recomputed from the flags rather than adjusted, so it matches the slots after
    // any change.
    r->m_dwScheduleCount = used;
}

void CScheduleRecordPage::OnAdd()
{
    CSchRecord* r = Recorder();
    if (!r) return;
    // The last period entered is offered only once an Edit has set m_fEdited; before that Add
    // opens on the current time.
    CTimeSettingDialog dialog(m_stLastStart, m_stLastEnd, r->m_fEdited != 0, this);
    if (!s_runTimeDialog(dialog)) return;
    const plat::SYSTEMTIME start = dialog.Start(), end = dialog.End();
    // The period is remembered even if it is refused below, so the next dialog reopens on it.
    m_stLastStart = start;
    m_stLastEnd = end;
    // A skip index of size() matches no slot, so a new period is compared with every used slot.
    if (!CheckPeriod(start, end, r->m_Slots.size())) return;
    auto free = std::find_if(r->m_Slots.begin(), r->m_Slots.end(), [](const ScheduleSlot& s) { return !s.bUsed; });
    if (free == r->m_Slots.end()) {
        plat::MessageBoxText(kTooMany);
        return;
    }
    free->stStart = start;
    free->stEnd = end;
    free->bUsed = 1;
    SortSlots();
    ListSlots();
}

void CScheduleRecordPage::OnEdit()
{
    CSchRecord* r = Recorder();
    const int row = m_pList ? m_pList->SelectedRow() : -1;
    if (!r || row < 0 || size_t(row) >= m_rowSlots.size()) {
        plat::MessageBoxId(kMsgSelectFirst);
        return;
    }
    const size_t slot = m_rowSlots[size_t(row)];
    // Set before the dialog, so even a cancelled Edit makes later Adds open on the last period.
    r->m_fEdited = 1;
    CTimeSettingDialog dialog(r->m_Slots[slot].stStart, r->m_Slots[slot].stEnd, true, this);
    if (!s_runTimeDialog(dialog)) return;
    const plat::SYSTEMTIME start = dialog.Start(), end = dialog.End();
    m_stLastStart = start;
    m_stLastEnd = end;
    if (!CheckPeriod(start, end, slot)) return;
    // The old period gives up its slot; the new one takes the first free slot.
    r->m_Slots[slot].bUsed = 0;
    // The slot freed just above ensures a free slot is found. Wherever it lands, SortSlots
    // restores start order.
    auto free = std::find_if(r->m_Slots.begin(), r->m_Slots.end(), [](const ScheduleSlot& s) { return !s.bUsed; });
    free->stStart = start;
    free->stEnd = end;
    free->bUsed = 1;
    SortSlots();
    ListSlots();
}

void CScheduleRecordPage::OnDelete()
{
    CSchRecord* r = Recorder();
    const int row = m_pList ? m_pList->SelectedRow() : -1;
    if (!r || row < 0 || size_t(row) >= m_rowSlots.size()) {
        plat::MessageBoxId(kMsgSelectFirst);
        return;
    }
    const size_t slot = m_rowSlots[size_t(row)];
    // Later slots move up one place; the last one becomes free.
    for (size_t i = slot; i + 1 < r->m_Slots.size(); ++i) r->m_Slots[i] = r->m_Slots[i + 1];
    r->m_Slots.back() = ScheduleSlot();
    // The guard keeps the DWORD count from wrapping below zero.
    if (r->m_dwScheduleCount > 0) --r->m_dwScheduleCount;
    // Taken before ListSlots rebuilds m_rowSlots. Deleting the last row selects row 0; otherwise
    // the same row index stays selected and now shows the next period.
    const bool wasLast = size_t(row) + 1 >= m_rowSlots.size();
    ListSlots();
    if (m_rowSlots.empty()) return;
    m_pList->SelectRow(wasLast ? 0 : row);
}
