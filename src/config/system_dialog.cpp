/*
 * Runs the system settings sheet. It opens with client settings copied in and reads a baseline
 * from the device configuration images. On APPLY it sends changed sections to the device one step
 * at a time on its request worker. Each step's apply method writes page values into the client's
 * images and lists sections. RunStep copies each section, skips those equal to what the device
 * holds (m_held), and StartRequest posts the sends, with OutRequest bringing the end back to the
 * GUI thread. StepEnded adopts taken sections, reverts other written bytes and reloads the
 * baseline; RunNextStep chains the steps, may wait for a network change to settle, then
 * FinishApply stores client settings. A step's send still out when the sheet closes can outlive
 * the sheet on a global list of released sends whose unbooked count other threads wait on.
 */
#include "config/system_dialog.h"

#include "config/core/network_backup.h"
#include "config/core/progress_sink.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>

#include "config/core/progress_block.h"
#include "config/core/syscfg_records.h"
#include "controls/vtx_button.h"
#include "kernel/device/linked_devices.h"
#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "resources/string_table.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "kernel/device/layout_tables.h"
#include "kernel/device/viewer_controls.h"


namespace {
constexpr int kMsgChangeConfigFailed = 4012;
constexpr int kMsgSendCommandTimeout = 4064;
constexpr int kMsgPppoeNeedsDdns = 4101;

// The event type is registered on first use and reused, so every SheetMessageEvent and event()
// agree on it.
QEvent::Type SheetMessageType()
{
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

// Carries a message number posted to the sheet; event() handles it later on the GUI thread.
class SheetMessageEvent : public QEvent {
public:
    explicit SheetMessageEvent(int message) : QEvent(SheetMessageType()), m_message(message) {}
    int Message() const { return m_message; }

private:
    int m_message;
};

// These helpers read through g_lpApp, which must be set when they run.
AppGlobals& App() { return *g_lpApp; }
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
std::string ModelCode() { return g_lpApp->str_ProductID.Get(); }
std::string Firmware() { return g_lpApp->str_FirmwareVersion.Get(); }
bool Oem() { return (g_lpApp->dw_FeatureBits & FEATURE_OEM) != 0; }
// The ZK40 and ZK50 models get the peripheral step and the server time step in APPLY.
bool PeripheralModel() { return IsZK40(ModelCode()) || IsZK50(ModelCode()); }
bool LongPppoe() { return UsesLongPppoe(ModelCode(), Firmware()); }

void CreateFolder(const std::string& path)
{
    // An empty path is skipped. create_directory makes only the last level, so a path whose parent
    // is missing fails and is ignored too.
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directory(path, ec);  // an existing or unmakeable folder is ignored
}
}  // namespace

// ============================================================ open / delete
MySystemDialog* OpenSystemDialog(QWidget* mainWindow)
{
    // Without the app globals there is no sheet. An open sheet is deleted first, keeping the send
    // its closed sheet left out.
    if (!g_lpApp) return nullptr;
    AppGlobals& a = App();
    DeleteSystemDialog(SheetDelete::KeepClosedSend);
    auto* sheet = new MySystemDialog(QStringLiteral("System setting"), mainWindow, 0);
    a.p_SystemDialog = sheet;
    const CSettingINI& s = a.m_Setting;
    // Client-side paths and flags are copied into the pages before Create.
    sheet->m_RecordPage.m_strRecordPath = s.m_strRecordPath;
    sheet->m_RecordPage.m_strSnapshotPath = s.m_strSnapshotPath;
    sheet->m_RecordPage.m_strTriggerWavPath = s.m_strTriggerWavPath;
    sheet->m_GeneralPage.m_strUpgradeFWPath = s.m_strUpgradeFWPath;
    // The page shows the turbo step minus one: a step of 1 shows as index 0. FinishApply adds the
    // one back.
    sheet->m_GeneralPage.m_iTurboIndex = int(a.b_TurboRepeatStep) - 1;
    sheet->m_AlarmPage.m_bAlarmRecord = s.m_bAlarmTriggerRecord;
    sheet->m_TriggerPage.m_bRETRAlarmRecord = s.m_bRETRAlarmRecord;
    sheet->Create();
    // The open flag is raised only after the sheet is created and published in p_SystemDialog.
    a.f_SystemDialogOpen.exchange(1);
    return sheet;
}

namespace {
// The sends of closed sheets that ran on after their sheet was deleted, each
// on the thread of its sheet's request worker (GUI thread only).
struct ReleasedSend {
    // Used only as a key: ReleasedSendBooked compares it and never reads through it.
    const void* out;  // the sheet's request, until its answer is booked
    std::shared_ptr<CgiCancelToken> cancel;
    plat::ThreadHandle thread;
};
std::vector<ReleasedSend>& ReleasedSends()
{
    // The list is touched only on the GUI thread, so it needs no lock.
    static std::vector<ReleasedSend> sends;
    return sends;
}
// How many of them are not booked yet, for threads other than the GUI thread
// (a configuration fetch waits for it to fall to 0).
struct UnbookedCount {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};
UnbookedCount& Unbooked()
{
    static UnbookedCount unbooked;
    return unbooked;
}
void CountUnbooked(int delta)
{
    // A zero change is skipped. Waiters are notified after the lock is released.
    if (delta == 0) return;
    UnbookedCount& u = Unbooked();
    {
        std::lock_guard<std::mutex> g(u.lock);
        u.count += delta;
    }
    u.changed.notify_all();
}
void ReleasedSendBooked(const void* out)
{
    auto& sends = ReleasedSends();
    // Every entry for this request is removed, and the count falls by the number removed. A send
    // that CutReleasedSends already took finds no entry, so nothing is counted twice.
    const auto left =
        std::remove_if(sends.begin(), sends.end(), [out](const ReleasedSend& r) { return r.out == out; });
    const int booked = int(sends.end() - left);
    sends.erase(left, sends.end());
    CountUnbooked(-booked);
}
// Every such send ends at once (its socket is woken); a thread that still
// does not end within its bound is given up.
void CutReleasedSends()
{
    // The list is taken whole and emptied, and the count falls by its full size before any wait.
    auto sends = std::move(ReleasedSends());
    ReleasedSends().clear();
    CountUnbooked(-int(sends.size()));
    // All tokens are cancelled before the first wait, so the threads end side by side. With three
    // sends, each wait is still bounded by 1000 ms.
    for (auto& r : sends) r.cancel->Cancel();
    for (auto& r : sends) plat::EndThreadBounded(r.thread, 1000);
}
}  // namespace

void DeleteSystemDialog(SheetDelete how)
{
    // CutSends also cuts sends released by earlier sheets, even when there are no app globals.
    if (how == SheetDelete::CutSends) CutReleasedSends();
    if (!g_lpApp) return;
    auto* sheet = static_cast<MySystemDialog*>(g_lpApp->p_SystemDialog);
    // The global pointer is cleared before delete, so the destructor runs with no sheet published.
    g_lpApp->p_SystemDialog = nullptr;
    // This tells the destructor whether a send kept at close is released to the global list
    // (KeepClosedSend) or cancelled.
    if (sheet) sheet->m_keepClosedSend = how == SheetDelete::KeepClosedSend;
    delete sheet;
    g_lpApp->f_SystemDialogOpen.exchange(0);
}

// GUI thread only: this reads the list, not the locked count.
int ClosedSheetSendsOut() { return int(ReleasedSends().size()); }

// Returns true once the count is 0 and false when the token is cancelled first; a null token waits
// only for the count.
bool WaitForClosedSheetSends(const std::shared_ptr<CgiCancelToken>& cancel)
{
    UnbookedCount& u = Unbooked();
    std::unique_lock<std::mutex> g(u.lock);
    while (u.count > 0) {
        if (cancel && cancel->Cancelled()) return false;
        // The cancel wakes no one here: it is looked at every 20 ms.
        u.changed.wait_for(g, std::chrono::milliseconds(20));
    }
    // A cancel that arrives together with the last booking still returns false.
    return !(cancel && cancel->Cancelled());
}

// ============================================================ construction
namespace {
// The progress bar commands of the pages' workers, posted through the
// sheet's published progress block.
class SheetProgressSink : public ProgressSink {
public:
    // Each override posts one command number (1 start, 2 range, 3 position, 4 end) with its value.
    void Start() override { PostProgress(1); }
    void Range(int range) override { PostProgress(2, range); }
    void Position(int position) override { PostProgress(3, position); }
    void End() override { PostProgress(4); }
};
}  // namespace

MySystemDialog::MySystemDialog(const QString& caption, QWidget* parent, int firstPage)
    : CTreePropSheet(caption, parent, firstPage)
{
    // CustomizeWindowHint limits the frame to a title and a close button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    if (g_lpApp) {
        // Client-side values a page stores at APPLY even when it was never shown.
        const CSettingINI& s = App().m_Setting;
        m_AlarmPage.m_bAutoSwitch = s.m_bAlarmAutoSwitchVideo;
        m_DownloadPage.m_dwDynamicDownloadOption = s.m_dwDynamicDownloadOption;
        m_DownloadPage.m_strNetworkFileDirectory = s.m_strNetworkFileDirectory;
        m_SearchListPage.m_bSearchListType = s.m_bSearchListType;
        m_SearchListPage.m_wSearchListHDD = s.m_wSearchListHDD;
        m_SearchListPage.m_wSearchListMaxNumber = s.m_wSearchListMaxNumber;
    }
    // The download, the log fetch and the search list drive the sheet's bar.
    auto progress = std::make_shared<SheetProgressSink>();
    m_DownloadPage.SetProgressSink(progress);
    m_SearchListPage.SetProgressSink(progress);
    // The page asks for the network backup by posting a message, so SetActivePage runs later from
    // the event loop and not inside the page's handler.
    m_SearchListPage.onShowNetworkBackup = [this] { PostSheetMessage(WM_SHOWNETWORKBACKUP); };
    // The wait after a network change: never shorter than asked.
    m_settleTimer.setSingleShot(true);
    // PreciseTimer keeps the timeout close to the asked time; SettleTimeout still checks the clock
    // and re-arms for any time that is left.
    m_settleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_settleTimer, &QTimer::timeout, this, [this] { SettleTimeout(); });
    // The model's pages are added in the constructor, in the order AddPagesForModel lists them.
    AddPagesForModel();
}

MySystemDialog::MySystemDialog() : MySystemDialog(QString(), nullptr, 0) {}

// The caption is loaded from the string table as Latin-1.
MySystemDialog::MySystemDialog(int captionId, QWidget* parent, int firstPage)
    : MySystemDialog(QString::fromLatin1(res::LoadString(captionId)), parent, firstPage)
{
}

bool MySystemDialog::ApplyVideoSetting()
{
    // Only a video page that was shown is applied.
    if (!g_lpApp || !m_VideoSettingPage.WasShown()) return false;
    AppGlobals& a = App();
    m_VideoSettingPage.UpdateData();
    WORD width = a.w_ImageWidth, height = a.w_ImageHeight;
    // Width and height go back to the globals whether or not a restart is asked for.
    const bool restart = ApplyVideoSettingBlock(m_VideoSettingPage, a.b_VideoMode, a.VideoSetting.data(), width, height);
    a.w_ImageWidth = width;
    a.w_ImageHeight = height;
    if (!restart) return false;
    // On restart the image thread's reset event is set, and the feedback event is waited for up to
    // 30 ms.
    if (auto reset = Grab(a.h_NotifyGetJPEGImageThreadResetEvent)) reset->Set();
    if (auto feedback = Grab(a.h_FeedBackForNotifyResetEvent)) plat::WaitForSingleObject(feedback, 30);
    return true;
}

MySystemDialog::~MySystemDialog()
{
    // SYSTEM CONFIG, DISCONNECT, the main window's end: the request out
    // stops, an APPLY under way ends here. A step's send that the device
    // still holds, whether the sheet was closed before or is open now, runs
    // on beside it unless the deletion cuts it: its worker's thread carries
    // it to the device's answer and then ends; the answer is booked as the
    // closed sheet would have.
    if (m_keepClosedSend) {
        StopApplyAndRequests(true);  // as the sheet's close: the step's send out is kept
        if (m_closedOut) ReleaseClosedSend();
    }
    // Without sheetCloses this cancels whatever is left, including a kept send that was not
    // released above.
    StopApplyAndRequests();
    // Waits up to 1000 ms for the worker. A worker released above has already handed its thread to
    // the released list.
    m_requests.Stop(1000);
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
    // The progress block is unpublished only while it is still this sheet's, so a newer sheet's
    // block stays.
    if (CurrentProgressBlock() && CurrentProgressBlock() == ProgressBlock()) PublishProgressBlock(nullptr);
    StopProgressThread();
    DetachAllPages();
}

void MySystemDialog::AddPagesForModel()
{
    // Runs even without the app globals. After that, a model of no listed family gets no pages.
    ClearBackupRequest();
    if (!g_lpApp) return;
    const std::string& m = ModelCode();
    if (IsZK10Family(m)) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&m_NetworkPage, &m_DdnsPage, &m_MailPage,
                                                                      &m_FtpPage, &m_CameraPage, &m_DevicePage,
                                                                      &m_DetectionPage, &m_DownloadPage,
                                                                      &m_SearchListPage, &m_AlarmPage})
            AddPage(p);
        // The alarm list page joins the ZK10 family's pages only when the linked devices include a
        // DVR.
        if (App().C_ControlD.HasDvrDevice()) AddPage(&m_AlarmListPage);
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&m_GeneralPage, &m_AccountPage,
                                                                      &m_OnlineUserPage, &m_RecordPage})
            AddPage(p);
    } else if (IsZK40(m)) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{
                 &m_NetworkPage, &m_DdnsPage, &m_MailPage, &m_FtpPage, &m_SntpPage, &m_AlarmPage, &m_AlarmListPage,
                 &m_GeneralPage, &m_AccountPage, &m_PeripheralPage, &m_OnlineUserPage, &m_RecordPage})
            AddPage(p);
    } else if (IsZK50(m)) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{
                 &m_NetworkPage, &m_DdnsPage, &m_MailPage, &m_FtpPage, &m_SntpPage, &m_AlarmPage, &m_AlarmListPage,
                 &m_GeneralPage, &m_AccountPage, &m_OnlineUserPage, &m_RecordPage})
            AddPage(p);
    } else if (IsZK60Family(m)) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&m_NetworkPage, &m_MailPage, &m_FtpPage,
                                                                      &m_AlarmPage, &m_AlarmListPage, &m_GeneralPage,
                                                                      &m_AccountPage, &m_OnlineUserPage, &m_RecordPage})
            AddPage(p);
    }
}

bool MySystemDialog::OnInitDialog()
{
    // The baseline is taken before the first page reads the images.
    if (g_lpApp) LoadDeviceConfig();
    if (!CTreePropSheet::OnInitDialog()) return false;
    // The sheet's progress block becomes current after the base init, for the pages' workers to
    // post to.
    PublishProgressBlock(ProgressBlock());

    // Buttons are placed from the right edge and scaled. For example, with scale 1.5 and a width
    // of 600, EXIT goes at x = 600 - 340*1.5 = 90 and is 120 wide, APPLY at 450 and REBOOT at 270.
    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    const int W = width(), H = height();
    const std::string model = g_lpApp ? ModelCode() : std::string();
    // APPLY is made for all four listed families and REBOOT only for ZK40 and ZK50. EXIT is always
    // made.
    const bool apply = IsZK10Family(model) || IsZK60Family(model) || IsZK40(model) || IsZK50(model);
    const bool reboot = IsZK40(model) || IsZK50(model);
    auto make = [&](int id, const char* text, float left) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        const int x = int(W - left * s), y = int(H - 27 * s);
        b->setGeometry(x, y, int(80 * s), int(22 * s));
        b->setProperty("controlId", id);
        b->show();
        // Buttons are kept by id, so Button() and the enable helpers find only the ones made.
        m_buttons[id] = b;
        return b;
    };
    connect(make(IDC_SHEET_EXIT, "EXIT", 340), &QPushButton::clicked, this, [this] { OnClickOK(); });
    if (apply) connect(make(IDC_SHEET_APPLY, "APPLY", 100), &QPushButton::clicked, this, [this] { OnClickApply(); });
    if (reboot)
        connect(make(IDC_SHEET_REBOOT, "REBOOT", 220), &QPushButton::clicked, this, [this] { OnClickReboot(); });
    // What the sheet waits for, left of the buttons, while a request is out.
    m_waitLabel = new QLabel(this);
    const int labelLeft = int(10 * s), labelRight = int(W - 350 * s);
    // The label runs from 10 scaled units to 350 short of the right edge: with scale 1 and a width
    // of 600 it spans 10..250, just left of EXIT at 260. max(0) keeps a narrow sheet from getting
    // a negative width.
    m_waitLabel->setGeometry(labelLeft, int(H - 27 * s), std::max(0, labelRight - labelLeft), int(22 * s));
    m_waitLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_waitLabel->hide();
    return true;
}

void MySystemDialog::LoadDeviceConfig()
{
    // The mail texts are terminated before anything reads them; the bytes go
    // back to the device with the next SMTP send.
    ForceMailTerminators(Cfg().Smtp);
    // m_held is what the device holds. Steps compare against it, and sections the device takes are
    // copied into it.
    m_held = Cfg();
    LoadBaseline(m_held);
}

void MySystemDialog::LoadBaseline(const DeviceConfigImages& held)
{
    // Each apply method compares a page value with this baseline and writes only values that
    // differ.
    DeviceConfigImages c = held;  // the records read through writable views
    SheetBaseline& b = m_Base;
    SysCfgRecord<SysCfgIp> ip(c.Ip);
    b.address = ip.Get(SysCfgIp::abAddress);
    b.netMask = ip.Get(SysCfgIp::abNetMask);
    b.gateway = ip.Get(SysCfgIp::abGateway);
    b.webPort = ip.Get(SysCfgIp::wWebPort);
    b.ipType = ip.Get(SysCfgIp::bIpType);
    const bool longLayout = LongPppoe();
    SysCfgView pppoe(PppoeImage(c, longLayout), SysCfgPppoe::kSize);
    b.pppoeUser = pppoe.Get(SysCfgPppoe::UserField(longLayout));
    b.pppoePassword = pppoe.Get(SysCfgPppoe::PasswordField(longLayout));

    SysCfgRecord<SysCfgDns> dns(c.Dns);
    SysCfgRecord<SysCfgSmtp> smtp(c.Smtp);
    b.dnsServer = dns.Get(SysCfgDns::abDnsServer);
    b.autoDns = dns.Get(SysCfgDns::bAutoDns);
    b.ddnsEnable = smtp.Get(SysCfgSmtp::bDdnsEnable);
    b.ddnsUser = smtp.Get(SysCfgSmtp::szDdnsUser);
    b.ddnsPassword = smtp.Get(SysCfgSmtp::szDdnsPassword);
    b.ddnsDomain = smtp.Get(SysCfgSmtp::szDdnsHostName);
    // In the DDNS page's terms, so that a page only looked at equals it.
    b.ddnsSystem = DdnsSystemPageIndex(smtp.Get(SysCfgSmtp::szDdnsSystem), Oem());

    b.sender = JoinMailSender(c, ModelCode(), Firmware());
    b.mailServer = smtp.Get(SysCfgSmtp::szMailServer);
    b.mailPassword = smtp.Get(SysCfgSmtp::szMailPassword);
    b.mailUser = smtp.Get(SysCfgSmtp::szMailUser);
    b.verify = smtp.Get(SysCfgSmtp::bVerifyPassword);

    SysCfgRecord<SysCfgFtp> ftp(c.Ftp);
    b.ftpServer = ftp.GetIfAtMost(SysCfgFtp::szFtpServer, 31);
    b.ftpUser = ftp.GetIfAtMost(SysCfgFtp::szFtpUser, 15);
    b.ftpPassword = ftp.GetIfAtMost(SysCfgFtp::szFtpPassword, 15);
    b.ftpDirectory = ftp.GetIfAtMost(SysCfgFtp::szFtpDirectory, 31);
    b.ftpPort = ftp.Get(SysCfgFtp::wFtpPort);

    SysCfgRecord<SysCfgSntp> sntp(c.Sntp);
    b.sntpServer = sntp.Get(SysCfgSntp::szSntpServer);
    b.timeZone = sntp.Get(SysCfgSntp::bTimeZone);
    b.sntpMode = sntp.Get(SysCfgSntp::bSntpMode);
    // An empty server name reads as automatic.
    b.sntpAutomatic = b.sntpServer.empty() ? 1 : 0;

    SysCfgRecord<SysCfgAlarm> alarm(c.Alarm);
    b.alarmDuration = AlarmDurationIndex(alarm.Get(SysCfgAlarm::wAlarmDuration), IsZK10Family(ModelCode()) != 0);
    const BYTE post = alarm.Get(SysCfgAlarm::bPostPictures);
    // The device stores the picture count plus one: 0 and 1 both give index 0, and 3 gives index
    // 2. ApplyAlarm writes the index plus one.
    b.postPictures = post ? BYTE(post - 1) : 0;
    b.pictureSize = alarm.Get(SysCfgAlarm::bAlarmPictureSize);
    b.alarmAction = alarm.Get(SysCfgAlarm::bAlarmAction);
    // Any source other than 1 reads as 2.
    b.alarmSource = alarm.Get(SysCfgAlarm::bAlarmSource) == 1 ? 1 : 2;
    b.maxUsers = SysCfgRecord<SysCfgSecure>(c.Secure).Get(SysCfgSecure::bMaxUsers);

    SysCfgRecord<SysCfgPeri> peri(c.Peri);
    // Two peripheral slots are read as id, type index and baud index.
    b.dev1Id = peri.Get(SysCfgPeri::abPeriId.at(0));
    b.dev2Id = peri.Get(SysCfgPeri::abPeriId.at(1));
    b.dev1Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(0)));
    b.dev2Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(1)));
    b.dev1Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(0)));
    b.dev2Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(1)));

    // Only the ZK10 family has a device title in its baseline.
    if (IsZK10Family(ModelCode())) b.title = SysCfgRecord<SysCfgSystem>(c.System).Get(SysCfgSystem::szDeviceTitle);
}

// ============================================================ buttons, messages
QPushButton* MySystemDialog::Button(int id) const
{
    auto it = m_buttons.find(id);
    // Null for a button the model did not get.
    return it == m_buttons.end() ? nullptr : it->second;
}

void MySystemDialog::DisableButtons()
{
    // Only the buttons made for the model are touched.
    for (int id : {IDC_SHEET_EXIT, IDC_SHEET_APPLY, IDC_SHEET_REBOOT})
        if (QPushButton* b = Button(id)) b->setEnabled(false);
}

void MySystemDialog::EnableButtons()
{
    for (int id : {IDC_SHEET_EXIT, IDC_SHEET_APPLY, IDC_SHEET_REBOOT})
        if (QPushButton* b = Button(id)) b->setEnabled(true);
}

void MySystemDialog::PostSheetMessage(int message)
{
    // Qt takes the event and delivers it later on the sheet's thread.
    QCoreApplication::postEvent(this, new SheetMessageEvent(message));
}

bool MySystemDialog::event(QEvent* e)
{
    // Two messages are acted on; any other posted number is taken and dropped.
    if (e->type() == SheetMessageType()) {
        const int message = static_cast<SheetMessageEvent*>(e)->Message();
        if (message == WM_SHOWNETWORKBACKUP) SetActivePage(&m_DownloadPage);
        else if (message == WM_APPLYSNTPSYNC) ApplySntpSync();
        return true;
    }
    return CTreePropSheet::event(e);
}

void MySystemDialog::EndDialog(int code)
{
    // Ends as a sheet close, so a step's send may be kept. The window is hidden, not deleted, and
    // the end code is kept.
    StopApplyAndRequests(true);
    m_endCode = code;
    hide();
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
}

void MySystemDialog::closeEvent(QCloseEvent* e)
{
    // The title bar's close also ends a request out (and an APPLY under way;
    // a step's send out is booked when the device answers it).
    StopApplyAndRequests(true);
    // A close with no earlier end code records 0.
    if (m_endCode < 0) m_endCode = 0;
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
    CTreePropSheet::closeEvent(e);
}

void MySystemDialog::reject()
{
    // Escape never stops a request out by accident: EXIT or the title bar do.
    if (ApplyPending() || RequestOut()) return;
    EndDialog(0);
}

// EXIT stops any request or APPLY through EndDialog.
void MySystemDialog::OnClickOK() { EndDialog(0); }

void MySystemDialog::OnClickReboot()
{
    if (!g_lpApp || ApplyPending() || RequestOut()) return;
    // The URL and cookie are built on the GUI thread; only the string goes to the worker.
    CgiRequest request(CGI_REBOOT);
    request.AddCookie();
    const std::string url = request.GetUrl();
    // The worker writes the result and the end callback reads it after the worker is done.
    auto sent = std::make_shared<bool>(false);
    ShowWaiting(QStringLiteral("Sending REBOOT to the device..."));
    StartRequest(
        [url, sent] {
            *sent = OrvixSendCommand(CGI_REBOOT, url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15, true) !=
                    0;
        },
        [this, sent](std::vector<plat::MessageRecord>& messages) {
            ShowWaiting({});
            plat::ShowMessages(messages);
            // The messages the send raised are shown first, then the timeout message when the send
            // returned zero.
            if (!*sent) plat::MessageBoxId(kMsgSendCommandTimeout);
        });
}

// ============================================================ the sheet's requests
struct MySystemDialog::OutRequest {
    MySystemDialog* owner = nullptr;  // GUI thread only; null once the sheet let the request go
    std::shared_ptr<CgiCancelToken> cancel = std::make_shared<CgiCancelToken>();
    std::vector<plat::MessageRecord> messages;  // raised on the worker, shown when it ends
    std::function<void(std::vector<plat::MessageRecord>&)> ended;
    // A step's booking when the sheet closed while it was out (GUI thread).
    QPointer<MySystemDialog> closedBy;
    // Set by RunStep for a step's request: the booking that runs when the sheet has closed while
    // the send is out.
    std::function<void()> afterClose;
};

void MySystemDialog::StartRequest(std::function<void()> work,
                                  std::function<void(std::vector<plat::MessageRecord>&)> ended)
{
    // Only one request is current: m_out is replaced by the new one.
    auto out = std::make_shared<OutRequest>();
    out->owner = this;
    out->ended = std::move(ended);
    m_out = out;
    auto handBack = [out] {
        // Back on the GUI thread; nothing follows once the sheet let the request go.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [out] {
                    // Back on the GUI thread there are three cases. While the sheet owns the
                    // request, it ends there. A request let go with a booking is booked. Anything
                    // else ends silently.
                    if (out->owner) {
                        out->owner->RequestEnded(out);
                    } else if (out->afterClose) {
                        // The closing sheet's hold is cleared only when that sheet still exists
                        // and still points at this request.
                        if (out->closedBy && out->closedBy->m_closedOut == out) out->closedBy->m_closedOut.reset();
                        // The booking is moved out and cleared before it runs, so a second
                        // hand-back books nothing.
                        const auto book = std::move(out->afterClose);
                        out->afterClose = nullptr;
                        book();
                        // Finds an entry only when the sheet was deleted and released this send to
                        // the global list.
                        ReleasedSendBooked(out.get());
                    }
                },
                Qt::QueuedConnection);
    };
    const bool posted = m_requests.Post([out, work = std::move(work), handBack] {
        // A request cancelled before the worker reached it does no work but still hands back.
        if (!out->cancel->Cancelled()) {
            CgiCancelScope requests(out->cancel);
            // Messages raised during the work are collected into the request instead of being
            // shown on the worker.
            plat::MessageCollectScope keep(out->messages);
            work();
        }
        handBack();
    });
    if (!posted) handBack();  // no worker: the request ends unsent
}

void MySystemDialog::ReleaseClosedSend()
{
    // The send leaves the sheet: its request key, token and the worker's thread go to the global
    // list, and the unbooked count rises by one.
    m_closedOut->closedBy = nullptr;
    ReleasedSends().push_back({m_closedOut.get(), m_closedOut->cancel, m_requests.Release()});
    CountUnbooked(1);
    m_closedOut.reset();
}

void MySystemDialog::RequestEnded(const std::shared_ptr<OutRequest>& out)
{
    // A hand-back for a request that is no longer current is ignored.
    if (m_out != out) return;
    m_out.reset();
    // owner is cleared before ended runs, so ended can start the next request, as a step's next
    // does.
    out->owner = nullptr;
    if (out->ended) out->ended(out->messages);
    SyncWaitingSntp();
}

void MySystemDialog::SyncWaitingSntp()
{
    // The server time page's synchronisation that came while another request was out.
    if (m_sntpSyncWaiting && !ApplyPending() && !RequestOut()) PostSheetMessage(WM_APPLYSNTPSYNC);
}

void MySystemDialog::StopApplyAndRequests(bool sheetCloses)
{
    // A waiting SNTP synchronisation is dropped.
    m_sntpSyncWaiting = false;
    m_GeneralPage.StopServerLog();  // its fetch runs beside the sheet's requests
    if (m_out) {
        m_out->owner = nullptr;
        // A send is kept only when the sheet closes while a step runs and its request has a
        // booking.
        if (sheetCloses && m_runningStep && m_out->afterClose) {
            // The device may still take the step's send: it ends beside the
            // closed sheet and what the device answered is booked then.
            m_out->closedBy = this;
            m_closedOut = m_out;
        } else {
            // Wakes the request at once; its end is no longer awaited.
            m_out->cancel->Cancel();
        }
        // The sheet drops the request either way; a kept one lives on through m_closedOut.
        m_out.reset();
    }
    if (m_closedOut && !sheetCloses) {
        // The sheet's end (SYSTEM CONFIG, DISCONNECT, the window's end) cuts it.
        m_closedOut->cancel->Cancel();
        m_closedOut.reset();
    }
    if (m_runningStep) {
        // A stopped step: only the sections the device took before the stop
        // are adopted (what the device does with the one out is unknown); the
        // step's images go back to what the device holds.
        const auto step = std::move(m_runningStep);
        const auto bodies = std::move(m_runningBodies);
        AdoptTakenSections(*step, *bodies);
        RevertStepImages();
        LoadBaseline(m_held);
    }
    // An APPLY in any phase ends as closing: client settings are stored and no summary is shown.
    if (m_applyPhase != ApplyPhase::Idle) FinishApply(true);
    ShowWaiting({});
}

void MySystemDialog::ShowWaiting(const QString& text)
{
    // Empty text ends the wait: the label is hidden, APPLY, REBOOT, the tree and the pages are
    // enabled, and the cursor is restored.
    const bool waiting = !text.isEmpty();
    if (m_waitLabel) {
        m_waitLabel->setText(text);
        m_waitLabel->setVisible(waiting);
    }
    // EXIT stays: it ends the wait.
    for (int id : {IDC_SHEET_APPLY, IDC_SHEET_REBOOT})
        if (QPushButton* b = Button(id)) b->setEnabled(!waiting);
    if (QTreeWidget* tree = GetTree()) tree->setEnabled(!waiting);
    for (int i = 0; i < GetPageCount(); ++i)
        if (CPropertyPage* page = GetPage(i)) page->setEnabled(!waiting);
    if (waiting) setCursor(Qt::BusyCursor);
    else unsetCursor();
}

// ============================================================ APPLY
SheetStep::Outcome SheetStep::OutcomeOf(BYTE option) const
{
    // Sections and outcomes match by index, and the first match wins. A section not in the step
    // reads as Unsent.
    for (size_t i = 0; i < sections.size() && i < outcomes.size(); ++i)
        if (sections[i] == option) return outcomes[i];
    return Outcome::Unsent;
}

bool SheetStep::DeviceHolds(BYTE option) const
{
    // Held means the section equalled what the device held, so it was not sent.
    const Outcome o = OutcomeOf(option);
    return o == Outcome::Taken || o == Outcome::Held;
}

bool MySystemDialog::ReadPage(CPropertyPage& page)
{
    // Only a page in this sheet that was shown and whose UpdateData succeeded is read; a page
    // never shown is not applied.
    return GetPageIndex(&page) >= 0 && page.WasShown() && page.UpdateData();
}

std::vector<MySystemDialog::StepEntry> MySystemDialog::StepsForModel() const
{
    // The order of this list is the send order. General comes last but for Network, so the IP
    // section, which may move the client, goes after every other section; the ZK60 family has no
    // Network step.
    std::vector<StepEntry> steps{{"Account", &MySystemDialog::ApplyAccount}, {"Alarm", &MySystemDialog::ApplyAlarm},
                                 {"Mail", &MySystemDialog::ApplyMail},       {"FTP", &MySystemDialog::ApplyFtp},
                                 {"Device", &MySystemDialog::ApplyDevice},   {"Detection", &MySystemDialog::ApplyDetection},
                                 {"Camera", &MySystemDialog::ApplyCamera},   {"DDNS", &MySystemDialog::ApplyDdns}};
    if (PeripheralModel()) {
        steps.push_back({"Peripheral", &MySystemDialog::ApplyPeripheral});
        steps.push_back({"Server Time", &MySystemDialog::ApplySntp});
    }
    steps.push_back({"General", &MySystemDialog::ApplyGeneral});
    if (!IsZK60Family(ModelCode())) steps.push_back({"Network", &MySystemDialog::ApplyNetwork});
    return steps;
}

void MySystemDialog::OnClickApply()
{
    if (!g_lpApp || ApplyPending() || RequestOut()) return;
    // The active page is left first: it may refuse (an empty or wrong port, an empty maximum).
    if (CPropertyPage* active = GetActivePage(); active && active->WasShown() && !active->OnKillActive()) return;
    // PPPoE needs DDNS.
    const bool networkShown = ReadPage(m_NetworkPage);
    const bool ddnsShown = ReadPage(m_DdnsPage);
    // For a page not shown, the value comes from the client's images, so the check uses what would
    // be sent.
    const BYTE type = networkShown ? m_NetworkPage.m_bIpType : SysCfgRecord<SysCfgIp>(Cfg().Ip).Get(SysCfgIp::bIpType);
    const DWORD ddns =
        ddnsShown ? DWORD(m_DdnsPage.m_iDdnsEnable) : SysCfgRecord<SysCfgSmtp>(Cfg().Smtp).Get(SysCfgSmtp::bDdnsEnable);
    // The ZK60 family has no DDNS page and never applies its network settings:
    // nothing there could be corrected, so nothing there refuses APPLY.
    if (!IsZK60Family(ModelCode()) && type == IPTYPE_PPPOE && ddns == 0) {
        plat::MessageBoxId(kMsgPppoeNeedsDdns);
        return;
    }

    // This per-APPLY state is reset, and the step list is taken once for this APPLY.
    m_failedSections.clear();
    m_ipTaken = false;
    // Set by the steps whose sections the device took.
    m_iRs485Changed = 0;
    m_iPeripheralChanged = 0;
    m_steps = StepsForModel();
    m_nextStep = 0;
    m_applyPhase = ApplyPhase::Sending;
    ShowWaiting(QStringLiteral("Sending the settings to the device..."));
    // Each step's end calls RunNextStep again until the list is used up.
    RunNextStep();
}

namespace {
// The sections an APPLY step can write (the others are never sent).
constexpr BYTE kWrittenSections[] = {SYSCFG_IP,     SYSCFG_SECURE, SYSCFG_DNS,   SYSCFG_SMTP,    SYSCFG_FTP,
                                     SYSCFG_PPPOE,  SYSCFG_SYSTEM, SYSCFG_SNTP,  SYSCFG_RS485,   SYSCFG_ALARM,
                                     SYSCFG_DVRLIVE, SYSCFG_DVRREC, SYSCFG_PERI};
}  // namespace

namespace {
// The linked-device list as the peripheral section in the client's images has it.
void RebuildPeripheralList()
{
    AppGlobals& a = App();
    LinkedDeviceList& list = a.C_ControlD;
    SysCfgRecord<SysCfgPeri> peri(Cfg().Peri);
    list.Clear();
    for (int i = 0; i < 2; ++i)
        list.AddDevice(peri.Get(SysCfgPeri::adwPeriBaud.at(i)), peri.Get(SysCfgPeri::abPeriId.at(i)),
                       peri.Get(SysCfgPeri::abPeriType.at(i)), LINKED_MASTER);
    // The current slot is 0 when the selected channel is 1, and 1 otherwise.
    list.MakeCurrent(LINKED_MASTER, a.m_Setting.m_bSelectedChannel == 1 ? 0 : 1);
    if (ViewerWindow* viewer = GetViewerWindow()) viewer->ChangeItemPositionForDeviceModified();
}

// The linked-device list as the RS485 section in the client's images has it.
void RebuildRs485List()
{
    LinkedDeviceList& list = App().C_ControlD;
    ViewerWindow* viewer = GetViewerWindow();
    SysCfgRecord<SysCfgRs485> rs(Cfg().Rs485);
    // Whether a master is current, and the ordinal, are read before the list changes.
    const bool wasMaster = list.IsCurrentMaster() != 0;
    const BYTE ordinal = list.GetCurrentOrdinal();
    // A channel whose kind is not 1 gets type 0. Kind 1 gets 18 when its protocol is 1, and 11
    // otherwise.
    auto typeOf = [&rs](int ch) -> BYTE {
        if (rs.Get(SysCfgRs485::abDeviceKind.at(ch)) != 1) return 0;
        return rs.Get(SysCfgRs485::abProtocol.at(ch)) == 1 ? 18 : 11;
    };
    // For multi-channel, the list is rebuilt as masters: the first master keeps its type at the
    // front, then one entry per channel follows, and the ordinal stays current.
    if (IsMultiCh()) {
        const BYTE master0 = list.GetMasterTypeAt(0);
        list.Clear();
        list.AddDevice(0, 0, master0, LINKED_MASTER);
        for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch)
            list.AddDevice(rs.Get(SysCfgRs485::adwBaudRate.at(ch)), rs.Get(SysCfgRs485::abDeviceId.at(ch)),
                           typeOf(ch), LINKED_MASTER);
        list.MakeCurrent(LINKED_MASTER, ordinal);
    } else {
        // Otherwise the list is compacted and the channels join as slaves. A current slave stays
        // current only if its new type is 11 or 18; if not, the PTZ button resets and master 0
        // becomes current.
        list.Compact();
        for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch)
            list.AddDevice(rs.Get(SysCfgRs485::adwBaudRate.at(ch)), rs.Get(SysCfgRs485::abDeviceId.at(ch)),
                           typeOf(ch), LINKED_SLAVE);
        if (!wasMaster) {
            const BYTE t = list.GetSlaveTypeAt(ordinal);
            if (t == 11 || t == 18) {
                list.MakeCurrent(LINKED_SLAVE, ordinal);
            } else {
                // The PTZ control button back to its first face and tooltip.
                if (MainWindowHooks* ui = GetMainWindowHooks()) ui->ResetPtzControlButton();
                list.MakeCurrent(LINKED_MASTER, 0);
            }
        }
    }
    if (viewer) viewer->ChangeItemPositionForDeviceModified();
}

// A step whose sends ended after the sheet was closed: the sections the
// device took go into the client's images, then the step's own follow-up.
void BookClosedStep(const SheetStep& step, const std::vector<std::vector<BYTE>>& bodies, bool longLayout)
{
    // Taken sections go into the live images, not into m_held, because the sheet that held m_held
    // is gone; the hooks then read those images.
    if (!g_lpApp) return;
    for (size_t i = 0; i < step.sections.size() && i < step.outcomes.size() && i < bodies.size(); ++i)
        if (step.outcomes[i] == SheetStep::Outcome::Taken)
            std::memcpy(Cfg().Image(step.sections[i], longLayout), bodies[i].data(), bodies[i].size());
    if (step.afterClose) step.afterClose(step);
}
}  // namespace

void MySystemDialog::RunStep(const StepEntry& entry, std::function<void()> next)
{
    // The layout is read once and captured, so sending and a later booking use the same layout.
    const bool longLayout = LongPppoe();
    auto step = std::make_shared<SheetStep>();
    step->page = entry.page;
    // A copy of every image from before the apply method writes, which RevertStepImages compares
    // against.
    m_stepBefore = Cfg();
    auto bodies = std::make_shared<std::vector<std::vector<BYTE>>>();
    // Set before the send, so a stop or close while the send is out finds the step and its bodies.
    m_runningStep = step;
    m_runningBodies = bodies;
    (this->*entry.apply)(*step);
    // Each section goes as its image stands now; one the device holds
    // already is not sent again.
    step->outcomes = std::vector<std::atomic<SheetStep::Outcome>>(step->sections.size());
    bool toSend = false;
    for (size_t i = 0; i < step->sections.size(); ++i) {
        const BYTE option = step->sections[i];
        const BYTE* image = Cfg().Image(option, longLayout);
        const size_t size = SysCfgOption[option].size;
        // Each body copies the image as it stands now, so later writes to the images do not change
        // what is sent.
        bodies->emplace_back(image, image + size);
        if (std::memcmp(image, m_held.Image(option, longLayout), size) == 0)
            step->outcomes[i] = SheetStep::Outcome::Held;
        else
            toSend = true;
    }
    // With nothing to send, the step ends at once with no messages, and next runs only if the
    // sheet survived StepEnded.
    if (!toSend) {
        std::vector<plat::MessageRecord> none;
        if (StepEnded(step, *bodies, none)) next();
        return;
    }
    StartRequest(
        [step, bodies] {
            for (size_t i = 0; i < step->sections.size(); ++i) {
                if (step->outcomes[i] == SheetStep::Outcome::Held) continue;
                const BYTE option = step->sections[i];
                const std::vector<BYTE>& body = (*bodies)[i];
                // The client moves with the IP section's own reply (status 200) only.
                const CgiPendingMove move{step->pendingServerName, step->pendingWebPort};
                const bool taken =
                    SetSysCfg(option, body.data(), int(body.size()), FALSE, option == SYSCFG_IP ? &move : nullptr) != 0;
                step->outcomes[i] = taken ? SheetStep::Outcome::Taken : SheetStep::Outcome::Refused;
                if (!taken) break;  // the first refusal ends the step
            }
        },
        [this, step, bodies, next = std::move(next)](std::vector<plat::MessageRecord>& messages) {
            if (StepEnded(step, *bodies, messages)) next();
        });
    // Attached to the request just made. If the sheet closes while it is out, the booking copies
    // taken sections into the live images and runs the step's afterClose.
    if (m_out) m_out->afterClose = [step, bodies, longLayout] { BookClosedStep(*step, *bodies, longLayout); };
}

void MySystemDialog::RunNextStep()
{
    // A step is started only while the phase is Sending; a stop sets the phase to Idle, and a
    // later hand-back starts nothing.
    if (m_applyPhase == ApplyPhase::Sending && m_nextStep < m_steps.size()) {
        const StepEntry entry = m_steps[m_nextStep++];
        RunStep(entry, [this] { RunNextStep(); });
        return;
    }
    if (m_applyPhase != ApplyPhase::Sending) return;
    // APPLY settles only after the device took the IP section and a settle time is set; otherwise
    // it finishes now.
    if (m_ipTaken && m_nNetworkSettleMs > 0) {
        // The device takes a moment to move to its new address.
        m_applyPhase = ApplyPhase::Settling;
        ShowWaiting(QStringLiteral("Waiting for the device to take its new network settings..."));
        // The clock starts with the timer, so SettleTimeout can measure what is left.
        m_settleClock.start();
        m_settleTimer.start(m_nNetworkSettleMs);
        return;
    }
    FinishApply(false);
}

void MySystemDialog::AdoptTakenSections(const SheetStep& step, const std::vector<std::vector<BYTE>>& bodies)
{
    const bool longLayout = LongPppoe();
    // Only Taken sections change m_held. Held sections equal it already, and Refused or Unsent
    // ones are not what the device holds.
    for (size_t i = 0; i < step.sections.size() && i < step.outcomes.size() && i < bodies.size(); ++i)
        if (step.outcomes[i] == SheetStep::Outcome::Taken)
            std::memcpy(m_held.Image(step.sections[i], longLayout), bodies[i].data(), bodies[i].size());
}

void MySystemDialog::RevertStepImages()
{
    // Every byte the step wrote that the device does not hold goes back to
    // what it holds: a later APPLY compares the pages with that, so a value
    // set back is not sent and any other change goes with the device's bytes.
    const bool longLayout = LongPppoe();
    // For example, a byte that was 5 before the step and written as 7 goes back to m_held's 5
    // after a refusal. If the section was taken, m_held already has 7, so 7 stays. Bytes the step
    // did not touch keep their value.
    for (BYTE option : kWrittenSections) {
        BYTE* image = Cfg().Image(option, longLayout);
        const BYTE* before = m_stepBefore.Image(option, longLayout);
        const BYTE* held = m_held.Image(option, longLayout);
        for (size_t b = 0; b < SysCfgOption[option].size; ++b)
            if (image[b] != before[b]) image[b] = held[b];
    }
}

bool MySystemDialog::StepEnded(const std::shared_ptr<SheetStep>& step, const std::vector<std::vector<BYTE>>& bodies,
                               std::vector<plat::MessageRecord>& messages)
{
    // The step stops being the running one before anything else, so a stop reached from here does
    // not adopt it again.
    m_runningStep.reset();
    m_runningBodies.reset();
    AdoptTakenSections(*step, bodies);
    bool refused = false;
    for (size_t i = 0; i < step->sections.size(); ++i) {
        const BYTE option = step->sections[i];
        if (step->outcomes[i] == SheetStep::Outcome::Refused) {
            refused = true;
            // Remembered for the summary at the end of APPLY: the page and the section.
            m_failedSections.push_back(std::string(step->page) + " (" + SysCfgOption[option].text + ")");
        }
    }
    RevertStepImages();
    // The images are realigned with m_held and the baseline is read again, so the next step's
    // apply method compares against the device's values.
    LoadBaseline(m_held);
    // The step's hook sees the outcomes before any message is shown.
    if (step->after) step->after(*step);

    // The step's messages, when it ends; the sheet may go meanwhile.
    QPointer<MySystemDialog> alive(this);
    plat::ShowMessages(messages);
    if (alive && refused) {
        // A failure message id wins over the text. With neither, only the raised messages show.
        if (step->failureMessage) plat::MessageBoxId(step->failureMessage);
        else if (!step->failureText.empty()) plat::MessageBoxText(step->failureText);
    }
    return !alive.isNull();
}

void MySystemDialog::SettleTimeout()
{
    // A timeout after the phase has left Settling is ignored.
    if (m_applyPhase != ApplyPhase::Settling) return;
    // If the timer fired early it is re-armed for the rest: asked 3000 ms with 2990 elapsed, it
    // waits 10 more.
    const qint64 left = qint64(m_nNetworkSettleMs) - m_settleClock.elapsed();
    if (left > 0) {
        m_settleTimer.start(int(left));
        return;
    }
    FinishApply(false);
}

void MySystemDialog::FinishApply(bool closing)
{
    // Used both for a finished APPLY and for a stop; client-side settings are stored in both
    // cases.
    m_applyPhase = ApplyPhase::Idle;
    m_settleTimer.stop();
    ShowWaiting({});
    if (!g_lpApp) return;
    AppGlobals& a = App();
    CSettingINI& s = a.m_Setting;
    s.m_strRecordPath = m_RecordPage.m_strRecordPath;
    s.m_strSnapshotPath = m_RecordPage.m_strSnapshotPath;
    s.m_strTriggerWavPath = m_RecordPage.m_strTriggerWavPath;
    s.m_strUpgradeFWPath = m_GeneralPage.m_strUpgradeFWPath;
    s.m_bAlarmTriggerRecord = m_AlarmPage.m_bAlarmRecord;
    s.m_bAlarmAutoSwitchVideo = m_AlarmPage.m_bAutoSwitch;
    s.m_dwDynamicDownloadOption = m_DownloadPage.m_dwDynamicDownloadOption;
    // Indexes 0..29 store steps 1..30; any other index leaves the step as it is.
    if (m_GeneralPage.m_iTurboIndex >= 0 && m_GeneralPage.m_iTurboIndex < 30)
        a.b_TurboRepeatStep = BYTE(m_GeneralPage.m_iTurboIndex + 1);
    CreateFolder(s.m_strRecordPath);
    CreateFolder(s.m_strSnapshotPath);
    // The network directory and the search list settings are stored only when their page flagged a
    // change.
    if (m_DownloadPage.m_iDirectoryChanged) s.m_strNetworkFileDirectory = m_DownloadPage.m_strNetworkFileDirectory;
    if (m_SearchListPage.m_iSettingsChanged) {
        s.m_bSearchListType = m_SearchListPage.m_bSearchListType;
        s.m_wSearchListHDD = m_SearchListPage.m_wSearchListHDD;
        s.m_wSearchListMaxNumber = m_SearchListPage.m_wSearchListMaxNumber;
    }

    // The linked-device lists are rebuilt only for changes the device took, as the steps' after
    // hooks set these flags.
    if (m_iPeripheralChanged && PeripheralModel()) RebuildPeripheralList();
    if (m_iRs485Changed && IsZK10Family(ModelCode())) RebuildRs485List();
    if (closing) return;  // the sheet goes: no summary
    if (!m_failedSections.empty()) {
        // The sheet stays open with everything the user typed, so nothing is
        // lost; a second APPLY sends what the device does not hold yet.
        std::string list;
        for (const std::string& f : m_failedSections) list += (list.empty() ? "" : ", ") + f;
        plat::MessageBoxText("The device did not take these settings: " + list +
                                 ".\nThe settings of this program are stored, and the sections the device took stay "
                                 "on it. Your changes are still on the pages: press APPLY to send what the device "
                                 "does not hold yet, or EXIT to leave the device as it is now.",
                             plat::MessageKind::Error);
        // A synchronisation that waited through the APPLY is posted now that the sheet stays open.
        SyncWaitingSntp();
        return;
    }
    // Every section was taken or held, so the sheet ends with code 3.
    EndDialog(3);
}

void MySystemDialog::ApplyAccount(SheetStep& step)
{
    if (!ReadPage(m_AccountPage)) return;
    // The text is shown on refusal in place of a message id.
    step.failureMessage = 0;
    step.failureText = "Set the system config is failed\n";
    SysCfgRecord<SysCfgSecure> secure(Cfg().Secure);
    bool written = false;
    // When the list changed, every slot is rewritten from the user table: valid slots get level,
    // life time, name and password, and others have name and password cleared.
    if (m_AccountPage.m_iListChanged) {
        for (int i = 0; i < SysCfgSecure::kSlots; ++i) {
            const UserTableEntry& e = App().UserTable[i];
            if (e.valid) {
                secure.Set(SysCfgSecure::abUserLevel.at(i), BYTE(e.level));
                secure.Set(SysCfgSecure::adwLifeTime.at(i), e.lifeTime);
                secure.Set(SysCfgSecure::aszUserName.at(i), e.name);
                secure.Set(SysCfgSecure::aszPassword.at(i), e.password);
            } else {
                secure.Clear(SysCfgSecure::aszUserName.at(i));
                secure.Clear(SysCfgSecure::aszPassword.at(i));
            }
        }
        written = true;
    }
    const int maxUsers = m_AccountPage.m_iMaxUsers;
    // The maximum is written only in 1..5 and only when it differs from the image's value.
    if (maxUsers >= 1 && maxUsers <= 5 && maxUsers != secure.Get(SysCfgSecure::bMaxUsers)) {
        secure.Set(SysCfgSecure::bMaxUsers, BYTE(maxUsers));
        written = true;
    }
    if (!written) return;
    step.sections = {SYSCFG_SECURE};
    step.after = [this](const SheetStep& s) {
        // Only once the device holds them does the client log in with the
        // new name and password of its own account.
        if (s.DeviceHolds(SYSCFG_SECURE) && m_AccountPage.m_bOwnCredentialsChanged) {
            App().m_Setting.m_strUsername = m_AccountPage.m_strOwnName;
            App().m_Setting.m_strPassword = m_AccountPage.m_strOwnPassword;
            m_AccountPage.m_bOwnCredentialsChanged = false;
        }
    };
    // For a close while the send is out, name and password are captured by value, because the
    // booking reads no page.
    if (m_AccountPage.m_bOwnCredentialsChanged)
        step.afterClose = [name = m_AccountPage.m_strOwnName,
                           password = m_AccountPage.m_strOwnPassword](const SheetStep& s) {
            if (!s.DeviceHolds(SYSCFG_SECURE)) return;
            App().m_Setting.m_strUsername = name;
            App().m_Setting.m_strPassword = password;
        };
}

void MySystemDialog::ApplyAlarm(SheetStep& step)
{
    if (!ReadPage(m_AlarmPage)) return;
    SysCfgRecord<SysCfgAlarm> alarm(Cfg().Alarm);
    const AlarmPropertyPage& p = m_AlarmPage;
    bool changed = false;
    // Each alarm field is written only when the page differs from the baseline.
    if (p.m_bAction != m_Base.alarmAction) {
        alarm.Set(SysCfgAlarm::bAlarmAction, p.m_bAction);
        changed = true;
    }
    if (p.m_bPictureSize != m_Base.pictureSize) {
        alarm.Set(SysCfgAlarm::bAlarmPictureSize, p.m_bPictureSize);
        changed = true;
    }
    // -1 means nothing chosen. The value is written as index plus one, the inverse of the
    // baseline's minus one.
    if (p.m_iPictureCountIndex >= 0 && p.m_iPictureCountIndex != m_Base.postPictures) {
        alarm.Set(SysCfgAlarm::bPostPictures, BYTE(p.m_iPictureCountIndex + 1));
        changed = true;
    }
    // The alarm source is sent only for the video server group.
    if (IsVideoServerGroup(ModelCode()) && p.m_bAlarmSource != m_Base.alarmSource) {
        alarm.Set(SysCfgAlarm::bAlarmSource, p.m_bAlarmSource);
        changed = true;
    }
    if (p.m_iDurationIndex >= 0 && p.m_iDurationIndex != m_Base.alarmDuration) {
        alarm.Set(SysCfgAlarm::wAlarmDuration, AlarmDurationValue(p.m_iDurationIndex, IsZK10Family(ModelCode()) != 0));
        changed = true;
    }
    if (changed) step.sections = {SYSCFG_ALARM};
}

void MySystemDialog::ApplyMail(SheetStep& step)
{
    if (!ReadPage(m_MailPage)) return;
    const MailPropertyPage& p = m_MailPage;
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    bool smtpChanged = false;
    // The marks say which other sections StoreMailSender wrote; only those sections join the step.
    SenderMarks marks{false, false, false};
    if (p.m_strSender != m_Base.sender) {
        marks = StoreMailSender(Cfg(), ModelCode(), Firmware(), p.m_strSender);
        smtpChanged = true;
    }
    auto text = [&](const std::string& value, const std::string& base, TextField f) {
        if (value == base) return;
        smtp.Set(f, value);
        smtpChanged = true;
    };
    text(p.m_strMailServer, m_Base.mailServer, SysCfgSmtp::szMailServer);
    text(p.m_strMailPassword, m_Base.mailPassword, SysCfgSmtp::szMailPassword);
    text(p.m_strMailUser, m_Base.mailUser, SysCfgSmtp::szMailUser);
    if (p.m_bVerify != m_Base.verify) {
        smtp.Set(SysCfgSmtp::bVerifyPassword, p.m_bVerify);
        smtpChanged = true;
    }
    if (p.m_iRecipientsChanged) {
        // All recipient slots are cleared first (kRecipients of 48 bytes each), then filled in
        // order. An address whose device form is empty is skipped and later ones move up: if the
        // second of three does not fit, the third takes slot 1.
        smtp.ClearBytes(SysCfgSmtp::aszRecipient.first.offset, SysCfgSmtp::kRecipients * 48);
        int slot = 0;
        for (const std::string& address : p.m_Recipients) {
            if (slot >= SysCfgSmtp::kRecipients) break;
            const std::string form = RecipientToDeviceForm(address);
            if (form.empty()) continue;  // cannot fit a slot
            smtp.Set(SysCfgSmtp::aszRecipient.at(slot++), form);
        }
        smtpChanged = true;
    }
    if (!smtpChanged) return;
    step.sections.push_back(SYSCFG_SMTP);
    // SNTP and SYSTEM go only with SMTP, after it.
    if (marks.sntp) step.sections.push_back(SYSCFG_SNTP);
    if (marks.system) step.sections.push_back(SYSCFG_SYSTEM);
}

void MySystemDialog::ApplyFtp(SheetStep& step)
{
    if (!ReadPage(m_FtpPage)) return;
    const FTPPropertyPage& p = m_FtpPage;
    SysCfgRecord<SysCfgFtp> ftp(Cfg().Ftp);
    bool stored = false;
    auto text = [&](const std::string& value, const std::string& base, TextField f) {
        // A value as long as the field's size or longer is not written. For example, with a field
        // size of 16, a 15-character user is written and a 16-character one leaves the image's
        // value.
        if (value == base || value.size() >= f.size) return;
        ftp.Set(f, value);
        stored = true;
    };
    text(p.m_strFtpServer, m_Base.ftpServer, SysCfgFtp::szFtpServer);
    text(p.m_strFtpUser, m_Base.ftpUser, SysCfgFtp::szFtpUser);
    text(p.m_strFtpPassword, m_Base.ftpPassword, SysCfgFtp::szFtpPassword);
    text(p.m_strFtpDirectory, m_Base.ftpDirectory, SysCfgFtp::szFtpDirectory);
    // A port outside 0..65535 is not written.
    if (p.m_iFtpPort != m_Base.ftpPort && p.m_iFtpPort >= 0 && p.m_iFtpPort <= 0xFFFF) {
        ftp.Set(SysCfgFtp::wFtpPort, WORD(p.m_iFtpPort));
        stored = true;
    }
    if (stored) step.sections = {SYSCFG_FTP};
}

void MySystemDialog::ApplyDevice(SheetStep& step)
{
    // Reset first, so a step that is not read leaves no rebuild flag from an earlier APPLY.
    m_iRs485Changed = 0;
    // The step sends only when rows changed, and then writes all channels.
    if (!ReadPage(m_DevicePage) || !m_DevicePage.m_iRowsChanged) return;
    SysCfgRecord<SysCfgRs485> rs(Cfg().Rs485);
    for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch) {
        rs.Set(SysCfgRs485::abDeviceKind.at(ch), m_DevicePage.m_abKind[size_t(ch)]);
        rs.Set(SysCfgRs485::abDeviceId.at(ch), m_DevicePage.m_abId[size_t(ch)]);
        rs.Set(SysCfgRs485::abProtocol.at(ch), m_DevicePage.m_abProtocol[size_t(ch)]);
        rs.Set(SysCfgRs485::adwBaudRate.at(ch), m_DevicePage.m_adwBaud[size_t(ch)]);
    }
    step.sections = {SYSCFG_RS485};
    step.after = [this](const SheetStep& s) {
        // The linked-device list follows what the device took.
        m_iRs485Changed = s.OutcomeOf(SYSCFG_RS485) == SheetStep::Outcome::Taken ? 1 : 0;
    };
    // After a close, the list is rebuilt at once, as FinishApply would have done.
    step.afterClose = [](const SheetStep& s) {
        if (s.OutcomeOf(SYSCFG_RS485) == SheetStep::Outcome::Taken && IsZK10Family(ModelCode())) RebuildRs485List();
    };
}

void MySystemDialog::ApplyDetection(SheetStep& step)
{
    if (!ReadPage(m_DetectionPage)) return;
    // The step writes nothing itself; it lists only the sections the page flagged.
    if (m_DetectionPage.m_iDvrLiveChanged) step.sections.push_back(SYSCFG_DVRLIVE);
    if (m_DetectionPage.m_iAlarmChanged) step.sections.push_back(SYSCFG_ALARM);
}

void MySystemDialog::ApplyCamera(SheetStep& step)
{
    if (!ReadPage(m_CameraPage)) return;
    // The step writes nothing itself; it lists only the sections the page flagged.
    if (m_CameraPage.m_iLiveChanged) step.sections.push_back(SYSCFG_DVRLIVE);
    if (m_CameraPage.m_iRecordChanged) step.sections.push_back(SYSCFG_DVRREC);
}

void MySystemDialog::ApplyDdns(SheetStep& step)
{
    if (!ReadPage(m_DdnsPage)) return;
    const CDNSPage& p = m_DdnsPage;
    SysCfgRecord<SysCfgDns> dns(Cfg().Dns);
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    bool dnsMarked = false, smtpMarked = false;
    // Each field is written only when the page differs from the baseline.
    if (p.m_dwDnsServer != m_Base.dnsServer) {
        dns.Set(SysCfgDns::abDnsServer, p.m_dwDnsServer);
        dnsMarked = true;
    }
    if (DWORD(p.m_iAutoDns) != m_Base.autoDns) {
        dns.Set(SysCfgDns::bAutoDns, BYTE(p.m_iAutoDns));
        dnsMarked = true;
    }
    if (DWORD(p.m_iDdnsEnable) != m_Base.ddnsEnable) {
        smtp.Set(SysCfgSmtp::bDdnsEnable, BYTE(p.m_iDdnsEnable));
        smtpMarked = true;
    }
    auto text = [&](const std::string& value, const std::string& base, TextField f) {
        if (value == base) return;
        smtp.Set(f, value);
        smtpMarked = true;
    };
    text(p.m_strDdnsUser, m_Base.ddnsUser, SysCfgSmtp::szDdnsUser);
    text(p.m_strDdnsPassword, m_Base.ddnsPassword, SysCfgSmtp::szDdnsPassword);
    text(p.m_strDdnsDomain, m_Base.ddnsDomain, SysCfgSmtp::szDdnsHostName);
    // The name is written only when the user chose another entry of the list
    // than the one the device's name shows as (-1: the device's own name kept).
    if (p.m_iSystemIndex >= 0 && p.m_iSystemIndex != m_Base.ddnsSystem) {
        smtp.Set(SysCfgSmtp::szDdnsSystem, DdnsSystemText(p.m_iSystemIndex, Oem()));
        smtpMarked = true;
    }
    // DNS goes before SMTP in the send.
    if (dnsMarked) step.sections.push_back(SYSCFG_DNS);
    if (smtpMarked) step.sections.push_back(SYSCFG_SMTP);
}

void MySystemDialog::ApplyPeripheral(SheetStep& step)
{
    // Reset first, so an unread page leaves no rebuild from an earlier APPLY.
    m_iPeripheralChanged = 0;
    if (!ReadPage(m_PeripheralPage)) return;
    const CPeripheralPage& p = m_PeripheralPage;
    SysCfgRecord<SysCfgPeri> peri(Cfg().Peri);
    bool changed = false, listChanged = false;
    // Ids and types outside 0..255 are ignored, and only a negative baud index is rejected. Only
    // an id or type change marks the list.
    auto id = [&](int value, int base, int i) {
        if (value == base || value < 0 || value > 255) return;
        peri.Set(SysCfgPeri::abPeriId.at(i), BYTE(value));
        listChanged = changed = true;
    };
    auto type = [&](int value, int base, int i) {
        if (value == base || value < 0 || value > 255) return;
        peri.Set(SysCfgPeri::abPeriType.at(i), PeripheralIndexToCode(BYTE(value)));
        listChanged = changed = true;
    };
    auto baud = [&](int value, int base, int i) {
        if (value == base || value < 0) return;
        peri.Set(SysCfgPeri::adwPeriBaud.at(i), BaudRateAt(value));
        changed = true;
    };
    id(p.m_iDev1Id, m_Base.dev1Id, 0);
    id(p.m_iDev2Id, m_Base.dev2Id, 1);
    type(p.m_iDev1Type, m_Base.dev1Type, 0);
    type(p.m_iDev2Type, m_Base.dev2Type, 1);
    baud(p.m_iDev1Baud, m_Base.dev1Baud, 0);
    baud(p.m_iDev2Baud, m_Base.dev2Baud, 1);
    if (!changed) return;
    step.sections = {SYSCFG_PERI};
    step.after = [this, listChanged](const SheetStep& s) {
        // The linked-device list follows what the device holds.
        m_iPeripheralChanged = listChanged && s.DeviceHolds(SYSCFG_PERI) ? 1 : 0;
    };
    step.afterClose = [listChanged](const SheetStep& s) {
        if (listChanged && s.DeviceHolds(SYSCFG_PERI) && PeripheralModel()) RebuildPeripheralList();
    };
}

void MySystemDialog::ApplySntp(SheetStep& step)
{
    if (!ReadPage(m_SntpPage)) return;
    const CSNTPPage& p = m_SntpPage;
    SysCfgRecord<SysCfgSntp> sntp(Cfg().Sntp);
    bool changed = false;
    // When automatic changed, the server is cleared and then set for manual. When it stays
    // automatic and the server text differs, the server is cleared. When it stays manual with a
    // new server, the server is set.
    if (p.m_bAutomatic != m_Base.sntpAutomatic) {
        sntp.Clear(SysCfgSntp::szSntpServer);
        if (!p.m_bAutomatic) sntp.Set(SysCfgSntp::szSntpServer, p.m_strServer);
        changed = true;
    } else if (p.m_bAutomatic && p.m_strServer != m_Base.sntpServer) {
        sntp.Clear(SysCfgSntp::szSntpServer);
        changed = true;
    } else if (p.m_strServer != m_Base.sntpServer) {
        sntp.Set(SysCfgSntp::szSntpServer, p.m_strServer);
        changed = true;
    }
    // The time zone counts as changed only when WriteTimeZone succeeds.
    if (p.m_iZoneIndex != m_Base.timeZone && WriteTimeZone(Cfg().Sntp, p.m_iZoneIndex)) changed = true;
    if (p.m_bMode != m_Base.sntpMode) {
        sntp.Set(SysCfgSntp::bSntpMode, p.m_bMode);
        changed = true;
    }
    if (changed) step.sections = {SYSCFG_SNTP};
}

void MySystemDialog::ApplySntpSync()
{
    if (!g_lpApp) return;
    if (ApplyPending() || RequestOut()) {
        // One request at a time: the section follows once the sheet's request has ended.
        m_sntpSyncWaiting = true;
        return;
    }
    m_sntpSyncWaiting = false;
    ShowWaiting(QStringLiteral("Sending the settings to the device..."));
    // The synchronisation runs as a single step outside APPLY: the phase stays Idle, and its next
    // only ends the wait.
    RunStep({"Server Time", &MySystemDialog::SyncSntp}, [this] { ShowWaiting({}); });
}

void MySystemDialog::SyncSntp(SheetStep& step)
{
    // A refusal shows only the messages the request raised.
    step.failureMessage = 0;
    if (!ReadPage(m_SntpPage)) return;
    const CSNTPPage& p = m_SntpPage;
    // The baseline takes the page's values first, so a later APPLY sees no difference and does not
    // send them again.
    m_Base.timeZone = p.m_iZoneIndex;
    m_Base.sntpMode = p.m_bMode;
    m_Base.sntpAutomatic = p.m_bAutomatic;
    m_Base.sntpServer = p.m_strServer;
    SysCfgRecord<SysCfgSntp> sntp(Cfg().Sntp);
    bool changed = false;
    // These comparisons are with the image, not the baseline, which now equals the page.
    if (sntp.Get(SysCfgSntp::bSntpMode) != p.m_bMode) {
        sntp.Set(SysCfgSntp::bSntpMode, p.m_bMode);
        changed = true;
    }
    const std::string server = sntp.Get(SysCfgSntp::szSntpServer);
    if (p.m_bAutomatic) {
        if (!server.empty()) {
            sntp.Clear(SysCfgSntp::szSntpServer);
            changed = true;
        }
    } else if (p.m_strServer != server) {
        sntp.Set(SysCfgSntp::szSntpServer, p.m_strServer);
        changed = true;
    }
    if (sntp.Get(SysCfgSntp::bTimeZone) != p.m_iZoneIndex && WriteTimeZone(Cfg().Sntp, p.m_iZoneIndex)) changed = true;
    if (changed) step.sections = {SYSCFG_SNTP};
}

void MySystemDialog::ApplyGeneral(SheetStep& step)
{
    // The General page is read on every model; only the ZK10 family sends its title.
    if (!ReadPage(m_GeneralPage) || !IsZK10Family(ModelCode())) return;
    // The title is sent only when it differs from the baseline.
    if (m_GeneralPage.m_strTitle == m_Base.title) return;
    SysCfgRecord<SysCfgSystem> system(Cfg().System);
    system.Set(SysCfgSystem::szDeviceTitle, m_GeneralPage.m_strTitle);
    step.sections = {SYSCFG_SYSTEM};
    step.after = [this](const SheetStep& s) {
        // The window shows the title the device holds.
        if (s.DeviceHolds(SYSCFG_SYSTEM))
            App().str_DeviceTitle = SysCfgRecord<SysCfgSystem>(m_held.System).Get(SysCfgSystem::szDeviceTitle);
    };
    // After a close, the booking has copied the taken sections into the live images, so the title
    // is read there.
    step.afterClose = [](const SheetStep& s) {
        if (s.DeviceHolds(SYSCFG_SYSTEM))
            App().str_DeviceTitle = SysCfgRecord<SysCfgSystem>(Cfg().System).Get(SysCfgSystem::szDeviceTitle);
    };
}

void MySystemDialog::ApplyNetwork(SheetStep& step)
{
    if (!ReadPage(m_NetworkPage)) return;
    const NetworkConfigPage& p = m_NetworkPage;

    const bool longLayout = LongPppoe();
    // The PPPoE view lies over the image in the model's layout.
    SysCfgView pppoe(PppoeImage(Cfg(), longLayout), SysCfgPppoe::kSize);
    bool pppoeChanged = false;
    if (p.m_strPppoeUser != m_Base.pppoeUser) {
        pppoe.Set(SysCfgPppoe::UserField(longLayout), p.m_strPppoeUser);
        pppoeChanged = true;
    }
    if (p.m_strPppoePassword != m_Base.pppoePassword) {
        pppoe.Set(SysCfgPppoe::PasswordField(longLayout), p.m_strPppoePassword);
        pppoeChanged = true;
    }
    // A refused PPPOE ends the step before IP.
    if (pppoeChanged) step.sections.push_back(SYSCFG_PPPOE);

    SysCfgRecord<SysCfgIp> ip(Cfg().Ip);
    bool changed = false;
    const bool portChanged = p.m_iWeb_Port != m_Base.webPort;
    // An out-of-range web port ends the step before IP; a PPPoE change already listed is still
    // sent.
    if (portChanged && (p.m_iWeb_Port < 1 || p.m_iWeb_Port > 65535)) return;
    if (p.m_dwAddress != m_Base.address) {
        ip.Set(SysCfgIp::abAddress, p.m_dwAddress);
        changed = true;
    }
    if (p.m_dwGateway != m_Base.gateway) {
        ip.Set(SysCfgIp::abGateway, p.m_dwGateway);
        changed = true;
    }
    if (p.m_dwNetMask != m_Base.netMask) {
        ip.Set(SysCfgIp::abNetMask, p.m_dwNetMask);
        changed = true;
    }
    if (portChanged) {
        ip.Set(SysCfgIp::wWebPort, WORD(p.m_iWeb_Port));
        changed = true;
    }
    if (p.m_bIpType != m_Base.ipType) {
        ip.Set(SysCfgIp::bIpType, p.m_bIpType);
        changed = true;
    }
    if (!changed) return;
    step.sections.push_back(SYSCFG_IP);

    // Where the client goes follows the IP section as it is sent, against
    // what the device holds now.
    SysCfgRecord<SysCfgIp> held(m_held.Ip);
    // For example, a port going from 80 to 8080 sets pendingWebPort to 8080. A switch to DHCP with
    // an empty DDNS domain sets no new server name.
    if (ip.Get(SysCfgIp::wWebPort) != held.Get(SysCfgIp::wWebPort)) step.pendingWebPort = ip.Get(SysCfgIp::wWebPort);
    if (ip.Get(SysCfgIp::bIpType) != held.Get(SysCfgIp::bIpType)) {
        if (ip.Get(SysCfgIp::bIpType) == IPTYPE_STATIC) {
            step.pendingServerName = IpToDotted(ip.Get(SysCfgIp::abAddress));
        } else {
            // PPPoE and DHCP: the DDNS domain when there is one, else no new name.
            const std::string domain = SysCfgRecord<SysCfgSmtp>(m_held.Smtp).Get(SysCfgSmtp::szDdnsHostName);
            if (!domain.empty()) step.pendingServerName = domain;
        }
    } else if (ip.Get(SysCfgIp::abAddress) != held.Get(SysCfgIp::abAddress)) {
        step.pendingServerName = IpToDotted(ip.Get(SysCfgIp::abAddress));
    }
    step.after = [this](const SheetStep& s) {
        // Only a section the device took moves it: then APPLY waits.
        m_ipTaken = s.OutcomeOf(SYSCFG_IP) == SheetStep::Outcome::Taken;
    };
}
