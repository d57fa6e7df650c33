/*
 * A frameless tool window that draws a bitmap background with buttons laid out from
 * CmosToolButtonTable. The zoom buttons send a zoom command and the other buttons send rotate
 * commands. The device's reported zoom and rotate state arrives through SetCmosStateReceiver as
 * posted events, which update the stored flags and the button images. One instance lives in
 * g_toolBar: CreateCmosToolBar replaces it, centres it and rounds its corners, and GlueCmosToolBar
 * keeps it beside the main window.
 */
#include "viewer/cmos_toolbar.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "controls/vtx_button.h"
#include "kernel/cgi_client.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "resources/string_table.h"
#include "viewer/marvolen_dlg.h"

namespace {

// A QPointer becomes null when the dialog is deleted, so CmosToolBar returns null instead of a
// dangling pointer.
QPointer<CCmosToolBarDialog> g_toolBar;

bool LoadPicture(const char* clientPath, QImage& out)
{
    std::string path = plat::ToNativePath(clientPath);
    // A path not starting with '/' is taken as relative to the program folder.
    if (path.empty() || path.front() != '/') path = plat::ProgramFolder() + path;
    QImage img;
    if (!img.load(QString::fromStdString(path), "BMP") || img.isNull()) return false;
    out = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

// Beside the window's thread, like every device request of the main window.
bool Send(QWidget* asker, const std::string& url, BYTE cgiId)
{
    // The lambda writes `sent` through a reference; Send returns whatever it holds once
    // RunWindowRequest returns.
    bool sent = false;
    RunWindowRequest(
        [&] {
            sent = OrvixSendCommand(cgiId, url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15);
            if (!sent) plat::MessageBoxId(res::IDS_SEND_COMMAND_TIMEOUT);
        },
        asker);
    return sent;
}

}  // namespace

QEvent::Type CmosStateEvent::EventType()
{
    // Registered once on first use; every CmosStateEvent shares this type, which event() compares
    // against.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CCmosToolBarDialog::CCmosToolBarDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
}

CCmosToolBarDialog::~CCmosToolBarDialog()
{
    // Only Create installs the receiver; clearing it here stops posting to this object once it is
    // destroyed.
    if (m_fCreated) SetCmosStateReceiver(nullptr);
}

bool CCmosToolBarDialog::Create(QWidget* parent)
{
    // A second Create neither adds buttons nor installs the receiver again; it only reports
    // whether the background is loaded.
    if (m_fCreated) return BackgroundLoaded();
    // The current flags are passed because setParent without them would drop Tool and
    // FramelessWindowHint.
    if (parent && parentWidget() != parent) setParent(parent, windowFlags());
    m_fCreated = true;
    setFixedSize(kCmosToolBarWidth, kCmosToolBarHeight);
    // The state reported by the frame header reaches the toolbar as a posted
    // event; the relay is removed by the destructor before the object goes.
    // The relay runs under its lock, which the destructor takes first, so
    // the pointer is valid whenever the receiver runs.
    CCmosToolBarDialog* self = this;
    // Posting queues the event for this object's thread, so OnCmosState runs there whatever thread
    // reports the state.
    SetCmosStateReceiver([self](BYTE state) { QCoreApplication::postEvent(self, new CmosStateEvent(state)); });
    return OnInitDialog();
}

bool CCmosToolBarDialog::OnInitDialog()
{
    setToolTip(QString());
    // Without a background, no buttons are made and Create returns false.
    if (!LoadPicture(kCmosToolBarBackground, m_hBackground)) return false;
    for (int i = 0; i < kCmosButtonCount; ++i) {
        const CmosToolButtonRow& row = CmosToolButtonTable[i];
        auto* b = new CVtxButton(this);
        b->setProperty("controlId", row.id);
        b->setGeometry(row.x, row.y, row.width, row.height);
        b->setToolTip(QString::fromUtf8(row.tooltip));
        if (row.style == VBS_CYCLEIMAGES) {
            const std::vector<CVtxButton::FacePair> pairs = {{row.images[0], row.images[1]},
                                                             {row.images[2], row.images[3]}};
            b->LoadButtonBitmap(pairs, row.style);
        } else {
            b->LoadButtonBitmap(row.images[0], row.images[1], row.images[2], row.style);
        }
        b->show();
        // m_buttons uses the table's indexes, which Button and UpdateButtons rely on.
        m_buttons[size_t(i)] = b;
        // The first kCmosZoomButtonCount rows are zoom buttons, and their index is the mode sent;
        // every other row except the horizontal one rotates vertically.
        if (i < kCmosZoomButtonCount)
            connect(b, &QAbstractButton::clicked, this, [this, i] { SendZoom(i); });
        else if (row.id == IDC_CMOS_HROTATE)
            connect(b, &QAbstractButton::clicked, this, [this] { OnRotateH(); });
        else
            connect(b, &QAbstractButton::clicked, this, [this] { OnRotateV(); });
    }
    UpdateButtons();
    return true;
}

CVtxButton* CCmosToolBarDialog::Button(int id) const
{
    for (int i = 0; i < kCmosButtonCount; ++i)
        if (CmosToolButtonTable[i].id == id) return m_buttons[size_t(i)];
    return nullptr;
}

void CCmosToolBarDialog::UpdateButtons()
{
    // Face 1 marks the button whose index equals the reported zoom mode; with mode 2, button 2
    // shows face 1 and the others face 0.
    for (int i = 0; i < kCmosZoomButtonCount; ++i)
        if (CVtxButton* b = m_buttons[size_t(i)]) b->SetImageIndex(i == m_bZoomMode ? 1 : 0);
}

void CCmosToolBarDialog::SendZoom(int mode)
{
    // The buttons keep showing the reported state until the device reports the new one.
    UpdateButtons();
    // An out-of-range mode sends nothing.
    if (mode < 0 || mode >= kCmosZoomButtonCount) return;
    Send(this, BuildCmosZoomUrl(mode), CGI_CMOSZOOM);
}

void CCmosToolBarDialog::OnRotateH()
{
    // The URL is built from the last reported state; true selects the horizontal rotation.
    Send(this, BuildCmosRotateUrl(true, {m_bZoomMode, m_bHRotate, m_bVRotate}), CGI_CMOSROTATE);
}

void CCmosToolBarDialog::OnRotateV()
{
    Send(this, BuildCmosRotateUrl(false, {m_bZoomMode, m_bHRotate, m_bVRotate}), CGI_CMOSROTATE);
}

int CCmosToolBarDialog::OnCmosState(unsigned wParam)
{
    const CmosSensorState s = DecodeCmosState(wParam);
    // Button images are refreshed only when some flag differs from the stored state.
    const bool changed = s.zoomMode != m_bZoomMode || s.hRotate != m_bHRotate || s.vRotate != m_bVRotate;
    m_bZoomMode = s.zoomMode;
    m_bHRotate = s.hRotate;
    m_bVRotate = s.vRotate;
    if (changed) UpdateButtons();
    return 0;
}

bool CCmosToolBarDialog::event(QEvent* e)
{
    if (e->type() == CmosStateEvent::EventType()) {
        OnCmosState(static_cast<CmosStateEvent*>(e)->WParam());
        return true;
    }
    return QDialog::event(e);
}

void CCmosToolBarDialog::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: e->accept(); return;  // the toolbar never closes
    default: QDialog::keyPressEvent(e);
    }
}

// Empty overrides stop QDialog's accept and reject paths from hiding the toolbar.
void CCmosToolBarDialog::reject() {}
void CCmosToolBarDialog::accept() {}

void CCmosToolBarDialog::paintEvent(QPaintEvent*)
{
    if (m_hBackground.isNull()) return;
    QPainter p(this);
    p.drawImage(QRect(0, 0, kCmosToolBarWidth, kCmosToolBarHeight), m_hBackground);
}

// ============================================================ the main window's side

CCmosToolBarDialog* CmosToolBar() { return g_toolBar.data(); }

CCmosToolBarDialog* CreateCmosToolBar(QWidget* mainWindow, const QRect& workArea, const QRect& compact)
{
    // Deleting the old dialog also nulls g_toolBar before the new one is stored.
    if (g_toolBar) delete g_toolBar.data();
    auto* bar = new CCmosToolBarDialog(mainWindow);
    g_toolBar = bar;
    bar->Create(mainWindow);
    // Windows rectangles: right and bottom lie just outside.
    const int waRight = workArea.x() + workArea.width(), waBottom = workArea.y() + workArea.height();
    const int cRight = compact.x() + compact.width(), cBottom = compact.y() + compact.height();
    // Centres on half the size difference: a 1920x1080 work area and a 300x200 compact rectangle,
    // both at the origin, give x = (1920-300)/2 - 43 = 767 and y = (1080-200)/2 = 440.
    const int x = ((waRight + compact.left() - workArea.left() - cRight) >> 1) - 43;
    const int y = (waBottom + compact.top() - workArea.top() - cBottom) >> 1;
    bar->setGeometry(x, y, kCmosToolBarWidth, kCmosToolBarHeight);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, kCmosToolBarWidth, kCmosToolBarHeight), 5, 5);
    // The mask cuts the window to a rectangle with corners of radius 5.
    bar->setMask(QRegion(outline.toFillPolygon().toPolygon()));
    bar->show();
    return bar;
}

void GlueCmosToolBar(QWidget* mainWindow)
{
    CCmosToolBarDialog* bar = g_toolBar.data();
    // The toolbar is moved only when it exists and belongs to this window.
    if (!bar || !mainWindow || bar->parentWidget() != mainWindow) return;
    const QRect frame = mainWindow->frameGeometry();
    // The right edge overlaps the frame's left edge by 2 pixels, with the tops aligned.
    bar->move(frame.left() - bar->width() + 2, frame.top());
    bar->raise();
}
