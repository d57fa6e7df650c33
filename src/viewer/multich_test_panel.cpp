/*
 * Steps a multi-channel device through its channels for testing, driven by a 5 s timer while video
 * has started. The timer posts a queued step message to HandleMessage. step() moves the counter on
 * and sends "CH" with the new value through a CGI request on a worker thread. m_stepCancel is
 * shared with that worker, so the destructor can wake its request before a bounded wait.
 */
#include "viewer/multich_test_panel.h"

#include <QMouseEvent>
#include <QWindow>

#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_identity.h"

// Any other product id gives 0, and step() then does nothing.
int TestPanelChannelCount(const std::string& id)
{
    if (id == "ZK10") return 16;
    if (id == "ZK20") return 8;
    if (id == "ZK30") return 4;
    return 0;
}

// With n = 4 the counter goes 0→1→2→3→4→0, so channel 0 is sent after channel n.
uint8_t NextTestPanelChannel(uint8_t counter, int n) { return counter < n ? uint8_t(counter + 1) : 0; }

std::array<uint8_t, 9> BuildLinkedDevicePacket(uint8_t position, uint8_t levelWeight)
{
    // Only offsets 3 and 4 come from the arguments; the other seven bytes are fixed.
    return {6, 255, 192, position, levelWeight, 99, 127, 1, 50};
}

CMultiChTestPanel::CMultiChTestPanel(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // 390 x 66 dialog units of the "System" font (2 pixels per unit each way).
    setFixedSize(780, 132);
    auto* box = new QCheckBox(QStringLiteral("test multi ch"), this);
    box->setGeometry(313 * 2, 26 * 2, 55 * 2, 11 * 2);
    box->hide();
    m_controls[IDC_TEST_MULTI_CH] = box;
    // The box's state is the panel's own: a click runs the command.
    connect(box, &QCheckBox::clicked, this, [this] { OnTestMultiCh(); });
    m_timer.setInterval(5000);
    connect(&m_timer, &QTimer::timeout, this, &CMultiChTestPanel::OnTimer);
    m_timer.start();
}

CMultiChTestPanel::~CMultiChTestPanel()
{
    m_timer.stop();
    if (m_hStepThread) {
        // Cancelling first lets a pending request end within the 2000 ms wait.
        if (m_stepCancel) m_stepCancel->Cancel();
        plat::EndThreadBounded(m_hStepThread, 2000);
    }
}

QWidget* CMultiChTestPanel::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CMultiChTestPanel::OnTimer()
{
    if (g_lpApp && g_lpApp->f_VideoStarted.load())
        QMetaObject::invokeMethod(this, [this] { HandleMessage(WM_TESTPANEL_STEP); }, Qt::QueuedConnection);
}

void CMultiChTestPanel::OnTestMultiCh()
{
    // The panel's flag is the truth; the box is set to match it after Qt's own toggle.
    m_bChecked = !m_bChecked;
    static_cast<QCheckBox*>(Control(IDC_TEST_MULTI_CH))->setChecked(m_bChecked != 0);
}

int CMultiChTestPanel::HandleMessage(int message)
{
    switch (message) {
    case WM_TESTPANEL_SHOW: Control(IDC_TEST_MULTI_CH)->show(); break;
    case WM_TESTPANEL_HIDE: Control(IDC_TEST_MULTI_CH)->hide(); break;
    case WM_TESTPANEL_STEP: step(); break;
    default: break;
    }
    return 0;
}

void CMultiChTestPanel::step()
{
    if (!m_bChecked || !g_lpApp || !IsMultiCh()) return;
    const int n = TestPanelChannelCount(g_lpApp->str_ProductID);
    if (n == 0) return;
    if (m_hStepThread) {
        // A busy tick returns before the counter changes, so no channel is skipped.
        if (!m_hStepThread->HasEnded()) return;  // the last step is still on its way
        m_hStepThread.reset();
    }
    m_bCounter = NextTestPanelChannel(m_bCounter, n);
    CgiRequest request(CGI_SETCHANNEL);
    request.AddCookie();
    request.AddIntParam("CH", m_bCounter);
    const std::string url = request.Url();
    // Created once and captured by every worker, so one Cancel reaches whichever request is out.
    if (!m_stepCancel) m_stepCancel = std::make_shared<CgiCancelToken>();
    m_hStepThread = plat::CreateThread([url, cancel = m_stepCancel] {
        CgiCancelScope requests(cancel);
        OrvixSendCommand(CGI_SETCHANNEL, url.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15, true);
        return 0u;  // the reply is not looked at
    });
}

bool CMultiChTestPanel::WaitIdle(uint32_t ms)
{
    if (!m_hStepThread) return true;
    return plat::WaitForSingleObject(m_hStepThread, ms) == plat::WAIT_OBJECT_0;
}

void CMultiChTestPanel::mousePressEvent(QMouseEvent* event)
{
    // Without a caption, a left press is the only way to drag the panel.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}

void CMultiChTestPanel::closeEvent(QCloseEvent* event)
{
    // Stops further steps; a request already out keeps running until the destructor.
    m_timer.stop();
    QDialog::closeEvent(event);
}
