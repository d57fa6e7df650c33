#pragma once
#include <QObject>

#include "kernel/session/app.h"

class QSocketNotifier;

// The login window and the main window as the start-up runs them.
class GuiAppWindows : public AppWindows {
public:
    bool RunLoginDialog(const LoginPrefill& prefill) override;
    void RunMainWindow() override;
    // The primary screen's logical dots per inch (controls/screen_dpi.h).
    void ScreenDpi(int* x, int* y) override;
};

// SIGINT (Ctrl+C in the terminal) and SIGTERM end the client as a close
// does: the main window takes its close road (the recorders stop, the
// threads end, "Setting.ini" is saved), the login window ends as its Cancel
// does (its dialogs first); one that comes before a window stands ends that
// window as soon as it runs. The handler only writes to a pipe; the GUI
// thread reads it. A second signal while the first one's close runs ends the
// process at once, as the signal's default does. Made once, after the
// application object; destroyed, it puts the previous handlers back.
class StopSignals : public QObject {
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // True once a stop signal came (the windows ask it as they start).
    static bool Asked();
    // Closes the window that runs now, as the signal does.
    static void CloseRunningWindow();

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};
