#pragma once
// AlarmPropertyPage ("Alarm"): the ALARM section's notice (e-mail, FTP or
// both), pictures per alarm, duration and, on ZK40, the alarm source; and two
// client settings (alarm recording, switching to the alarm's channel). The
// sheet's APPLY reads the members and writes the section.
#include <string>

#include "config/property_page.h"
#include "kernel/types.h"

constexpr int IDC_ALARM_DURATION = 1294;
constexpr int IDC_ALARM_POST = 1296;
constexpr int IDC_ALARM_SOUND_PATH = 1040;
constexpr int IDC_ALARM_HIDDEN_CHECK = 1336;
constexpr int IDC_ALARM_LOAD = 1337;
constexpr int IDC_ALARM_ENABLE = 1292;
constexpr int IDC_ALARM_DISABLE = 1293;
constexpr int IDC_ALARM_EMAIL = 1318;
constexpr int IDC_ALARM_FTP = 1319;
constexpr int IDC_ALARM_SIZE_SMALL = 1320;
constexpr int IDC_ALARM_SIZE_MEDIUM = 1321;
constexpr int IDC_ALARM_SIZE_VGA = 1322;
constexpr int IDC_ALARM_RECORD_ON = 1441;
constexpr int IDC_ALARM_RECORD_OFF = 1442;
constexpr int IDC_ALARM_SOURCE_CH1 = 1443;
constexpr int IDC_ALARM_SOURCE_CH2 = 1444;
constexpr int IDC_ALARM_AUTO_SWITCH = 1461;
constexpr int IDC_ALARM_REFRESH = 1068;
constexpr int IDC_ALARM_RECORD_LABEL = 1445;
constexpr int IDC_ALARM_SOURCE_LABEL = 1446;

class AlarmPropertyPage : public CPropertyPage {
    Q_OBJECT
public:
    AlarmPropertyPage() : CPropertyPage("Alarm", 286) {}
    void OnInitDialog() override;
    bool UpdateData() override;

    void OnEnable();
    void OnDisable();
    void OnEmail();
    void OnFtp();
    void OnPictureSize(BYTE size);
    void OnAlarmRecord(BYTE on);
    void OnAlarmSource(BYTE source);
    void OnAutoSwitch();
    void OnHiddenCheck();
    void OnLoad();
    void OnAlarmRefresh();

    int m_iDurationIndex = -1;
    int m_iPictureCountIndex = -1;
    std::string m_strSoundPath;
    int m_iHiddenCheck = 0;
    BYTE m_bPictureSize = 3;
    BYTE m_bAction = 1;
    BYTE m_bAlarmRecord = 0;  // filled by the main window (m_bAlarmTriggerRecord)
    BYTE m_bAlarmSource = 0;
    BYTE m_bAutoSwitch = 0;

private:
    void ShowMethods();
    void Check(int id, bool on);
    void EnableMethods(bool on);
};
