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

#include "config/property_page.h"
#include "kernel/types.h"

// A page without controls yet: shows its caption.
class PlaceholderPage : public CPropertyPage {
    Q_OBJECT
public:
    using CPropertyPage::CPropertyPage;
    void OnInitDialog() override;
};

// The IP type currently chosen on the Network page (0 static, 1 PPPoE, 2 DHCP).
extern BYTE g_bNetworkMode;

class NetworkConfigPage : public PlaceholderPage {
    Q_OBJECT
public:
    NetworkConfigPage() : PlaceholderPage("Network", 256) {}
    void OnInitDialog() override;
    DWORD m_dwAddress = 0, m_dwGateway = 0, m_dwNetMask = 0;  // first octet in the high byte
    int m_iWeb_Port = 0;
    std::string m_strPppoePassword, m_strPppoeUser;
    BYTE m_bIpType = 0;
};

class CDNSPage : public PlaceholderPage {
    Q_OBJECT
public:
    CDNSPage() : PlaceholderPage("DDNS", 312) {}
    void OnInitDialog() override;
    int m_iSystemIndex = 0;
    std::string m_strDdnsUser, m_strDdnsPassword, m_strDdnsDomain;
    DWORD m_dwDnsServer = 0;
    int m_iAutoDns = 0;
    int m_iDdnsEnable = 0;
};

class MailPropertyPage : public PlaceholderPage {
    Q_OBJECT
public:
    MailPropertyPage() : PlaceholderPage("Mail", 269) {}
    void OnInitDialog() override;
    int m_iRecipientCount = 0;
    std::vector<std::string> m_Recipients;  // the list's texts, in list order
    std::string m_strSender, m_strMailServer, m_strMailPassword, m_strMailUser;
    BYTE m_bVerify = 0;
    int m_iRecipientsChanged = 0;
};

class FTPPropertyPage : public PlaceholderPage {
    Q_OBJECT
public:
    FTPPropertyPage() : PlaceholderPage("FTP", 271) {}
    void OnInitDialog() override;
    std::string m_strFtpServer, m_strFtpPassword;
    int m_iFtpPort = 21;
    std::string m_strFtpUser, m_strFtpDirectory;
};

// Edits g_lpApp->UserTable (the working copy of the five accounts).
class AccountPropertyPage : public PlaceholderPage {
    Q_OBJECT
public:
    AccountPropertyPage() : PlaceholderPage("Account", 273) {}
    void OnInitDialog() override;
    int m_iMaxUsers = 0;
    int m_iListChanged = 0;
};

class CPeripheralPage : public PlaceholderPage {
    Q_OBJECT
public:
    CPeripheralPage() : PlaceholderPage("Peripheral", 275) {}
    void OnInitDialog() override;
    int m_iDev1Baud = -1, m_iDev1Type = -1, m_iDev2Id = 0, m_iDev1Id = 0, m_iDev2Type = -1, m_iDev2Baud = -1;
};

class ToolBoxPropertyPage : public PlaceholderPage {
    Q_OBJECT
public:
    ToolBoxPropertyPage() : PlaceholderPage("General", 277) {}
    void OnInitDialog() override;
    std::string m_strUpgradeFWPath = "Unknown";  // filled by the main window
    int m_iTurboIndex = -1;                      // filled by the main window
    int m_iMaxLogList = 300;
    std::string m_strTitle;  // ZK10 family
};

class RecordPage : public PlaceholderPage {
    Q_OBJECT
public:
    RecordPage() : PlaceholderPage("File Path", 279) {}
    // Filled by the main window before the sheet is created.
    std::string m_strRecordPath, m_strSnapshotPath, m_strTriggerWavPath;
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

class CZK60Peripheral : public PlaceholderPage {
    Q_OBJECT
public:
    CZK60Peripheral() : PlaceholderPage("Peripheral", 288) {}
};

class CAlarmTriggerPage : public PlaceholderPage {
    Q_OBJECT
public:
    CAlarmTriggerPage() : PlaceholderPage("R.E.T.R.", 291) {}
    BYTE m_bRETRAlarmRecord = 0;  // filled by the main window
};

class COnlineUserPage : public PlaceholderPage {
    Q_OBJECT
public:
    COnlineUserPage() : PlaceholderPage("Online User Info", 293) {}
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

class CSetOrvixCmdPage : public PlaceholderPage {
    Q_OBJECT
public:
    CSetOrvixCmdPage() : PlaceholderPage("Video Setting", 306) {}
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
