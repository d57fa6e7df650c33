#include "viewer/marvolen_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "controls/busy_face.h"
#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/recording/frame_header.h"
#include "kernel/session/login_exchange.h"
#include "media/snapshot.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"
#include "viewer/cmos_toolbar.h"
#include "viewer/core/ptz_control.h"
#include "config/system_dialog.h"
#include "viewer/session_buttons.h"

namespace {
std::mutex g_shutdownLock;
std::function<void()> g_shutdownAction;

constexpr int kMsgCouldNotConnect = 4034;
constexpr int kMsgSnapshotFailed = 4116;

AppGlobals& App() { return *g_lpApp; }

QRect ToQRect(const LayoutRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

const char* const kBackgrounds[6] = {"BMP\\N_VGA_BG.bmp",  "BMP\\N_QVGA_BG.bmp", "BMP\\P_VGA_BG.bmp",
                                     "BMP\\P_QVGA_BG.bmp", "BMP\\N_QVGA_BG.bmp", "BMP\\P_QVGA_BG.bmp"};
const char* const kBackgroundsEx[6] = {"BMP\\N_VGA_BG_EX.bmp",  "BMP\\N_QVGA_BG_EX.bmp", "BMP\\P_VGA_BG_EX.bmp",
                                       "BMP\\P_QVGA_BG_EX.bmp", "BMP\\N_QVGA_BG_EX.bmp", "BMP\\P_QVGA_BG_EX.bmp"};
const char* const kBands[6] = {"BMP\\VGA_Status_Bar.bmp", "BMP\\StatusBar.bmp", "BMP\\VGA_Status_Bar.bmp",
                               "BMP\\StatusBar.bmp",      "BMP\\StatusBar.bmp", "BMP\\StatusBar.bmp"};
const char* const kVariantPrefix[4] = {"N_VGA", "N_QVGA", "P_VGA", "P_QVGA"};

// Closes every dialog that runs its own event loop (a page's dialog, a
// message box, a file dialog), but `keep`, and any open popup menu. True when
// it closed one. A closed dialog's loop returns only once control is back in
// it; the caller tells that by the loops still running (CMarvolenDlg::
// nestedLoopsRunning), not by what is visible.
bool CloseRunningDialogs(const QWidget* keep)
{
    bool closed = false;
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        closed = true;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || dialog == keep || !dialog->testAttribute(Qt::WA_ShowModal) || !dialog->isVisible()) continue;
        dialog->done(QDialog::Rejected);
        closed = true;
    }
    return closed;
}

bool LoadSkinImage(const std::string& file, QImage& out)
{
    std::string path = plat::ToNativePath(file);
    if (path.empty()) return false;
    if (path.front() != '/') path = plat::ProgramFolder() + path;
    QImage img;
    if (!img.load(QString::fromStdString(path), "BMP") || img.isNull()) return false;
    out = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

}  // namespace

QPoint CMarvolenDlg::StartPosition(const QRect& workArea, int width, int height, bool withSensorToolBar,
                                   bool keepBottom)
{
    // The sensor toolbar stands out 43 pixels at the window's left side; the
    // two are centred together, and the toolbar never leaves the work area.
    const int lead = withSensorToolBar ? kCmosToolBarWidth - 2 : 0;
    const int x = workArea.left() + lead + std::max(0, (workArea.width() - width - lead) / 2);
    int y = workArea.top() + std::max(0, (workArea.height() - height) / 2);
    if (keepBottom && height > workArea.height()) y = workArea.top() + workArea.height() - height;
    return QPoint(x, y);
}

QPoint CMarvolenDlg::KeepInside(const QRect& workArea, QPoint at, int width, int height, bool withSensorToolBar,
                                bool keepBottom)
{
    const int lead = withSensorToolBar ? kCmosToolBarWidth - 2 : 0;
    const int x = std::max(workArea.left() + lead, std::min(at.x(), workArea.left() + workArea.width() - width));
    int y = std::max(workArea.top(), std::min(at.y(), workArea.top() + workArea.height() - height));
    if (keepBottom && height > workArea.height()) y = workArea.top() + workArea.height() - height;
    return QPoint(x, y);
}

namespace {
std::mutex g_workAreaLock;
std::function<QRect()> g_workAreaSource;
}  // namespace

void CMarvolenDlg::SetWorkAreaSource(std::function<QRect()> source)
{
    std::lock_guard<std::mutex> g(g_workAreaLock);
    g_workAreaSource = std::move(source);
}

QRect CMarvolenDlg::CurrentWorkArea() const
{
    {
        std::lock_guard<std::mutex> g(g_workAreaLock);
        if (g_workAreaSource) return g_workAreaSource();
    }
    if (QScreen* s = screen()) return s->availableGeometry();
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
    return QRect(0, 0, 1024, 768);
}

namespace {
// Three faces in one of the single-face styles.
void LoadTriple(CVtxButton* b, const std::string& a, const std::string& h, const std::string& c, uint16_t style)
{
    if (b) b->LoadButtonBitmap(a, h, c, style);
}
}  // namespace

void CMarvolenDlg::SetShutdownAction(std::function<void()> action)
{
    std::lock_guard<std::mutex> g(g_shutdownLock);
    g_shutdownAction = std::move(action);
}

CMarvolenDlg::CMarvolenDlg(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMouseTracking(true);
    if (g_lpApp) g_lpApp->w_LayoutMode = 0;
    // While one of its requests is out the window shows it waits (a click
    // dropped meanwhile has its answer); the sign goes however the request ends.
    // The dialogs whose requests run here (or whose press was dropped
    // meanwhile) show it too, and lose the sign with it: theirs first, the
    // window's last. Unsetting the cursor of a dialog that has been closed
    // meanwhile can put the cursor the window had then back on the window's
    // platform window, so the window's own arrow must come after it.
    m_waitingAskers = std::make_shared<std::vector<QPointer<QWidget>>>();
    m_requests.SetBusyFace([face = BusyFace(this), askers = m_waitingAskers](bool waiting) {
        if (!waiting) {
            for (const auto& w : *askers)
                if (w) w->unsetCursor();
            askers->clear();
        }
        face(waiting);
    });
    startStallWatch();
}

CMarvolenDlg::~CMarvolenDlg()
{
    m_requests.Cancel();
    m_requests.Worker().Stop(2000);
    if (GetMainWindowHooks() == this) SetMainWindowHooks(nullptr);
    if (GetViewerWindow() == this) SetViewerWindow(nullptr);
    LinkedDeviceList::SetRetrButtonHook(nullptr);
    if (g_lpApp && g_lpApp->p_MainDialog == this) {
        g_lpApp->p_MainDialog = nullptr;
        g_lpApp->h_MainDialogHandle = nullptr;
        g_lpApp->f_SystemDialogOpen = 0;
    }
}

void CMarvolenDlg::OnImageSize(uint16_t width, uint16_t height)
{
    const uint32_t key = uint32_t(width) << 16 | height;
    if (m_dwPostedImageSize.exchange(key) == key) return;
    runOnGui([width, height] {
        if (g_lpApp) g_lpApp->C_ViewSizeSelector.OnImageSize(width, height);
    });
}

void CMarvolenDlg::SetCurrentChannel(int channel)
{
    if (m_nPostedChannel.exchange(channel) == channel) return;
    runOnGui([channel] {
        if (g_lpApp) g_lpApp->C_ChannelButtonBar.SetCurrentChannel(BYTE(channel));
    });
}

void CMarvolenDlg::SelectChannel(int channel)
{
    // A device request: on the request worker, never on the window's thread.
    // Cancelled (DISCONNECT, closing), it tells nothing.
    m_requests.Worker().Post([this, channel] {
        if (!g_lpApp) return;
        std::vector<plat::MessageRecord> messages;
        {
            plat::MessageCollectScope keep(messages);
            g_lpApp->C_ChannelButtonBar.SelectChannel(BYTE(channel));
        }
        const auto cancel = CurrentCgiCancelToken();
        if (messages.empty() || (cancel && cancel->Cancelled())) return;
        runOnGui([this, messages = std::move(messages)] {
            plat::MessageOwnerScope owner(this);
            plat::ShowMessages(messages);
        });
    });
}

// ============================================================ the window's device requests
bool CMarvolenDlg::RunRequest(const std::function<void()>& request, QWidget* asker)
{
    if (QThread::currentThread() != thread()) {
        request();
        return true;
    }
    if (m_requests.Busy() || m_connectAfterRequest || m_closing || m_closeAsked) {
        // The press is dropped: where it was made, the wait shows until the
        // request out has ended.
        if (m_requests.Busy()) showWaitOver(asker);
        return false;
    }
    showWaitOver(asker);
    const bool whole = m_requests.Run(request);
    if (m_connectAfterRequest) {
        m_connectAfterRequest = false;
        if (!m_closing && !m_closeAsked)
            QMetaObject::invokeMethod(this, [this] { OnCommand(IDC_CONNECT); }, Qt::QueuedConnection);
    }
    return whole;
}

void CMarvolenDlg::showWaitOver(QWidget* asker)
{
    if (!asker || asker == this) return;
    asker->setCursor(Qt::BusyCursor);
    for (const auto& w : *m_waitingAskers)
        if (w == asker) return;
    m_waitingAskers->push_back(asker);
}

void CMarvolenDlg::cancelRequest()
{
    // The button's request and the worker's others (the motion auto switch's).
    m_requests.Cancel();
}

bool CMarvolenDlg::IsDeviceRequestCommand(int id)
{
    if (id >= IDC_CHANNEL_FIRST && id <= IDC_CHANNEL_FIRST + 16) return true;
    switch (id) {
    case IDC_RESOLUTION:
    case IDC_QUALITY:
    case IDC_COLOUR:
    case IDC_RETR:
    case ID_RETR_MENU:
    case IDC_POWER:
    case IDC_PTZ_CONTROL: return true;
    case IDC_TURBO:
    case IDC_PRESET:
    case IDC_HOT_POINT: return false;  // toggles of this program
    // Opens the sheet through RunRequest (refused there while a request is
    // out), and closes an open sheet without asking the device.
    case IDC_SYSTEM_CONFIG: return false;
    default: return KeyIndexOfControl(id) >= 0;
    }
}

bool RunWindowRequest(const std::function<void()>& request, QWidget* asker)
{
    auto* dlg = g_lpApp ? static_cast<CMarvolenDlg*>(g_lpApp->p_MainDialog) : nullptr;
    if (!dlg) {
        request();
        return true;
    }
    return dlg->RunRequest(request, asker);
}

void CMarvolenDlg::PostUpdateInfoArea()
{
    runOnGui([this] { updateInfoArea(); });
}

void CMarvolenDlg::ClearAlarmChannelText()
{
    std::lock_guard<std::mutex> g(m_textLock);
    m_strAlarmChannelText.clear();
}

void CMarvolenDlg::ApplyDeviceLayout()
{
    m_dwPostedImageSize = 0;
    m_nPostedChannel = -1;
    runOnGui([this] { ChangeItemPositionForDeviceModified(); });
}

void CMarvolenDlg::runOnGui(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) fn();
    else QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

const DeviceTypeRecord* CMarvolenDlg::currentType() const
{
    return g_lpApp ? FindDeviceType(g_lpApp->C_ControlD.GetCurrentType()) : nullptr;
}

const UserLevelRow& CMarvolenDlg::levelRow() const { return UserLevelRowAt(g_lpApp ? g_lpApp->b_UserLevelIndex : 2); }

QAbstractButton* CMarvolenDlg::Control(int id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

CVtxButton* CMarvolenDlg::makeButton(int id, const QString& tip)
{
    auto* b = new CVtxButton(this);
    b->setProperty("controlId", id);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::TabFocus);
    connect(b, &QAbstractButton::clicked, this, [this, b] { OnCommand(b->property("controlId").toInt()); });
    b->installEventFilter(this);  // a press on a button stops the alarm sound too
    m_byId[id] = b;
    return b;
}

// ============================================================ set-up
void CMarvolenDlg::failSetUp()
{
    // The user is told, and the window closes by the orderly road.
    plat::MessageBoxId(kMsgCouldNotConnect);
    QMetaObject::invokeMethod(this, [this] { DestroyWindow(); }, Qt::QueuedConnection);
}

int CMarvolenDlg::OnInitDialog()
{
    if (!g_lpApp) return 0;
    AppGlobals& a = App();
    a.h_MainDialogHandle = this;
    a.p_MainDialog = this;
    SetMainWindowHooks(this);
    SetViewerWindow(this);
    const std::string& model = a.str_ProductID;
    if (IsZK60Family(model) || IsZK50(model)) a.m_Setting.m_bSelectedChannel = 2;
    // The device requests run on the request worker; this thread goes on
    // handling events meanwhile (the window can be moved and closed, and
    // closing it cancels them).
    auto result = std::make_shared<std::atomic<int>>(-1);
    const bool posted = m_requests.Worker().Post([result] {
        result->store(setUpRequests());
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));  // wakes the wait below
    });
    if (!posted) result->store(0);
    while (result->load() < 0 && !m_closing && !m_closeAsked)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (m_closing || m_closeAsked) return 0;  // closed by the user meanwhile: nothing more to tell
    if (result->load() != 1 || !IsKnownModel(model)) {
        failSetUp();
        return 0;
    }
    return SetUpWindow();
}

int CMarvolenDlg::setUpRequests()
{
    if (!g_lpApp) return 0;
    AppGlobals& a = *g_lpApp;
    const std::string model = a.str_ProductID;
    // Channel clamp, feature word, "/Getdeviceinfo.cgi" and its reply.
    if (!RequestDeviceInformation()) return 0;
    // Title text of a ZK10-family device (SYSTEM bytes 20-35).
    if (IsZK10Family(model)) {
        BYTE system[36] = {};
        if (GetSysCfg(SYSCFG_SYSTEM, system, sizeof system)) {
            size_t n = 0;
            while (n < 16 && system[20 + n]) ++n;
            a.str_DeviceTitle.assign(reinterpret_cast<const char*>(system + 20), n);
        }
    }
    // SUPERVISOR: a model name of "RUX-916" with a stray eighth character is written back clean.
    if (a.w_UserLevel == 30) {
        BYTE inf[44] = {};
        if (GetSysCfg(SYSCFG_INF, inf, sizeof inf) && std::memcmp(inf + 24, "RUX-916", 7) == 0 && inf[31] != 0) {
            inf[31] = 0;
            SetSysCfg(SYSCFG_INF, inf, sizeof inf, FALSE);
        }
    }
    return 1;
}

int CMarvolenDlg::SetUpWindow()
{
    if (!g_lpApp) return 0;
    AppGlobals& a = App();
    a.h_MainDialogHandle = this;
    a.p_MainDialog = this;
    SetMainWindowHooks(this);
    SetViewerWindow(this);
    LinkedDeviceList::SetRetrButtonHook([](int image, const char* tip) {
        auto* dlg = g_lpApp ? static_cast<CMarvolenDlg*>(g_lpApp->p_MainDialog) : nullptr;
        if (!dlg) return;
        const QString text = QString::fromUtf8(tip);
        dlg->runOnGui([dlg, image, text] {
            if (auto* b = dlg->KeyButton(61)) {
                b->SetImageIndex(image);
                b->setToolTip(text);
            }
        });
    });
    const std::string& model = a.str_ProductID;
    if (!IsKnownModel(model)) {
        failSetUp();
        return 0;
    }

    // Current linked device by model and channel.
    LinkedDeviceList& list = a.C_ControlD;
    const BYTE ch = a.m_Setting.m_bSelectedChannel;
    if (IsZK10Family(model)) list.MakeCurrent(LINKED_MASTER, a.b_MultiCh ? ch : 0);
    else if (IsZK60Family(model)) list.MakeCurrent(LINKED_MASTER, 0);
    else if (IsZK50(model)) {
        if (ch == 2) list.MakeCurrent(LINKED_MASTER, 0);
    } else if (IsZK40(model)) list.MakeCurrent(LINKED_MASTER, ch == 1 ? 0 : 1);

    a.b_UserLevelIndex = UserLevelIndexOf(a.w_UserLevel);
    a.b_VideoStandard = a.b_VideoMode;
    a.C_ViewSizeSelector.SelectInitialLayout();

    // Work area; the window opens centred in it with its rounded outline (for
    // ZK50 together with the sensor toolbar at its left side).
    m_rcWorkArea = CurrentWorkArea();
    const WindowLayoutRow& row = LayoutRow(a.w_LayoutMode);
    const LayoutRect compact = row.CompactRect();
    setGeometry(QRect(StartPosition(m_rcWorkArea, compact.Width(), compact.Height(), IsZK50(model)),
                      QSize(compact.Width(), compact.Height())));
    setFixedSize(compact.Width(), compact.Height());
    setRoundMask(compact.Width(), compact.Height(), 20);
    LoadBackgrounds();

    setWindowTitle(QString::fromStdString("Halvetra : " + a.m_Setting.m_strServerName));
    setToolTip(QString::fromStdString("Halvetra : " + a.str_ProgramVersion));

    a.C_ChannelButtonBar.Create();

    for (int k = 0; k < 3; ++k) {
        const int id = IDC_TITLE_MINIMIZE + k;
        m_title[size_t(k)] = makeButton(id, QString::fromUtf8(ControlText(id)));
        m_title[size_t(k)]->setGeometry(ToQRect(row.TitleButtonRect(k)));
        m_title[size_t(k)]->show();
    }

    const DeviceTypeRecord* type = currentType();
    const int variant = LayoutVariantOf(a.w_LayoutMode);
    for (int k = 0; k < kKeyCount; ++k) {
        const DeviceButtonEntry* e = type ? &type->keys[k] : nullptr;
        const int id = e ? e->wControlId : 0;
        m_keys[size_t(k)] = makeButton(id ? id : 9000 + k, QString());
        m_keys[size_t(k)]->setProperty("keyIndex", k);
        if (e) m_keys[size_t(k)]->setGeometry(ToQRect(e->rc[variant]));
        m_keys[size_t(k)]->hide();
    }
    applyKeyTooltips();

    m_power = makeButton(IDC_POWER, QString::fromUtf8(ControlText(IDC_POWER)));
    m_power->setGeometry(ToQRect(row.PowerRect()));

    a.C_ControlButtonPanel.Create(model);
    a.C_FramePacingTimer.Start(model);

    m_panelOpenBtn = makeButton(IDC_PANEL_OPEN, QString::fromUtf8(ControlText(IDC_PANEL_OPEN)));
    m_panelOpenBtn->setGeometry(ToQRect(row.PanelOpenRect()));
    m_panelCloseBtn = makeButton(IDC_PANEL_CLOSE, QString::fromUtf8(ControlText(IDC_PANEL_CLOSE)));
    m_panelCloseBtn->setGeometry(ToQRect(row.PanelCloseRect()));

    LoadSkin(a.w_LayoutMode, 1);
    m_power->hide();

    // The R.E.T.R button shows the state the device reported, by the same
    // rule as every later change of the state.
    if (list.HasDvrDevice())
        if (CVtxButton* retr = m_keys[61]) {
            const char* tip = nullptr;
            retr->SetImageIndex(LinkedDeviceList::RetrFace(list.GetRetrState(), &tip));
            retr->setToolTip(QString::fromUtf8(tip));
        }

    const bool noPanel = !type || (type->dwAttribute & TYPE_ATTR_NO_PANEL);
    m_panelCloseBtn->setVisible(noPanel);
    m_panelOpenBtn->setVisible(!noPanel);

    m_bFullScreen = 0;
    // No screen-sized buffer: full screen is scaled where it is drawn.
    m_bEnterFullScreen = 0;
    m_fullScreenShown = 0;

    const UserLevelRow& level = levelRow();
    for (int id : {IDC_PANEL_OPEN, IDC_PANEL_CLOSE}) {
        QAbstractButton* b = Control(id);
        const bool on = level.EnableOf(DWORD(id)) != 0;
        b->setEnabled(on);
        if (!on) b->hide();
    }

    m_setUpDone = true;
    ChangeItemPositionForDeviceModified();
    ApplyLayout();

    if (CVtxButton* res = static_cast<CVtxButton*>(Control(1007)))
        res->SetImageIndex(int(a.m_Setting.m_dwImageResolution));
    if (CVtxButton* qua = static_cast<CVtxButton*>(Control(1008)))
        qua->SetImageIndex(int(a.m_Setting.m_dwAlarmTriggerQuality));
    SetStatusText("Start to get image!!");
    if (IsZK60Family(model))
        for (auto* b : m_keys)
            if (b && b->property("controlId").toInt() == 8231) b->setToolTip("slow play");

    if (IsZK50(model)) {
        CreateCmosToolBar(this, m_rcWorkArea, ToQRect(compact));
        GlueCmosToolBar(this);  // at the window's left side, inside the work area
    }

    if (auto ev = Grab(a.h_StartToGetJpegImageEvent)) ev->Set();
    if (auto ev = Grab(a.h_StartConnectionThreadEvent)) ev->Set();
    return 1;
}

void CMarvolenDlg::applyKeyTooltips()
{
    const DeviceTypeRecord* type = currentType();
    if (!type || !g_lpApp) return;
    char first[50], second[50];
    for (int k = 0; k < kKeyCount; ++k) {
        CVtxButton* b = m_keys[size_t(k)];
        if (!b) continue;
        const DeviceButtonEntry& e = type->keys[k];
        // The control id follows the type (key 20 is 8573 in the 8-channel types).
        m_byId.erase(b->property("controlId").toInt());
        b->setProperty("controlId", int(e.wControlId));
        m_byId[e.wControlId] = b;
        std::string tip = ControlText(e.wTooltipId);
        if (e.wFlags & (KEY_TIP_FIRST_HALF | KEY_TIP_SECOND_HALF)) {
            SplitTwoStateString(tip, first, second);
            tip = (e.wFlags & KEY_TIP_FIRST_HALF) ? first : second;
        }
        b->setToolTip(QString::fromStdString(tip));
    }
    AppGlobals& a = App();
    auto twoState = [&](int id, bool firstHalf) {
        QAbstractButton* b = Control(id);
        if (!b) return;
        SplitTwoStateString(ControlText(id), first, second);
        b->setToolTip(QString::fromUtf8(firstHalf ? first : second));
    };
    twoState(IDC_PTZ_CONTROL, !a.C_ControlD.IsCurrentMaster());
    twoState(8310, a.f_TurboOn != 0);
    twoState(IDC_RETR, a.C_ControlD.GetRetrState() != 0);
    twoState(8356, a.f_PresetMode == 0);
}

// ============================================================ skin
int CMarvolenDlg::LoadBackgrounds()
{
    for (int v = 0; v < 6; ++v) {
        if (!LoadSkinImage(kBackgrounds[v], m_bg[size_t(v)])) return 0;
        if (!LoadSkinImage(kBackgroundsEx[v], m_bgEx[size_t(v)])) return 0;
        if (!LoadSkinImage(kBands[v], m_band[size_t(v)])) return 0;
    }
    if (!LoadSkinImage("BMP\\Online_User_ICON.bmp", m_userIcon)) return 0;
    if (!LoadSkinImage("BMP\\alarm.bmp", m_alarmIcon)) return 0;
    return 1;
}

int CMarvolenDlg::loadButtonImages(int variant)
{
    const DeviceTypeRecord* type = currentType();
    const bool pal = variant == kVariantPalVga || variant == kVariantPalQvga;
    const std::string pre = std::string("BMP\\") + kVariantPrefix[variant] + "_";
    const bool turbo = g_lpApp && g_lpApp->f_TurboOn;
    for (int k = 0; type && k < kKeyCount; ++k) {
        CVtxButton* b = m_keys[size_t(k)];
        if (!b) continue;
        const DeviceButtonEntry& e = type->keys[k];
        if (turbo && (k == 54 || k == 55 || k == 57 || k == 58 || (k >= 30 && k <= 33))) {
            std::string normal, hover;
            if (k >= 54) {
                const char* name = k == 54 ? "LEFT" : k == 55 ? "UP" : k == 57 ? "DOWN" : "RIGHT";
                normal = pre + name + "_TURBO.bmp";
                hover = pre + name + "_TURBO_OVER.bmp";
                LoadTriple(b, normal, hover, normal, VBS_PUSH);
            } else {
                const char* name = k == 30   ? "zoom_turbo_in"
                                   : k == 31 ? "zoom_turbo_out"
                                   : k == 32 ? "focus_turbo_in"
                                             : "focus_turbo_out";
                normal = std::string("BMP\\2Col_") + name + ".bmp";
                hover = std::string("BMP\\2Col_") + name + "_a.bmp";
                LoadTriple(b, normal, hover, hover, VBS_PUSH);
            }
            m_keyHasImage[size_t(k)] = true;
            continue;
        }
        if (!((e.wFlags & KEY_RELOAD_BY_LAYOUT) || ((e.wFlags & KEY_ENABLED) && !m_keyHasImage[size_t(k)]))) continue;
        if (e.wImageStyle & KEY_STYLE_BUTTON) {
            if (e.wFlags & KEY_THIRD_IMAGE_ONLY) {
                const std::string& t = e.Image(variant, 2);
                LoadTriple(b, t, t, t, VBS_PUSH);
            } else {
                LoadTriple(b, e.Image(variant, 0), e.Image(variant, 1), e.Image(variant, 1), VBS_PUSH);
            }
        } else {
            const int base = pal ? 6 : 0;
            std::vector<CVtxButton::FacePair> pairs = {{e.images[size_t(base)], e.images[size_t(base + 1)]},
                                                       {e.images[size_t(base + 2)], e.images[size_t(base + 3)]}};
            b->LoadButtonBitmap(pairs, (e.wImageStyle & KEY_STYLE_CYCLE) ? VBS_CYCLEIMAGES : VBS_IMAGES);
        }
        m_keyHasImage[size_t(k)] = true;
    }
    if (m_panelOpenBtn) LoadTriple(m_panelOpenBtn, pre + "PANELUP.bmp", pre + "PANELUP_OVER.bmp", pre + "PANELUP.bmp", VBS_HOVER);
    if (m_panelCloseBtn)
        LoadTriple(m_panelCloseBtn, pre + "PANELDOWN.bmp", pre + "PANELDOWN_OVER.bmp", pre + "PANELDOWN.bmp", VBS_HOVER);
    return 1;
}

int CMarvolenDlg::LoadSkin(WORD layoutMode, int withTitleButtons)
{
    if (withTitleButtons) {
        const char* names[3] = {"Hide", "Fullscreen", "Close"};
        for (int k = 0; k < 3; ++k) {
            const std::string n = std::string("BMP\\Title_Bar_") + names[k];
            LoadTriple(m_title[size_t(k)], n + ".bmp", n + "_a.bmp", n + ".bmp", VBS_HOVER);
        }
    }
    const DeviceTypeRecord* type = currentType();
    const int first = (g_lpApp && g_lpApp->m_Setting.m_dwImageResolution == 0) ? kVariantNtscVga : kVariantNtscQvga;
    for (int k = 0; type && k < kKeyCount; ++k) {
        const DeviceButtonEntry& e = type->keys[k];
        CVtxButton* b = m_keys[size_t(k)];
        if (!b || !(e.wFlags & KEY_ENABLED) || m_keyHasImage[size_t(k)]) continue;
        if (e.wImageStyle & KEY_STYLE_BUTTON) {
            LoadTriple(b, e.Image(first, 0), e.Image(first, 1), e.Image(first, 1), VBS_PUSH);
        } else {
            std::vector<CVtxButton::FacePair> pairs = {{e.images[0], e.images[1]}, {e.images[2], e.images[3]}};
            b->LoadButtonBitmap(pairs, (e.wImageStyle & KEY_STYLE_CYCLE) ? VBS_CYCLEIMAGES : VBS_IMAGES);
        }
        m_keyHasImage[size_t(k)] = true;
    }
    if (levelRow().EnableOf(IDC_POWER))
        LoadTriple(m_power, "BMP\\power.bmp", "BMP\\power_over.bmp", "BMP\\power_down.bmp", VBS_PUSHHOVER);
    if (g_lpApp) g_lpApp->C_ControlButtonPanel.CreateButtons();
    const std::string pre = std::string("BMP\\") + kVariantPrefix[LayoutVariantOf(layoutMode)] + "_";
    LoadTriple(m_panelOpenBtn, pre + "PANELUP.bmp", pre + "PANELUP_OVER.bmp", pre + "PANELUP.bmp", VBS_HOVER);
    LoadTriple(m_panelCloseBtn, pre + "PANELDOWN.bmp", pre + "PANELDOWN_OVER.bmp", pre + "PANELDOWN.bmp", VBS_HOVER);
    switch (layoutMode) {
    case 0: LoadButtonImagesNVga(); break;
    case 1: case 4: LoadButtonImagesNQvga(); break;
    case 2: LoadButtonImagesPVga(); break;
    case 3: case 5: LoadButtonImagesPQvga(); break;
    default: break;
    }
    return 1;
}

int CMarvolenDlg::switchLayout(int variant)
{
    {
        std::lock_guard<std::mutex> g(m_csSkin);
        loadButtonImages(variant);
    }
    return ApplyLayout();
}

// ============================================================ layout
void CMarvolenDlg::setRoundMask(int w, int h, int corner)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), corner / 2.0, corner / 2.0);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CMarvolenDlg::moveToRect(const LayoutRect& r, int corner, bool centre)
{
    setFixedSize(r.Width(), r.Height());
    // A window that grows (a larger picture, the key panel) keeps its place
    // where it can and moves back inside the work area where it cannot. With
    // the key panel open, one taller than the work area keeps its bottom
    // inside: the keys and the panel-close button stay in reach (the title
    // strip goes above; closing the panel brings the whole window back).
    QPoint at = pos();
    const QRect work = CurrentWorkArea();
    const bool toolbar = IsZK50() != 0;
    const bool keys = m_bPanelOpen != FALSE;
    if (work.isValid())
        at = centre ? StartPosition(work, r.Width(), r.Height(), toolbar, keys)
                    : KeepInside(work, at, r.Width(), r.Height(), toolbar, keys);
    setGeometry(at.x(), at.y(), r.Width(), r.Height());
    setRoundMask(r.Width(), r.Height(), corner);
    if (centre) raise();
}

bool CMarvolenDlg::gatedShow(int controlId) const { return levelRow().EnableOf(DWORD(controlId)) != 0; }

void CMarvolenDlg::placeKeys()
{
    const DeviceTypeRecord* type = currentType();
    if (!type || !g_lpApp) {
        hideKeys();
        return;
    }
    const int variant = LayoutVariantOf(g_lpApp->w_LayoutMode);
    const UserLevelRow& level = levelRow();
    for (int k = 0; k < kKeyCount; ++k) {
        CVtxButton* b = m_keys[size_t(k)];
        if (!b) continue;
        const DeviceButtonEntry& e = type->keys[k];
        if (!(e.wFlags & KEY_PRESENT)) {
            b->hide();
            continue;
        }
        b->setGeometry(ToQRect(e.rc[variant]));
        bool show = true;
        if (e.wFlags & KEY_SUPERVISOR_CODE) show = g_lpApp->w_UserLevel == 30;
        else if (e.wFlags & KEY_WEIGHT_30) show = level.bWeight >= 30;
        // A multi-channel device has no PTZ_CONTROL: every placement keeps it
        // hidden (panel open, full-screen return, re-layout).
        if (k == 60 && IsMultiCh()) show = false;
        b->setVisible(show);
        b->setEnabled((e.wFlags & KEY_ENABLED) != 0);
    }
}

void CMarvolenDlg::hideKeys()
{
    for (auto* b : m_keys)
        if (b) b->hide();
}

int CMarvolenDlg::ApplyLayout()
{
    if (QThread::currentThread() != thread()) {
        runOnGui([this] { ApplyLayout(); });
        return 1;
    }
    if (g_lpApp) notePictureRoom();
    if (!g_lpApp || !m_setUpDone) return 1;
    const WindowLayoutRow& row = LayoutRow(g_lpApp->w_LayoutMode);
    for (int k = 0; k < 3; ++k)
        if (m_title[size_t(k)]) m_title[size_t(k)]->setGeometry(ToQRect(row.TitleButtonRect(k)));
    g_lpApp->C_ControlButtonPanel.Layout();
    if (m_power) m_power->setGeometry(ToQRect(row.PowerRect()));
    if (m_panelOpenBtn) m_panelOpenBtn->setGeometry(ToQRect(row.PanelOpenRect()));
    if (m_panelCloseBtn) m_panelCloseBtn->setGeometry(ToQRect(row.PanelCloseRect()));
    if (!FullScreenShown()) {
        if (m_bPanelOpen) {
            moveToRect(row.ExtendedRect(), 15, false);
            placeKeys();
        } else {
            moveToRect(row.CompactRect(), 15, false);
            hideKeys();
        }
    }
    update();
    return 1;
}

void CMarvolenDlg::ChangeItemPositionForDeviceModified()
{
    if (QThread::currentThread() != thread()) {
        runOnGui([this] { ChangeItemPositionForDeviceModified(); });
        return;
    }
    if (g_lpApp) notePictureRoom();
    if (!g_lpApp || !m_setUpDone) return;
    AppGlobals& a = App();
    {
        std::lock_guard<std::mutex> g(m_csSkin);
        const DWORD r = a.m_Setting.m_dwImageResolution;
        if (a.b_VideoMode != 0) {
            if (r == 0) LoadButtonImagesPVga();
            else if (r == 1 || r == 2) LoadButtonImagesPQvga();
        } else {
            if (r == 0) LoadButtonImagesNVga();
            else if (r == 1 || r == 2) LoadButtonImagesNQvga();
        }
    }
    applyKeyTooltips();
    const DeviceTypeRecord* type = currentType();
    const WindowLayoutRow& row = LayoutRow(a.w_LayoutMode);
    const bool noPanel = !type || (type->dwAttribute & TYPE_ATTR_NO_PANEL);
    if (noPanel) {
        if (m_bPanelOpen) {
            m_bPanelOpen = FALSE;
            if (!FullScreenShown()) moveToRect(row.CompactRect(), 15, true);
            hideKeys();
            m_panelOpenBtn->hide();
            m_panelCloseBtn->hide();
        } else {
            placeKeys();
            m_panelOpenBtn->hide();
            m_panelCloseBtn->setVisible(gatedShow(IDC_PANEL_CLOSE));
        }
    } else if (m_bPanelOpen) {
        placeKeys();
        m_panelOpenBtn->hide();
        m_panelCloseBtn->setVisible(gatedShow(IDC_PANEL_CLOSE));
    } else {
        hideKeys();
        m_panelOpenBtn->setVisible(gatedShow(IDC_PANEL_OPEN));
        m_panelCloseBtn->hide();
    }
    // PTZ hot point availability.
    const BYTE t = a.C_ControlD.GetCurrentType();
    const bool ptzType = t == 11 || t == 18;
    if (IsZK10Family() && !IsFirmwareOlderThan(fw::kFeatureWordZK10))
        a.b_HotPointMode = (ptzType && HasDeviceFeature(FEATURE_PTZ_HOTPOINT)) ? 2 : 1;
    else
        a.b_HotPointMode = ptzType ? 2 : 1;
    if (IsMultiCh())
        if (QAbstractButton* b = Control(IDC_PTZ_CONTROL)) b->hide();
    const LayoutRect ex = row.ExtendedRect();
    update(QRect(ex.left, ex.top + row.VideoRect().bottom, ex.Width(), ex.bottom - row.VideoRect().bottom));
}

int CMarvolenDlg::ShowControlButtonPanel(int show)
{
    runOnGui([show] {
        if (g_lpApp) g_lpApp->C_ControlButtonPanel.Show(show);
    });
    return 1;
}

// ============================================================ ViewerWindow
void CMarvolenDlg::CreateButton(ButtonGroup group, int i, const ButtonSpec& spec)
{
    runOnGui([this, group, i, spec] {
        const int size = group == ButtonGroup::Channel ? kChannelButtonMax : kPanelRows;
        if (i < 0 || i >= size) return;
        CVtxButton*& b = group == ButtonGroup::Channel ? m_channel[size_t(i)] : m_panel[size_t(i)];
        if (!b) b = makeButton(spec.controlId, QString::fromStdString(spec.tooltip));
        if (!spec.tooltip.empty()) b->setToolTip(QString::fromStdString(spec.tooltip));
        b->setGeometry(ToQRect(spec.rect));
        if (!spec.images[0].empty()) {
            if (spec.pairCount > 0) {
                std::vector<CVtxButton::FacePair> pairs;
                for (int p = 0; p < spec.pairCount && p < 3; ++p)
                    pairs.push_back({spec.images[size_t(2 * p)], spec.images[size_t(2 * p + 1)]});
                b->LoadButtonBitmap(pairs, spec.style);
            } else {
                b->LoadButtonBitmap(spec.images[0], spec.images[1].empty() ? spec.images[0] : spec.images[1],
                                    spec.images[2].empty() ? spec.images[0] : spec.images[2], spec.style);
            }
        }
        b->setEnabled(spec.enabled);
        b->setVisible(spec.visible && !FullScreenShown());
    });
}

void CMarvolenDlg::MoveButton(ButtonGroup group, int i, const LayoutRect& rect)
{
    runOnGui([this, group, i, rect] {
        if (group == ButtonGroup::Channel && i >= 0 && i < kChannelButtonMax && m_channel[size_t(i)])
            m_channel[size_t(i)]->setGeometry(ToQRect(rect));
        if (group == ButtonGroup::Panel && i >= 0 && i < kPanelRows && m_panel[size_t(i)])
            m_panel[size_t(i)]->setGeometry(ToQRect(rect));
    });
}

void CMarvolenDlg::ShowButton(ButtonGroup group, int i, bool show)
{
    runOnGui([this, group, i, show] {
        CVtxButton* b = nullptr;
        if (group == ButtonGroup::Channel && i >= 0 && i < kChannelButtonMax) b = m_channel[size_t(i)];
        if (group == ButtonGroup::Panel && i >= 0 && i < kPanelRows) b = m_panel[size_t(i)];
        if (b) b->setVisible(show);
    });
}

void CMarvolenDlg::SetButtonImage(ButtonGroup group, int i, int image)
{
    runOnGui([this, group, i, image] {
        CVtxButton* b = nullptr;
        if (group == ButtonGroup::Channel && i >= 0 && i < kChannelButtonMax) b = m_channel[size_t(i)];
        if (group == ButtonGroup::Panel && i >= 0 && i < kPanelRows) b = m_panel[size_t(i)];
        if (b) b->SetImageIndex(image);
    });
}

void CMarvolenDlg::SwitchLayoutForCode(BYTE code)
{
    runOnGui([this, code] {
        switch (code) {
        case 0: SwitchLayoutNVga(); break;
        case 1: SwitchLayoutNQvga(); break;
        case 2: SwitchLayoutPVga(); break;
        case 3: SwitchLayoutPQvga(); break;
        default: break;
        }
    });
}

void CMarvolenDlg::ShowMessage(int stringId)
{
    if (plat::CollectingMessages()) {  // inside one of the window's requests: shown at its end
        plat::MessageBoxId(stringId);
        return;
    }
    runOnGui([this, stringId] {
        plat::MessageOwnerScope owner(this);
        plat::MessageBoxId(stringId);
    });
}

// ============================================================ commands
void CMarvolenDlg::OnCommand(int id)
{
    if (!g_lpApp) return;
    plat::MessageOwnerScope owner(this);  // a message of the command opens over this window
    AppGlobals& a = App();
    if (m_requests.Busy()) {
        // One device request at a time; CONNECT/DISCONNECT ends the one out and follows it.
        if (id == IDC_CONNECT) {
            m_connectAfterRequest = true;
            cancelRequest();
            return;
        }
        if (IsDeviceRequestCommand(id)) {
            // The press already showed the next face of RESOLUTION or IMAGE
            // QUALITY; nothing was sent, so the face goes back to the setting.
            const int face = id == IDC_RESOLUTION ? int(a.m_Setting.m_dwImageResolution)
                             : id == IDC_QUALITY  ? int(a.m_Setting.m_dwAlarmTriggerQuality)
                                                  : -1;
            if (auto* b = face >= 0 ? dynamic_cast<CVtxButton*>(Control(id)) : nullptr) b->SetImageIndex(face);
            return;
        }
    } else if (id == IDC_CONNECT) {
        // DISCONNECT also ends a request of the motion auto switch in progress.
        m_requests.Cancel();
    }
    if (id >= IDC_CHANNEL_FIRST && id <= IDC_CHANNEL_FIRST + 16) {
        const BYTE channel = BYTE(id - IDC_CHANNEL_FIRST);
        RunRequest([channel] {
            if (!g_lpApp) return;
            SlaveListRefresh();  // a multi-channel device's cameras first (result not needed)
            g_lpApp->C_ChannelButtonBar.SelectChannel(channel);
        });
        return;
    }
    switch (id) {
    case IDC_CHANNEL_LEFT: a.C_ChannelButtonBar.PageLeft(); return;
    case IDC_CHANNEL_RIGHT: a.C_ChannelButtonBar.PageRight(); return;
    case IDC_PANEL_OPEN: OnCameraToolButton(); return;
    case IDC_PANEL_CLOSE: OnCameraToolButtonDown(); return;
    case IDC_TITLE_MINIMIZE: showMinimized(); return;
    case IDC_TITLE_FULLSCREEN: OnFitScreen(); return;
    case ID_FULL_SCREEN:
        if (m_bFullScreen) LeaveFullScreen(false);  // or takes the request back
        else OnFitScreen();
        return;
    case IDC_TITLE_CLOSE: DestroyWindow(); return;
    default:
        // Session buttons, toggles, PTZ and the device keys.
        HandleSessionCommand(*this, id);
        return;
    }
}

// ---- hooks of the re-login thread and the header parser (queued to this thread)
void CMarvolenDlg::PostAlarmAudio(int lParam)
{
    runOnGui([this, lParam] { HandleAlarmAudio(*this, lParam); });
}

void CMarvolenDlg::PostShowStatus(int code, uintptr_t wParam)
{
    runOnGui([this, code, wParam] { HandleShowStatus(*this, code, wParam); });
}

void CMarvolenDlg::ResetPtzControlButton()
{
    runOnGui([this] {
        char on[50], off[50];
        SplitTwoStateString(ControlText(IDC_PTZ_CONTROL), on, off);
        if (auto* b = KeyButton(60)) {
            b->SetImageIndex(0);
            b->setToolTip(QString::fromLatin1(on));
        }
    });
}

void CMarvolenDlg::ShowRecording(bool on)
{
    runOnGui([this, on] {
        char record[50], recording[50];
        SplitTwoStateString(ControlText(1005), record, recording);
        if (QAbstractButton* b = Control(1005)) b->setToolTip(QString::fromLatin1(on ? recording : record));
        App().C_ControlButtonPanel.SetButtonImage(0x20, on ? 1 : 0);
    });
}

void CMarvolenDlg::notePictureRoom()
{
    const LayoutRect v = LayoutRow(App().w_LayoutMode).VideoRect();
    const int w = std::clamp(v.Width(), 1, render::kMaxPictureWidth);
    const int h = std::clamp(v.Height(), 1, render::kMaxPictureHeight);
    m_pictureRoom = uint32_t(w) << 16 | uint32_t(h);
}

QSize CMarvolenDlg::pictureRoom() const
{
    const uint32_t room = m_pictureRoom.load();
    return QSize(int(room >> 16), int(room & 0xFFFFu));
}

void CMarvolenDlg::OnFitScreen()
{
    m_bFullScreen = 1;
    m_bEnterFullScreen = 1;
}

void CMarvolenDlg::enterFullScreenUi()
{
    if (!g_lpApp) return;
    if (!m_bFullScreen) {
        // Taken back before the switch reached this thread: the window
        // shows the picture the renderer made for full screen as its own.
        m_presenter.ShowInWindow(pictureRoom().width(), pictureRoom().height());
        update();
        return;
    }
    m_fullScreenShown = 1;
    clearMask();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(m_rcWorkArea);
    raise();
    for (auto* b : m_title)
        if (b) b->hide();
    g_lpApp->C_ChannelButtonBar.ShowButtons(1);
    g_lpApp->C_ControlButtonPanel.Show(0);
    for (auto* b : {m_power, m_panelOpenBtn, m_panelCloseBtn})
        if (b) b->hide();
    hideKeys();
    update();
}

void CMarvolenDlg::LeaveFullScreen(bool byEscape)
{
    if (!g_lpApp) return;
    AppGlobals& a = App();
    m_bFullScreen = 0;
    m_bEnterFullScreen = 0;
    if (!m_fullScreenShown.exchange(0)) {
        // Asked for, and no picture has made the switch yet (a stall): the
        // request is taken back and the window, which is the normal one on
        // the screen, stays where and as it is. A picture the renderer has
        // made for full screen meanwhile is shown as the window's own.
        m_presenter.ShowInWindow(pictureRoom().width(), pictureRoom().height());
        update();
        return;
    }
    for (auto* b : m_title)
        if (b) b->show();
    a.C_ControlButtonPanel.Show(1);
    if (byEscape) a.C_ChannelButtonBar.ShowButtons(0);
    const WindowLayoutRow& row = LayoutRow(a.w_LayoutMode);
    const DeviceTypeRecord* type = currentType();
    const bool noPanel = !type || (type->dwAttribute & TYPE_ATTR_NO_PANEL);
    if (m_bPanelOpen) {
        if (noPanel) {
            m_bPanelOpen = FALSE;
            moveToRect(row.CompactRect(), 15, true);
            m_panelCloseBtn->hide();
            m_panelOpenBtn->hide();
        } else {
            moveToRect(row.ExtendedRect(), 15, true);
            m_panelOpenBtn->hide();
            m_panelCloseBtn->setVisible(gatedShow(IDC_PANEL_CLOSE));
            placeKeys();
        }
    } else {
        moveToRect(row.CompactRect(), 15, true);
        m_panelOpenBtn->setVisible(gatedShow(IDC_PANEL_OPEN) && !noPanel);
        m_panelCloseBtn->hide();
    }
    // The last picture stays (dimmed while the stream stalls), as in the window.
    m_presenter.ShowInWindow(pictureRoom().width(), pictureRoom().height());
    update();
}

void CMarvolenDlg::OnCameraToolButton()
{
    if (!g_lpApp) return;
    m_bPanelOpen = !m_bPanelOpen;
    const WindowLayoutRow& row = LayoutRow(g_lpApp->w_LayoutMode);
    moveToRect(row.ExtendedRect(), 20, false);
    m_panelCloseBtn->setVisible(true);
    m_panelOpenBtn->hide();
    placeKeys();
    if (IsMultiCh())
        if (QAbstractButton* b = Control(IDC_PTZ_CONTROL)) b->hide();
    update();
}

void CMarvolenDlg::OnCameraToolButtonDown()
{
    if (!g_lpApp) return;
    m_bPanelOpen = !m_bPanelOpen;
    const WindowLayoutRow& row = LayoutRow(g_lpApp->w_LayoutMode);
    moveToRect(row.CompactRect(), 20, false);
    m_panelCloseBtn->hide();
    m_panelOpenBtn->setVisible(true);
    hideKeys();
    update();
}

// ============================================================ closing
BOOL CMarvolenDlg::DestroyWindow()
{
    if (QThread::currentThread() != thread()) {
        runOnGui([this] { DestroyWindow(); });
        return 1;
    }
    if (m_closing) return 1;
    // The window's own requests end first (no new one starts from here on):
    // a dialog whose request is out (the colour dialog's APPLY) comes back
    // from it at once instead of at the request's own time limit.
    m_closeAsked = true;
    cancelRequest();
    // A dialog's own loop still runs (the sheet's pages, a message box, one
    // that has just ended itself but whose loop has not returned yet): the
    // dialogs close first, and once their loops have returned the close comes
    // back here. Deleting the sheet under a running loop would delete its
    // dialogs twice, and the code waiting on them would use what is gone.
    const bool closedOne = CloseRunningDialogs(this);
    // Looked at again shortly, from whichever loop runs then: no spinning
    // through the event queue while a loop winds down or a send runs on.
    const auto lookAgain = [this] {
        if (!m_closeRetryQueued) {
            m_closeRetryQueued = true;
            QTimer::singleShot(kCloseRetryMs, this, [this] {
                m_closeRetryQueued = false;
                DestroyWindow();
            });
        }
        return 1;
    };
    if (closedOne || nestedLoopsRunning())
        return lookAgain();
    // The configuration sheet goes; a send of it that the device holds runs
    // on for a bounded time, the window handling its events meanwhile, so
    // that what the device took is booked before the settings are saved.
    if (!m_sheetSendsWaited) {
        m_sheetSendsWaited = true;
        m_sheetSendsUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClosedSheetSendEndWaitMs);
        DeleteSystemDialog(SheetDelete::KeepClosedSend);
    }
    if (ClosedSheetSendsOut() > 0 && std::chrono::steady_clock::now() < m_sheetSendsUntil)
        return lookAgain();
    m_closing = true;
    DeleteSystemDialog();            // a send the device did not answer in time is cut
    cancelRequest();                 // a request of the window's buttons
    m_requests.Worker().Stop(2000);  // a set-up or channel request in progress ends at once
    if (!m_shutdownDone.exchange(true)) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> g(g_shutdownLock);
            action = g_shutdownAction;
        }
        // Stop the recorders, end the session and process threads, save "Setting.ini".
        if (action) action();
        else MainWindowShutdown();
    }
    // No worker reaches the window any more.
    if (GetMainWindowHooks() == this) SetMainWindowHooks(nullptr);
    if (GetViewerWindow() == this) SetViewerWindow(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done(QDialog::Accepted);
    return 1;
}

int CMarvolenDlg::exec()
{
    const int outer = m_ownLoopLevel;
    m_ownLoopLevel = QThread::currentThread()->loopLevel() + 1;
    const int rc = QDialog::exec();
    m_ownLoopLevel = outer;
    return rc;
}

bool CMarvolenDlg::nestedLoopsRunning() const
{
    // The window's own loop (its exec), or where it was shown when it runs
    // in its owner's loop; every loop above that is a dialog's or a menu's.
    const int own = m_ownLoopLevel >= 0 ? m_ownLoopLevel : std::max(0, m_shownLoopLevel);
    return QThread::currentThread()->loopLevel() > own;
}

void CMarvolenDlg::closeEvent(QCloseEvent* event)
{
    // Alt+F4, the system menu's Close, the taskbar: the same orderly road.
    if (!m_closing) DestroyWindow();
    // A close waiting for open dialogs ends the window itself when it comes back.
    if (m_closing) event->accept();
    else event->ignore();
}

void CMarvolenDlg::reject()
{
    // Esc and the cancel command never close the window.
}

void CMarvolenDlg::PostLifeTimeUp()
{
    QMetaObject::invokeMethod(this, [this] { DestroyWindow(); }, Qt::QueuedConnection);
}

void CMarvolenDlg::ShowDisconnected() { App().C_ControlButtonPanel.SetButtonImage(0x01, 1); }

void CMarvolenDlg::ClearInfoTexts()
{
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_strAlarmChannelText.clear();
        m_strHuText.clear();
    }
    relayStatusRepaint();
}

// ============================================================ texts
void CMarvolenDlg::relayStatusRepaint()
{
    runOnGui([this] {
        if (!g_lpApp) return;
        const WindowLayoutRow& row = LayoutRow(g_lpApp->w_LayoutMode);
        update(ToQRect(row.StatusRect()));
        const LayoutRect ind = row.IndicatorRect();
        update(QRect(ind.left - 34, ind.top, ind.Width() + 80, ind.Height() + 2));
        followBandTooltip();
    });
}

void CMarvolenDlg::SetStatusText(const std::string& text)
{
    if (FullScreenShown()) return;  // dropped, not queued
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_strStatusText = text;
    }
    relayStatusRepaint();
}

std::string CMarvolenDlg::StatusText() const
{
    std::lock_guard<std::mutex> g(m_textLock);
    return m_strStatusText;
}

namespace {
// The font of the status band's texts.
QFont StatusFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    return f;
}
}  // namespace

QString CMarvolenDlg::shownStatusText(const QFontMetrics& fm, const std::string& text, bool alarmShown) const
{
    // The text ends inside the band, short of the alarm icon or the
    // online-user icon when they are drawn there; a longer one is cut at its
    // end (the cause after the system's own words goes first).
    if (!g_lpApp) return QString::fromStdString(text);
    const WindowLayoutRow& row = LayoutRow(g_lpApp->w_LayoutMode);
    const LayoutRect status = row.StatusRect(), ind = row.IndicatorRect();
    int end = status.right - 5;
    if (alarmShown) end = std::min(end, ind.left - 34 - 4);
    else if (text.compare(0, 2, "FR") == 0) end = std::min(end, ind.left - 4);
    return fm.elidedText(QString::fromStdString(text), Qt::ElideRight, std::max(0, end - (status.left + 5)));
}

QString CMarvolenDlg::ShownStatusText() const
{
    return shownStatusText(QFontMetrics(StatusFont()), StatusText(), !AlarmChannelText().empty());
}

std::string CMarvolenDlg::HuText() const
{
    std::lock_guard<std::mutex> g(m_textLock);
    return m_strHuText;
}

std::string CMarvolenDlg::AlarmChannelText() const
{
    std::lock_guard<std::mutex> g(m_textLock);
    return m_strAlarmChannelText;
}

QImage CMarvolenDlg::CurrentFrame(bool* fullScreen) const
{
    return m_presenter.Copy(fullScreen);
}

// ============================================================ renderer
// Runs on the thread that shows the pictures: the receive thread (which
// decodes each frame as it reads it), or the show thread while pacing is on (command 2 through the kernel dispatcher still
// reaches it): the picture goes to m_presenter under
// a short lock and its rectangle is painted at once on the GUI thread.
void CMarvolenDlg::ShowImageJob()
{
    AppGlobals* ap = g_lpApp;
    if (!ap || !ap->f_VideoStarted) return;
    AppGlobals& a = *ap;
    const uint8_t* picture = a.p_CurrentImage.load();
    int w = a.w_CurrentImageWidth.load(), h = a.w_CurrentImageHeight.load();
    // The picture as the decoder wrote it: 32-bit, top row first; wide
    // half-height pictures are shown line-doubled (w x 2h).
    const bool doubled = a.f_CurrentImageDoubled.load() != 0;
    const int rows = doubled ? 2 * h : h;
    const size_t stride = shown::RowBytes(w);
    const bool havePicture = picture && w > 0 && h > 0 && stride * size_t(h) <= kShownPictureBytes;

    if (havePicture) {
        const DWORD shownAt = plat::GetTickCount();
        if (m_stallWatch.OnPicture(shownAt)) {
            // The first picture after a stall: the watch looks at once.
            m_stats.Restart(a, shownAt);
            runOnGui([this] { checkStall(); });
        }
        render::Marker marker;
        bool marked = false;
        if (m_bFullScreen) {
            if (m_bEnterFullScreen.exchange(0)) runOnGui([this] { enterFullScreenUi(); });
            // Scaled where it is drawn: straight into the window (its
            // backing store, or the buffer the X server reads).
            m_presenter.PresentFullScreenView(picture, w, h, stride, doubled, m_rcWorkArea.width(),
                                              m_rcWorkArea.height());
            // Full screen left (or its request taken back) while it was
            // made: the window shows it as its own, as leaving does.
            if (!m_bFullScreen) m_presenter.ShowInWindow(pictureRoom().width(), pictureRoom().height());
        } else {
            if (a.b_HotPointMode == 2 && a.w_MarkFrames > 0) {
                marker.x = a.w_MarkRect[0];
                marker.y = a.w_MarkRect[1];
                marker.colour = 0xFF0000;
                marked = true;
                --a.w_MarkFrames;
            }
            // Shown where it lies, within the layout's video rectangle: a
            // picture larger than it (the 288-row PAL pictures of a layout
            // of 286 rows) is cut to it, so that it never covers the bevel
            // around it and the stall mark dims all of it.
            const QSize room = pictureRoom();
            m_presenter.PresentWindowed(picture, w, h, stride, doubled, room.width(), room.height(),
                                        marked ? &marker : nullptr);
        }
        requestPictureRepaint();

        // The snapshot writer and the motion-area editor read the bottom-up
        // BGR picture as shown (doubled, with the marker): built only when asked.
        const uint8_t* shown = nullptr;
        if (a.f_CaptureRequest || a.f_SnapshotRequest)
            shown = render::ReaderPicture(picture, w, h, stride, doubled, marked ? &marker : nullptr,
                                          a.p_ResizeBuffer.get(), kPictureBufferBytes);
        h = rows;
        // Frame copy for the motion-area editor, only when it fits the capture buffer.
        if (a.f_CaptureRequest) {
            if (shown && a.p_CaptureBuffer && size_t(w) * size_t(h) * 3 <= kPictureBufferBytes) {
                a.w_CaptureWidth = WORD(w);
                a.w_CaptureHeight = WORD(h);
                std::memcpy(a.p_CaptureBuffer.get(), shown, size_t(w) * size_t(h) * 3);
            } else {
                a.w_CaptureWidth = a.w_CaptureHeight = 0;
            }
            a.f_CaptureRequest = 0;
            if (auto sem = Grab(a.h_CaptureReadySem)) sem->Release(1);
        }
        // Snapshot.
        if (a.f_SnapshotRequest) {
            if (!shown || !SaveSnapshot(a.m_Setting.m_strSnapshotPath, shown, w, h, 1)) ShowMessage(kMsgSnapshotFailed);
            a.f_SnapshotRequest = 0;
        }
    }

    // Alarm channel.
    {
        std::lock_guard<std::mutex> g(m_textLock);
        m_strAlarmChannelText = render::AlarmChannelText(a.m_wAlarmData.load());
    }
    // Statistics every 2 seconds.
    std::string status;
    // The picture's interval by the device's time stamps tells the stream's
    // pace apart from a backlog let go after a stall.
    if (m_stats.Update(a, plat::GetTickCount(), &status, havePicture ? a.dw_CurrentImageInterval.load() : 0)) {
        if (IsZK10Family()) runOnGui([this] { updateInfoArea(); });
        {
            std::lock_guard<std::mutex> g(m_textLock);
            m_strHuText = render::HuText(a.C_StreamHeaderParser.m_RTPH_Struct.szStatusText);
        }
        SetStatusText(status);
    }
    if (auto done = Grab(a.h_FinishShowImageJobEvent)) done->Set();
}

// A new picture repaints only its own rectangle (the status band and the
// info area have their own, slower rhythm); one request waits in the GUI
// queue at a time.
void CMarvolenDlg::requestPictureRepaint()
{
    // Straight into the X window from this thread where the window's thread
    // allows it: no wake-up of the window's thread.
    if (m_output.PutFromAnyThread()) {
        PicturePut();
        return;
    }
    if (m_repaintQueued.exchange(true)) return;
    runOnGui([this] {
        m_repaintQueued = false;
        if (!g_lpApp) return;
        if (m_output.Show(ToQRect(LayoutRow(g_lpApp->w_LayoutMode).VideoRect()), m_stallWatch.IsStale())) PicturePut();
    });
}

// ============================================================ painting
void CMarvolenDlg::updateInfoArea()
{
    if (FullScreenShown() || !g_lpApp) return;
    AppGlobals& a = App();
    const WindowLayoutRow& row = LayoutRow(a.w_LayoutMode);
    const QRect info(row.InfoX(), row.InfoY(), kInfoAreaWidth, kInfoAreaHeight);
    a.f_MouseOutsideInfoArea = info.contains(a.pt_MousePos.x, a.pt_MousePos.y) ? 0 : 1;
    update(info);
}

QString CMarvolenDlg::infoAreaText(QColor* colour) const
{
    AppGlobals& a = App();
    if (a.f_MouseOutsideInfoArea) {
        if (IsZK10Family()) {
            if (!a.str_DeviceTitle.empty()) {
                *colour = QColor(255, 255, 0);
                return QString::fromStdString(a.str_DeviceTitle);
            }
        } else {
            const plat::SYSTEMTIME& t = a.st_DeviceTime;
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", t.wYear, t.wMonth, t.wDay, t.wHour,
                          t.wMinute, t.wSecond);
            *colour = QColor(255, 255, 0);
            return QString::fromLatin1(buf);
        }
    }
    *colour = QColor(0, 255, 255);
    return QString::fromStdString(render::IpInfoText(a.m_Setting.m_strServerName));
}

void CMarvolenDlg::drawBevel(QPainter& p, const LayoutRect& v)
{
    const int l = v.left, t = v.top, r = v.right, b = v.bottom;
    // Each line is drawn up to, not including, its end point. Its pixels are
    // filled as a rectangle: at any device pixel ratio it covers the device
    // pixels its logical pixels round to, as the picture's do, so the bevel
    // meets the picture without covering an edge of it (a pen's line at a
    // ratio of 1.5 or 2 reaches into the picture, where a picture put past
    // the paint would cover it again).
    auto line = [&](QColor c, int x0, int y0, int x1, int y1) {
        if (x0 == x1) {
            const int end = y1 + (y1 > y0 ? -1 : 1);
            p.fillRect(QRect(QPoint(x0, std::min(y0, end)), QPoint(x0, std::max(y0, end))), c);
        } else {
            const int end = x1 + (x1 > x0 ? -1 : 1);
            p.fillRect(QRect(QPoint(std::min(x0, end), y0), QPoint(std::max(x0, end), y0)), c);
        }
    };
    line(Qt::black, l - 2, t - 2, r + 2, t - 2);
    line(Qt::black, l - 2, t - 2, l - 2, b + 2);
    line(QColor(0x33, 0x33, 0x33), l - 1, t - 1, r + 1, t - 1);
    line(QColor(0x33, 0x33, 0x33), l - 1, t - 1, l - 1, b + 1);
    line(QColor(0x66, 0x66, 0x66), r, b, r, t - 1);
    line(QColor(0x66, 0x66, 0x66), r, b, l - 1, b);
    line(Qt::white, r + 1, b + 1, r + 1, t - 2);
    line(Qt::white, r + 1, b + 1, l - 2, b + 1);
}

void CMarvolenDlg::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    if (!g_lpApp) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    AppGlobals& a = App();
    const QRegion& region = event->region();
    // Full screen once the renderer has made the switch (with the picture
    // after the request); until then, as in a stall, the window stays as it is.
    if (FullScreenShown()) {
        // The picture one to one (it is already in the window's pixel
        // format, so this is a plain copy); black only where it is not.
        QRegion black = region;
        black -= m_presenter.Draw(p, QPoint(0, 0), region, true);
        for (const QRect& r : black) p.fillRect(r, Qt::black);
        drawStaleMark(p, rect());
        return;
    }
    if (!m_setUpDone) {
        // The set-up stopped early: a plain dark window.
        p.fillRect(rect(), QColor(0x26, 0x2f, 0x3b));
        return;
    }
    const WindowLayoutRow& row = LayoutRow(a.w_LayoutMode);
    const int v6 = int(a.w_LayoutMode % 6);
    const LayoutRect video = row.VideoRect();
    // A new picture repaints just its rectangle: what it covers is not drawn.
    QRect pictureRect;
    {
        bool full = false;
        const QSize shown = m_presenter.ShownSize(&full);
        if (!full) pictureRect = QRect(QPoint(video.left, video.top), shown);
    }
    const bool pictureOnly = !pictureRect.isEmpty() && pictureRect.contains(region.boundingRect());
    // Backgrounds and the status band, each only when loaded.
    const LayoutRect status = row.StatusRect();
    if (!pictureOnly) {
        const QImage& bg = m_bPanelOpen ? m_bgEx[size_t(v6)] : m_bg[size_t(v6)];
        const QRect bgRect = ToQRect(m_bPanelOpen ? row.ExtendedRect() : row.BackgroundRect());
        if (!bg.isNull()) p.drawImage(bgRect, bg);
        else p.fillRect(rect(), QColor(0x26, 0x2f, 0x3b));
        if (!m_band[size_t(v6)].isNull() && region.intersects(ToQRect(status)))
            p.drawImage(ToQRect(status), m_band[size_t(v6)]);
    }

    // The picture, one to one at the video rectangle's top-left corner (in
    // the window's pixel format: a plain copy, doubled on the way).
    if (pictureRect.isEmpty() || m_presenter.Draw(p, pictureRect.topLeft(), region, false).isEmpty())
        p.fillRect(ToQRect(video), Qt::black);
    drawStaleMark(p, ToQRect(video));
    if (pictureOnly) return;

    const QFont f = StatusFont();
    p.setFont(f);
    std::string statusText, hu, alarm;
    {
        std::lock_guard<std::mutex> g(m_textLock);
        statusText = m_strStatusText;
        hu = m_strHuText;
        alarm = m_strAlarmChannelText;
    }
    const QFontMetrics fm(f);
    auto textAt = [&](int x, int y, const std::string& s, QColor c) {
        p.setPen(c);
        p.drawText(x, y + fm.ascent(), QString::fromStdString(s));
    };
    const QString shownStatus = shownStatusText(fm, statusText, !alarm.empty());
    p.setPen(Qt::black);
    p.drawText(status.left + 5, status.top + 2 + fm.ascent(), shownStatus);
    // The device's text stands at its place, or after a longer status text,
    // as far as the band reaches.
    const int huX = std::max(status.left + 160, status.left + 5 + fm.horizontalAdvance(shownStatus) + 6);
    if (!hu.empty() && huX < status.right - 5)
        p.drawText(huX, status.top + 2 + fm.ascent(),
                   fm.elidedText(QString::fromStdString(hu), Qt::ElideRight, status.right - 5 - huX));

    const LayoutRect ind = row.IndicatorRect();
    if (!alarm.empty()) {
        if (!m_alarmIcon.isNull()) p.drawImage(QRect(ind.left - 34, ind.top, ind.Width(), ind.Height()), m_alarmIcon);
        textAt(ind.right - 30, ind.top + 2, alarm, QColor(255, 0, 0));
    }
    if (statusText.compare(0, 2, "FR") == 0) {
        if (!m_userIcon.isNull()) p.drawImage(ToQRect(ind), m_userIcon);
        textAt(ind.right + 4, ind.top + 2, std::to_string(a.C_StreamHeaderParser.m_RTPH_Struct.bOnlineUsers),
               Qt::black);
    }
    QColor infoColour;
    const QString info = infoAreaText(&infoColour);
    if (!info.isEmpty()) {
        p.setPen(infoColour);
        p.drawText(row.InfoX(), row.InfoY() + fm.ascent(), info);
    }
    drawBevel(p, video);
}

// ============================================================ mouse and keys
void CMarvolenDlg::mousePressEvent(QMouseEvent* event)
{
    if (!g_lpApp) return;
    AppGlobals& a = App();
    const QPoint pt = event->position().toPoint();
    a.pt_MousePos.x = pt.x();
    a.pt_MousePos.y = pt.y();
    if (event->button() == Qt::LeftButton) {
        stopAlarmSoundOnClick();
        // A click on the picture names a cell to a PTZ camera that takes hot points.
        if (a.b_HotPointMode == 2 && a.f_VideoStarted) {
            a.w_HotPointX = WORD(std::max(0, pt.x()));
            a.w_HotPointY = WORD(std::max(0, pt.y()));
            QMetaObject::invokeMethod(this, [this] { HandleHotPointClick(*this); }, Qt::QueuedConnection);
        }
        if (!FullScreenShown()) {
            // The whole window drags like a caption, once the pointer moves
            // with the button held: a click alone moves nothing.
            m_pressArmed = true;
            m_pressAt = event->globalPosition().toPoint();
            m_dragOffset = m_pressAt - frameGeometry().topLeft();
        }
    }
    QDialog::mousePressEvent(event);
}

// Any left click in the window, on its surface or on one of its buttons,
// stops the alarm sound.
void CMarvolenDlg::stopAlarmSoundOnClick()
{
    if (!g_lpApp || !g_lpApp->f_AlarmAudioPlaying) return;
    if (auto stop = Grab(g_lpApp->h_StopAudioWavEvent)) stop->Set();
    g_lpApp->f_AlarmAudioPlaying = 0;
}

bool CMarvolenDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) stopAlarmSoundOnClick();
    return QDialog::eventFilter(watched, event);  // the button still gets its press
}

void CMarvolenDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!g_lpApp) return;
    AppGlobals& a = App();
    const QPoint pt = event->position().toPoint();
    a.pt_MousePos.x = pt.x();
    a.pt_MousePos.y = pt.y();
    if (a.b_HotPointMode != 1) {
        a.w_HotPointX = WORD(std::max(0, pt.x()));
        a.w_HotPointY = WORD(std::max(0, pt.y()));
    }
    const QPoint global = event->globalPosition().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || FullScreenShown()) m_pressArmed = false;
    if (m_pressArmed && (global - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressArmed = false;
        ++m_movesStarted;
        m_manualDrag = !(windowHandle() && windowHandle()->startSystemMove());
    }
    if (m_manualDrag && (event->buttons() & Qt::LeftButton) && !FullScreenShown()) move(global - m_dragOffset);
    updateInfoArea();
}

void CMarvolenDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (g_lpApp) {
        const QPoint pt = event->position().toPoint();
        g_lpApp->pt_MousePos.x = pt.x();
        g_lpApp->pt_MousePos.y = pt.y();
    }
    m_manualDrag = false;
    m_pressArmed = false;
    QDialog::mouseReleaseEvent(event);
}

void CMarvolenDlg::PostCmosState(uint8_t state)
{
    // Any thread: the relay queues the byte to the toolbar's own thread.
    ::PostCmosState(state);
}

void CMarvolenDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    if (IsZK50()) GlueCmosToolBar(this);  // the sensor toolbar stays at the window's left side
    // The size is fixed to the layout's outline (compact, or extended with the
    // key panel open), so a moved window always keeps it.
}

void CMarvolenDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;  // swallowed
    case Qt::Key_Escape:
        if (m_bFullScreen) LeaveFullScreen(true);
        event->accept();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

bool CMarvolenDlg::event(QEvent* event)
{
    if (event->type() == QEvent::Show && m_shownLoopLevel < 0) m_shownLoopLevel = QThread::currentThread()->loopLevel();
    if (event->type() == QEvent::ToolTip) m_bandTip.clear();
    if (event->type() == QEvent::ToolTip && g_lpApp && m_setUpDone && !FullScreenShown()) {
        // A status line the band cuts (a re-login failure with its cause):
        // the band's tooltip holds the whole of it.
        const auto* help = static_cast<QHelpEvent*>(event);
        const QRect band = ToQRect(LayoutRow(g_lpApp->w_LayoutMode).StatusRect());
        const QString whole = QString::fromStdString(StatusText());
        if (band.contains(help->pos()) && ShownStatusText() != whole) {
            QToolTip::showText(help->globalPos(), whole, this, band);
            m_bandTip = whole;
            m_bandTipWindows = false;
            m_bandTipAt = help->globalPos();
            return true;
        }
        // Over a line the band shows whole: the window's own tooltip, which
        // gives way to the whole line once the band cuts the line.
        if (band.contains(help->pos()) && !toolTip().isEmpty()) {
            const bool shown = QDialog::event(event);
            if (QToolTip::isVisible() && QToolTip::text() == toolTip()) {
                m_bandTip = toolTip();
                m_bandTipWindows = true;
                m_bandTipAt = help->globalPos();
            }
            return shown;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

// The band's tooltip, while it shows, follows the status line: the new whole
// line while the band still cuts it, none once the band shows it whole. The
// window's own tooltip raised over the band stays while the band shows the
// line whole, and gives way to the whole line once it cuts it.
void CMarvolenDlg::followBandTooltip()
{
    if (m_bandTip.isEmpty()) return;
    if (!QToolTip::isVisible() || QToolTip::text() != m_bandTip) {
        m_bandTip.clear();  // gone, or another tooltip took its place
        return;
    }
    const QString whole = QString::fromStdString(StatusText());
    if (!g_lpApp || FullScreenShown() || ShownStatusText() == whole) {
        if (m_bandTipWindows && g_lpApp && !FullScreenShown()) return;
        QToolTip::hideText();
        m_bandTip.clear();
        return;
    }
    if (whole == m_bandTip) return;
    m_bandTip = whole;
    m_bandTipWindows = false;
    QToolTip::showText(m_bandTipAt, whole, this, ToQRect(LayoutRow(g_lpApp->w_LayoutMode).StatusRect()));
}
