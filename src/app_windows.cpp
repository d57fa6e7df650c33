#include "app_windows.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "kernel/app_globals.h"
#include "viewer/marvolen_dlg.h"

// Until the skinned login window stands, a plain form collects the address
// and the account.
bool GuiAppWindows::RunLoginDialog(const LoginPrefill& prefill)
{
    QDialog dlg;
    dlg.setWindowTitle("Login");
    auto* form = new QFormLayout;
    auto* server = new QLineEdit(QString::fromStdString(prefill.serverName));
    auto* port = new QLineEdit(QString::fromStdString(prefill.webPort));
    auto* user = new QLineEdit(QString::fromStdString(prefill.userName));
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    form->addRow("Server", server);
    form->addRow("Port", port);
    form->addRow("User name", user);
    form->addRow("Password", password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dlg.exec() != QDialog::Accepted) return false;
    CSettingINI& s = g_lpApp->m_Setting;
    s.m_strServerName = server->text().toStdString();
    s.m_wWebPort = WORD(port->text().toUInt());
    s.m_strUsername = user->text().toStdString();
    s.m_strPassword = password->text().toStdString();
    g_lpApp->w_LoginResult = 30;
    return true;
}

void GuiAppWindows::RunMainWindow()
{
    CMarvolenDlg dlg;
    // A failed set-up tells the user and closes the window by the orderly road.
    dlg.OnInitDialog();
    dlg.show();
    dlg.exec();
    // Every close request takes DestroyWindow, which ran the shut-down once;
    // should the window end any other way, the shut-down still runs.
    if (!dlg.Closing()) MainWindowShutdown();
}
