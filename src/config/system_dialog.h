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
//
// APPLY's sends and REBOOT run on the sheet's request worker, one request
// at a time, while the sheet goes on painting and answering (it shows that
// it waits). Closing the sheet, its EXIT, deleting it (SYSTEM CONFIG,
// DISCONNECT, the main window's end) stop the request out; an APPLY cut short
// that way still stores the client-side settings and rebuilds the linked
// devices from what the device took (the end of APPLY). A step's send that
// the device holds when the sheet closes is not cut: it ends beside the
// closed sheet and what the device answered is booked then. SYSTEM CONFIG,
// DISCONNECT and the main window's end delete the sheet without cutting a
// step's send out either, closed or open: it runs on to the device's answer
// (the main window's end gives it a bounded time, kClosedSheetSendEndWaitMs),
// and SYSTEM CONFIG's fetch for the next sheet waits until it is booked, so
// that sheet opens with what the device took.
#include <QElapsedTimer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_pages.h"
#include "config/tree_prop_sheet.h"
#include "kernel/device_config.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"
#include "platform/messages.h"

class QLabel;

class MySystemDialog;

// Creates the sheet for the main window (deleting one left from an earlier
// opening), hands it the client-side settings it edits, shows it modeless,
// stores it in p_SystemDialog and sets f_SystemDialogOpen. Returns the sheet.
MySystemDialog* OpenSystemDialog(QWidget* mainWindow);
// Why the sheet is deleted. With KeepClosedSend (SYSTEM CONFIG, DISCONNECT,
// the main window's end) an APPLY step's send that the device still holds,
// whether the sheet was closed before or is open, is not cut: the device may
// take it, so it runs on to the device's answer (bounded by its own time-out)
// on its own thread, and what the device answered is booked on the GUI thread
// then, as the closed sheet would have. CutSends cuts such a send, and every
// one left from earlier sheets (the main window's end once its wait for them
// is over).
enum class SheetDelete { CutSends, KeepClosedSend };
// Deletes the sheet in p_SystemDialog (when there is one), clears the pointer
// and f_SystemDialogOpen.
void DeleteSystemDialog(SheetDelete how = SheetDelete::CutSends);
// The sends of deleted sheets still running or not yet booked (GUI thread).
int ClosedSheetSendsOut();
// For a configuration fetch, off the GUI thread: waits until every such send
// has been booked (the GUI thread books it as the device's answer comes, so
// it must be handling its events meanwhile), so that what the fetch reads
// follows what the device took. False, at once, when `cancel` (may be null)
// is cancelled meanwhile.
bool WaitForClosedSheetSends(const std::shared_ptr<CgiCancelToken>& cancel);
// How long the main window's end lets such a send run on for the device's
// answer (its event loop running meanwhile) before it cuts it (ms).
constexpr int kClosedSheetSendEndWaitMs = 2000;

constexpr int IDC_SHEET_EXIT = 8000;
constexpr int IDC_SHEET_APPLY = 8001;
constexpr int IDC_SHEET_REBOOT = 8002;
// Messages posted to the sheet (PostSheetMessage).
constexpr int WM_SHOWNETWORKBACKUP = 0x415;
constexpr int WM_APPLYSNTPSYNC = 0x41C;

// The recording the search list hands to the network backup page: pending
// flag, kind, year - 2000, month, day, hour, minute, second, disk list index,
// channel, then two zero bytes. Cleared whenever a sheet adds its pages.

// The values of what the device holds, in the pages' terms: loaded when the
// sheet opens and moved on with every send the device takes; APPLY compares
// the pages with them.
struct SheetBaseline {
    DWORD address = 0, gateway = 0, netMask = 0;  // first octet in the high byte
    WORD webPort = 0;
    BYTE ipType = 0;
    std::string pppoeUser, pppoePassword;
    DWORD dnsServer = 0;
    DWORD ddnsEnable = 0;
    DWORD autoDns = 0;
    std::string ddnsUser, ddnsPassword, ddnsDomain;
    int ddnsSystem = -1;  // the DDNS page's list position (DdnsSystemPageIndex)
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

// One APPLY step: the sections it sends, in order (the first refusal ends
// the step), and what follows from their outcome.
struct SheetStep {
    enum class Outcome { Unsent, Held, Taken, Refused };
    const char* page = "";
    std::vector<BYTE> sections;
    // Shown once when a section was refused: the string-table text, or (0) `failureText`.
    int failureMessage = 4012;
    std::string failureText;
    // The network step: the pending address and port go with its IP section.
    std::optional<std::string> pendingServerName;
    std::optional<WORD> pendingWebPort;
    // Filled when the sends are over: per section, whether it was sent and
    // taken, refused, not sent (an earlier refusal, a stop), or not sent
    // because the device holds it already.
    // (The request worker writes each as its send ends; a stop reads them meanwhile.)
    std::vector<std::atomic<Outcome>> outcomes;
    // Runs on the GUI thread after the sends (not when the sheet stopped them).
    std::function<void(const SheetStep&)> after;
    // Runs on the GUI thread instead when the sends end after the sheet was
    // closed (the sections taken are in the client's images by then); it
    // holds only values, never the sheet.
    std::function<void(const SheetStep&)> afterClose;

    Outcome OutcomeOf(BYTE option) const;
    // The device holds the section as the step wrote it (taken or already held).
    bool DeviceHolds(BYTE option) const;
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
    // True while APPLY runs: its sends, then the wait for the device to take
    // a new network setting.
    bool ApplyPending() const { return m_applyPhase != ApplyPhase::Idle; }
    // True while the wait after a network change runs (the sends are over).
    bool ApplySettling() const { return m_applyPhase == ApplyPhase::Settling; }
    // True while a request of the sheet (an APPLY step's sends, REBOOT) is out.
    bool RequestOut() const { return m_out != nullptr; }
    // True while the step that was out when the sheet closed still waits for
    // the device's answer (it is booked as the device answers).
    bool ClosedRequestOut() const { return m_closedOut != nullptr; }
    // What the device holds as far as the sheet knows: the images as fetched,
    // each section moved on by every send the device took.
    const DeviceConfigImages& DeviceHeld() const { return m_held; }
    // What the device refused in the last APPLY, as "page (SECTION)"; empty
    // when everything was taken. The sheet stays open while this is not empty.
    const std::vector<std::string>& FailedSections() const { return m_failedSections; }

    // The apply steps: each reads its page (when shown), writes what differs
    // from what the device holds into the section images and names the
    // sections to send in `step`.
    void ApplyAccount(SheetStep& step);
    void ApplyAlarm(SheetStep& step);
    void ApplyMail(SheetStep& step);
    void ApplyFtp(SheetStep& step);
    void ApplyDevice(SheetStep& step);
    void ApplyDetection(SheetStep& step);
    void ApplyCamera(SheetStep& step);
    void ApplyDdns(SheetStep& step);
    void ApplyPeripheral(SheetStep& step);
    void ApplySntp(SheetStep& step);
    void ApplyGeneral(SheetStep& step);
    void ApplyNetwork(SheetStep& step);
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
    enum class ApplyPhase { Idle, Sending, Settling };
    using StepFunction = void (MySystemDialog::*)(SheetStep&);
    struct StepEntry {
        const char* page;
        StepFunction apply;
    };
    struct OutRequest;

    void AddPagesForModel();
    // The baseline from the images of what the device holds.
    void LoadBaseline(const DeviceConfigImages& held);
    std::vector<StepEntry> StepsForModel() const;
    // Plans and starts the next APPLY step; after the last, the wait or the end.
    void RunNextStep();
    // Books a step's outcome (what the device holds, the images, the
    // baseline) and shows its messages; false when the sheet went meanwhile.
    bool StepEnded(const std::shared_ptr<SheetStep>& step, const std::vector<std::vector<BYTE>>& bodies,
                   std::vector<plat::MessageRecord>& messages);
    // Moves what the device holds on by the step's sections it took.
    void AdoptTakenSections(const SheetStep& step, const std::vector<std::vector<BYTE>>& bodies);
    // Sets every byte the running step wrote back to what the device holds
    // (the device's bytes where it took the section).
    void RevertStepImages();
    void SettleTimeout();
    // The end of APPLY: client-side settings, linked devices, then (unless the
    // sheet is closing) the summary of refusals or the sheet's end.
    void FinishApply(bool closing);
    // Stops the request out; an APPLY under way ends at once (FinishApply).
    // When the sheet closes (`sheetCloses`), a step's send that is out is
    // not cut: the device may still take it, and its answer is booked when
    // it comes (SheetStep::afterClose). The sheet's end cuts it.
    void StopApplyAndRequests(bool sheetCloses = false);
    // Runs `work` on the request worker inside a stop of its own, keeping the
    // messages it raises; `ended` follows on the GUI thread with them (unless
    // the sheet stopped the request: then nothing follows).
    void StartRequest(std::function<void()> work, std::function<void(std::vector<plat::MessageRecord>&)> ended);
    void RequestEnded(const std::shared_ptr<OutRequest>& out);
    // Hands the closed sheet's send to its worker's thread alone (the sheet
    // goes, the send runs on; see DeleteSystemDialog).
    void ReleaseClosedSend();
    void ShowWaiting(const QString& text);
    void EndDialog(int code);
    // Plans one step and sends what it changed on the request worker; `next`
    // follows on the GUI thread once the step has ended and its messages were
    // shown (not when the sheet went or stopped the request).
    void RunStep(const StepEntry& entry, std::function<void()> next);
    // The server time page's synchronisation: the section as the page stands.
    void SyncSntp(SheetStep& step);
    void SyncWaitingSntp();
    bool ReadPage(CPropertyPage& page);

    std::map<int, QPushButton*> m_buttons;
    QLabel* m_waitLabel = nullptr;
    std::vector<std::string> m_failedSections;
    int m_endCode = -1;
    ApplyPhase m_applyPhase = ApplyPhase::Idle;
    std::vector<StepEntry> m_steps;
    size_t m_nextStep = 0;
    DeviceConfigImages m_stepBefore;  // the images before the running step wrote them
    // The step planned or sending, and the sections it sends (null between steps).
    std::shared_ptr<SheetStep> m_runningStep;
    std::shared_ptr<std::vector<std::vector<BYTE>>> m_runningBodies;
    bool m_ipTaken = false;           // the device took a new IP section
    QTimer m_settleTimer;
    QElapsedTimer m_settleClock;
    DeviceConfigImages m_held;
    std::shared_ptr<OutRequest> m_out;
    std::shared_ptr<OutRequest> m_closedOut;  // the step out when the sheet closed
    bool m_sntpSyncWaiting = false;  // a synchronisation waits for the request out
    bool m_keepClosedSend = false;   // the deletion lets the closed sheet's send run on
    RequestWorker m_requests;

    friend void DeleteSystemDialog(SheetDelete how);
};
