#pragma once
// The Mail page: mail server, sender, server login and up to four alarm
// recipients, with the one-address edit dialog CMailAccountEditDlg.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "config/property_page.h"
#include "kernel/types.h"

class QLabel;
class QLineEdit;
class QTreeWidget;

enum MailPageIds : int {
    IDC_MAIL_USER = 1042,
    IDC_MAIL_PASSWORD = 1043,
    IDC_MAIL_SERVER = 1044,
    IDC_MAIL_SENDER = 1045,
    IDC_MAIL_DELETE = 1117,
    IDC_MAIL_ADD = 1118,
    IDC_MAIL_EDIT = 1119,
    IDC_MAIL_LIST = 1267,
    IDC_MAIL_VERIFY_YES = 1268,
    IDC_MAIL_VERIFY_NO = 1269,
};
enum MailEditIds : int { IDC_MAILEDIT_ADDRESS = 1040, IDC_MAILEDIT_PREFIX = 1274 };

// Dialog 270: one recipient address (at most 63 characters). OK refuses an
// address that cannot be stored in a recipient slot.
class CMailAccountEditDlg : public QDialog {
    Q_OBJECT
public:
    CMailAccountEditDlg(const QString& prefix, const std::string& address, QWidget* parent = nullptr);
    std::string Address() const { return m_strAddress; }
    QLineEdit* AddressEdit() const { return m_edit; }
    QLabel* PrefixLabel() const { return m_prefix; }
    void OnOK();

private:
    QLabel* m_prefix;
    QLineEdit* m_edit;
    std::string m_strAddress;
};

class MailPropertyPage : public CPropertyPage {
    Q_OBJECT
public:
    MailPropertyPage() : CPropertyPage("Mail", 269) {}
    void OnInitDialog() override;
    bool UpdateData() override;

    void OnAdd();
    void OnDelete();
    void OnEdit();
    void OnVerifyYes();
    void OnVerifyNo();
    QTreeWidget* List() const;

    // Runs the edit dialog: true on OK with the address in `address`. Tests
    // replace it; the default opens CMailAccountEditDlg modally.
    std::function<bool(const QString& prefix, std::string& address)> m_runEditDialog;

    int m_iRecipientCount = 0;
    std::vector<std::string> m_Recipients;  // the list's texts, in list order
    std::string m_strSender, m_strMailServer, m_strMailPassword, m_strMailUser;
    BYTE m_bVerify = 0;
    int m_iRecipientsChanged = 0;

private:
    void EnableLogin(bool enable);
    int SelectedRow() const;
};
