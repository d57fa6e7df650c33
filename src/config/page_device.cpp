/*
 * Runs the page of per-channel RS485 device settings and its row dialog. OnInitDialog reads each
 * channel's device kind, ID, protocol and baud rate from the Rs485 record into the page's arrays
 * and lists them. OnEdit hands the selected row to DeviceEditDialog and, on OK, copies only the
 * values that differ back into the arrays and sets m_iRowsChanged. OnEdit writes nothing into the
 * Rs485 record itself.
 */
#include "config/page_device.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "config/report_list.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgNoItemToEdit = 4046;
// Combo entry i matches kBaudRates[i], which is the index RateIndex returns.
const char* const kRateTexts[7] = {"    2400", "    4800", "    9600", "   19200", "   38400", "   57600", "115200"};

// The list index of a rate; -1 for a rate not in the list.
int RateIndex(DWORD rate)
{
    for (int i = 0; i < 7; ++i)
        if (kBaudRates[i] == rate) return i;
    return -1;
}
}  // namespace

// ============================================================ row dialog
DeviceEditDialog::DeviceEditDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Edit");
    setFixedSize(280, 210);
    // Controls are kept by id so Control() can look them up; OK and Cancel take the ids 1 and 2.
    auto reg = [this](int id, QWidget* w) { m_controls[id] = w; };
    MakeLabel(this, "NO.", 20, 15, 70);
    auto* row = new QLabel(this);
    row->setGeometry(100, 15, 60, 20);
    reg(IDC_DEVEDIT_ROW, row);
    MakeLabel(this, "DEVICE", 20, 45, 70);
    auto* kind = MakeCombo(this, 100, 44, 140);
    kind->addItems({"CAMERA", "PTZ"});
    reg(IDC_DEVEDIT_KIND, kind);
    MakeLabel(this, "ID", 20, 75, 70);
    auto* id = MakeEdit(this, 100, 74, 60);
    reg(IDC_DEVEDIT_ID, id);
    // The ID edit is clamped to a byte while typing, e.g. 300 becomes 255.
    connect(id, &QLineEdit::textChanged, this, [id] { ClampByteEdit(id); });
    MakeLabel(this, "PROCOTOL", 20, 105, 70);
    auto* protocol = MakeCombo(this, 100, 104, 140);
    protocol->addItems({"NORMAL", "P-D"});
    reg(IDC_DEVEDIT_PROTOCOL, protocol);
    MakeLabel(this, "RATE", 20, 135, 70);
    auto* rate = MakeCombo(this, 100, 134, 140);
    for (const char* t : kRateTexts) rate->addItem(t);
    reg(IDC_DEVEDIT_RATE, rate);
    auto* ok = MakeButton(this, "OK", 50, 172, 80, 24);
    auto* cancel = MakeButton(this, "Cancel", 150, 172, 80, 24);
    reg(1, ok);
    reg(2, cancel);
    // OK is the default button, so Enter accepts.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &DeviceEditDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &DeviceEditDialog::reject);
}

QWidget* DeviceEditDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void DeviceEditDialog::showEvent(QShowEvent* event)
{
    // Filled on the first show only, from the members OnEdit set before exec(); an index of -1
    // leaves a combo with no selection.
    if (!m_initialised) {
        m_initialised = true;
        static_cast<QLabel*>(Control(IDC_DEVEDIT_ROW))->setText(m_strRow);
        static_cast<QComboBox*>(Control(IDC_DEVEDIT_KIND))->setCurrentIndex(m_iDevice);
        static_cast<QComboBox*>(Control(IDC_DEVEDIT_PROTOCOL))->setCurrentIndex(m_iProtocol);
        static_cast<QComboBox*>(Control(IDC_DEVEDIT_RATE))->setCurrentIndex(m_iRate);
        static_cast<QLineEdit*>(Control(IDC_DEVEDIT_ID))->setText(QString::number(m_iId));
    }
    QDialog::showEvent(event);
}

void DeviceEditDialog::accept()
{
    m_iDevice = static_cast<QComboBox*>(Control(IDC_DEVEDIT_KIND))->currentIndex();
    m_iProtocol = static_cast<QComboBox*>(Control(IDC_DEVEDIT_PROTOCOL))->currentIndex();
    m_iRate = static_cast<QComboBox*>(Control(IDC_DEVEDIT_RATE))->currentIndex();
    // An emptied ID edit keeps the starting ID.
    m_iId = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_DEVEDIT_ID)), m_iId);
    QDialog::accept();
}

// ============================================================ page
void DevicePage::OnInitDialog()
{
    m_pList = new ReportList(this);
    m_pList->setGeometry(10, 10, 300, 300);
    RegisterControl(IDC_DEVICE_LIST, m_pList);
    auto* edit = MakeButton(this, "Edit", 320, 10, 70, 24);
    RegisterControl(IDC_DEVICE_EDIT, edit);
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(false); });
    connect(m_pList, &ReportList::rowDoubleClicked, this, [this](int) { OnEdit(true); });
    m_pList->AddColumn("NO.", 40);
    m_pList->AddColumn("DEVICE", 70);
    m_pList->AddColumn("ID", 30);
    m_pList->AddColumn("PROCOTOL", 80);
    m_pList->AddColumn("RATE", 50);
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgRs485> rs(g_lpApp->DeviceConfig.Rs485);
    const int rows = ChannelRowCount();
    for (int i = 0; i < rows; ++i) {
        const size_t c = size_t(i);
        m_abKind[c] = rs.Get(SysCfgRs485::abDeviceKind.at(i));
        m_abId[c] = rs.Get(SysCfgRs485::abDeviceId.at(i));
        m_abProtocol[c] = rs.Get(SysCfgRs485::abProtocol.at(i));
        m_adwBaud[c] = rs.Get(SysCfgRs485::adwBaudRate.at(i));
        m_pList->InsertRow({RowNumberText(i + 1)});
        ShowRow(i);
    }
}

void DevicePage::ShowRow(int row)
{
    const size_t c = size_t(row);
    // Any kind other than 1 reads CAMERA and any protocol other than 1 reads NORMAL; RATE shows
    // the stored number, even one that is not in the dialog's list.
    m_pList->SetItemText(row, 1, m_abKind[c] == 1 ? "PTZ" : "CAMERA");
    m_pList->SetItemText(row, 2, QString::number(m_abId[c]));
    m_pList->SetItemText(row, 3, m_abProtocol[c] == 1 ? "P-D" : "NORMAL");
    m_pList->SetItemText(row, 4, QString::number(m_adwBaud[c]));
}

void DevicePage::OnEdit(bool quiet)
{
    const int row = m_pList ? m_pList->SelectedRow() : -1;
    // Only rows 0..15 fit the arrays; a double click with nothing selected stays silent, while the
    // button warns.
    if (row < 0 || row >= 16) {
        if (!quiet) plat::MessageBoxId(kMsgNoItemToEdit, plat::MessageKind::Warning);
        return;
    }
    const size_t c = size_t(row);
    QPointer<DevicePage> self(this);
    QPointer<DeviceEditDialog> dlg = new DeviceEditDialog(this);
    dlg->m_strRow = RowNumberText(row + 1);
    // A kind or protocol above 1 becomes -1, as does a rate not in the list, so the combo shows no
    // selection.
    dlg->m_iDevice = m_abKind[c] <= 1 ? m_abKind[c] : -1;
    dlg->m_iProtocol = m_abProtocol[c] <= 1 ? m_abProtocol[c] : -1;
    dlg->m_iId = m_abId[c];
    dlg->m_iRate = RateIndex(m_adwBaud[c]);
    const int result = dlg->exec();
    if (!self || !dlg) return;
    std::unique_ptr<DeviceEditDialog> owned(dlg.data());
    if (result != QDialog::Accepted) return;

    bool changed = false;
    // Takes a dialog value only when it is a byte and differs: a -1 from an untouched empty combo
    // leaves, e.g., a stored kind 3 as it was.
    auto store = [&changed](int value, BYTE& stored) {
        if (value < 0 || value > 255 || BYTE(value) == stored) return;
        stored = BYTE(value);
        changed = true;
    };
    store(dlg->m_iId, m_abId[c]);
    store(dlg->m_iDevice, m_abKind[c]);
    store(dlg->m_iProtocol, m_abProtocol[c]);
    // The rate is compared as a baud value, not as an index.
    if (dlg->m_iRate >= 0 && BaudRateAt(dlg->m_iRate) != m_adwBaud[c]) {
        m_adwBaud[c] = BaudRateAt(dlg->m_iRate);
        changed = true;
    }
    if (changed) m_iRowsChanged = 1;
    // The flag is sticky across edits, so once any row has changed, each later OK refreshes its
    // row even with no change.
    if (m_iRowsChanged) ShowRow(row);
}
