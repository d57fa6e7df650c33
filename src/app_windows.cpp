#include "app_windows.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "kernel/app_globals.h"
#include "login/login_dialog.h"

bool GuiAppWindows::RunLoginDialog(const LoginPrefill& prefill)
{
    LoginDialog dlg(QString::fromStdString(prefill.serverName), QString::fromStdString(prefill.userName),
                    QString::fromStdString(prefill.webPort), QString::fromStdString(prefill.hidden));
    return dlg.exec() == QDialog::Accepted;
}

// Until the main window stands, a plain placeholder shows the session.
void GuiAppWindows::RunMainWindow()
{
    QDialog dlg;
    dlg.setWindowTitle(QString::fromStdString("Halvetra " + g_lpApp->str_ProgramVersion));
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(QString::fromStdString("Connected to " + g_lpApp->m_Setting.m_strServerName)));
    dlg.resize(640, 480);
    dlg.exec();
    MainWindowShutdown();
}
