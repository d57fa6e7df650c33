/*
 * Shows a frameless "Connecting" box whose dots grow on a 100 ms timer while it polls the
 * application's connecting event. It closes with 0 once that event is seen. After 20000 ms without
 * it, or when Cancel is pressed, the process ends through EndProcess. EndProcess calls the
 * installed exit hook or, without one, std::exit. The dot counter is a process-wide atomic, so
 * every instance continues the same count.
 */
#include "login/connecting_dialog.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
std::mutex s_exitLock;
ProcessExitHook s_exitHook;
std::atomic<int> s_dotCounter{1};

void EndProcess(int code)
{
    ProcessExitHook hook;
    {
        std::lock_guard<std::mutex> g(s_exitLock);
        // The hook is copied under the lock and called outside it, so a hook that calls
        // SetProcessExitHook does not block on the same mutex.
        hook = s_exitHook;
    }
    if (hook)
        hook(code);
    else
        std::exit(code);
}

QWidget* Find(const std::map<int, QWidget*>& controls, int id)
{
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

// Dialog units of the 8-point dialog font: 4 x 8 units = 6 x 13 pixels.
QRect Dlu(int x, int y, int w, int h)
{
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}
}  // namespace

void SetProcessExitHook(ProcessExitHook hook)
{
    std::lock_guard<std::mutex> g(s_exitLock);
    s_exitHook = std::move(hook);
}

// ---------------------------------------------------------------------------
CConnectingDialog::CConnectingDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // 186 x 62 dialog units give 279 x 100 pixels (62*13/8 rounds down).
    setFixedSize(Dlu(0, 0, 186, 62).size());
    auto* text = new QLabel(this);
    text->setGeometry(Dlu(40, 10, 130, 8));
    m_controls[IDC_TEXT] = text;
    auto* progress = new QLabel(this);
    progress->setGeometry(Dlu(40, 22, 130, 8));
    m_controls[IDC_PROGRESS] = progress;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(Dlu(68, 40, 50, 14));
    m_controls[IDC_CANCEL] = cancel;
    connect(cancel, &QPushButton::clicked, this, &CConnectingDialog::OnCancel);

    m_dots.setInterval(100);
    connect(&m_dots, &QTimer::timeout, this, [this] { OnTimer(TIMER_DOTS); });
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(20000);
    connect(&m_giveUp, &QTimer::timeout, this, [this] { OnTimer(TIMER_GIVE_UP); });
    m_dots.start();
    m_giveUp.start();
}

QWidget* CConnectingDialog::Control(int id) const { return Find(m_controls, id); }

int CConnectingDialog::DotCounter() { return s_dotCounter.load(); }
void CConnectingDialog::ResetDotCounter() { s_dotCounter = 1; }

void CConnectingDialog::OnTimer(int id)
{
    if (id == TIMER_DOTS) {
        const int n = s_dotCounter.load();
        static_cast<QLabel*>(Control(IDC_PROGRESS))
            ->setText(QStringLiteral("Connecting") + QString(std::clamp(n, 1, 11), QLatin1Char('.')));
        s_dotCounter = n >= 11 ? 1 : n + 1;
        plat::EventHandle connecting = g_lpApp ? g_lpApp->h_ConnectingEvent : nullptr;
        // A 10 wait on each tick. When the event is signalled, both timers stop so no later tick
        // or time-out fires, and the dialog ends with 0.
        if (connecting && plat::WaitForSingleObject(connecting, 10) == plat::WAIT_OBJECT_0) {
            m_dwConnected = 1;
            m_dots.stop();
            m_giveUp.stop();
            done(0);
        }
    } else if (id == TIMER_GIVE_UP) {
        plat::MessageBoxId(4008);
        // The message is shown first, then the process ends with code 0.
        EndProcess(0);
    }
    update();
}

void CConnectingDialog::OnCancel() { EndProcess(0); }
