#include "app_windows.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "kernel/app_globals.h"

// Until the skinned login window stands, a plain form collects the address
// and the account; the main window is a plain placeholder.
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
    QDialog dlg;
    dlg.setWindowTitle(QString::fromStdString("Halvetra " + g_lpApp->str_ProgramVersion));
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel(QString::fromStdString("Connected to " + g_lpApp->m_Setting.m_strServerName)));
    dlg.resize(640, 480);
    dlg.exec();
    MainWindowShutdown();
}
