#include "app_windows.h"

#include <QDialog>
#include <QGuiApplication>

#include "controls/screen_dpi.h"
#include "kernel/app_globals.h"
#include "login/login_dialog.h"
#include "viewer/marvolen_dlg.h"

bool GuiAppWindows::RunLoginDialog(const LoginPrefill& prefill)
{
    LoginDialog dlg(QString::fromStdString(prefill.serverName), QString::fromStdString(prefill.userName),
                    QString::fromStdString(prefill.webPort), QString::fromStdString(prefill.hidden));
    return dlg.exec() == QDialog::Accepted;
}

void GuiAppWindows::RunMainWindow()
{
    CMarvolenDlg dlg;
    // The window stands while its set-up asks the device (the user may close
    // it meanwhile). A failed set-up tells the user and closes the window by
    // the orderly road.
    dlg.show();
    dlg.OnInitDialog();
    if (!dlg.Closing()) dlg.exec();
    // Every close request takes DestroyWindow, which ran the shut-down once;
    // should the window end any other way, the shut-down still runs.
    if (!dlg.Closing()) MainWindowShutdown();
}

void GuiAppWindows::ScreenDpi(int* x, int* y) { ReadScreenDpi(QGuiApplication::primaryScreen(), x, y); }
