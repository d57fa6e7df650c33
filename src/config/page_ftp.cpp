/*
 * Builds and runs the FTP page. OnInitDialog lays out the server, user, password, port and
 * directory edits, fills the members from the device's Ftp record and shows them. UpdateData
 * copies the edits back into the members when the page is left. While the user types, OnChangePort
 * checks the port edit, and m_inPortChange stops its own setText calls from re-entering it. A
 * hidden site list with ADD/DELETE/EDIT/OK works in two steps: ADD or EDIT shows the entry fields
 * through ShowSiteEntry and sets m_bSiteEditMode, then OK reads the fields back into a list row.
 */
#include "config/page_ftp.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgAddSiteFailed = 4003;
constexpr int kMsgEditSiteFailed = 4023;
constexpr int kMsgNoItemDeleted = 4045;
constexpr int kMsgNoItemEdited = 4046;
constexpr int kMsgPortWrong = 4054;
constexpr int kMsgSelectBeforeDelete = 4088;
constexpr int kMsgSelectBeforeEdit = 4089;
constexpr int kMsgTypePort = 4090;
constexpr int kDefaultPort = 21;
// The caller must pass the id of a QLineEdit; the cast is unchecked.
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }

// 1..65535, else -1 (also for texts too long to be a port).
int PortOf(const std::string& digits)
{
    // The length test runs before std::stol, so a long run of digits is never converted: "123456"
    // gives -1 at once. Input is expected to be digits only; "0" and "70000" convert but fall
    // outside 1..65535 and give -1.
    if (digits.empty() || digits.size() > 5) return -1;
    const long v = std::stol(digits);
    return v >= 1 && v <= 65535 ? int(v) : -1;
}
}  // namespace

void FTPPropertyPage::OnInitDialog()
{
    PageForm form(this);
    auto* server = new QLineEdit;
    auto* user = new QLineEdit;
    auto* password = new QLineEdit;
    auto* port = new QLineEdit;
    auto* directory = new QLineEdit;
    // These limits match the lengths passed to GetIfAtMost below and the left() cuts in
    // UpdateData.
    server->setMaxLength(31);
    user->setMaxLength(15);
    password->setMaxLength(15);
    password->setEchoMode(QLineEdit::Password);
    directory->setMaxLength(31);
    form.Row(0, "Server  : ", IDC_FTP_SERVER_LABEL, IDC_FTP_SERVER, server, 0, 2);
    form.Row(1, "UserName : ", IDC_FTP_USER_LABEL, IDC_FTP_USER, user, 0, 2);
    form.Row(2, "Password : ", IDC_FTP_PASSWORD_LABEL, IDC_FTP_PASSWORD, password, 0, 2);
    form.Row(3, "Port : ", IDC_FTP_PORT_LABEL, IDC_FTP_PORT, port);
    form.Row(4, "Directory :", 0, IDC_FTP_DIRECTORY, directory, 0, 2);

    // The site list and its buttons: hidden and disabled.
    auto* sites = new QTreeWidget;
    sites->setColumnCount(3);
    sites->setHeaderLabels({QStringLiteral("Username"), QStringLiteral("Ftp site"), QStringLiteral("Port number")});
    sites->setColumnWidth(0, 60);
    sites->setColumnWidth(1, 180);
    sites->setColumnWidth(2, 40);
    sites->setRootIsDecorated(false);
    sites->setSelectionBehavior(QAbstractItemView::SelectRows);
    sites->setSelectionMode(QAbstractItemView::SingleSelection);
    form.Put(5, 0, IDC_FTP_SITES, sites, 1, 4);
    const struct {
        int id;
        const char* text;
    } kButtons[] = {{IDC_FTP_SITE_ADD, "ADD"}, {IDC_FTP_SITE_DELETE, "DELETE"}, {IDC_FTP_SITE_EDIT, "EDIT"},
                    {IDC_FTP_SITE_OK, "OK"}};
    int column = 0;
    for (const auto& b : kButtons) form.Put(6, column++, b.id, new QPushButton(QString::fromLatin1(b.text)));
    for (int id : {IDC_FTP_SITES, IDC_FTP_SITE_ADD, IDC_FTP_SITE_DELETE, IDC_FTP_SITE_EDIT, IDC_FTP_SITE_OK}) {
        Control(id)->hide();
        Control(id)->setEnabled(false);
    }
    connect(static_cast<QPushButton*>(Control(IDC_FTP_SITE_ADD)), &QPushButton::clicked, this, [this] { OnSiteAdd(); });
    connect(static_cast<QPushButton*>(Control(IDC_FTP_SITE_DELETE)), &QPushButton::clicked, this,
            [this] { OnSiteDelete(); });
    connect(static_cast<QPushButton*>(Control(IDC_FTP_SITE_EDIT)), &QPushButton::clicked, this,
            [this] { OnSiteEdit(); });
    connect(static_cast<QPushButton*>(Control(IDC_FTP_SITE_OK)), &QPushButton::clicked, this, [this] { OnSiteOK(); });
    connect(port, &QLineEdit::textChanged, this, [this] { OnChangePort(); });

    // Without the application globals the edits stay empty and the members keep their defaults,
    // port 21 included.
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgFtp> ftp(g_lpApp->DeviceConfig.Ftp);
    m_strFtpServer = ftp.GetIfAtMost(SysCfgFtp::szFtpServer, 31);
    m_strFtpUser = ftp.GetIfAtMost(SysCfgFtp::szFtpUser, 15);
    m_strFtpPassword = ftp.GetIfAtMost(SysCfgFtp::szFtpPassword, 15);
    m_strFtpDirectory = ftp.GetIfAtMost(SysCfgFtp::szFtpDirectory, 31);
    m_iFtpPort = ftp.Get(SysCfgFtp::wFtpPort);
    server->setText(FromDeviceText(m_strFtpServer));
    user->setText(FromDeviceText(m_strFtpUser));
    password->setText(FromDeviceText(m_strFtpPassword));
    directory->setText(FromDeviceText(m_strFtpDirectory));
    m_inPortChange = true;  // the stored port is shown as it is
    port->setText(QString::number(m_iFtpPort));
    m_inPortChange = false;
}

QTreeWidget* FTPPropertyPage::Sites() const { return static_cast<QTreeWidget*>(Control(IDC_FTP_SITES)); }

void FTPPropertyPage::OnChangePort()
{
    // This guard stops recursion. The setText calls below emit textChanged again, which would
    // re-enter this method and, for a bad value, show the message a second time.
    if (m_inPortChange) return;
    m_inPortChange = true;
    QLineEdit* port = Edit(this, IDC_FTP_PORT);
    const std::string digits = KeepEditDigits(port);
    // An empty digit string is left alone, so a cleared box can be retyped; OnKillActive then
    // refuses to leave the page while it stays empty.
    if (!digits.empty()) {
        // For example, "0080" gives 80 and the edit is rewritten as "80". "70000" gives -1, so
        // kMsgPortWrong shows, m_iFtpPort becomes 21 and the edit shows "21". A valid value only
        // changes the edit here; m_iFtpPort takes it in UpdateData.
        const int value = PortOf(digits);
        if (value > 0) {
            port->setText(QString::number(value));
        } else {
            plat::MessageBoxId(kMsgPortWrong);
            m_iFtpPort = kDefaultPort;
            port->setText(QString::number(kDefaultPort));
        }
        // The cursor is put after the last character so typing continues at the end.
        port->setCursorPosition(int(port->text().size()));
    }
    m_inPortChange = false;
}

bool FTPPropertyPage::OnKillActive()
{
    // Returning false keeps the sheet on this page; a non-empty port still has to pass the digit
    // check in UpdateData.
    if (Edit(this, IDC_FTP_PORT)->text().isEmpty()) {
        plat::MessageBoxId(kMsgTypePort);
        return false;
    }
    return UpdateData();
}

bool FTPPropertyPage::UpdateData()
{
    const std::string digits = ToDeviceText(Edit(this, IDC_FTP_PORT)->text());
    // Text that is empty, longer than five characters or holds a non-digit returns false before
    // any member changes, so the page keeps the values it had.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    m_iFtpPort = std::stoi(digits);
    // Each text is cut to the same length as the edit's maximum before conversion.
    m_strFtpServer = ToDeviceText(Edit(this, IDC_FTP_SERVER)->text().left(31));
    m_strFtpUser = ToDeviceText(Edit(this, IDC_FTP_USER)->text().left(15));
    m_strFtpPassword = ToDeviceText(Edit(this, IDC_FTP_PASSWORD)->text().left(15));
    m_strFtpDirectory = ToDeviceText(Edit(this, IDC_FTP_DIRECTORY)->text().left(31));
    return true;
}

// ------------------------------------------------------------ hidden site list
void FTPPropertyPage::ShowSiteEntry(bool show)
{
    // The entry fields and OK follow show, while ADD, DELETE and EDIT take the opposite enabled
    // state. So either a row is being entered or the list buttons are usable, never both. The
    // directory edit is not in this set.
    for (int id : {IDC_FTP_SERVER_LABEL, IDC_FTP_SERVER, IDC_FTP_PASSWORD_LABEL, IDC_FTP_PASSWORD, IDC_FTP_PORT_LABEL,
                   IDC_FTP_PORT, IDC_FTP_USER_LABEL, IDC_FTP_USER, IDC_FTP_SITE_OK}) {
        Control(id)->setVisible(show);
        Control(id)->setEnabled(show);
    }
    for (int id : {IDC_FTP_SITE_ADD, IDC_FTP_SITE_DELETE, IDC_FTP_SITE_EDIT}) Control(id)->setEnabled(!show);
}

void FTPPropertyPage::OnSiteAdd()
{
    ShowSiteEntry(true);
    // The directory edit is not cleared, and the port starts at 21 rather than empty.
    for (int id : {IDC_FTP_SERVER, IDC_FTP_PASSWORD, IDC_FTP_USER}) Edit(this, id)->clear();
    Edit(this, IDC_FTP_PORT)->setText(QString::number(kDefaultPort));
    m_bSiteEditMode = 0;
}

void FTPPropertyPage::OnSiteDelete()
{
    if (Sites()->topLevelItemCount() == 0) {
        plat::MessageBoxId(kMsgNoItemDeleted, plat::MessageKind::Warning);
        return;
    }
    const QList<QTreeWidgetItem*> selected = Sites()->selectedItems();
    if (selected.isEmpty()) {
        plat::MessageBoxId(kMsgSelectBeforeDelete);
        return;
    }
    // Deleting a QTreeWidgetItem removes it from its tree. The WORD count is only decremented
    // while above zero, so it cannot wrap.
    delete selected.first();
    if (m_wSiteCount) --m_wSiteCount;
}

void FTPPropertyPage::OnSiteEdit()
{
    if (Sites()->topLevelItemCount() == 0) {
        plat::MessageBoxId(kMsgNoItemEdited, plat::MessageKind::Warning);
        return;
    }
    const QList<QTreeWidgetItem*> selected = Sites()->selectedItems();
    if (selected.isEmpty()) {
        plat::MessageBoxId(kMsgSelectBeforeEdit);
        return;
    }
    ShowSiteEntry(true);
    // Columns 0, 1 and 2 hold user, site and port, the same order OnSiteOK writes them back in.
    Edit(this, IDC_FTP_USER)->setText(selected.first()->text(0));
    Edit(this, IDC_FTP_SERVER)->setText(selected.first()->text(1));
    Edit(this, IDC_FTP_PORT)->setText(selected.first()->text(2));
    m_bSiteEditMode = 1;
    // The list is disabled so the selection cannot move to another row before OK writes to the
    // selected one.
    Sites()->setEnabled(false);
}

void FTPPropertyPage::OnSiteOK()
{
    // The entry closes before validation, so a rejected row also leaves the entry fields hidden.
    ShowSiteEntry(false);
    const QString user = Edit(this, IDC_FTP_USER)->text();
    const QString site = Edit(this, IDC_FTP_SERVER)->text();
    // A port outside 1..65535 gives -1, which makes the row invalid, so the "-1" text in row is
    // never stored. For example, user "u", site "s" and port "21" give the row {"u", "s", "21"}.
    const int port = PortOf(ToDeviceText(Edit(this, IDC_FTP_PORT)->text()));
    const bool valid = !user.isEmpty() && !site.isEmpty() && port > 0;
    const QStringList row{user, site, QString::asprintf("%d", port)};
    if (m_bSiteEditMode == 0) {
        if (!valid) {
            plat::MessageBoxId(kMsgAddSiteFailed);
            return;
        }
        Sites()->addTopLevelItem(new QTreeWidgetItem(row));
        ++m_wSiteCount;
        return;
    }
    // The list is re-enabled before the checks so a failed edit does not leave it disabled.
    Sites()->setEnabled(true);
    const QList<QTreeWidgetItem*> selected = Sites()->selectedItems();
    if (!valid || selected.isEmpty()) {
        plat::MessageBoxId(kMsgEditSiteFailed);
        return;
    }
    for (int c = 0; c < 3; ++c) selected.first()->setText(c, row[c]);
}
