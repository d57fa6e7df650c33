#pragma once
// CScheduleRecordPage ("Schedule Record"): the ten schedule slots of the
// schedule recorder, listed and edited through the Time Setting dialog. The
// sheet constructs the page but never adds it.
#include <QDialog>
#include <array>
#include <map>
#include <vector>

#include "config/property_page.h"
#include "platform/clock.h"

class CSchRecord;
class ReportList;

constexpr int IDC_SCHEDULE_LIST = 1356;
constexpr int IDC_SCHEDULE_ADD = 1068;
constexpr int IDC_SCHEDULE_DELETE = 1069;
constexpr int IDC_SCHEDULE_EDIT = 1119;
constexpr int IDC_TIME_START_DATE = 1360;
constexpr int IDC_TIME_END_DATE = 1361;
constexpr int IDC_TIME_START_HOUR = 1195;
constexpr int IDC_TIME_START_MINUTE = 1196;
constexpr int IDC_TIME_END_HOUR = 1197;
constexpr int IDC_TIME_END_MINUTE = 1198;

// "%.4d.%.2d.%.2d %.2d:%.2d:%.2d"
QString ScheduleTimeText(const plat::SYSTEMTIME& t);

// Dialog 299 "Time Setting": start and end, each a date and an hour and a
// minute. Without the edit flag it opens on now and now + 5 minutes.
class CTimeSettingDialog : public QDialog {
    Q_OBJECT
public:
    CTimeSettingDialog(const plat::SYSTEMTIME& start, const plat::SYSTEMTIME& end, bool edit,
                       QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    // The chosen date at the chosen hour and minute, seconds 0.
    plat::SYSTEMTIME Start() const;
    plat::SYSTEMTIME End() const;

private:
    plat::SYSTEMTIME Chosen(int dateId, int hourId, int minuteId) const;
    std::map<int, QWidget*> m_controls;
};

class CScheduleRecordPage : public CPropertyPage {
    Q_OBJECT
public:
    CScheduleRecordPage() : CPropertyPage("Schedule Record", 298) {}
    void OnInitDialog() override;

    void OnAdd();
    void OnEdit();
    void OnDelete();
    // The slots in use, in slot order (row i shows m_rowSlots[i]).
    const std::vector<size_t>& RowSlots() const { return m_rowSlots; }
    ReportList* List() const { return m_pList; }

    // The recorder whose slots the page edits (the client's by default).
    CSchRecord* m_pRecorder = nullptr;
    // Runs the Time Setting dialog; true for OK. Tests replace it.
    static bool (*s_runTimeDialog)(CTimeSettingDialog& dialog);

private:
    CSchRecord* Recorder() const;
    void ListSlots();
    // Checks the period against the used slots except `skip`; shows the message and returns false when refused.
    bool CheckPeriod(const plat::SYSTEMTIME& start, const plat::SYSTEMTIME& end, size_t skip) const;
    void SortSlots();

    ReportList* m_pList = nullptr;
    std::vector<size_t> m_rowSlots;
    plat::SYSTEMTIME m_stLastStart{}, m_stLastEnd{};
};
