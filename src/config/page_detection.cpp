/*
 * Builds the per-channel motion detection page and its row dialog. The page loads each channel's
 * detect flag, four parameters, motion mask and alarm mode from the DvrLive and Alarm records, and
 * OnEdit hands one row to DetectionEditDialog, writing accepted values back into those records.
 * The dialog's constructor starts a capture worker that sleeps until Setup sets the start event;
 * the worker then requests frames through f_CaptureRequest and the capture semaphore and copies
 * each one into the shared Capture block. A 30 ms timer repaints when the frame counter moves, and
 * done() stops the worker before the dialog closes.
 */
#include "config/page_detection.h"

#include "kernel/device/ctrl_file.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device/viewer_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstring>

#include "config/core/motion_grid.h"
#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "config/report_list.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgNoItemToEdit = 4046;
constexpr uint32_t kWaitSliceMs = 200;  // every wait of the capture worker is bounded
constexpr uint32_t kThreadEndMs = 100;
constexpr int kBaseWidth = 420, kBaseHeight = 230;

bool Oem() { return g_lpApp && (g_lpApp->dw_FeatureBits & FEATURE_OEM) != 0; }

// Text of an alarm-input byte, in the order of the dialog's ALARM combo: 0 and 1 name a level, and
// any other value reads OFF, e.g. 7 shows OFF.
QString AlarmModeText(BYTE mode)
{
    if (mode == 0) return Oem() ? "N.O." : "LOW";
    if (mode == 1) return Oem() ? "N.C." : "HIGH";
    return "OFF";
}

// The channel's key command of the current device, without repeat.
bool SendChannelKey(int keyIndex) { return SendDeviceCommand(FALSE, WORD(keyIndex)) != 0; }
}  // namespace

bool (*DetectionPage::s_sendDeviceKey)(int keyIndex) = SendChannelKey;

// ============================================================ row dialog
DetectionEditDialog::DetectionEditDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Edit");
    resize(kBaseWidth, kBaseHeight);
    auto reg = [this](int id, QWidget* w) { m_controls[id] = w; };
    MakeLabel(this, "NO.", 20, 12, 60);
    auto* row = new QLabel(this);
    row->setGeometry(90, 12, 60, 20);
    reg(IDC_DETEDIT_ROW, row);
    MakeLabel(this, "DETECT", 20, 40, 60);
    auto* detect = MakeCombo(this, 90, 39, 80);
    detect->addItems({"OFF", "ON"});
    reg(IDC_DETEDIT_DETECT, detect);
    MakeLabel(this, "ALARM", 200, 40, 60);
    auto* alarm = MakeCombo(this, 260, 39, 80);
    if (Oem()) alarm->addItems({"N.O.", "N.C.", "OFF"});
    else alarm->addItems({"LOW", "HIGH", "OFF"});
    reg(IDC_DETEDIT_ALARM, alarm);
    const struct {
        int id;
        const char* text;
        int x, y;
    } params[] = {{IDC_DETEDIT_LS, "LS", 20, 75},
                  {IDC_DETEDIT_SS, "SS", 200, 75},
                  {IDC_DETEDIT_TS, "TS", 20, 105},
                  {IDC_DETEDIT_RE, "RE", 200, 105}};
    for (const auto& p : params) {
        MakeLabel(this, p.text, p.x, p.y, 60);
        auto* e = MakeEdit(this, p.x + 70, p.y - 1, 60);
        reg(p.id, e);
        const int id = p.id;
        // Each parameter edit is clamped to a byte while typing; id is copied so each lambda keeps
        // its own control.
        connect(e, &QLineEdit::textChanged, this, [this, id] { OnParameterChanged(id); });
    }
    auto* setup = MakeButton(this, "Setup", 20, 150, 80, 24);
    reg(IDC_DETEDIT_SETUP, setup);
    auto* ok = MakeButton(this, "OK", 200, 150, 80, 24);
    auto* cancel = MakeButton(this, "Cancel", 300, 150, 80, 24);
    reg(1, ok);
    reg(2, cancel);
    auto* all = MakeButton(this, "( + )\nSELECT\nALL", 0, 0, 60, 56);
    auto* none = MakeButton(this, "( - )\nCLEAR\nALL", 0, 0, 60, 56);
    all->hide();
    none->hide();
    reg(IDC_DETEDIT_SELECT_ALL, all);
    reg(IDC_DETEDIT_CLEAR_ALL, none);
    connect(setup, &QPushButton::clicked, this, [this] { OnSetup(); });
    connect(ok, &QPushButton::clicked, this, &DetectionEditDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &DetectionEditDialog::reject);
    connect(all, &QPushButton::clicked, this, [this] { OnSelectAll(); });
    connect(none, &QPushButton::clicked, this, [this] { OnClearAll(); });
    // Without tracking, moves arrive only while a button is held, and the idle hover highlight in
    // OnMouseMove would not work.
    setMouseTracking(true);

    const bool pal = g_lpApp && g_lpApp->b_VideoMode;
    m_gridSize = QSize(motion::kGridWidth, motion::GridHeight(pal));
    m_cellHeight = motion::CellHeight(pal);

    // The capture worker waits for Setup (or the end of the dialog) from now on.
    std::shared_ptr<Capture> capture = m_capture;
    AppGlobals* app = g_lpApp;
    // The worker gets its own shared_ptr copy and the app pointer, never this, so it can outlive
    // the dialog's members.
    m_thread = plat::CreateThread([capture, app] { return Motion_Frame_Thread(capture, app); });
    // The worker never touches the dialog: new frames are picked up here.
    m_repaint = new QTimer(this);
    // Polls the counter the worker bumps; update() runs only when it moved, so a capture with no
    // new frames causes no repaints.
    connect(m_repaint, &QTimer::timeout, this, [this] {
        const uint32_t frames = m_capture->frames.load();
        if (frames != m_shownFrames) {
            m_shownFrames = frames;
            update();
        }
    });
    m_repaint->start(30);
}

DetectionEditDialog::~DetectionEditDialog() { StopThread(); }

QWidget* DetectionEditDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void DetectionEditDialog::showEvent(QShowEvent* event)
{
    // Controls are filled on the first show only, because OnEdit sets the members after
    // construction and before exec(); later shows keep what the user typed.
    if (!m_initialised) {
        m_initialised = true;
        static_cast<QLabel*>(Control(IDC_DETEDIT_ROW))->setText(m_strRow);
        static_cast<QComboBox*>(Control(IDC_DETEDIT_DETECT))->setCurrentIndex(m_iDetect);
        static_cast<QComboBox*>(Control(IDC_DETEDIT_ALARM))->setCurrentIndex(m_iAlarm);
        static_cast<QLineEdit*>(Control(IDC_DETEDIT_LS))->setText(QString::number(m_iLS));
        static_cast<QLineEdit*>(Control(IDC_DETEDIT_SS))->setText(QString::number(m_iSS));
        static_cast<QLineEdit*>(Control(IDC_DETEDIT_TS))->setText(QString::number(m_iTS));
        static_cast<QLineEdit*>(Control(IDC_DETEDIT_RE))->setText(QString::number(m_iRE));
    }
    QDialog::showEvent(event);
}

void DetectionEditDialog::OnParameterChanged(int id) { ClampByteEdit(static_cast<QLineEdit*>(Control(id))); }

uint32_t DetectionEditDialog::Motion_Frame_Thread(std::shared_ptr<Capture> c, AppGlobals* a)
{
    // Wait for Setup or the end of the dialog.
    for (;;) {
        // Phase one: index 0 is start (Setup) and index 1 is stop; a timeout only repeats the
        // bounded wait, and a failed wait ends the worker.
        const int r = plat::WaitForAny({c->start.get(), c->stop.get()}, kWaitSliceMs);
        if (r == plat::WAIT_OBJECT_0) break;
        if (r == plat::WAIT_OBJECT_0 + 1 || r == plat::WAIT_FAILED) return 0;
    }
    if (!a) return 0;
    std::vector<uint8_t> frame;
    for (;;) {
        a->f_CaptureRequest = 1;
        // Without a semaphore, only stop is waited on for one slice, and a timeout goes back to
        // asking.
        plat::SemaphoreHandle ready = Grab(a->h_CaptureReadySem);
        int r;
        if (ready) r = plat::WaitForAny({ready.get(), c->stop.get()}, kWaitSliceMs);
        else r = plat::WaitForSingleObject(c->stop, kWaitSliceMs) == plat::WAIT_OBJECT_0 ? 1 : plat::WAIT_TIMEOUT;
        if (r == plat::WAIT_OBJECT_0 + 1) return 0;
        if (r != plat::WAIT_OBJECT_0) continue;  // no frame yet: ask again
        int w = a->w_CaptureWidth, h = a->w_CaptureHeight;
        const size_t bytes = size_t(w) * size_t(h) * 3;
        // Sizes are read fresh for each frame; a non-positive size, no buffer, or more bytes than
        // kPictureBufferBytes skips the frame and asks again. E.g. 4 x 2 needs 24 bytes.
        if (w <= 0 || h <= 0 || !a->p_CaptureBuffer || bytes > kPictureBufferBytes) continue;
        frame.assign(a->p_CaptureBuffer.get(), a->p_CaptureBuffer.get() + bytes);
        // Frames wider than the grid are halved in place; the copy below computes its length again
        // from w and h as they stand after this call.
        if (w > motion::kGridWidth) motion::HalvePicture(frame.data(), w, h);
        {
            // The lock covers only the three fields GridImage copies; present and frames are
            // atomics set after it, so a reader that sees the new count finds the new picture.
            std::lock_guard<std::mutex> g(c->lock);
            c->display.assign(frame.begin(), frame.begin() + std::ptrdiff_t(size_t(w) * size_t(h) * 3));
            c->width = w;
            c->height = h;
        }
        c->present = true;
        ++c->frames;
    }
}

void DetectionEditDialog::StopThread()
{
    if (!m_thread) return;
    m_capture->stop->Set();
    if (g_lpApp) g_lpApp->f_CaptureRequest = 0;
    // The worker holds its own reference to the shared state, so even one
    // that overruns its bound never reads freed memory.
    plat::EndThreadBounded(m_thread, kThreadEndMs);
    m_thread.reset();
    // The worker may have asked once more just before it saw the stop.
    if (g_lpApp) g_lpApp->f_CaptureRequest = 0;
    if (m_repaint) m_repaint->stop();
}

bool DetectionEditDialog::PicturePresent() const { return m_capture->present.load(); }

void DetectionEditDialog::OnSetup()
{
    if (m_setupDone) return;
    m_setupDone = true;
    // 1. Room for the grid below the controls.
    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    // Top edge of the grid: at scale 1.0 it is 60 + 230 - 60 = 230; at 1.5 it is 90 + 170 = 260.
    const int top = int(60 * s) + kBaseHeight - 60;
    resize(width(), top + m_gridSize.height() + 20);
    Control(IDC_DETEDIT_SETUP)->setEnabled(false);
    // 2. A fresh hand-off with the renderer.
    if (AppGlobals* a = g_lpApp) {
        // The request is lowered while the first 4 buffer bytes are zeroed and a new semaphore is
        // put in place, then raised again.
        a->f_CaptureRequest = 0;
        if (a->p_CaptureBuffer) std::memset(a->p_CaptureBuffer.get(), 0, 4);
        Put(a->h_CaptureReadySem, plat::CreateSemaphore(0, 1));
        a->f_CaptureRequest = 1;
    }
    // 3. The grid stays empty until the first frame arrives (the capture
    //    buffer may hold nothing of this session yet).
    m_abMaskCopy = m_abMask;
    // 5. Grid and its two buttons.
    m_gridOrigin = QPoint((width() - m_gridSize.width()) / 2, top);
    // Buttons start 8 px right of the grid, at 1/8 and 5/8 of its height; if their 60 px width
    // runs past the dialog, the dialog widens to right + 68.
    const int right = m_gridOrigin.x() + m_gridSize.width() + 8;
    Control(IDC_DETEDIT_SELECT_ALL)->move(right, m_gridOrigin.y() + m_gridSize.height() / 8);
    Control(IDC_DETEDIT_CLEAR_ALL)->move(right, m_gridOrigin.y() + m_gridSize.height() * 5 / 8);
    if (right + 60 > width()) resize(right + 68, height());
    Control(IDC_DETEDIT_SELECT_ALL)->show();
    Control(IDC_DETEDIT_CLEAR_ALL)->show();
    update();
    // Start is signalled last, after the semaphore and grid state are ready, which releases the
    // worker from its first wait.
    m_capture->start->Set();
}

QImage DetectionEditDialog::GridImage() const
{
    std::vector<uint8_t> picture;
    int w = 0, h = 0;
    {
        // The frame is copied under the lock and rendered outside it, so the worker is held up
        // only for the copy.
        std::lock_guard<std::mutex> g(m_capture->lock);
        if (!m_capture->present) return QImage();
        picture = m_capture->display;
        w = m_capture->width;
        h = m_capture->height;
    }
    std::vector<uint8_t> out(picture.size());
    // RenderGrid draws the mask and the marked cells onto a copy of the frame; the QImage wraps
    // the local buffer, and mirrored() returns a separate image, so the result outlives out.
    motion::RenderGrid(picture.data(), w, h, m_abMask.data(), m_abMarked.data(), out.data());
    // Bottom-up rows: mirror to top-down.
    return QImage(out.data(), w, h, qsizetype(w) * 3, QImage::Format_BGR888).mirrored();
}

void DetectionEditDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!m_setupDone || !PicturePresent()) return;
    const QImage img = GridImage();
    QPainter painter(this);
    painter.setClipRect(QRect(m_gridOrigin, m_gridSize));
    painter.drawImage(m_gridOrigin, img);
}

int DetectionEditDialog::CellAtPoint(QPoint p) const
{
    const QPoint g = p - m_gridOrigin;
    if (!m_setupDone || g.x() < 0 || g.y() < 0 || g.x() >= m_gridSize.width() || g.y() >= m_gridSize.height())
        return -1;
    return motion::CellAt(g.x(), g.y(), motion::kCellWidth, m_cellHeight);
}

void DetectionEditDialog::OnLButtonDown(QPoint p)
{
    // A press counts only from idle and on a cell; it moves the dialog to state 4, pressed.
    if (m_bMouseState == 1 && CellAtPoint(p) >= 0) m_bMouseState = 4;
}

void DetectionEditDialog::OnMouseMove(QPoint p)
{
    const int cell = CellAtPoint(p);
    // State 1 highlights the hovered cell; state 4 turns into a drag at the first move over a
    // cell, anchored at that move's point; state 2 marks the rectangle from the anchor to the
    // pointer, in grid pixels.
    switch (m_bMouseState) {
    case 1:
        m_abMarked.fill(0);
        if (cell >= 0) motion::SetCellBit(m_abMarked.data(), cell, true);
        update();
        break;
    case 4:
        if (cell < 0) break;
        m_abMarked.fill(0);
        m_bMouseState = 2;
        m_pressPoint = p;
        motion::SetCellBit(m_abMarked.data(), cell, true);
        update();
        break;
    case 2:
        if (cell < 0 || p == m_pressPoint) break;
        m_currentPoint = p;
        motion::MarkRect(m_abMarked.data(), m_pressPoint.x() - m_gridOrigin.x(), m_pressPoint.y() - m_gridOrigin.y(),
                         p.x() - m_gridOrigin.x(), p.y() - m_gridOrigin.y(), motion::kCellWidth, m_cellHeight);
        update();
        break;
    default: break;
    }
}

void DetectionEditDialog::OnLButtonUp(QPoint p)
{
    // A release without a drag toggles the cell under the pointer (nothing when off the grid); a
    // drag toggles every marked cell and clears the marks; in idle the release changes nothing.
    if (m_bMouseState == 4) {
        const int cell = CellAtPoint(p);
        if (cell >= 0) motion::ToggleCell(m_abMask.data(), cell);
    } else if (m_bMouseState == 2) {
        motion::ToggleMarked(m_abMask.data(), m_abMarked.data());
        m_abMarked.fill(0);
    } else {
        return;
    }
    m_bMouseState = 1;
    update();
}

void DetectionEditDialog::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
    QDialog::mousePressEvent(e);
}

void DetectionEditDialog::mouseMoveEvent(QMouseEvent* e)
{
    OnMouseMove(e->position().toPoint());
    QDialog::mouseMoveEvent(e);
}

void DetectionEditDialog::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) OnLButtonUp(e->position().toPoint());
    QDialog::mouseReleaseEvent(e);
}

void DetectionEditDialog::OnSelectAll()
{
    // All 24 mask bytes become 0; CLEAR ALL below writes 0xFF instead.
    m_abMask.fill(0);
    update();
}

void DetectionEditDialog::OnClearAll()
{
    m_abMask.fill(0xFF);
    update();
}

void DetectionEditDialog::accept()
{
    // A combo with no selection yields -1, which OnEdit ignores for detect and alarm.
    m_iDetect = static_cast<QComboBox*>(Control(IDC_DETEDIT_DETECT))->currentIndex();
    m_iAlarm = static_cast<QComboBox*>(Control(IDC_DETEDIT_ALARM))->currentIndex();
    m_iLS = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_DETEDIT_LS)), m_iLS);
    m_iSS = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_DETEDIT_SS)), m_iSS);
    m_iTS = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_DETEDIT_TS)), m_iTS);
    m_iRE = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_DETEDIT_RE)), m_iRE);
    QDialog::accept();
}

void DetectionEditDialog::done(int result)
{
    // Closing ends the capture worker before anything of the dialog goes.
    StopThread();
    QDialog::done(result);
}

// ============================================================ page
void DetectionPage::OnInitDialog()
{
    m_pList = new ReportList(this);
    m_pList->setGeometry(10, 10, 300, 300);
    RegisterControl(IDC_DETECTION_LIST, m_pList);
    auto* edit = MakeButton(this, "Edit", 320, 10, 70, 24);
    RegisterControl(IDC_DETECTION_EDIT, edit);
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(false); });
    connect(m_pList, &ReportList::rowDoubleClicked, this, [this](int) { OnEdit(true); });
    const struct {
        const char* text;
        int width;
    } columns[] = {{"NO.", 35}, {"DETECT", 60}, {"LS", 30}, {"SS", 30}, {"TS", 30}, {"RE", 30}, {"ALARM", 60}};
    for (const auto& c : columns) m_pList->AddColumn(c.text, c.width);
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgDvrLive> live(g_lpApp->DeviceConfig.DvrLive);
    SysCfgRecord<SysCfgAlarm> alarm(g_lpApp->DeviceConfig.Alarm);
    // Rows follow the product: 16, 8, 4 or none, so only that many array entries are loaded and
    // the rest keep their zero initial values.
    const int rows = ChannelRowCount();
    for (int i = 0; i < rows; ++i) {
        const size_t c = size_t(i);
        m_abDetect[c] = live.Get(SysCfgDvrLive::abDetect.at(i));
        m_abLS[c] = live.Get(SysCfgDvrLive::abDetectLS.at(i));
        m_abSS[c] = live.Get(SysCfgDvrLive::abDetectSS.at(i));
        m_abTS[c] = live.Get(SysCfgDvrLive::abDetectTS.at(i));
        m_abRE[c] = live.Get(SysCfgDvrLive::abDetectRE.at(i));
        std::memcpy(m_abMotionArea[c].data(),
                    live.Data() + SysCfgDvrLive::kMotionAreaOffset + c * SysCfgDvrLive::kMotionAreaBytes,
                    SysCfgDvrLive::kMotionAreaBytes);
        m_abAlarmInput[c] = alarm.Get(SysCfgAlarm::abAlarmInput.at(i));
        m_pList->InsertRow({RowNumberText(i + 1)});
        ShowRow(i);
    }
}

void DetectionPage::ShowRow(int row)
{
    const size_t c = size_t(row);
    m_pList->SetItemText(row, 1, m_abDetect[c] == 1 ? "ON" : "OFF");
    m_pList->SetItemText(row, 2, QString::number(m_abLS[c]));
    m_pList->SetItemText(row, 3, QString::number(m_abSS[c]));
    m_pList->SetItemText(row, 4, QString::number(m_abTS[c]));
    m_pList->SetItemText(row, 5, QString::number(m_abRE[c]));
    m_pList->SetItemText(row, 6, AlarmModeText(m_abAlarmInput[c]));
}

void DetectionPage::ShowChannel(int channel)
{
    AppGlobals* a = g_lpApp;
    // Acts only on the ZK10 family when this instance is master; when not multi-channel, or when
    // the bar's current channel is 0, the key command gets the 0-based row; otherwise the button
    // bar gets the 1-based channel.
    if (!a || !IsZK10Family() || !a->C_ControlD.IsCurrentMaster()) return;
    if (!IsMultiCh() || a->C_ChannelButtonBar.m_bCurrentChannel.load() == 0) {
        if (s_sendDeviceKey) s_sendDeviceKey(channel);
    } else {
        a->C_ChannelButtonBar.SelectChannel(BYTE(channel + 1));
    }
}

void DetectionPage::OnEdit(bool quiet)
{
    const int row = m_pList ? m_pList->SelectedRow() : -1;
    if (row < 0 || row >= 16) {
        if (!quiet) plat::MessageBoxId(kMsgNoItemToEdit);
        return;
    }
    const size_t c = size_t(row);
    ShowChannel(row);
    QPointer<DetectionPage> self(this);
    QPointer<DetectionEditDialog> dlg = new DetectionEditDialog(this);
    dlg->m_strRow = RowNumberText(row + 1);
    // Stored values outside the combos are shown as OFF: detect above 1 as 0, and alarm above 2 as
    // 2.
    dlg->m_iDetect = m_abDetect[c] <= 1 ? m_abDetect[c] : 0;
    dlg->m_iAlarm = m_abAlarmInput[c] <= 2 ? m_abAlarmInput[c] : 2;
    dlg->m_iLS = m_abLS[c];
    dlg->m_iSS = m_abSS[c];
    dlg->m_iTS = m_abTS[c];
    dlg->m_iRE = m_abRE[c];
    dlg->m_abMask = m_abMotionArea[c];
    // exec() runs a nested event loop, so the page or the dialog may be gone when it returns; the
    // QPointers catch both cases.
    const int result = dlg->exec();
    if (!self || !dlg) return;  // the sheet went away meanwhile
    // The dialog has this page as parent; the unique_ptr deletes it on return instead of leaving
    // it until the page dies. Its worker was already stopped by done().
    std::unique_ptr<DetectionEditDialog> owned(dlg.data());
    if (result != QDialog::Accepted) return;

    // Compared against the value as shown: a stored 5 showed as OFF (2), so accepting OFF keeps 5
    // and sets no flag.
    const int oldAlarm = m_abAlarmInput[c] <= 2 ? m_abAlarmInput[c] : 2;
    if (dlg->m_iAlarm >= 0 && dlg->m_iAlarm != oldAlarm) {
        m_abAlarmInput[c] = BYTE(dlg->m_iAlarm);
        m_iAlarmChanged = 1;
    }
    const int oldDetect = m_abDetect[c] <= 1 ? m_abDetect[c] : 0;
    if (dlg->m_iDetect >= 0 && dlg->m_iDetect != oldDetect) m_abDetect[c] = BYTE(dlg->m_iDetect);
    // The parameters and mask are taken on every accept, and the DvrLive flag is set even when
    // nothing differs.
    m_abLS[c] = BYTE(dlg->m_iLS);
    m_abSS[c] = BYTE(dlg->m_iSS);
    m_abTS[c] = BYTE(dlg->m_iTS);
    m_abRE[c] = BYTE(dlg->m_iRE);
    m_abMotionArea[c] = dlg->m_abMask;
    m_iDvrLiveChanged = 1;

    if (!g_lpApp) return;
    SysCfgRecord<SysCfgDvrLive> live(g_lpApp->DeviceConfig.DvrLive);
    live.Set(SysCfgDvrLive::abDetect.at(row), m_abDetect[c]);
    live.Set(SysCfgDvrLive::abDetectLS.at(row), m_abLS[c]);
    live.Set(SysCfgDvrLive::abDetectSS.at(row), m_abSS[c]);
    live.Set(SysCfgDvrLive::abDetectTS.at(row), m_abTS[c]);
    live.Set(SysCfgDvrLive::abDetectRE.at(row), m_abRE[c]);
    std::memcpy(live.Data() + SysCfgDvrLive::kMotionAreaOffset + c * SysCfgDvrLive::kMotionAreaBytes,
                m_abMotionArea[c].data(), SysCfgDvrLive::kMotionAreaBytes);
    // m_iAlarmChanged stays set once any row has changed, so later accepts also rewrite their own
    // row's alarm byte.
    if (m_iAlarmChanged) {
        SysCfgRecord<SysCfgAlarm> alarm(g_lpApp->DeviceConfig.Alarm);
        alarm.Set(SysCfgAlarm::abAlarmInput.at(row), m_abAlarmInput[c]);
    }
    ShowRow(row);
}
