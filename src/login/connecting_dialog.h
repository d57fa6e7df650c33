#pragma once
// The "Connecting" progress box of the login area (no window of the client
// opens it). Controls keep their numeric ids (Control(id)).
#include <QDialog>
#include <QTimer>

#include <functional>
#include <map>

// Ends the process at once with an exit code (the Cancel button and the
// 20-s time-out of the "Connecting" box). Tests install a recorder; null
// restores the default, which is std::exit.
using ProcessExitHook = std::function<void(int)>;
void SetProcessExitHook(ProcessExitHook hook);

class CConnectingDialog : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 156, IDC_TEXT = 1002, IDC_PROGRESS = 1092, IDC_CANCEL = 1197 };
    enum { TIMER_DOTS = 1037, TIMER_GIVE_UP = 1038 };

    explicit CConnectingDialog(QWidget* parent = nullptr);
    QWidget* Control(int id) const;
    // The handlers of the two timers and of Cancel (tests call them directly).
    void OnTimer(int id);
    void OnCancel();
    bool ConnectionSeen() const { return m_dwConnected != 0; }
    bool TimersRunning() const { return m_dots.isActive() || m_giveUp.isActive(); }

    // The process-wide dot counter (1..11).
    static int DotCounter();
    static void ResetDotCounter();

private:
    std::map<int, QWidget*> m_controls;
    QTimer m_dots, m_giveUp;
    uint32_t m_dwReserved = 0;
    uint32_t m_dwConnected = 0;
};
