#pragma once
// The pages of the configuration sheet, as the sheet sees them.
//
// Each class holds the public members the sheet's APPLY reads (after the
// page's UpdateData()) and loads them from the section images when first
// shown. The classes here are the minimal pages: a caption and the loaded
// members, no controls yet. A page developer replaces a class (same name,
// same members, same caption and dialog id) with the full page, adding its
// controls in OnInitDialog and reading them back in UpdateData().
#include <QString>

#include "config/download_file_page.h"
#include "config/event_page.h"
#include <array>
#include <string>
#include <vector>

#include "config/page_account.h"
#include "config/page_ftp.h"
#include "config/page_general.h"
#include "config/page_mail.h"
#include "config/page_network.h"
#include "config/page_nocaller.h"
#include "config/page_online_user.h"
#include "config/page_record.h"
#include "config/property_page.h"
#include "kernel/types.h"

// A page without controls yet: shows its caption.
class PlaceholderPage : public CPropertyPage {
    Q_OBJECT
public:
    using CPropertyPage::CPropertyPage;
    void OnInitDialog() override;
};

class CPeripheralPage : public PlaceholderPage {
    Q_OBJECT
public:
    CPeripheralPage() : PlaceholderPage("Peripheral", 275) {}
    void OnInitDialog() override;
    int m_iDev1Baud = -1, m_iDev1Type = -1, m_iDev2Id = 0, m_iDev1Id = 0, m_iDev2Type = -1, m_iDev2Baud = -1;
};

class AlarmPropertyPage : public PlaceholderPage {
    Q_OBJECT
public:
    AlarmPropertyPage() : PlaceholderPage("Alarm", 286) {}
    void OnInitDialog() override;
    int m_iDurationIndex = -1;
    int m_iPictureCountIndex = -1;
    BYTE m_bPictureSize = 3;
    BYTE m_bAction = 1;
    BYTE m_bAlarmRecord = 0;  // filled by the main window (m_bAlarmTriggerRecord)
    BYTE m_bAlarmSource = 0;
    BYTE m_bAutoSwitch = 0;
};

class CScheduleRecordPage : public PlaceholderPage {
    Q_OBJECT
public:
    CScheduleRecordPage() : PlaceholderPage("Schedule Record", 298) {}
};

class AlarmDataPage : public PlaceholderPage {
    Q_OBJECT
public:
    AlarmDataPage() : PlaceholderPage("Alarm List", 301) {}
};

class CSNTPPage : public PlaceholderPage {
    Q_OBJECT
public:
    CSNTPPage() : PlaceholderPage("Server Time Config", 309) {}
    void OnInitDialog() override;
    std::string m_strServer;
    int m_iZoneIndex = -1;
    BYTE m_bMode = 0;
    BYTE m_bAutomatic = 0;
};

class DevicePage : public PlaceholderPage {
    Q_OBJECT
public:
    DevicePage() : PlaceholderPage("Device", 320) {}
    void OnInitDialog() override;
    std::array<BYTE, 16> m_abKind{}, m_abId{}, m_abProtocol{};
    std::array<DWORD, 16> m_adwBaud{};
    int m_iRowsChanged = 0;
};

// Writes its edits into DVRLIVE and ALARM at once and marks what it changed.
class DetectionPage : public PlaceholderPage {
    Q_OBJECT
public:
    DetectionPage() : PlaceholderPage("Detection", 323) {}
    int m_iDvrLiveChanged = 0;
    int m_iAlarmChanged = 0;
};

// Writes its edits into DVRLIVE and DVRREC at once and marks what it changed.
class CameraPage : public PlaceholderPage {
    Q_OBJECT
public:
    CameraPage() : PlaceholderPage("DVR", 326) {}
    int m_iLiveChanged = 0;
    int m_iRecordChanged = 0;
};

// The Network Backup and Search List pages have files of their own.
