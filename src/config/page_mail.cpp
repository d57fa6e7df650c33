/*
 * Builds the Mail page and its address dialog. OnInitDialog lays out the server, sender,
 * verify-password radios, login edits and an alarm-recipient list, then fills them from the
 * device's Smtp record. ADD and EDIT run m_runEditDialog, which by default opens
 * CMailAccountEditDlg and hands back the address through a reference. DELETE removes the selected
 * row, and each of the three sets m_iRecipientsChanged. UpdateData later compares each text with
 * what the device holds and rebuilds m_Recipients from the list rows. The anonymous-namespace
 * helpers read g_lpApp without a null check, so every use sits behind an if (g_lpApp) test.
 */
#include "config/page_mail.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgSelectBeforeDelete = 4088;
constexpr int kMsgSelectBeforeEdit = 4089;
// The list holds at most four addresses; OnAdd does nothing once it has four rows.
constexpr int kMaxRecipients = 4;
DeviceConfigImages& Cfg() { return g_lpApp->DeviceConfig; }
std::string ModelCode() { return g_lpApp->str_ProductID.Get(); }
std::string Firmware() { return g_lpApp->str_FirmwareVersion.Get(); }
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }
}  // namespace

// ============================================================ edit dialog
CMailAccountEditDlg::CMailAccountEditDlg(const QString& prefix, const std::string& address, QWidget* parent)
    : QDialog(parent), m_strAddress(address)
{
    setWindowTitle(QStringLiteral("Mail Account Edit"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_prefix = new QLabel(prefix, this);
    m_edit = new QLineEdit(FromDeviceText(address), this);
    m_edit->setMaxLength(63);
    m_edit->setMinimumWidth(300);
    row->addWidget(m_prefix);
    row->addWidget(m_edit);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CMailAccountEditDlg::OnOK()
{
    // The edit is cut to its 63-character maximum before conversion.
    const std::string address = ToDeviceText(m_edit->text().left(63));
    // A recipient slot holds 47 characters of the device form ("name <address>").
    if (!address.empty() && RecipientToDeviceForm(address).empty()) {
        plat::MessageBoxText("The mail address is too long.", plat::MessageKind::Warning);
        m_edit->setFocus();
        return;
    }
    // m_strAddress keeps the constructor's address unless OK gets this far, so a cancelled dialog
    // still holds the text it was given.
    m_strAddress = address;
    accept();
}

// ============================================================ Mail page
void MailPropertyPage::OnInitDialog()
{
    PageForm form(this);
    auto* server = new QLineEdit;
    server->setMaxLength(63);
    auto* sender = new QLineEdit;
    form.Row(0, "Server :", 0, IDC_MAIL_SERVER, server, 0, 2);
    form.Row(1, "Mail from :", 0, IDC_MAIL_SENDER, sender, 0, 2);
    auto* verifyGroup = new QGroupBox(QStringLiteral("Verify Password"));
    form.Put(2, 0, 0, verifyGroup, 1, 3);
    auto* verifyRow = new QHBoxLayout(verifyGroup);
    auto* yes = new QRadioButton(QStringLiteral("Yes"), verifyGroup);
    auto* no = new QRadioButton(QStringLiteral("No"), verifyGroup);
    auto* radios = new QButtonGroup(this);
    radios->addButton(yes);
    radios->addButton(no);
    verifyRow->addWidget(yes);
    verifyRow->addWidget(no);
    // The radio buttons sit in the group box, not in a form row, so they are registered by id for
    // Control to find.
    RegisterControl(IDC_MAIL_VERIFY_YES, yes);
    RegisterControl(IDC_MAIL_VERIFY_NO, no);
    auto* user = new QLineEdit;
    auto* password = new QLineEdit;
    user->setMaxLength(31);
    password->setMaxLength(31);
    password->setEchoMode(QLineEdit::Password);
    form.Row(3, "User :", 0, IDC_MAIL_USER, user, 0, 2);
    form.Row(4, "Password :", 0, IDC_MAIL_PASSWORD, password, 0, 2);

    auto* listGroup = new QGroupBox(QStringLiteral("Modify alarm email address "));
    form.Put(5, 0, 0, listGroup, 1, 4);
    // The buttons stand beside the list, so the list keeps the group's height.
    auto* listLayout = new QHBoxLayout(listGroup);
    auto* list = new QTreeWidget(listGroup);
    list->setColumnCount(1);
    list->setHeaderLabels({QStringLiteral("Mail Account")});
    list->setColumnWidth(0, 300);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);  // the one column fills the list
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setRootIsDecorated(false);
    list->setMinimumHeight(list->fontMetrics().height() * 5);  // the header and at least three addresses
    list->setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row selection
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    listLayout->addWidget(list);
    RegisterControl(IDC_MAIL_LIST, list);
    auto* buttons = new QVBoxLayout;
    listLayout->addLayout(buttons);
    const struct {
        int id;
        const char* text;
    } kButtons[] = {{IDC_MAIL_ADD, "ADD"}, {IDC_MAIL_DELETE, "DELETE"}, {IDC_MAIL_EDIT, "EDIT"}};
    for (const auto& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), listGroup);
        buttons->addWidget(button);
        RegisterControl(b.id, button);
    }
    connect(static_cast<QPushButton*>(Control(IDC_MAIL_ADD)), &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(static_cast<QPushButton*>(Control(IDC_MAIL_DELETE)), &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(static_cast<QPushButton*>(Control(IDC_MAIL_EDIT)), &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(yes, &QRadioButton::clicked, this, [this] { OnVerifyYes(); });
    connect(no, &QRadioButton::clicked, this, [this] { OnVerifyNo(); });
    // While the user types, the sender is cut to SenderMaxChars for this model and firmware;
    // without the application globals no cut is made.
    connect(sender, &QLineEdit::textChanged, this, [this, sender] {
        if (g_lpApp) CutEditText(sender, int(SenderMaxChars(ModelCode(), Firmware())));
    });
    // A dialog hook set before OnInitDialog is kept; only a missing one gets this default, which
    // writes the address back only when the dialog is accepted.
    if (!m_runEditDialog) {
        m_runEditDialog = [this](const QString& prefix, std::string& address) {
            CMailAccountEditDlg dlg(prefix, address, this);
            if (dlg.exec() != QDialog::Accepted) return false;
            address = dlg.Address();
            return true;
        };
    }

    if (!g_lpApp) return;
    SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
    m_strSender = JoinMailSender(Cfg(), ModelCode(), Firmware());
    m_strMailServer = smtp.Get(SysCfgSmtp::szMailServer);
    m_strMailPassword = smtp.Get(SysCfgSmtp::szMailPassword);
    m_strMailUser = smtp.Get(SysCfgSmtp::szMailUser);
    m_bVerify = smtp.Get(SysCfgSmtp::bVerifyPassword);
    // Only 0 and 2 are mapped: 0 checks No and disables the login edits, and 2 checks Yes and
    // enables them. Any other stored value leaves neither radio checked and the login edits as
    // created.
    if (m_bVerify == 0) {
        no->setChecked(true);
        EnableLogin(false);
    } else if (m_bVerify == 2) {
        yes->setChecked(true);
        EnableLogin(true);
    }
    m_Recipients.clear();
    // Empty slots are skipped, so the stored addresses are packed into consecutive rows: slots 0
    // and 2 filled give rows 0 and 1.
    for (int i = 0; i < SysCfgSmtp::kRecipients; ++i) {
        const std::string stored = smtp.Get(SysCfgSmtp::aszRecipient.at(i));
        if (stored.empty()) continue;
        // Each slot holds the device form; the list shows the address converted back by
        // RecipientFromDeviceForm.
        const std::string address = RecipientFromDeviceForm(stored);
        m_Recipients.push_back(address);
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{FromDeviceText(address)}));
    }
    // The count comes from the addresses actually loaded, not from SysCfgSmtp::kRecipients.
    m_iRecipientCount = int(m_Recipients.size());
    sender->setText(FromDeviceText(m_strSender));
    server->setText(FromDeviceText(m_strMailServer));
    password->setText(FromDeviceText(m_strMailPassword));
    user->setText(FromDeviceText(m_strMailUser));
}

QTreeWidget* MailPropertyPage::List() const { return static_cast<QTreeWidget*>(Control(IDC_MAIL_LIST)); }

void MailPropertyPage::EnableLogin(bool enable)
{
    Control(IDC_MAIL_USER)->setEnabled(enable);
    Control(IDC_MAIL_PASSWORD)->setEnabled(enable);
}

void MailPropertyPage::OnVerifyYes()
{
    m_bVerify = 2;
    static_cast<QRadioButton*>(Control(IDC_MAIL_VERIFY_YES))->setChecked(true);
    EnableLogin(true);
}

void MailPropertyPage::OnVerifyNo()
{
    m_bVerify = 0;
    static_cast<QRadioButton*>(Control(IDC_MAIL_VERIFY_NO))->setChecked(true);
    EnableLogin(false);
}

int MailPropertyPage::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = List()->selectedItems();
    // Returns -1 with no selection; under single selection only the first selected item matters.
    return selected.isEmpty() ? -1 : List()->indexOfTopLevelItem(selected.first());
}

void MailPropertyPage::OnAdd()
{
    // With a full list the button is ignored without a message.
    if (List()->topLevelItemCount() >= kMaxRecipients) return;
    std::string address;
    // An empty result from the dialog adds no row, even though the dialog accepts it.
    if (!m_runEditDialog || !m_runEditDialog(QStringLiteral("Add : "), address) || address.empty()) return;
    List()->addTopLevelItem(new QTreeWidgetItem(QStringList{FromDeviceText(address)}));
    ++m_iRecipientCount;
    m_iRecipientsChanged = 1;
}

void MailPropertyPage::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0) {
        plat::MessageBoxId(kMsgSelectBeforeDelete);
        return;
    }
    // The count drops before the row is removed. takeTopLevelItem hands back the item without
    // deleting it, so it is deleted here.
    --m_iRecipientCount;
    delete List()->takeTopLevelItem(row);
    m_iRecipientsChanged = 1;
}

void MailPropertyPage::OnEdit()
{
    const int row = SelectedRow();
    if (row < 0) {
        plat::MessageBoxId(kMsgSelectBeforeEdit);
        return;
    }
    QTreeWidgetItem* item = List()->topLevelItem(row);
    // The row's text, converted to the device form, seeds the dialog, and the same string receives
    // the result.
    std::string address = ToDeviceText(item->text(0));
    if (!m_runEditDialog || !m_runEditDialog(QStringLiteral("Edit :"), address)) return;
    // The row stays in the list; UpdateData later skips it when empty.
    item->setText(0, FromDeviceText(address));  // an empty text is accepted
    m_iRecipientsChanged = 1;
}

bool MailPropertyPage::UpdateData()
{
    // Each text against what the device holds now.
    std::string sender = m_strSender, server = m_strMailServer, password = m_strMailPassword, user = m_strMailUser;
    if (g_lpApp) {
        SysCfgRecord<SysCfgSmtp> smtp(Cfg().Smtp);
        sender = JoinMailSender(Cfg(), ModelCode(), Firmware());
        server = smtp.Get(SysCfgSmtp::szMailServer);
        password = smtp.Get(SysCfgSmtp::szMailPassword);
        user = smtp.Get(SysCfgSmtp::szMailUser);
    }
    // Without the application globals the sender has no length limit; with them it uses the same
    // SenderMaxChars as the cut while typing.
    ReadEditText(Edit(this, IDC_MAIL_SENDER),
                 g_lpApp ? int(SenderMaxChars(ModelCode(), Firmware())) : std::numeric_limits<int>::max(), sender,
                 m_strSender);
    ReadEditText(Edit(this, IDC_MAIL_SERVER), 63, server, m_strMailServer);
    ReadEditText(Edit(this, IDC_MAIL_PASSWORD), 31, password, m_strMailPassword);
    ReadEditText(Edit(this, IDC_MAIL_USER), 31, user, m_strMailUser);
    // m_Recipients is rebuilt here from the rows in list order, so adds, deletes and edits reach
    // it only through UpdateData.
    m_Recipients.clear();
    for (int i = 0; i < List()->topLevelItemCount(); ++i) {
        const std::string address = ToDeviceText(List()->topLevelItem(i)->text(0));
        if (!address.empty()) m_Recipients.push_back(address);  // an emptied entry leaves its slot free
    }
    return true;
}
