#pragma once
#include "kernel/session/app.h"

// The login window and the main window as the start-up runs them.
class GuiAppWindows : public AppWindows {
public:
    bool RunLoginDialog(const LoginPrefill& prefill) override;
    void RunMainWindow() override;
    // The primary screen's logical dots per inch (controls/screen_dpi.h).
    void ScreenDpi(int* x, int* y) override;
};
