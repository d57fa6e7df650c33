/*
 * Builds the Account page and edits the device's accounts in g_lpApp->UserTable, a packed table
 * whose first m_wAccountCount entries are the occupied accounts, with table entry i matching tree
 * row i. OnInitDialog fills that table and the list from the SECURE record. ADD and EDIT open the
 * hidden entry controls and disable the sheet's buttons, and OK or EXIT closes them again.
 * m_bEntryMode tells OnOK whether to append a new entry or overwrite m_editRow. The max-users edit
 * is clamped while it is typed, and OnKillActive keeps the page open while that edit is empty.
 */
#include "config/page_account.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "config/core/syscfg_records.h"
#include "config/page_util.h"
#include "config/system_dialog.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgAccountMemory = 4001;
constexpr int kMsgAddAccountFailed = 4002;
constexpr int kMsgEditAccountFailed = 4022;
constexpr int kMsgMaxUsersEmpty = 4042;
constexpr int kMsgMaxUsersRange = 4043;
constexpr int kMsgNoItemDeleted = 4045;
constexpr int kMsgNoItemEdited = 4046;
constexpr int kMsgSelectBeforeDelete = 4086;
constexpr int kMsgSelectBeforeEdit = 4087;
constexpr int kMsgOwnAccount = 4069;
constexpr int kSlots = 5;

// Combo captions padded with spaces; their order is the level index order used by
// AccountLevelOfIndex, from supervisor at 0 to guest at 3.
constexpr const char* kLevelItems[4] = {"SUPERVISOR", "HIGH         USER", "NORMAL   USER", "GUEST"};
constexpr const char* kLifeTimeItems[6] = {"1    Min", "5    Min", "10  Min", "1    Hour", "1    Day", "INFINITY"};
// Minutes for each life-time combo index, in the order of kLifeTimeItems; index 5 is
// LIFETIME_INFINITY.
constexpr DWORD kLifeTimes[6] = {1, 5, 10, 60, 1440, LIFETIME_INFINITY};

QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }
QComboBox* Combo(const CPropertyPage* p, int id) { return static_cast<QComboBox*>(p->Control(id)); }
std::string LoginUser() { return g_lpApp->m_Setting.m_strUsername; }

QString LevelColumnText(WORD level)
{
    switch (level) {
    case USERLEVEL_GUEST: return QStringLiteral("GUEST");
    case USERLEVEL_NORMAL: return QStringLiteral("NORMAL USER");
    case USERLEVEL_HIGH: return QStringLiteral("HIGH USER");
    default: return QStringLiteral("SUPERVISOR");
    }
}

// Third-column text for rows loaded from the device: 1440 gives "1 DAY", 60 gives "1 HOUR", and
// any other finite value is printed in minutes, so 30 gives "30 MIN" even though the combo has no
// such entry.
QString LifeTimeColumnText(DWORD minutes)
{
    if (minutes == LIFETIME_INFINITY) return QStringLiteral("INFINITY");
    if (minutes == 1440) return QStringLiteral("1 DAY");
    if (minutes == 60) return QStringLiteral("1 HOUR");
    return QString::asprintf("%lu %s", static_cast<unsigned long>(minutes), "MIN");
}
}  // namespace

// Indices 0 to 2 give supervisor, high and normal; any other index, including -1, gives guest.
WORD AccountLevelOfIndex(int index)
{
    switch (index) {
    case 0: return USERLEVEL_SUPERVISOR;
    case 1: return USERLEVEL_HIGH;
    case 2: return USERLEVEL_NORMAL;
    default: return USERLEVEL_GUEST;
    }
}

// The inverse of AccountLevelOfIndex; any unknown level is shown as the guest index 3.
int AccountIndexOfLevel(WORD level)
{
    switch (level) {
    case USERLEVEL_SUPERVISOR: return 0;
    case USERLEVEL_HIGH: return 1;
    case USERLEVEL_NORMAL: return 2;
    default: return 3;
    }
}

// An index outside 0 to 5 falls back to LIFETIME_INFINITY.
DWORD AccountLifeTimeOfIndex(int index) { return index >= 0 && index < 6 ? kLifeTimes[index] : LIFETIME_INFINITY; }

// Only the five finite entries are searched, and any other value lands on index 5. An account
// stored with 30 minutes therefore opens on INFINITY in EDIT, and OK then saves it as infinity
// unless another life time is picked.
int AccountIndexOfLifeTime(DWORD minutes)
{
    for (int i = 0; i < 5; ++i)
        if (kLifeTimes[i] == minutes) return i;
    return 5;
}

void AccountPropertyPage::OnInitDialog()
{
    PageForm form(this);
    auto* maxUsers = new QLineEdit;
    // Three characters together with the clamping in OnChangeMaxUsers keep the typed value small.
    maxUsers->setMaxLength(3);
    form.Row(0, "Max User(s) :", 0, IDC_ACC_MAXUSERS, maxUsers);
    const float s = g_lpApp ? g_lpApp->fl_UIScale : 1.0f;
    auto* list = new QTreeWidget;
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("User name"), QStringLiteral("User level"), QStringLiteral("Life time")});
    list->setColumnWidth(0, int(80 * s));
    list->setColumnWidth(1, int(130 * s));
    list->setColumnWidth(2, int(130 * s));
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row selection
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    form.Put(1, 0, IDC_ACC_LIST, list, 1, 5);
    const struct {
        int id;
        const char* text;
    } kButtons[] = {{IDC_ACC_ADD, "ADD"}, {IDC_ACC_DELETE, "DELETE"}, {IDC_ACC_EDIT, "EDIT"}};
    int column = 0;
    for (const auto& b : kButtons) form.Put(2, column++, b.id, new QPushButton(QString::fromLatin1(b.text)));
    auto* name = new QLineEdit;
    auto* password = new QLineEdit;
    name->setMaxLength(15);
    password->setMaxLength(15);
    password->setEchoMode(QLineEdit::Password);
    auto* level = new QComboBox;
    for (const char* item : kLevelItems) level->addItem(QString::fromLatin1(item));
    auto* life = new QComboBox;
    for (const char* item : kLifeTimeItems) life->addItem(QString::fromLatin1(item));
    form.Row(3, "Username :", IDC_ACC_NAME_LABEL, IDC_ACC_NAME, name);
    form.Row(4, "Password :", IDC_ACC_PASSWORD_LABEL, IDC_ACC_PASSWORD, password);
    form.Row(5, "User level :", IDC_ACC_LEVEL_LABEL, IDC_ACC_LEVEL, level);
    form.Row(6, "Life time :", IDC_ACC_LIFETIME_LABEL, IDC_ACC_LIFETIME, life);
    form.Put(7, 1, IDC_ACC_OK, new QPushButton(QStringLiteral("OK")));
    form.Put(7, 2, IDC_ACC_EXIT, new QPushButton(QStringLiteral("EXIT")));
    const std::pair<int, void (AccountPropertyPage::*)()> kHandlers[] = {
        {IDC_ACC_ADD, &AccountPropertyPage::OnAdd}, {IDC_ACC_DELETE, &AccountPropertyPage::OnDelete},
        {IDC_ACC_EDIT, &AccountPropertyPage::OnEdit}, {IDC_ACC_OK, &AccountPropertyPage::OnOK},
        {IDC_ACC_EXIT, &AccountPropertyPage::OnExit}};
    // Each button calls its handler through the member pointer copied into its lambda.
    for (const auto& [id, handler] : kHandlers)
        connect(static_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, [this, h = handler] { (this->*h)(); });
    connect(maxUsers, &QLineEdit::textChanged, this, [this] { OnChangeMaxUsers(); });

    // 1. The entry controls start hidden and disabled.
    ShowEntry(false);
    // 2. Captions.
    for (int i = 0; i < 3; ++i) m_LifeTimeCaptions[size_t(i)] = QString::asprintf(i < 2 ? "%d  %s" : "%d %s", int(kLifeTimes[i]), "MIN");
    m_LifeTimeCaptions[3] = QStringLiteral("1 HOUR");
    m_LifeTimeCaptions[4] = QStringLiteral("1 DAY");
    m_LifeTimeCaptions[5] = QStringLiteral("INFINITY");
    m_LevelCaptions = {QStringLiteral("SUPERVISOR"), QStringLiteral("HIGH USER"), QStringLiteral("NORMAL USER"),
                       QStringLiteral("GUEST")};
    // The counters are reset before the early return, so without an application object the page
    // starts with no accounts.
    m_wAccountCount = 0;
    m_iOwnAccount = 0;
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgSecure> secure(g_lpApp->DeviceConfig.Secure);
    m_iMaxUsers = secure.Get(SysCfgSecure::bMaxUsers);
    // Every entry is cleared first so entries past the last account are empty. The loop below
    // packs the occupied slots to the front, e.g. an empty slot 0 and an account in slot 1 put
    // that account in entry 0 and list row 0.
    for (UserTableEntry& e : g_lpApp->UserTable) e = UserTableEntry{};
    // 3. The accounts of the occupied slots, in slot order.
    for (int slot = 0; slot < SysCfgSecure::kSlots; ++slot) {
        const std::string slotName = secure.Get(SysCfgSecure::aszUserName.at(slot));
        // An empty user name marks a free slot.
        if (slotName.empty()) continue;
        UserTableEntry& e = g_lpApp->UserTable[m_wAccountCount];
        e.valid = 1;
        e.name = slotName;
        e.password = secure.Get(SysCfgSecure::aszPassword.at(slot));
        e.level = secure.Get(SysCfgSecure::abUserLevel.at(slot));
        e.lifeTime = secure.Get(SysCfgSecure::adwLifeTime.at(slot));
        list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{FromDeviceText(e.name), LevelColumnText(e.level), LifeTimeColumnText(e.lifeTime)}));
        ++m_wAccountCount;
    }
    // With the guard set, OnChangeMaxUsers returns at once, so a stored 0 or 7 is shown unclamped
    // and without a message.
    m_inMaxUsers = true;  // the stored value is shown as it is
    maxUsers->setText(QString::number(m_iMaxUsers));
    m_inMaxUsers = false;
}

bool AccountPropertyPage::IsOwnAccount(const std::string& name) const
{
    // Matches the login name and, once the login account was renamed on the page, its new name
    // too, so the renamed account still counts as the user's own.
    return name == LoginUser() || (m_bOwnCredentialsChanged && name == m_strOwnName);
}

QTreeWidget* AccountPropertyPage::List() const { return static_cast<QTreeWidget*>(Control(IDC_ACC_LIST)); }

int AccountPropertyPage::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = List()->selectedItems();
    // -1 when nothing is selected; a row number is also the index of its entry in UserTable.
    return selected.isEmpty() ? -1 : List()->indexOfTopLevelItem(selected.first());
}

void AccountPropertyPage::ShowEntry(bool show)
{
    for (int id : {IDC_ACC_LIFETIME_LABEL, IDC_ACC_PASSWORD_LABEL, IDC_ACC_LEVEL_LABEL, IDC_ACC_NAME_LABEL,
                   IDC_ACC_NAME, IDC_ACC_PASSWORD, IDC_ACC_LEVEL, IDC_ACC_LIFETIME, IDC_ACC_OK, IDC_ACC_EXIT}) {
        Control(id)->setVisible(show);
        Control(id)->setEnabled(show);
    }
    // ADD, DELETE and EDIT stay disabled while an entry is open, so only one add or edit runs at a
    // time; m_inEntry lets OnKillActive close it.
    for (int id : {IDC_ACC_ADD, IDC_ACC_DELETE, IDC_ACC_EDIT}) Control(id)->setEnabled(!show);
    m_inEntry = show;
}

void AccountPropertyPage::SetSheetButtons(bool enable)
{
    // Only a MySystemDialog sheet has its buttons switched; any other sheet is left alone.
    if (auto* sheet = dynamic_cast<MySystemDialog*>(Sheet())) {
        if (enable) sheet->EnableButtons();
        else sheet->DisableButtons();
    }
}

void AccountPropertyPage::ReadEntry()
{
    // Name and password are cut to 15 characters before conversion, the same limit as the edits.
    m_strName = ToDeviceText(Edit(this, IDC_ACC_NAME)->text().left(15));
    m_strPassword = ToDeviceText(Edit(this, IDC_ACC_PASSWORD)->text().left(15));
    m_iLevelIndex = Combo(this, IDC_ACC_LEVEL)->currentIndex();
    m_iLifeTimeIndex = Combo(this, IDC_ACC_LIFETIME)->currentIndex();
}

void AccountPropertyPage::OnChangeMaxUsers()
{
    // The guard is needed because setText below fires textChanged and would re-enter this handler.
    if (m_inMaxUsers) return;
    m_inMaxUsers = true;
    QLineEdit* edit = Edit(this, IDC_ACC_MAXUSERS);
    const std::string digits = KeepEditDigits(edit);
    if (!digits.empty()) {
        // More than three digits count as 999. For example "12" shows the range message and
        // becomes 5, "0" shows it and becomes 3, and "4" is kept.
        const long value = digits.size() > 3 ? 999 : std::stol(digits);
        int accepted = int(value);
        if (value > kSlots) {
            plat::MessageBoxId(kMsgMaxUsersRange);
            accepted = kSlots;
        } else if (value == 0) {
            plat::MessageBoxId(kMsgMaxUsersRange);
            accepted = 3;
        }
        m_iMaxUsers = accepted;
        // The text is rewritten only when it differs, with the cursor moved to the end so typing
        // continues after it.
        if (edit->text() != QString::number(accepted)) {
            edit->setText(QString::number(accepted));
            edit->setCursorPosition(int(edit->text().size()));
        }
    }
    m_inMaxUsers = false;
}

void AccountPropertyPage::OnAdd()
{
    // A limit of 0 or less means no limit here; with a limit of 3 and three accounts, ADD shows
    // the failure message and opens nothing.
    if (m_iMaxUsers >= 1 && m_wAccountCount >= m_iMaxUsers) {
        plat::MessageBoxId(kMsgAddAccountFailed);
        return;
    }
    ShowEntry(true);
    Edit(this, IDC_ACC_NAME)->clear();
    Edit(this, IDC_ACC_PASSWORD)->clear();
    Combo(this, IDC_ACC_LEVEL)->setCurrentIndex(-1);
    Combo(this, IDC_ACC_LIFETIME)->setCurrentIndex(-1);
    m_iLevelIndex = m_iLifeTimeIndex = -1;
    // Mode 0 makes OnOK append a new entry instead of overwriting a row.
    m_bEntryMode = 0;
    SetSheetButtons(false);
}

void AccountPropertyPage::OnEdit()
{
    if (m_wAccountCount == 0) plat::MessageBoxId(kMsgNoItemEdited, plat::MessageKind::Warning);
    const int row = SelectedRow();
    // The selected row must lie within the packed accounts; otherwise the select-first message is
    // shown and no entry opens.
    if (row < 0 || row >= kSlots || row >= m_wAccountCount) {
        plat::MessageBoxId(kMsgSelectBeforeEdit);
        return;
    }
    const UserTableEntry& e = g_lpApp->UserTable[row];
    // Whether the row is the user's own account is decided here, for OnOK to use.
    m_iOwnAccount = IsOwnAccount(e.name) ? 1 : 0;
    ShowEntry(true);
    m_iLevelIndex = AccountIndexOfLevel(e.level);
    m_iLifeTimeIndex = AccountIndexOfLifeTime(e.lifeTime);
    Combo(this, IDC_ACC_LEVEL)->setCurrentIndex(m_iLevelIndex);
    Combo(this, IDC_ACC_LIFETIME)->setCurrentIndex(m_iLifeTimeIndex);
    Edit(this, IDC_ACC_PASSWORD)->setText(FromDeviceText(e.password));
    Edit(this, IDC_ACC_NAME)->setText(FromDeviceText(e.name));
    m_bEntryMode = 1;
    m_editRow = row;
    // The list is disabled so the selection cannot move while m_editRow points into it; OnOK and
    // OnExit enable it again.
    List()->setEnabled(false);
    SetSheetButtons(false);
}

void AccountPropertyPage::OnDelete()
{
    if (m_wAccountCount == 0) plat::MessageBoxId(kMsgNoItemDeleted, plat::MessageKind::Warning);
    const int row = SelectedRow();
    if (row < 0 || row >= kSlots || row >= m_wAccountCount) {
        plat::MessageBoxId(kMsgSelectBeforeDelete);
        return;
    }
    UserTableEntry* table = g_lpApp->UserTable;
    // The user's own account, under its login name or its edited name, cannot be deleted.
    if (IsOwnAccount(table[row].name)) {
        plat::MessageBoxId(kMsgOwnAccount);
        return;
    }
    // Removing the tree row and moving every later entry down one keeps row i paired with entry i,
    // e.g. deleting row 1 of three moves entry 2 to 1, and the last entry is cleared.
    delete List()->takeTopLevelItem(row);
    for (int i = row; i + 1 < kSlots; ++i) table[i] = table[i + 1];
    table[kSlots - 1] = UserTableEntry{};
    --m_wAccountCount;
    m_iListChanged = 1;
}

void AccountPropertyPage::OnOK()
{
    // The entry closes and the sheet buttons come back before the checks, so after any message
    // below the typed values are gone.
    ShowEntry(false);
    ReadEntry();
    SetSheetButtons(true);
    // All four entry fields must be filled or chosen.
    const bool valid = !m_strName.empty() && !m_strPassword.empty() && m_iLevelIndex >= 0 && m_iLifeTimeIndex >= 0;
    UserTableEntry* table = g_lpApp->UserTable;
    if (m_bEntryMode == 0) {
        if (!valid) {
            plat::MessageBoxId(kMsgAddAccountFailed);
            return;
        }
        // The table's slot count is checked before the max-users limit, each with its own message.
        if (m_wAccountCount >= kSlots) {
            plat::MessageBoxId(kMsgAccountMemory);
            return;
        }
        if (m_iMaxUsers >= 1 && m_wAccountCount >= m_iMaxUsers) {
            plat::MessageBoxId(kMsgAddAccountFailed);
            return;
        }
        List()->addTopLevelItem(new QTreeWidgetItem(QStringList{FromDeviceText(m_strName),
                                                                m_LevelCaptions[size_t(m_iLevelIndex)],
                                                                m_LifeTimeCaptions[size_t(m_iLifeTimeIndex)]}));
        // The new entry goes right after the last account, matching the tree row just appended.
        UserTableEntry& e = table[m_wAccountCount];
        e.level = AccountLevelOfIndex(m_iLevelIndex);
        e.lifeTime = AccountLifeTimeOfIndex(m_iLifeTimeIndex);
        e.name = m_strName;
        e.password = m_strPassword;
        e.valid = 1;
        ++m_wAccountCount;
        m_iListChanged = 1;
        return;
    }
    List()->setEnabled(true);
    // m_editRow is consumed here, so a second OK cannot reuse it.
    const int row = m_editRow;
    m_editRow = -1;
    if (!valid || row < 0 || row >= m_wAccountCount || row >= kSlots) {
        plat::MessageBoxId(kMsgEditAccountFailed);
        m_iOwnAccount = 0;
        return;
    }
    UserTableEntry& e = table[row];
    QTreeWidgetItem* item = List()->topLevelItem(row);
    if (m_iOwnAccount) {
        // The account this client logged in with keeps its level. Later logins
        // use the new name and password only once the device has taken them
        // (the sheet adopts them when SECURE was sent).
        item->setText(1, QStringLiteral("SUPERVISOR"));
        m_strOwnName = m_strName;
        m_strOwnPassword = m_strPassword;
        m_bOwnCredentialsChanged = true;
    } else {
        // Other accounts take the chosen level in both the table and the list.
        e.level = AccountLevelOfIndex(m_iLevelIndex);
        item->setText(1, m_LevelCaptions[size_t(m_iLevelIndex)]);
    }
    // Name, password and life time are written for every edited account, the own one included.
    e.lifeTime = AccountLifeTimeOfIndex(m_iLifeTimeIndex);
    e.name = m_strName;
    e.password = m_strPassword;
    item->setText(0, FromDeviceText(m_strName));
    item->setText(2, m_LifeTimeCaptions[size_t(m_iLifeTimeIndex)]);
    m_iListChanged = 1;
    m_iOwnAccount = 0;
}

void AccountPropertyPage::OnExit()
{
    // EXIT discards the entry: the table and the list are left unchanged.
    ShowEntry(false);
    Edit(this, IDC_ACC_NAME)->clear();
    Edit(this, IDC_ACC_PASSWORD)->clear();
    m_strName.clear();
    m_strPassword.clear();
    m_iLevelIndex = m_iLifeTimeIndex = -1;
    m_editRow = -1;
    m_iOwnAccount = 0;
    List()->setEnabled(true);
    SetSheetButtons(true);
}

bool AccountPropertyPage::OnKillActive()
{
    if (Edit(this, IDC_ACC_MAXUSERS)->text().isEmpty()) {
        plat::MessageBoxId(kMsgMaxUsersEmpty);
        return false;
    }
    // An open entry is discarded through OnExit, not saved, before the page is left.
    if (m_inEntry) OnExit();
    return UpdateData();
}

bool AccountPropertyPage::UpdateData()
{
    const QString text = Edit(this, IDC_ACC_MAXUSERS)->text();
    if (text.isEmpty()) return false;
    bool ok = false;
    // Text that is not a number fails; a number is taken here with no range check.
    const int value = text.toInt(&ok);
    if (!ok) return false;
    m_iMaxUsers = value;
    return true;
}
