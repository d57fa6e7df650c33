#pragma once
// The "R.E.T.R." page: remote recording on an alarm trigger, its time limit
// and the connection check address. The sheet constructs it but adds it for
// no model.
#include "config/property_page.h"
#include "kernel/types.h"

class CAlarmTriggerPage : public CPropertyPage {
    Q_OBJECT
public:
    CAlarmTriggerPage() : CPropertyPage("R.E.T.R.", 291) {}
    void OnInitDialog() override;
    // Hour and minute texts keep only digits, clamped to 0..23 and 0..59.
    void OnChangeHour();
    void OnChangeMinute();
    BYTE m_bRETRAlarmRecord = 0;  // filled by the main window
    int m_iRemoteRecord = 0;      // 1 "Enable", 0 "Disable"
    int m_iDayIndex = -1;
    int m_iHour = 0, m_iMinute = 0;
    DWORD m_dwCheckAddress = 0;
    int m_iQuality = 0, m_iResolution = 0, m_iOnOff = 0;
    int m_iDurationIndex = -1;
};
