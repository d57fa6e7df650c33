#include "config/system_dialog.h"

#include "config/core/network_backup.h"
#include "config/core/progress_sink.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "config/core/progress_block.h"
#include "config/core/syscfg_records.h"
#include "controls/vtx_button.h"
#include "kernel/app.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "resources/string_table.h"
#include "platform/messages.h"
#include "kernel/layout_tables.h"
#include "kernel/viewer_controls.h"


namespace {
constexpr int kMsgChangeConfigFailed = 4012;
constexpr int kMsgSendCommandTimeout = 4064;
constexpr int kMsgPppoeNeedsDdns = 4101;

QEvent::Type SheetMessageType()
{
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

class SheetMessageEvent : public QEvent {
public:
    explicit SheetMessageEvent(int message) : QEvent(SheetMessageType()), m_message(message) {}
    int Message() const { return m_message; }

private:
    int m_message;
};

AppGlobals& App() { return *g_lpApp; }
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
std::string ModelCode() { return g_lpApp->str_ProductID.Get(); }
std::string Firmware() { return g_lpApp->str_FirmwareVersion.Get(); }
bool Oem() { return (g_lpApp->dw_FeatureBits & FEATURE_OEM) != 0; }
bool PeripheralModel() { return IsZK40(ModelCode()) || IsZK50(ModelCode()); }
bool LongPppoe() { return UsesLongPppoe(ModelCode(), Firmware()); }

void CreateFolder(const std::string& path)
{
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directory(path, ec);  // an existing or unmakeable folder is ignored
}
}  // namespace

// ============================================================ open / delete
MySystemDialog* OpenSystemDialog(QWidget* mainWindow)
{
    if (!g_lpApp) return nullptr;
    AppGlobals& a = App();
    DeleteSystemDialog();
    auto* sheet = new MySystemDialog(QStringLiteral("System setting"), mainWindow, 0);
    a.p_SystemDialog = sheet;
    const CSettingINI& s = a.m_Setting;
    sheet->m_RecordPage.m_strRecordPath = s.m_strRecordPath;
    sheet->m_RecordPage.m_strSnapshotPath = s.m_strSnapshotPath;
    sheet->m_RecordPage.m_strTriggerWavPath = s.m_strTriggerWavPath;
    sheet->m_GeneralPage.m_strUpgradeFWPath = s.m_strUpgradeFWPath;
    sheet->m_GeneralPage.m_iTurboIndex = int(a.b_TurboRepeatStep) - 1;
    sheet->m_AlarmPage.m_bAlarmRecord = s.m_bAlarmTriggerRecord;
    sheet->m_TriggerPage.m_bRETRAlarmRecord = s.m_bRETRAlarmRecord;
    sheet->Create();
    a.f_SystemDialogOpen.exchange(1);
    return sheet;
}

void DeleteSystemDialog()
{
    if (!g_lpApp) return;
    auto* sheet = static_cast<MySystemDialog*>(g_lpApp->p_SystemDialog);
    g_lpApp->p_SystemDialog = nullptr;
    delete sheet;
    g_lpApp->f_SystemDialogOpen.exchange(0);
}

// ============================================================ construction
namespace {
// The progress bar commands of the pages' workers, posted through the
// sheet's published progress block.
class SheetProgressSink : public ProgressSink {
public:
    void Start() override { PostProgress(1); }
    void Range(int range) override { PostProgress(2, range); }
    void Position(int position) override { PostProgress(3, position); }
    void End() override { PostProgress(4); }
};
}  // namespace

MySystemDialog::MySystemDialog(const QString& caption, QWidget* parent, int firstPage)
    : CTreePropSheet(caption, parent, firstPage)
{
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
    m_SearchListPage.onShowNetworkBackup = [this] { PostSheetMessage(WM_SHOWNETWORKBACKUP); };
    AddPagesForModel();
}

MySystemDialog::MySystemDialog() : MySystemDialog(QString(), nullptr, 0) {}

MySystemDialog::MySystemDialog(int captionId, QWidget* parent, int firstPage)
    : MySystemDialog(QString::fromLatin1(res::LoadString(captionId)), parent, firstPage)
{
}

bool MySystemDialog::ApplyVideoSetting()
{
    if (!g_lpApp || !m_VideoSettingPage.WasShown()) return false;
    AppGlobals& a = App();
    m_VideoSettingPage.UpdateData();
    WORD width = a.w_ImageWidth, height = a.w_ImageHeight;
    const bool restart = ApplyVideoSettingBlock(m_VideoSettingPage, a.b_VideoMode, a.VideoSetting.data(), width, height);
    a.w_ImageWidth = width;
    a.w_ImageHeight = height;
    if (!restart) return false;
    if (auto reset = Grab(a.h_NotifyGetJPEGImageThreadResetEvent)) reset->Set();
    if (auto feedback = Grab(a.h_FeedBackForNotifyResetEvent)) plat::WaitForSingleObject(feedback, 30);
    return true;
}

MySystemDialog::~MySystemDialog()
{
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
    if (CurrentProgressBlock() && CurrentProgressBlock() == ProgressBlock()) PublishProgressBlock(nullptr);
    StopProgressThread();
    DetachAllPages();
}

void MySystemDialog::AddPagesForModel()
{
    ClearBackupRequest();
    if (!g_lpApp) return;
    const std::string& m = ModelCode();
    if (IsZK10Family(m)) {
        for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{&m_NetworkPage, &m_DdnsPage, &m_MailPage,
                                                                      &m_FtpPage, &m_CameraPage, &m_DevicePage,
                                                                      &m_DetectionPage, &m_DownloadPage,
                                                                      &m_SearchListPage, &m_AlarmPage})
            AddPage(p);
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
    PublishProgressBlock(ProgressBlock());

    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    const int W = width(), H = height();
    const std::string model = g_lpApp ? ModelCode() : std::string();
    const bool apply = IsZK10Family(model) || IsZK60Family(model) || IsZK40(model) || IsZK50(model);
    const bool reboot = IsZK40(model) || IsZK50(model);
    auto make = [&](int id, const char* text, float left) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        const int x = int(W - left * s), y = int(H - 27 * s);
        b->setGeometry(x, y, int(80 * s), int(22 * s));
        b->setProperty("controlId", id);
        b->show();
        m_buttons[id] = b;
        return b;
    };
    connect(make(IDC_SHEET_EXIT, "EXIT", 340), &QPushButton::clicked, this, [this] { OnClickOK(); });
    if (apply) connect(make(IDC_SHEET_APPLY, "APPLY", 100), &QPushButton::clicked, this, [this] { OnClickApply(); });
    if (reboot)
        connect(make(IDC_SHEET_REBOOT, "REBOOT", 220), &QPushButton::clicked, this, [this] { OnClickReboot(); });
    return true;
}

void MySystemDialog::LoadDeviceConfig()
{
    DeviceConfigImages& c = Cfg();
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
    b.ddnsSystem = DdnsSystemIndex(smtp.Get(SysCfgSmtp::szDdnsSystem), Oem());

    ForceMailTerminators(c.Smtp);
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
    b.sntpAutomatic = b.sntpServer.empty() ? 1 : 0;

    SysCfgRecord<SysCfgAlarm> alarm(c.Alarm);
    b.alarmDuration = AlarmDurationIndex(alarm.Get(SysCfgAlarm::wAlarmDuration), IsZK10Family(ModelCode()) != 0);
    const BYTE post = alarm.Get(SysCfgAlarm::bPostPictures);
    b.postPictures = post ? BYTE(post - 1) : 0;
    b.pictureSize = alarm.Get(SysCfgAlarm::bAlarmPictureSize);
    b.alarmAction = alarm.Get(SysCfgAlarm::bAlarmAction);
    b.alarmSource = alarm.Get(SysCfgAlarm::bAlarmSource) == 1 ? 1 : 2;
    b.maxUsers = SysCfgRecord<SysCfgSecure>(c.Secure).Get(SysCfgSecure::bMaxUsers);

    SysCfgRecord<SysCfgPeri> peri(c.Peri);
    b.dev1Id = peri.Get(SysCfgPeri::abPeriId.at(0));
    b.dev2Id = peri.Get(SysCfgPeri::abPeriId.at(1));
    b.dev1Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(0)));
    b.dev2Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(1)));
    b.dev1Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(0)));
    b.dev2Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(1)));

    if (IsZK10Family(ModelCode())) b.title = SysCfgRecord<SysCfgSystem>(c.System).Get(SysCfgSystem::szDeviceTitle);
}

// ============================================================ buttons, messages
QPushButton* MySystemDialog::Button(int id) const
{
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

void MySystemDialog::DisableButtons()
{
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
    QCoreApplication::postEvent(this, new SheetMessageEvent(message));
}

bool MySystemDialog::event(QEvent* e)
{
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
    m_endCode = code;
    hide();
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
}

void MySystemDialog::closeEvent(QCloseEvent* e)
{
    if (m_applyPending) {
        e->ignore();  // APPLY closes the sheet itself once the device had its time
        return;
    }
    if (m_endCode < 0) m_endCode = 0;
    if (g_lpApp) g_lpApp->f_SystemDialogOpen.exchange(0);
    CTreePropSheet::closeEvent(e);
}

void MySystemDialog::reject()
{
    if (m_applyPending) return;
    EndDialog(0);
}

void MySystemDialog::OnClickOK() { EndDialog(0); }

void MySystemDialog::OnClickReboot()
{
    CgiRequest request(CGI_REBOOT);
    request.AddCookie();
    if (!OrvixSendCommand(CGI_REBOOT, request.GetUrl(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15, true))
        plat::MessageBoxId(kMsgSendCommandTimeout);
}

// ============================================================ APPLY
bool MySystemDialog::SendSection(BYTE option)
{
    const BYTE* image = Cfg().Image(option, LongPppoe());
    const bool sent = image && SetSysCfg(option, image, SysCfgOption[option].size, FALSE) != 0;
    if (!sent && m_applyStep) {
        // Remembered for the summary at the end of APPLY: the page and the section.
        m_failedSections.push_back(std::string(m_applyStep) + " (" + SysCfgOption[option].text + ")");
    }
    return sent;
}

bool MySystemDialog::ReadPage(CPropertyPage& page)
{
    return GetPageIndex(&page) >= 0 && page.WasShown() && page.UpdateData();
}

void MySystemDialog::OnClickApply()
{
    if (!g_lpApp || m_applyPending) return;
    // The active page is left first: it may refuse (an empty or wrong port, an empty maximum).
    if (CPropertyPage* active = GetActivePage(); active && active->WasShown() && !active->OnKillActive()) return;
    // PPPoE needs DDNS.
    const bool networkShown = ReadPage(m_NetworkPage);
    const bool ddnsShown = ReadPage(m_DdnsPage);
    const BYTE type = networkShown ? m_NetworkPage.m_bIpType : SysCfgRecord<SysCfgIp>(Cfg().Ip).Get(SysCfgIp::bIpType);
    const DWORD ddns =
        ddnsShown ? DWORD(m_DdnsPage.m_iDdnsEnable) : SysCfgRecord<SysCfgSmtp>(Cfg().Smtp).Get(SysCfgSmtp::bDdnsEnable);
    // The ZK60 family has no DDNS page and never applies its network settings:
    // nothing there could be corrected, so nothing there refuses APPLY.
    if (!IsZK60Family(ModelCode()) && type == IPTYPE_PPPOE && ddns == 0) {
        plat::MessageBoxId(kMsgPppoeNeedsDdns);
        return;
    }

    m_failedSections.clear();
    auto step = [this](const char* page, bool (MySystemDialog::*apply)()) {
        m_applyStep = page;
        const bool result = (this->*apply)();
        m_applyStep = nullptr;
        return result;
    };
    step("Account", &MySystemDialog::ApplyAccount);
    step("Alarm", &MySystemDialog::ApplyAlarm);
    step("Mail", &MySystemDialog::ApplyMail);
    step("FTP", &MySystemDialog::ApplyFtp);
    step("Device", &MySystemDialog::ApplyDevice);
    step("Detection", &MySystemDialog::ApplyDetection);
    step("Camera", &MySystemDialog::ApplyCamera);
    step("DDNS", &MySystemDialog::ApplyDdns);
    if (PeripheralModel()) {
        step("Peripheral", &MySystemDialog::ApplyPeripheral);
        step("Server Time", &MySystemDialog::ApplySntp);
    }
    ReadPage(m_GeneralPage);
    if (IsZK10Family(ModelCode())) step("General", &MySystemDialog::ApplyGeneral);
    bool ipChanged = false;
    if (!IsZK60Family(ModelCode())) ipChanged = step("Network", &MySystemDialog::ApplyNetwork);

    if (ipChanged && m_nNetworkSettleMs > 0) {
        // The device takes a moment to move to its new address.
        m_applyPending = true;
        DisableButtons();
        QTimer::singleShot(m_nNetworkSettleMs, this, [this] { FinishApply(); });
        return;
    }
    FinishApply();
}

void MySystemDialog::FinishApply()
{
    m_applyPending = false;
    AppGlobals& a = App();
    CSettingINI& s = a.m_Setting;
    s.m_strRecordPath = m_RecordPage.m_strRecordPath;
    s.m_strSnapshotPath = m_RecordPage.m_strSnapshotPath;
    s.m_strTriggerWavPath = m_RecordPage.m_strTriggerWavPath;
    s.m_strUpgradeFWPath = m_GeneralPage.m_strUpgradeFWPath;
    s.m_bAlarmTriggerRecord = m_AlarmPage.m_bAlarmRecord;
    s.m_bAlarmAutoSwitchVideo = m_AlarmPage.m_bAutoSwitch;
    s.m_dwDynamicDownloadOption = m_DownloadPage.m_dwDynamicDownloadOption;
    if (m_GeneralPage.m_iTurboIndex >= 0 && m_GeneralPage.m_iTurboIndex < 30)
        a.b_TurboRepeatStep = BYTE(m_GeneralPage.m_iTurboIndex + 1);
    CreateFolder(s.m_strRecordPath);
    CreateFolder(s.m_strSnapshotPath);
    if (m_DownloadPage.m_iDirectoryChanged) s.m_strNetworkFileDirectory = m_DownloadPage.m_strNetworkFileDirectory;
    if (m_SearchListPage.m_iSettingsChanged) {
        s.m_bSearchListType = m_SearchListPage.m_bSearchListType;
        s.m_wSearchListHDD = m_SearchListPage.m_wSearchListHDD;
        s.m_wSearchListMaxNumber = m_SearchListPage.m_wSearchListMaxNumber;
    }

    ViewerWindow* viewer = GetViewerWindow();
    LinkedDeviceList& list = a.C_ControlD;
    if (m_iPeripheralChanged && PeripheralModel()) {
        SysCfgRecord<SysCfgPeri> peri(Cfg().Peri);
        list.Clear();
        for (int i = 0; i < 2; ++i)
            list.AddDevice(peri.Get(SysCfgPeri::adwPeriBaud.at(i)), peri.Get(SysCfgPeri::abPeriId.at(i)),
                           peri.Get(SysCfgPeri::abPeriType.at(i)), LINKED_MASTER);
        list.MakeCurrent(LINKED_MASTER, s.m_bSelectedChannel == 1 ? 0 : 1);
        if (viewer) viewer->ChangeItemPositionForDeviceModified();
    }
    if (m_iRs485Changed && IsZK10Family(ModelCode())) {
        SysCfgRecord<SysCfgRs485> rs(Cfg().Rs485);
        const bool wasMaster = list.IsCurrentMaster() != 0;
        const BYTE ordinal = list.GetCurrentOrdinal();
        auto typeOf = [&rs](int ch) -> BYTE {
            if (rs.Get(SysCfgRs485::abDeviceKind.at(ch)) != 1) return 0;
            return rs.Get(SysCfgRs485::abProtocol.at(ch)) == 1 ? 18 : 11;
        };
        if (IsMultiCh()) {
            const BYTE master0 = list.GetMasterTypeAt(0);
            list.Clear();
            list.AddDevice(0, 0, master0, LINKED_MASTER);
            for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch)
                list.AddDevice(rs.Get(SysCfgRs485::adwBaudRate.at(ch)), rs.Get(SysCfgRs485::abDeviceId.at(ch)),
                               typeOf(ch), LINKED_MASTER);
            list.MakeCurrent(LINKED_MASTER, ordinal);
        } else {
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
    if (!m_failedSections.empty()) {
        // The sheet stays open with everything the user typed, so nothing is
        // lost; a second APPLY sends it again.
        std::string list;
        for (const std::string& f : m_failedSections) list += (list.empty() ? "" : ", ") + f;
        EnableButtons();  // also after the wait for a new address
        plat::MessageBoxText("The device did not take these settings: " + list +
                             ".\nYour changes are kept; press APPLY to try again or EXIT to drop them.");
        return;
    }
    EndDialog(3);
}

bool MySystemDialog::ApplyAccount()
{
    if (!ReadPage(m_AccountPage)) return true;
    SysCfgRecord<SysCfgSecure> secure(Cfg().Secure);
    bool written = false;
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
    if (maxUsers >= 1 && maxUsers <= 5 && maxUsers != secure.Get(SysCfgSecure::bMaxUsers)) {
        secure.Set(SysCfgSecure::bMaxUsers, BYTE(maxUsers));
        written = true;
    }
    // A SECURE the device refused earlier already holds the edits: send it again.
    if (!written && !m_secureUnsent) return true;
    m_secureUnsent = !SendSection(SYSCFG_SECURE);
    if (!m_secureUnsent) {
        // Only now does the device know the new name and password of the
        // account this client logs in with.
        if (m_AccountPage.m_bOwnCredentialsChanged) {
            App().m_Setting.m_strUsername = m_AccountPage.m_strOwnName;
            App().m_Setting.m_strPassword = m_AccountPage.m_strOwnPassword;
            m_AccountPage.m_bOwnCredentialsChanged = false;
        }
        return true;
    }
    plat::MessageBoxText("Set the system config is failed\n");
    return false;
}

bool MySystemDialog::ApplyAlarm()
{
    if (!ReadPage(m_AlarmPage)) return true;
    SysCfgRecord<SysCfgAlarm> alarm(Cfg().Alarm);
    const AlarmPropertyPage& p = m_AlarmPage;
    bool changed = false;
    if (p.m_bAction != m_Base.alarmAction) {
        alarm.Set(SysCfgAlarm::bAlarmAction, p.m_bAction);
        changed = true;
    }
    if (p.m_bPictureSize != m_Base.pictureSize) {
        alarm.Set(SysCfgAlarm::bAlarmPictureSize, p.m_bPictureSize);
        changed = true;
    }
    if (p.m_iPictureCountIndex >= 0 && p.m_iPictureCountIndex != m_Base.postPictures) {
        alarm.Set(SysCfgAlarm::bPostPictures, BYTE(p.m_iPictureCountIndex + 1));
        changed = true;
    }
    if (IsVideoServerGroup(ModelCode()) && p.m_bAlarmSource != m_Base.alarmSource) {
        alarm.Set(SysCfgAlarm::bAlarmSource, p.m_bAlarmSource);
        changed = true;
    }
    if (p.m_iDurationIndex >= 0 && p.m_iDurationIndex != m_Base.alarmDuration) {
        alarm.Set(SysCfgAlarm::wAlarmDuration, AlarmDurationValue(p.m_iDurationIndex, IsZK10Family(ModelCode()) != 0));
        changed = true;
    }
    if (!changed || SendSection(SYSCFG_ALARM)) return true;
    plat::MessageBoxId(kMsgChangeConfigFailed);
    return false;
}

bool MySystemDialog::ApplyMail()
{
    if (!ReadPage(m_MailPage)) return true;
    const MailPropertyPage& p = m_MailPage;
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    bool smtpChanged = false;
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
    if (!smtpChanged) return true;
    bool ok = SendSection(SYSCFG_SMTP);
    if (ok && marks.sntp) ok = SendSection(SYSCFG_SNTP);
    if (ok && marks.system) ok = SendSection(SYSCFG_SYSTEM);
    if (!ok) plat::MessageBoxId(kMsgChangeConfigFailed);
    return ok;
}

bool MySystemDialog::ApplyFtp()
{
    if (!ReadPage(m_FtpPage)) return true;
    const FTPPropertyPage& p = m_FtpPage;
    SysCfgRecord<SysCfgFtp> ftp(Cfg().Ftp);
    bool stored = false;
    auto text = [&](const std::string& value, const std::string& base, TextField f) {
        if (value == base || value.size() >= f.size) return;
        ftp.Set(f, value);
        stored = true;
    };
    text(p.m_strFtpServer, m_Base.ftpServer, SysCfgFtp::szFtpServer);
    text(p.m_strFtpUser, m_Base.ftpUser, SysCfgFtp::szFtpUser);
    text(p.m_strFtpPassword, m_Base.ftpPassword, SysCfgFtp::szFtpPassword);
    text(p.m_strFtpDirectory, m_Base.ftpDirectory, SysCfgFtp::szFtpDirectory);
    if (p.m_iFtpPort != m_Base.ftpPort && p.m_iFtpPort >= 0 && p.m_iFtpPort <= 0xFFFF) {
        ftp.Set(SysCfgFtp::wFtpPort, WORD(p.m_iFtpPort));
        stored = true;
    }
    if (!stored || SendSection(SYSCFG_FTP)) return true;
    plat::MessageBoxId(kMsgChangeConfigFailed);
    return false;
}

bool MySystemDialog::ApplyDevice()
{
    m_iRs485Changed = 0;
    if (!ReadPage(m_DevicePage) || !m_DevicePage.m_iRowsChanged) return true;
    SysCfgRecord<SysCfgRs485> rs(Cfg().Rs485);
    for (int ch = 0; ch < SysCfgRs485::kChannels; ++ch) {
        rs.Set(SysCfgRs485::abDeviceKind.at(ch), m_DevicePage.m_abKind[size_t(ch)]);
        rs.Set(SysCfgRs485::abDeviceId.at(ch), m_DevicePage.m_abId[size_t(ch)]);
        rs.Set(SysCfgRs485::abProtocol.at(ch), m_DevicePage.m_abProtocol[size_t(ch)]);
        rs.Set(SysCfgRs485::adwBaudRate.at(ch), m_DevicePage.m_adwBaud[size_t(ch)]);
    }
    if (SendSection(SYSCFG_RS485)) {
        m_iRs485Changed = 1;  // the linked-device list follows what the device took
        return true;
    }
    plat::MessageBoxId(kMsgChangeConfigFailed);
    return false;
}

bool MySystemDialog::ApplyDetection()
{
    if (!ReadPage(m_DetectionPage)) return true;
    bool ok = true;
    if (m_DetectionPage.m_iDvrLiveChanged) ok = SendSection(SYSCFG_DVRLIVE);
    if (ok && m_DetectionPage.m_iAlarmChanged) ok = SendSection(SYSCFG_ALARM);
    if (!ok) plat::MessageBoxId(kMsgChangeConfigFailed);
    return ok;
}

bool MySystemDialog::ApplyCamera()
{
    if (!ReadPage(m_CameraPage)) return true;
    bool ok = true;
    if (m_CameraPage.m_iLiveChanged) ok = SendSection(SYSCFG_DVRLIVE);
    if (ok && m_CameraPage.m_iRecordChanged) ok = SendSection(SYSCFG_DVRREC);
    if (!ok) plat::MessageBoxId(kMsgChangeConfigFailed);
    return ok;
}

bool MySystemDialog::ApplyDdns()
{
    if (!ReadPage(m_DdnsPage)) return true;
    const CDNSPage& p = m_DdnsPage;
    SysCfgRecord<SysCfgDns> dns(Cfg().Dns);
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    bool dnsMarked = false, smtpMarked = false;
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
    if (p.m_iSystemIndex != m_Base.ddnsSystem) {
        smtp.Set(SysCfgSmtp::szDdnsSystem, DdnsSystemText(p.m_iSystemIndex, Oem()));
        smtpMarked = true;
    }
    bool ok = true;
    if (dnsMarked) ok = SendSection(SYSCFG_DNS);
    if (ok && smtpMarked) ok = SendSection(SYSCFG_SMTP);
    if (!ok) plat::MessageBoxId(kMsgChangeConfigFailed);
    return ok;
}

bool MySystemDialog::ApplyPeripheral()
{
    m_iPeripheralChanged = 0;
    if (!ReadPage(m_PeripheralPage)) return true;
    const CPeripheralPage& p = m_PeripheralPage;
    SysCfgRecord<SysCfgPeri> peri(Cfg().Peri);
    bool changed = false;
    auto id = [&](int value, int base, int i) {
        if (value == base || value < 0 || value > 255) return;
        peri.Set(SysCfgPeri::abPeriId.at(i), BYTE(value));
        m_iPeripheralChanged = 1;
        changed = true;
    };
    auto type = [&](int value, int base, int i) {
        if (value == base || value < 0 || value > 255) return;
        peri.Set(SysCfgPeri::abPeriType.at(i), PeripheralIndexToCode(BYTE(value)));
        m_iPeripheralChanged = 1;
        changed = true;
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
    if (!changed || SendSection(SYSCFG_PERI)) return true;
    m_iPeripheralChanged = 0;  // the linked-device list keeps what the device has
    plat::MessageBoxId(kMsgChangeConfigFailed);
    return false;
}

bool MySystemDialog::ApplySntp()
{
    if (!ReadPage(m_SntpPage)) return true;
    const CSNTPPage& p = m_SntpPage;
    SysCfgRecord<SysCfgSntp> sntp(Cfg().Sntp);
    bool changed = false;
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
    if (p.m_iZoneIndex != m_Base.timeZone && WriteTimeZone(Cfg().Sntp, p.m_iZoneIndex)) changed = true;
    if (p.m_bMode != m_Base.sntpMode) {
        sntp.Set(SysCfgSntp::bSntpMode, p.m_bMode);
        changed = true;
    }
    if (!changed || SendSection(SYSCFG_SNTP)) return true;
    plat::MessageBoxId(kMsgChangeConfigFailed);
    return false;
}

void MySystemDialog::ApplySntpSync()
{
    if (!g_lpApp || !ReadPage(m_SntpPage)) return;
    const CSNTPPage& p = m_SntpPage;
    m_Base.timeZone = p.m_iZoneIndex;
    m_Base.sntpMode = p.m_bMode;
    m_Base.sntpAutomatic = p.m_bAutomatic;
    m_Base.sntpServer = p.m_strServer;
    SysCfgRecord<SysCfgSntp> sntp(Cfg().Sntp);
    bool changed = false;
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
    if (changed) SendSection(SYSCFG_SNTP);
}

bool MySystemDialog::ApplyGeneral()
{
    if (!m_GeneralPage.WasShown() || GetPageIndex(&m_GeneralPage) < 0) return true;
    if (m_GeneralPage.m_strTitle == m_Base.title) return true;
    SysCfgRecord<SysCfgSystem> system(Cfg().System);
    system.Set(SysCfgSystem::szDeviceTitle, m_GeneralPage.m_strTitle);
    if (!SendSection(SYSCFG_SYSTEM)) {
        // The window keeps showing the title the device still has.
        plat::MessageBoxId(kMsgChangeConfigFailed);
        return false;
    }
    App().str_DeviceTitle = system.Get(SysCfgSystem::szDeviceTitle);
    return true;
}

bool MySystemDialog::ApplyNetwork()
{
    if (!ReadPage(m_NetworkPage)) return false;
    const NetworkConfigPage& p = m_NetworkPage;
    g_fPendingWebPort = false;
    g_fPendingServerName = false;

    const bool longLayout = LongPppoe();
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
    if (pppoeChanged && !SendSection(SYSCFG_PPPOE)) {
        plat::MessageBoxId(kMsgChangeConfigFailed);
        return false;
    }

    SysCfgRecord<SysCfgIp> ip(Cfg().Ip);
    bool changed = false;
    const bool portChanged = p.m_iWeb_Port != m_Base.webPort;
    if (portChanged && (p.m_iWeb_Port < 1 || p.m_iWeb_Port > 65535)) return false;
    if (p.m_dwAddress != m_Base.address || p.m_dwGateway != m_Base.gateway || p.m_dwNetMask != m_Base.netMask ||
        portChanged) {
        if (p.m_dwAddress != m_Base.address) {
            ip.Set(SysCfgIp::abAddress, p.m_dwAddress);
            SetPendingServerName(IpToDotted(p.m_dwAddress));
        }
        if (p.m_dwGateway != m_Base.gateway) ip.Set(SysCfgIp::abGateway, p.m_dwGateway);
        if (p.m_dwNetMask != m_Base.netMask) ip.Set(SysCfgIp::abNetMask, p.m_dwNetMask);
        if (portChanged) {
            ip.Set(SysCfgIp::wWebPort, WORD(p.m_iWeb_Port));
            SetPendingWebPort(WORD(p.m_iWeb_Port));
        }
        changed = true;
    }
    if (p.m_bIpType != m_Base.ipType) {
        ip.Set(SysCfgIp::bIpType, p.m_bIpType);
        changed = true;
        if (p.m_bIpType == IPTYPE_STATIC) {
            SetPendingServerName(IpToDotted(ip.Get(SysCfgIp::abAddress)));
        } else {
            const std::string domain = SysCfgRecord<SysCfgSmtp>(Cfg().Smtp).Get(SysCfgSmtp::szDdnsHostName);
            if (!domain.empty()) SetPendingServerName(domain);
            else g_fPendingServerName = false;
        }
    }
    if (changed && !SendSection(SYSCFG_IP)) {
        // The device kept its old address: never move the client later.
        g_fPendingWebPort = false;
        g_fPendingServerName = false;
        plat::MessageBoxId(kMsgChangeConfigFailed);
    }
    return changed;
}
