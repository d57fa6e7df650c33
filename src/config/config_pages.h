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

// Pages with files of their own.
#include "config/page_alarm.h"
#include "config/page_alarm_list.h"
#include "config/page_camera.h"
#include "config/page_detection.h"
#include "config/page_device.h"
#include "config/page_peripheral.h"
#include "config/page_sntp.h"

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

class CSetOrvixCmdPage : public PlaceholderPage {
    Q_OBJECT
public:
    CSetOrvixCmdPage() : PlaceholderPage("Video Setting", 306) {}
};

// The Network Backup and Search List pages have files of their own.
