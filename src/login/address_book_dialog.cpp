/*
 * Presents the address book as four side-by-side lists (user, address, port, comment) whose row i
 * always describes m_entries[i]. A separate scroll bar and a selection guard keep all four lists
 * on the same row. Every widget is registered by numeric id in m_controls and fetched through
 * Control and its typed helpers. The entries are read at construction, edited through a hidden
 * entry row that ADD and EDIT show in place of the buttons, and written back by the destructor
 * only when the read succeeded. SELECT copies the chosen entry into the result fields and ends the
 * dialog.
 */
#include "login/address_book_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>

#include "platform/messages.h"

namespace {

// Message ids passed to plat::MessageBoxId.
constexpr int IDS_CANNOT_SELECT = 4037;
constexpr int IDS_SELECT_AN_ITEM = 4050;
constexpr int IDS_SELECT_A_SETTING = 4052;
constexpr int IDS_PORT_RANGE = 4053;
constexpr int IDS_EMPTY_USER_OR_ADDRESS = 4079;
constexpr int kScrollFromEntries = 11;  // the scroll bar is enabled from 11 entries on
// Used both as the scroll bar's page step and as the jump size of SB_PAGEUP and SB_PAGEDOWN in
// OnVScroll.
constexpr int kPageRows = 5;
constexpr int kUserNameMax = 15;
constexpr const char* kDamagedText =
    "The address book file IPRecord.dat could not be read or is damaged; it is left unchanged.";

// One byte per character both ways. toLatin1 turns characters beyond Latin-1 into "?", which is
// why OnOKEntry refuses such text beforehand.
QString fromBytes(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string toBytes(const QString& s)
{
    const QByteArray b = s.toLatin1();
    return std::string(b.constData(), size_t(b.size()));
}

// These id sets drive the loops that show, hide, enable or select widgets as a group; a widget
// left out would not follow the others.
const int kListIds[4] = {IDC_BOOK_USER_LIST, IDC_BOOK_IP_LIST, IDC_BOOK_PORT_LIST, IDC_BOOK_COMMENT_LIST};
const int kEntryRowIds[5] = {IDC_BOOK_USERNAME, IDC_BOOK_COMMENT, IDC_BOOK_ADDRESS, IDC_BOOK_PORT, IDC_BOOK_ENTRY_OK};
const int kButtonIds[5] = {IDC_BOOK_ADD, IDC_BOOK_DELETE, IDC_BOOK_SELECT, IDC_BOOK_CANCEL, IDC_BOOK_EDIT};

}  // namespace

// buildControls must run before load, because load and followCount dereference the lists and the
// scroll bar it registers.
CAddressBookDialog::CAddressBookDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("IP Address Book"));
    buildControls();
    load();
}

CAddressBookDialog::~CAddressBookDialog()
{
    // Saved whichever way the window was closed; a file that was not read is
    // never touched. The rewrite goes through a temporary file, so a failure
    // leaves the old file whole.
    if (m_fFileOpen) WriteAddressBook(m_path, m_entries);
    m_entries.clear();
}

void CAddressBookDialog::buildControls()
{
    setFixedSize(520, 330);
    struct ListRow {
        int id;
        const char* title;
        int x, width;
    };
    const ListRow lists[] = {
        {IDC_BOOK_USER_LIST, "User", 10, 110},
        {IDC_BOOK_IP_LIST, "IP Address", 122, 150},
        {IDC_BOOK_PORT_LIST, "Port", 274, 60},
        {IDC_BOOK_COMMENT_LIST, "Comment", 336, 150},
    };
    for (const ListRow& l : lists) {
        auto* title = new QLabel(QString::fromLatin1(l.title), this);
        title->setGeometry(l.x, 8, l.width, 18);
        auto* list = new QListWidget(this);
        list->setGeometry(l.x, 28, l.width, 200);
        // Each list's own bars are off; the one shared bar registered below moves all four.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_controls[l.id] = list;
        // A click in any list reaches onListRowChanged, which moves the other three lists and the
        // bar to the same row.
        connect(list, &QListWidget::currentRowChanged, this, &CAddressBookDialog::onListRowChanged);
    }
    auto* bar = new QScrollBar(Qt::Vertical, this);
    bar->setGeometry(488, 28, 18, 200);
    // The range stays 0..0 until followCount sets it from the entry count.
    bar->setRange(0, 0);
    bar->setSingleStep(1);
    bar->setPageStep(kPageRows);
    m_controls[IDC_BOOK_SCROLL] = bar;
    // The bar's value is a row index, not a page position. Changes made while m_fSyncing is set
    // are ignored, so only the user's own moves select a row.
    connect(bar, &QScrollBar::valueChanged, this, [this](int v) {
        if (!m_fSyncing) selectRow(v);
    });

    struct EditRow {
        int id;
        int x, width;
    };
    const EditRow edits[] = {
        {IDC_BOOK_USERNAME, 10, 110}, {IDC_BOOK_ADDRESS, 122, 150}, {IDC_BOOK_PORT, 274, 60}, {IDC_BOOK_COMMENT, 336, 120}};
    for (const EditRow& e : edits) {
        auto* edit = new QLineEdit(this);
        edit->setGeometry(e.x, 236, e.width, 22);
        m_controls[e.id] = edit;
    }
    Edit(IDC_BOOK_USERNAME)->setMaxLength(kUserNameMax);
    // Up to nine digits, so the value always fits in an int. The range is checked in OnOKEntry:
    // "70000" passes here but is refused there with IDS_PORT_RANGE.
    Edit(IDC_BOOK_PORT)->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), Edit(IDC_BOOK_PORT)));
    auto* entryOk = new QPushButton(QStringLiteral("OK"), this);
    entryOk->setGeometry(460, 236, 46, 22);
    // With auto-default off, focus never makes this button the dialog's default button, so Return
    // does not click it.
    entryOk->setAutoDefault(false);
    m_controls[IDC_BOOK_ENTRY_OK] = entryOk;

    struct ButtonRow {
        int id;
        const char* caption;
        int x;
    };
    const ButtonRow buttons[] = {{IDC_BOOK_ADD, "ADD", 10},       {IDC_BOOK_DELETE, "DELETE", 110},
                                 {IDC_BOOK_EDIT, "EDIT", 210},    {IDC_BOOK_SELECT, "SELECT", 310},
                                 {IDC_BOOK_CANCEL, "CANCEL", 410}};
    for (const ButtonRow& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
        button->setGeometry(b.x, 290, 96, 28);
        button->setAutoDefault(false);
        m_controls[b.id] = button;
    }
    connect(Button(IDC_BOOK_ADD), &QPushButton::clicked, this, &CAddressBookDialog::OnAdd);
    connect(Button(IDC_BOOK_DELETE), &QPushButton::clicked, this, &CAddressBookDialog::OnDelete);
    connect(Button(IDC_BOOK_EDIT), &QPushButton::clicked, this, &CAddressBookDialog::OnEditButton);
    connect(Button(IDC_BOOK_SELECT), &QPushButton::clicked, this, &CAddressBookDialog::OnSelect);
    connect(Button(IDC_BOOK_CANCEL), &QPushButton::clicked, this, &CAddressBookDialog::OnCancel);
    connect(entryOk, &QPushButton::clicked, this, &CAddressBookDialog::OnOKEntry);
}

// Unknown ids give nullptr, and the typed helpers also give nullptr when qobject_cast finds
// another widget type. Most callers dereference the result without a check, so only ids registered
// in buildControls may be passed.
QWidget* CAddressBookDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}
QLineEdit* CAddressBookDialog::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }
QPushButton* CAddressBookDialog::Button(int id) const { return qobject_cast<QPushButton*>(Control(id)); }
QListWidget* CAddressBookDialog::List(int id) const { return qobject_cast<QListWidget*>(Control(id)); }
QScrollBar* CAddressBookDialog::ScrollBar() const { return qobject_cast<QScrollBar*>(Control(IDC_BOOK_SCROLL)); }

void CAddressBookDialog::load()
{
    // Done before reading, so a failed read leaves the entry row hidden and the bar disabled.
    showEntryRow(false);
    ScrollBar()->setEnabled(false);
    m_path = AddressBookPath();
    AddressBookLoad book = ReadAddressBook(m_path);
    // Any status other than Ok keeps m_fFileOpen false: exec then returns -1 without showing, and
    // the destructor does not rewrite the file.
    if (book.status != AddressBookStatus::Ok) {
        m_fFileOpen = false;
        return;
    }
    m_fFileOpen = true;
    for (const AddressBookEntry& e : book.entries) {
        m_entries.push_back(e);
        appendRow(e);
    }
    // m_iUserNumber is kept equal to m_entries.size() and to the row count of each list; add and
    // delete change all three together.
    m_iUserNumber = int(m_entries.size());
    followCount();
}

int CAddressBookDialog::exec()
{
    if (!m_fFileOpen) {
        plat::MessageBoxText(kDamagedText, plat::MessageKind::Error);
        return -1;
    }
    return QDialog::exec();
}

// The same row is appended to all four lists, keeping row i of each aligned with m_entries[i].
void CAddressBookDialog::appendRow(const AddressBookEntry& e)
{
    List(IDC_BOOK_USER_LIST)->addItem(fromBytes(e.userName));
    List(IDC_BOOK_IP_LIST)->addItem(fromBytes(e.address));
    List(IDC_BOOK_PORT_LIST)->addItem(fromBytes(e.portText));
    List(IDC_BOOK_COMMENT_LIST)->addItem(fromBytes(e.comment));
}

void CAddressBookDialog::setRowText(int row, const AddressBookEntry& e)
{
    // The row must exist in every list, since item(row) is dereferenced.
    List(IDC_BOOK_USER_LIST)->item(row)->setText(fromBytes(e.userName));
    List(IDC_BOOK_IP_LIST)->item(row)->setText(fromBytes(e.address));
    List(IDC_BOOK_PORT_LIST)->item(row)->setText(fromBytes(e.portText));
    List(IDC_BOOK_COMMENT_LIST)->item(row)->setText(fromBytes(e.comment));
}

// Scroll range and position follow the entry count; the last row is selected.
void CAddressBookDialog::followCount()
{
    QScrollBar* bar = ScrollBar();
    m_fSyncing = true;
    // Example: 12 entries give range 0..11, value 11 and an enabled bar (12 >= 11); 10 entries
    // give 0..9 and a disabled bar. Range and value are set under the guard, so the bar's lambda
    // selects nothing, and the selection is made once below.
    bar->setRange(0, m_iUserNumber > 0 ? m_iUserNumber - 1 : 0);
    bar->setValue(m_iUserNumber > 0 ? m_iUserNumber - 1 : 0);
    m_fSyncing = false;
    bar->setEnabled(m_iUserNumber >= kScrollFromEntries);
    if (m_iUserNumber > 0) selectRow(m_iUserNumber - 1);
}

void CAddressBookDialog::selectRow(int row)
{
    // Out-of-range rows are ignored, including the -1 a list reports when it has no current row.
    if (row < 0 || row >= m_iUserNumber) return;
    // The guard stops the currentRowChanged and valueChanged signals raised below from calling
    // selectRow again.
    m_fSyncing = true;
    for (int id : kListIds) List(id)->setCurrentRow(row);
    ScrollBar()->setValue(row);
    ScrollBar()->setEnabled(m_iUserNumber >= kScrollFromEntries);
    m_fSyncing = false;
}

void CAddressBookDialog::onListRowChanged(int row)
{
    // Signals raised by the dialog's own updates are dropped; only user clicks pass.
    if (m_fSyncing) return;
    selectRow(row);
}

void CAddressBookDialog::OnVScroll(int code, int position)
{
    int pos = ScrollBar()->value();
    // SB_TOP, SB_BOTTOM and SB_ENDSCROLL fall to default and keep the current position.
    switch (code) {
    case SB_LINEUP: pos -= 1; break;
    case SB_LINEDOWN: pos += 1; break;
    case SB_PAGEUP: pos -= kPageRows; break;
    case SB_PAGEDOWN: pos += kPageRows; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = position; break;
    default: break;
    }
    // The result is clamped to 0..count-1. Example: at position 3, SB_PAGEUP gives -2, clamped to
    // 0. With 8 entries at position 6, SB_PAGEDOWN gives 11, clamped to 7.
    const int last = m_iUserNumber > 0 ? m_iUserNumber - 1 : 0;
    if (pos < 0) pos = 0;
    if (pos > last) pos = last;
    // The value is set under the guard, and selectRow then moves the lists explicitly.
    m_fSyncing = true;
    ScrollBar()->setValue(pos);
    m_fSyncing = false;
    selectRow(pos);
}

void CAddressBookDialog::showEntryRow(bool show)
{
    for (int id : kEntryRowIds) Control(id)->setVisible(show);
}

void CAddressBookDialog::showButtons(bool show)
{
    for (int id : kButtonIds) Control(id)->setVisible(show);
}

void CAddressBookDialog::setListsEnabled(bool on)
{
    for (int id : kListIds) Control(id)->setEnabled(on);
}

AddressBookEntry CAddressBookDialog::readEntryRow() const
{
    AddressBookEntry e;
    e.userName = toBytes(Edit(IDC_BOOK_USERNAME)->text());
    e.address = toBytes(Edit(IDC_BOOK_ADDRESS)->text());
    e.comment = toBytes(Edit(IDC_BOOK_COMMENT)->text());
    e.portText = toBytes(Edit(IDC_BOOK_PORT)->text());
    return e;
}

void CAddressBookDialog::OnAdd()
{
    // 1 marks add mode and 2 edit mode; OnOKEntry chooses its branch by this value.
    m_fAddMode = 1;
    showEntryRow(true);
    showButtons(false);
    // The flag is toggled here and toggled again when an add-mode OK closes the row; only
    // RowVisible() reads it.
    m_fRowVisible = !m_fRowVisible;
}

void CAddressBookDialog::OnOKEntry()
{
    // The file keeps 8-bit text: a character beyond it would be saved as "?".
    // The row stays open with what was typed, so nothing is lost.
    struct Field {
        int id;
        const char* name;
    };
    // Every field is checked before anything is stored, and the first field holding a character
    // above 0xFF gets the warning and the focus. Example: "Tōkyō" is refused because ō is above
    // 0xFF.
    for (const Field f : {Field{IDC_BOOK_USERNAME, "user name"}, Field{IDC_BOOK_ADDRESS, "address"},
                          Field{IDC_BOOK_PORT, "port"}, Field{IDC_BOOK_COMMENT, "comment"}}) {
        const QString text = Edit(f.id)->text();
        for (const QChar c : text) {
            if (c.unicode() > 0xFF) {
                // toStdString gives UTF-8, so the warning shows the text as typed.
                plat::MessageBoxText("The " + std::string(f.name) + " \"" + text.toStdString() +
                                     "\" holds characters the address book cannot store (it keeps Western European "
                                     "letters only). Change the text and press OK again; nothing was saved.",
                                     plat::MessageKind::Warning);
                Edit(f.id)->setFocus();
                return;
            }
        }
    }
    AddressBookEntry e = readEntryRow();
    const int port = PortTextValue(e.portText);
    // Add mode closes the entry row and restores the buttons before validating, so a refused add
    // returns to the list view rather than to the open row.
    if (m_fAddMode == 1) {
        showEntryRow(false);
        showButtons(true);
        m_fRowVisible = !m_fRowVisible;
        if (e.userName.empty() || e.address.empty()) {
            plat::MessageBoxId(IDS_EMPTY_USER_OR_ADDRESS, plat::MessageKind::Warning);
            return;
        }
        if (port < 1 || port > 65535) {
            plat::MessageBoxId(IDS_PORT_RANGE, plat::MessageKind::Warning);
            return;
        }
        // The stored port text is rebuilt from the number, so the list and the file hold it as
        // std::to_string prints it.
        e.portText = std::to_string(port);
        m_entries.push_back(e);
        appendRow(e);
        ++m_iUserNumber;
        // followCount selects the new entry, which is the last row.
        followCount();
        return;
    }
    if (m_fAddMode == 2) {
        // An edited entry is held to the same rules as a new one; a refused
        // edit keeps the row open with what was typed, and the entry as it was.
        if (e.userName.empty() || e.address.empty()) {
            plat::MessageBoxId(IDS_EMPTY_USER_OR_ADDRESS, plat::MessageKind::Warning);
            return;
        }
        if (port < 1 || port > 65535) {
            plat::MessageBoxId(IDS_PORT_RANGE, plat::MessageKind::Warning);
            return;
        }
        // The lists were disabled by OnEditButton, so the current row is still the one being
        // edited.
        const int row = List(IDC_BOOK_USER_LIST)->currentRow();
        e.portText = std::to_string(port);
        if (row >= 0 && row < m_iUserNumber) {
            m_entries[size_t(row)] = e;
            setRowText(row, e);
        }
        showEntryRow(false);
        showButtons(true);
        setListsEnabled(true);
        // Re-syncs the lists and the bar; an invalid row is ignored by selectRow.
        selectRow(row);
    }
}

void CAddressBookDialog::OnEditButton()
{
    const int row = List(IDC_BOOK_USER_LIST)->currentRow();
    if (row < 0 || row >= m_iUserNumber) {
        plat::MessageBoxId(IDS_SELECT_A_SETTING, plat::MessageKind::Warning);
        return;
    }
    // The port edit shows the number parsed from the stored text rather than the raw text. The
    // lists are disabled so the selection cannot move while editing.
    m_fAddMode = 2;
    const AddressBookEntry& e = m_entries[size_t(row)];
    Edit(IDC_BOOK_USERNAME)->setText(fromBytes(e.userName));
    Edit(IDC_BOOK_ADDRESS)->setText(fromBytes(e.address));
    Edit(IDC_BOOK_COMMENT)->setText(fromBytes(e.comment));
    Edit(IDC_BOOK_PORT)->setText(QString::number(PortTextValue(e.portText)));
    showEntryRow(true);
    showButtons(false);
    setListsEnabled(false);
}

void CAddressBookDialog::OnDelete()
{
    const int row = List(IDC_BOOK_USER_LIST)->currentRow();
    if (row < 0 || row >= m_iUserNumber) {
        plat::MessageBoxId(IDS_SELECT_A_SETTING, plat::MessageKind::Warning);
        return;
    }
    // Each takeItem can move its list's current row and emit currentRowChanged while the other
    // lists are still untrimmed; the guard keeps selectRow out until all four match.
    m_fSyncing = true;
    m_entries.erase(m_entries.begin() + row);
    // takeItem hands the item over, so it is deleted here.
    for (int id : kListIds) delete List(id)->takeItem(row);
    m_fSyncing = false;
    --m_iUserNumber;
    // After a delete the last row is selected, not the neighbour. Once the last entry is gone,
    // followCount is skipped.
    if (m_iUserNumber > 0) followCount();
}

void CAddressBookDialog::OnSelect()
{
    const int row = List(IDC_BOOK_USER_LIST)->currentRow();
    // With no current row the dialog stays open; a row past the entry count instead ends it with
    // -1.
    if (row < 0) {
        plat::MessageBoxId(IDS_SELECT_AN_ITEM, plat::MessageKind::Warning);
        return;
    }
    if (m_iUserNumber <= 0 || row >= m_iUserNumber) {
        plat::MessageBoxId(IDS_CANNOT_SELECT, plat::MessageKind::Warning);
        done(-1);
        return;
    }
    const AddressBookEntry& e = m_entries[size_t(row)];
    m_iSelected = row;
    m_strUserName = fromBytes(e.userName);
    m_strComment = fromBytes(e.comment);
    m_strAddress = fromBytes(e.address);
    m_strPort = fromBytes(e.portText);
    m_iMajorPort = PortTextValue(e.portText);
    // The result fields are filled before done, so they are valid once exec returns
    // kAddressBookSelected (100).
    done(kAddressBookSelected);
}

// The CANCEL button ends with plat::IDOK, distinct from the plat::IDCANCEL that Escape gives
// through reject. Neither stores a selection.
void CAddressBookDialog::OnCancel() { done(plat::IDOK); }

void CAddressBookDialog::reject() { done(plat::IDCANCEL); }
