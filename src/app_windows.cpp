#include "app_windows.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "controls/screen_dpi.h"
#include "kernel/app_globals.h"
#include "login/login_dialog.h"
#include "viewer/marvolen_dlg.h"

namespace {

// The running login window (GUI thread only).
QPointer<QDialog> g_loginWindow;

// Written by the signal handler, read by the GUI thread.
int g_stopPipe[2] = {-1, -1};
std::atomic<int> g_stopSignals{0};
struct sigaction g_previousInt, g_previousTerm;

void onStopSignal(int sig)
{
    const int saved = errno;
    if (g_stopSignals.fetch_add(1) > 0) {
        // Asked again while the first close runs: the signal's own end.
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        raise(sig);
    }
    const char byte = char(sig);
    if (g_stopPipe[1] >= 0) (void)!write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool GuiAppWindows::RunLoginDialog(const LoginPrefill& prefill)
{
    LoginDialog dlg(QString::fromStdString(prefill.serverName), QString::fromStdString(prefill.userName),
                    QString::fromStdString(prefill.webPort), QString::fromStdString(prefill.hidden));
    // A stop asked before the window stands ends it as soon as its loop runs.
    if (StopSignals::Asked()) QTimer::singleShot(0, &dlg, [] { StopSignals::CloseRunningWindow(); });
    g_loginWindow = &dlg;
    const int result = dlg.exec();
    g_loginWindow = nullptr;
    return result == QDialog::Accepted;
}

void GuiAppWindows::RunMainWindow()
{
    CMarvolenDlg dlg;
    // The window stands while its set-up asks the device (the user may close
    // it meanwhile). A failed set-up tells the user and closes the window by
    // the orderly road.
    dlg.show();
    dlg.OnInitDialog();
    // A stop asked before the window stood takes its close road now.
    if (StopSignals::Asked() && !dlg.Closing()) QTimer::singleShot(0, &dlg, [&dlg] { dlg.close(); });
    if (!dlg.Closing()) dlg.exec();
    // Every close request takes DestroyWindow, which ran the shut-down once;
    // should the window end any other way, the shut-down still runs.
    if (!dlg.Closing()) MainWindowShutdown();
}

void GuiAppWindows::ScreenDpi(int* x, int* y) { ReadScreenDpi(QGuiApplication::primaryScreen(), x, y); }

// ---------------------------------------------------------------- stop signals

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
    if (g_stopPipe[0] < 0) return;  // without a pipe the signals keep their default
    g_stopSignals = 0;
    m_notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &g_previousInt);
    sigaction(SIGTERM, &sa, &g_previousTerm);
}

StopSignals::~StopSignals()
{
    if (!m_notifier) return;
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_stopSignals = 0;
}

bool StopSignals::Asked() { return g_stopSignals.load() > 0; }

void StopSignals::onReadable()
{
    char bytes[16];
    while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
    }
    CloseRunningWindow();
}

void StopSignals::CloseRunningWindow()
{
    // The main window: its own close road, which ends its dialogs first.
    if (g_lpApp && g_lpApp->p_MainDialog) {
        auto* main = static_cast<CMarvolenDlg*>(g_lpApp->p_MainDialog);
        if (!main->Closing()) main->close();
        return;
    }
    // The login window: the dialogs opened from it end, then it ends as its Cancel.
    if (QDialog* login = g_loginWindow.data()) {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog != login && dialog->isVisible() && dialog->testAttribute(Qt::WA_ShowModal))
                dialog->done(QDialog::Rejected);
        }
        login->reject();
    }
    // Between the windows the next one to run ends at once (Asked()).
}
