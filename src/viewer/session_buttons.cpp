#include "viewer/session_buttons.h"

#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <mutex>

#include "config/system_dialog.h"
#include "controls/text_need.h"
#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"
#include "kernel/session/relogin_thread.h"
#include "platform/messages.h"
#include "kernel/device/ctrl_file.h"
#include "viewer/colour_dialog.h"
#include "kernel/device/layout_tables.h"
#include "viewer/marvolen_dlg.h"

namespace {
constexpr int kMsgConnectFirst = 4085;
constexpr int kMsgConfigFetch = 4029;
constexpr DWORD kPanelConnect = 0x01, kPanelResolution = 0x02, kPanelQuality = 0x04, kPanelRecord = 0x20;

std::mutex g_runnerLock;
PtzDialogRunner g_ptzRunner;
std::function<void(QWidget*, const ColourValues&)> g_colourRunner;

// The two halves of a "first$second" caption.
std::pair<QString, QString> Halves(int id)
{
    char first[50], second[50];
    SplitTwoStateString(ControlText(id), first, second);
    return {QString::fromLatin1(first), QString::fromLatin1(second)};
}

void SetTip(CMarvolenDlg& dlg, int id, const QString& tip)
{
    if (QAbstractButton* b = dlg.Control(id)) b->setToolTip(tip);
}

void SetKeyImage(CMarvolenDlg& dlg, int key, int image)
{
    if (CVtxButton* b = dlg.KeyButton(key)) b->SetImageIndex(image);
}

PtzDialogEnd RunPtzDialog(QWidget* parent, int* number)
{
    PtzDialogRunner runner;
    {
        std::lock_guard<std::mutex> g(g_runnerLock);
        runner = g_ptzRunner;
    }
    if (runner) return runner(parent, number);
    CSelectPtzDlg dlg(parent);
    dlg.OnInitDialog();
    const int rc = dlg.exec();
    *number = dlg.m_nSelectNo;
    if (rc == CSelectPtzDlg::kEscapeResult) return PtzDialogEnd::Escape;
    return rc == QDialog::Accepted ? PtzDialogEnd::Ok : PtzDialogEnd::Cancel;
}

void OnLogin(CMarvolenDlg& dlg)
{
    AppGlobals& a = *g_lpApp;
    if (a.f_VideoConnected) {
        // The configuration sheet goes with the session (a send of it that
        // the device still holds runs on to its answer, which is booked).
        DeleteSystemDialog(SheetDelete::KeepClosedSend);
        a.C_ControlButtonPanel.SetButtonImage(kPanelConnect, 1);
        dlg.SetStatusText("DISCONNECT!!");
        DisconnectSession();
        dlg.ClearInfoTexts();
        return;
    }
    if (StartConnect()) {
        dlg.SetStatusText("CONNECT!!");
        a.C_ControlButtonPanel.SetButtonImage(kPanelConnect, 0);
    }
}

void OnRecord(CMarvolenDlg& dlg)
{
    auto [record, recording] = Halves(1005);
    switch (ToggleRecord()) {
    case RecordOutcome::Stopped:
        SetTip(dlg, 1005, record);
        g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelRecord, 0);
        break;
    case RecordOutcome::Started:
        SetTip(dlg, 1005, recording);
        g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelRecord, 1);
        break;
    default: break;
    }
}

void OnSystemConfig(CMarvolenDlg& dlg)
{
    AppGlobals& a = *g_lpApp;
    if (a.f_SystemDialogOpen) {  // the button closes an open sheet (its send out runs on)
        DeleteSystemDialog(SheetDelete::KeepClosedSend);
        return;
    }
    // One left from an earlier opening (its send still out runs on to the
    // device's answer).
    DeleteSystemDialog(SheetDelete::KeepClosedSend);
    if (!a.f_VideoStarted) {
        plat::MessageBoxId(kMsgConnectFirst);
        return;
    }
    // A send of a sheet deleted before, still out, is booked first: the fetch
    // then reads what the device took, and no older reply overwrites it.
    bool fetched = false;
    if (!dlg.RunRequest([&fetched] {
            fetched = WaitForClosedSheetSends(CurrentCgiCancelToken()) && FetchDeviceConfiguration();
        }))
        return;
    if (!fetched) {
        plat::MessageBoxId(kMsgConfigFetch);
        return;
    }
    OpenSystemDialog(&dlg);
}

void OnColour(CMarvolenDlg& dlg)
{
    if (!g_lpApp->f_VideoStarted) {
        plat::MessageBoxId(kMsgConnectFirst);
        return;
    }
    // The checked fetch: a failed request (4064) or a value outside 0..255
    // (4059) opens no dialog.
    DeviceColour d;
    bool fetched = false;
    if (!dlg.RunRequest([&d, &fetched] { fetched = FetchDeviceColour(d); }) || !fetched) return;
    const ColourValues v{d.brightness, d.contrast, d.hue};
    std::function<void(QWidget*, const ColourValues&)> runner;
    {
        std::lock_guard<std::mutex> g(g_runnerLock);
        runner = g_colourRunner;
    }
    if (runner) {
        runner(&dlg, v);
        return;
    }
    CColorSettingDlg colour(&dlg);
    colour.m_nBrightness = v.brightness;
    colour.m_nContrast = v.contrast;
    colour.m_nHue = v.hue;
    colour.exec();  // its result is not used
}

void OnPreset(CMarvolenDlg& dlg)
{
    const bool on = TogglePresetMode();
    SetKeyImage(dlg, 67, on ? 1 : 0);
    auto [action, preset] = Halves(IDC_PRESET);
    SetTip(dlg, IDC_PRESET, on ? preset : action);
}

void OnTurbo(CMarvolenDlg& dlg)
{
    const bool on = ToggleTurbo();
    auto [turboOn, turboOff] = Halves(IDC_TURBO);
    SetKeyImage(dlg, 59, on ? 1 : 0);
    SetTip(dlg, IDC_TURBO, on ? turboOn : turboOff);
    for (const auto& k : TurboKeyImages(g_lpApp->w_LayoutMode, on))
        if (CVtxButton* b = dlg.KeyButton(k.key)) b->LoadButtonBitmap(k.normal, k.hover, k.hover, 2);
    dlg.update();
}

void OnPtzControl(CMarvolenDlg& dlg)
{
    if (!PtzControlAllowed()) return;
    if (IsZK10Family()) {
        bool refreshed = false;
        if (!dlg.RunRequest([&refreshed] { refreshed = RefreshSlavesInPlace(); }) || !refreshed) return;
    }
    auto [tipOn, tipOff] = Halves(IDC_PTZ_CONTROL);
    int n = g_lpApp->C_ControlD.GetCurrentOrdinal() + 1;
    const PtzDialogEnd end = RunPtzDialog(&dlg, &n);
    PtzSelection r = ApplyPtzSelection(end, n);
    if (end == PtzDialogEnd::Cancel) {
        SetKeyImage(dlg, 60, r.buttonImage);
        if (r.resendSlaveReset) dlg.RunRequest([] { RequestSlaveList(nullptr); });
        return;
    }
    if (!r.proceed) return;
    if (r.tooltipHalf >= 0) SetTip(dlg, IDC_PTZ_CONTROL, r.tooltipHalf == 0 ? tipOn : tipOff);
    if (r.buttonImage >= 0) SetKeyImage(dlg, 60, r.buttonImage);
    bool sent = false;
    if (dlg.RunRequest([&r, &sent] { sent = SendPtzSelectBody(r.body); }) && sent)
        dlg.ChangeItemPositionForDeviceModified();
}

void OnHotPointToggle()
{
    BYTE& mode = g_lpApp->b_HotPointMode;
    if (mode == 1) mode = 2;
    else if (mode == 2) mode = 1;
}
}  // namespace

void SetPtzDialogRunner(PtzDialogRunner runner)
{
    std::lock_guard<std::mutex> g(g_runnerLock);
    g_ptzRunner = std::move(runner);
}

void SetColourDialogRunner(std::function<void(QWidget*, const ColourValues&)> runner)
{
    std::lock_guard<std::mutex> g(g_runnerLock);
    g_colourRunner = std::move(runner);
}

bool HandleSessionCommand(CMarvolenDlg& dlg, int id)
{
    if (!g_lpApp) return false;
    switch (id) {
    case IDC_CONNECT: OnLogin(dlg); return true;
    // The faces show the value the setting holds after the request (a
    // failed or cancelled one restored it).
    case IDC_RESOLUTION:
        dlg.RunRequest([] { ToggleResolution(); });
        g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelResolution, BYTE(g_lpApp->m_Setting.m_dwImageResolution));
        return true;
    case IDC_QUALITY:
        dlg.RunRequest([] { CycleQuality(); });
        g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelQuality, BYTE(g_lpApp->m_Setting.m_dwAlarmTriggerQuality));
        return true;
    case IDC_COLOUR: OnColour(dlg); return true;
    case IDC_SNAPSHOT: RequestSnapshot(); return true;
    case IDC_RECORD: OnRecord(dlg); return true;
    case IDC_SYSTEM_CONFIG: OnSystemConfig(dlg); return true;
    case IDC_AV_SWITCH: return true;
    case IDC_RETR:
    case ID_RETR_MENU: dlg.RunRequest([] { SendRetrToggle(); }); return true;
    case IDC_PRESET: OnPreset(dlg); return true;
    case IDC_TURBO: OnTurbo(dlg); return true;
    case IDC_POWER: dlg.RunRequest([] { SendPowerCommand(); }); return true;
    case IDC_PTZ_CONTROL: OnPtzControl(dlg); return true;
    case IDC_HOT_POINT:
    case ID_HOT_POINT_MENU: OnHotPointToggle(); return true;
    default: break;
    }
    const int key = KeyIndexOfControl(id);
    if (key < 0) return false;
    dlg.RunRequest([key] { PressDeviceKey(key); });
    return true;
}

int HandleHotPointClick(CMarvolenDlg& dlg)
{
    if (!g_lpApp) return 0;
    const LayoutRect video = LayoutRow(g_lpApp->w_LayoutMode).VideoRect();
    // In full screen the picture covers the whole window, which covers the work
    // area; the click is in window coordinates, so the grid is too (the work
    // area need not start at the screen's corner).
    const QRect w = dlg.m_rcWorkArea;
    const LayoutRect full{0, 0, w.width(), w.height()};
    const bool fullScreen = dlg.FullScreenShown();
    int rc = 0;
    dlg.RunRequest([&] { rc = SendHotPoint(video, full, fullScreen); });
    return rc;
}

void HandleShowStatus(CMarvolenDlg& dlg, int code, uintptr_t value)
{
    // A status posted by a re-login that DISCONNECT has ended since is stale.
    if (!ReLoginEnabled()) return;
    std::string text;
    switch (ShowStatusAction(code, value, &text)) {
    case StatusAction::Text: dlg.SetStatusText(text); break;
    case StatusAction::ConnectImage0: g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelConnect, 0); break;
    case StatusAction::ConnectImage1: g_lpApp->C_ControlButtonPanel.SetButtonImage(kPanelConnect, 1); break;
    case StatusAction::RepaintBand:
        if (!dlg.FullScreenShown()) dlg.update();
        break;
    case StatusAction::None: break;
    }
}

int HandleAlarmAudio(CMarvolenDlg&, int lParam) { return OnAlarmAudio(lParam); }

int HandleSlaveListReset(CMarvolenDlg& dlg)
{
    if (!g_lpApp || g_lpApp->C_ControlD.IsCurrentMaster()) return 0;
    SetTip(dlg, IDC_PTZ_CONTROL, Halves(IDC_PTZ_CONTROL).first);
    g_lpApp->C_ControlD.MakeCurrent(LINKED_MASTER, 0);
    SetKeyImage(dlg, 60, 0);
    if (g_lpApp->b_HotPointMode == 2) g_lpApp->b_HotPointMode = 1;
    dlg.ChangeItemPositionForDeviceModified();
    return 0;
}

// ---------------------------------------------------------------- PTZ dialog
namespace {
// Dialog units of the "System" font (about 1.5 x 1.625 pixels).
QRect Du(int x, int y, int w, int h) { return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8); }
}  // namespace

CSelectPtzDlg::CSelectPtzDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Select PTZ device");
    m_label = new QLabel("SELECT  NO :", this);
    m_label->setObjectName("1334");
    m_edit = new QLineEdit(this);
    m_edit->setObjectName("1040");
    m_edit->setValidator(new QIntValidator(0, 999, m_edit));
    m_ptz = new QLabel("PTZ", this);
    m_ptz->setObjectName("1335");
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton("CANCEL", this);
    m_hEscButton = new QPushButton("ESC", this);
    m_hEscButton->setObjectName("1068");
    m_hEscButton->setToolTip("Back to control center ");
    layOut(false);
    connect(m_ok, &QPushButton::clicked, this, &CSelectPtzDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_hEscButton, &QPushButton::clicked, this, [this] { done(kEscapeResult); });
}

void CSelectPtzDlg::layOut(bool master)
{
    // The template's places, each control as large as its text needs at the
    // dialog's font and never smaller than in the template. A control that
    // grows moves the ones right of it along; a higher first row moves the
    // buttons down; the window grows with them, its margins kept.
    const QRect label0 = Du(8, 7, 55, 10), edit0 = Du(65, 5, 40, 12), ptz0 = Du(110, 7, 25, 10);
    const QRect ok0 = Du(10, 22, 25, 18), cancel0 = Du(45, 22, 49, 18), esc0 = Du(105, 20, 30, 20);
    auto labelNeed = [](QLabel* l, const QRect& t) {
        const QSize hint = l->sizeHint();
        return QSize(std::max({t.width(), hint.width(), QFontMetrics(l->font()).horizontalAdvance(l->text())}),
                     std::max(t.height(), hint.height()));
    };
    const QSize label = labelNeed(m_label, label0), ptz = labelNeed(m_ptz, ptz0);
    const int editWidth = FieldWidthFor(m_edit, QStringLiteral("999"), edit0.width());
    const int editHeight = std::max(edit0.height(), m_edit->sizeHint().height());
    // The first row's bottoms line up, as in the template.
    const int rowHeight = std::max({editHeight, label.height() + (label0.top() - edit0.top()),
                                    ptz.height() + (ptz0.top() - edit0.top())});
    const int rowBottom = edit0.top() + rowHeight;
    m_label->setGeometry(label0.left(), rowBottom - label.height(), label.width(), label.height());
    const int editLeft = std::max(edit0.left(), m_label->geometry().right() + 1 + (edit0.left() - label0.right() - 1));
    m_edit->setGeometry(editLeft, rowBottom - editHeight, editWidth, editHeight);
    const int ptzLeft = std::max(ptz0.left(), m_edit->geometry().right() + 1 + (ptz0.left() - edit0.right() - 1));
    m_ptz->setGeometry(ptzLeft, rowBottom - ptz.height(), ptz.width(), ptz.height());

    // The buttons: their bottoms line up, their tops move down with the first row.
    const int down = rowBottom - (edit0.bottom() + 1);
    int grow = 0;
    for (auto [b, t] : {std::pair{m_ok, ok0}, std::pair{m_cancel, cancel0}, std::pair{m_hEscButton, esc0}})
        grow = std::max(grow, ButtonTextNeed(b).height() - t.height());
    auto place = [&](QPushButton* b, const QRect& t, int left) {
        b->setGeometry(left, t.top() + down, std::max(t.width(), ButtonTextNeed(b).width()), t.height() + grow);
    };
    place(m_ok, ok0, ok0.left());
    const int gap = cancel0.left() - ok0.right() - 1;
    // The template's margins right of the first row and ESC, below the buttons.
    const QSize window0 = Du(0, 0, 145, 46).size();
    const int rightMargin = window0.width() - (ptz0.right() + 1);
    const int bottomMargin = window0.height() - (ok0.bottom() + 1);
    int width = std::max(window0.width(), m_ptz->geometry().right() + 1 + rightMargin);
    int height = std::max(window0.height(), m_ok->geometry().bottom() + 1 + bottomMargin);
    if (master) {
        // CANCEL takes the room of ESC, at its place scaled with the display;
        // the window reaches 8 pixels past it.
        const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
        const QSize need = ButtonTextNeed(m_cancel);
        m_cancel->setGeometry(std::max(int(172 * s), m_ok->geometry().right() + 1 + gap), int(42 * s) + down,
                              std::max(int(98 * s), need.width()), std::max(int(37 * s), need.height()));
        m_hEscButton->hide();
        width = std::max(width, m_cancel->geometry().right() + 8);
        height = std::max(height, m_cancel->geometry().bottom() + 8);
    } else {
        place(m_cancel, cancel0, std::max(cancel0.left(), m_ok->geometry().right() + 1 + gap));
        place(m_hEscButton, esc0,
              std::max(esc0.left(), m_cancel->geometry().right() + 1 + (esc0.left() - cancel0.right() - 1)));
        width = std::max(width, m_hEscButton->geometry().right() + 1 + rightMargin);
    }
    setFixedSize(width, height);
}

void CSelectPtzDlg::OnInitDialog()
{
    const bool master = !g_lpApp || g_lpApp->C_ControlD.IsCurrentMaster();
    if (master) layOut(true);
    m_nSelectNo = g_lpApp ? g_lpApp->C_ControlD.GetCurrentOrdinal() + 1 : 1;
    m_edit->setText(QString::number(m_nSelectNo));
}

void CSelectPtzDlg::accept()
{
    m_nSelectNo = m_edit->text().toInt();
    QDialog::accept();
}
