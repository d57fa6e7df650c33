#pragma once
// MySystemDialog: the remote configuration sheet. A modeless tree property
// sheet with one page per settings area of the connected device; on APPLY it
// writes what changed into the section images and sends each changed section
// with "/SetSysCfg.cgi", in a fixed order, then closes.
//
// The main window's SYSTEM CONFIG button (after its configuration fetch):
//     OpenSystemDialog(this);       // creates, fills and shows the sheet
// and on a second press, DISCONNECT and the main window's destruction:
//     DeleteSystemDialog();         // deletes the sheet object, if any
// Closing the sheet (EXIT, APPLY, the title bar) only hides it and clears
// f_SystemDialogOpen; the object stays in p_SystemDialog until deleted.
// Both calls run on the GUI thread.
#include <QPushButton>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "config/config_pages.h"
#include "config/tree_prop_sheet.h"
#include "kernel/types.h"

class MySystemDialog;

// Creates the sheet for the main window (deleting one left from an earlier
// opening), hands it the client-side settings it edits, shows it modeless,
// stores it in p_SystemDialog and sets f_SystemDialogOpen. Returns the sheet.
MySystemDialog* OpenSystemDialog(QWidget* mainWindow);
// Deletes the sheet in p_SystemDialog (when there is one), clears the pointer
// and f_SystemDialogOpen.
void DeleteSystemDialog();

constexpr int IDC_SHEET_EXIT = 8000;
constexpr int IDC_SHEET_APPLY = 8001;
constexpr int IDC_SHEET_REBOOT = 8002;
// Messages posted to the sheet (PostSheetMessage).
constexpr int WM_SHOWNETWORKBACKUP = 0x415;
constexpr int WM_APPLYSNTPSYNC = 0x41C;

// The recording the search list hands to the network backup page: pending
// flag, kind, year - 2000, month, day, hour, minute, second, disk list index,
// channel, then two zero bytes. Cleared whenever a sheet adds its pages.

// The values loaded when the sheet opens; APPLY compares the pages with them.
struct SheetBaseline {
    DWORD address = 0, gateway = 0, netMask = 0;  // first octet in the high byte
    WORD webPort = 0;
    BYTE ipType = 0;
    std::string pppoeUser, pppoePassword;
    DWORD dnsServer = 0;
    DWORD ddnsEnable = 0;
    DWORD autoDns = 0;
    std::string ddnsUser, ddnsPassword, ddnsDomain;
    int ddnsSystem = -1;
    std::string sender, mailServer, mailPassword, mailUser;
    BYTE verify = 0;
    int alarmDuration = 0;
    BYTE postPictures = 0, pictureSize = 0, alarmAction = 0, alarmSource = 0;
    BYTE maxUsers = 0;
    std::string ftpServer, ftpPassword;
    WORD ftpPort = 0;
    std::string ftpUser, ftpDirectory;
    std::string sntpServer;
    int timeZone = 0;
    BYTE sntpMode = 0;
    BYTE sntpAutomatic = 0;
    int dev1Baud = 0, dev1Type = 0, dev2Id = 0, dev1Id = 0, dev2Type = 0, dev2Baud = 0;
    std::string title;  // ZK10 family
};

class MySystemDialog : public CTreePropSheet {
    Q_OBJECT
public:
    MySystemDialog(const QString& caption, QWidget* parent, int firstPage);
    // The same sheet with an empty caption, no parent and the first page.
    MySystemDialog();
    // The caption as a string-table id.
    MySystemDialog(int captionId, QWidget* parent, int firstPage);
    ~MySystemDialog() override;

    // Fills the baseline from the section images (also forces the mail text
    // terminators in the SMTP image).
    void LoadDeviceConfig();

    void OnClickOK();      // EXIT
    void OnClickApply();   // APPLY
    void OnClickReboot();  // REBOOT
    void DisableButtons();
    void EnableButtons();
    QPushButton* Button(int id) const;
    // Posts WM_SHOWNETWORKBACKUP or WM_APPLYSNTPSYNC to the sheet (any thread).
    void PostSheetMessage(int message);
    void ApplySntpSync();

    // How the sheet ended: -1 open, 0 EXIT or closed, 3 APPLY.
    int EndCode() const { return m_endCode; }
    // True while APPLY waits for the device to take a new network setting.
    bool ApplyPending() const { return m_applyPending; }
    // What the device refused in the last APPLY, as "page (SECTION)"; empty
    // when everything was taken. The sheet stays open while this is not empty.
    const std::vector<std::string>& FailedSections() const { return m_failedSections; }

    // The apply steps (each returns false when its send failed).
    bool ApplyAccount();
    bool ApplyAlarm();
    bool ApplyMail();
    bool ApplyFtp();
    bool ApplyDevice();
    bool ApplyDetection();
    bool ApplyCamera();
    bool ApplyDdns();
    bool ApplyPeripheral();
    bool ApplySntp();
    bool ApplyGeneral();
    // True when an IP field changed.
    bool ApplyNetwork();
    // The Video Setting page's apply: writes its changes into the
    // video-setting block (nothing is sent) and, after a change of picture
    // size or video type, asks the video receive thread to restart. Does
    // nothing when the page was never shown. True when it asked for a restart.
    bool ApplyVideoSetting();

    SheetBaseline m_Base;
    int m_iRs485Changed = 0;
    int m_iPeripheralChanged = 0;
    // Wait after a network change before the sheet closes (ms).
    int m_nNetworkSettleMs = 3000;

    // The pages (constructed with the sheet; added by model).
    NetworkConfigPage m_NetworkPage;
    MailPropertyPage m_MailPage;
    FTPPropertyPage m_FtpPage;
    AccountPropertyPage m_AccountPage;
    CPeripheralPage m_PeripheralPage;
    ToolBoxPropertyPage m_GeneralPage;
    RecordPage m_RecordPage;
    AlarmPropertyPage m_AlarmPage;
    CZK60Peripheral m_ZK60PeripheralPage;
    CAlarmTriggerPage m_TriggerPage;
    COnlineUserPage m_OnlineUserPage;
    CScheduleRecordPage m_ScheduleRecordPage;
    AlarmDataPage m_AlarmListPage;
    CSetOrvixCmdPage m_VideoSettingPage;
    CSNTPPage m_SntpPage;
    CDNSPage m_DdnsPage;
    DevicePage m_DevicePage;
    DetectionPage m_DetectionPage;
    CameraPage m_CameraPage;
    DownloadFilePage m_DownloadPage;
    CEventPage m_SearchListPage;

protected:
    bool OnInitDialog() override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void AddPagesForModel();
    void FinishApply();
    void EndDialog(int code);
    bool SendSection(BYTE option);
    bool ReadPage(CPropertyPage& page);

    std::map<int, QPushButton*> m_buttons;
    std::vector<std::string> m_failedSections;
    const char* m_applyStep = nullptr;  // the page whose step is sending
    bool m_secureUnsent = false;        // SECURE holds edits the device refused
    int m_endCode = -1;
    bool m_applyPending = false;
};
