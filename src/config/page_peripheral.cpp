/*
 * Edits the type, ID and baud rate of two peripherals. OnInitDialog loads the six members from the
 * PERI record of the app's device configuration, when there is an app, turning type codes and baud
 * rates into list indices. It then builds one group per device from a two-row table: a type combo,
 * an ID edit and a baud combo. UpdateData, once the page has been shown, checks both IDs before
 * writing any member, then copies the IDs and the four combo indices back. The type and baud
 * members therefore hold indices, not device values.
 */
#include "config/page_peripheral.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "platform/messages.h"

namespace {
// Combo order; the type members are indices into this list.
const char* const kTypeNames[11] = {"CAMERA",  "1CH DVR", "4CH DVR(FULL)", "4CH DVR(BASIC)", "4CH DMR",    "9CH DMR",
                                    "16CH DMR", "4CH DQR", "PTZ(NORMAL)",   "4CH MPEG2 DVR",  "PTZ(P-D)"};
const char* const kRangeMessage = "Please enter an integer between 0 and 255.";

// Casts without checking, so it is only called with ids registered as combos.
int ComboIndex(QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }
}  // namespace

void CPeripheralPage::OnInitDialog()
{
    if (g_lpApp) {
        SysCfgRecord<SysCfgPeri> peri(g_lpApp->DeviceConfig.Peri);
        m_iDev1Id = peri.Get(SysCfgPeri::abPeriId.at(0));
        m_iDev2Id = peri.Get(SysCfgPeri::abPeriId.at(1));
        m_iDev1Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(0)));
        m_iDev2Type = PeripheralCodeToIndex(peri.Get(SysCfgPeri::abPeriType.at(1)));
        m_iDev1Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(0)));
        m_iDev2Baud = BaudIndex(peri.Get(SysCfgPeri::adwPeriBaud.at(1)));
    }
    // Each row copies the member values at this point, so the widgets start from the loaded
    // values, or the defaults with no app. y places the second group 130 pixels below the first.
    struct Group {
        int groupId;
        const char* caption;
        int y;
        int typeId, idId, baudId;
        int type, id, baud;
    } groups[] = {{IDC_PERI_GROUP1, "Device 1", 10, IDC_PERI_DEV1_TYPE, IDC_PERI_DEV1_ID, IDC_PERI_DEV1_BAUD, m_iDev1Type,
                   m_iDev1Id, m_iDev1Baud},
                  {IDC_PERI_GROUP2, "Device 2", 140, IDC_PERI_DEV2_TYPE, IDC_PERI_DEV2_ID, IDC_PERI_DEV2_BAUD,
                   m_iDev2Type, m_iDev2Id, m_iDev2Baud}};
    for (const Group& g : groups) {
        auto* box = new QGroupBox(g.caption, this);
        box->setGeometry(10, g.y, 380, 120);
        RegisterControl(g.groupId, box);
        MakeLabel(this, "TYPE", 30, g.y + 25, 60);
        auto* type = MakeCombo(this, 100, g.y + 24, 160);
        for (const char* n : kTypeNames) type->addItem(n);
        // A member still at its default -1 leaves the combo with no selection.
        type->setCurrentIndex(g.type);
        RegisterControl(g.typeId, type);
        MakeLabel(this, "ID", 30, g.y + 55, 60);
        auto* id = MakeEdit(this, 100, g.y + 54, 60);
        id->setText(QString::number(g.id));
        RegisterControl(g.idId, id);
        MakeLabel(this, "BAUD RATE", 30, g.y + 85, 70);
        auto* baud = MakeCombo(this, 100, g.y + 84, 160);
        for (DWORD r : kBaudRates) baud->addItem(QString::number(r));
        baud->setCurrentIndex(g.baud);
        RegisterControl(g.baudId, baud);
    }
}

bool CPeripheralPage::UpdateData()
{
    // Before the page is shown there are no widgets to read, so the loaded members stand and the
    // page accepts.
    if (!WasShown()) return true;
    int ids[2];
    const int editIds[2] = {IDC_PERI_DEV1_ID, IDC_PERI_DEV2_ID};
    for (int i = 0; i < 2; ++i) {
        auto* edit = static_cast<QLineEdit*>(Control(editIds[i]));
        bool ok = false;
        // Surrounding spaces are ignored; empty text or text such as "12a" fails toInt.
        const int v = edit->text().trimmed().toInt(&ok);
        // For example, 256 or -1 is refused. The first bad ID stops the loop, so device 2 is only
        // checked once device 1 passes.
        if (!ok || v < 0 || v > 255) {
            plat::MessageBoxText(kRangeMessage);
            edit->setFocus();
            edit->selectAll();
            return false;
        }
        ids[i] = v;
    }
    // Members change only after both IDs pass, so a refusal leaves all six as they were.
    m_iDev1Id = ids[0];
    m_iDev2Id = ids[1];
    m_iDev1Type = ComboIndex(Control(IDC_PERI_DEV1_TYPE));
    m_iDev2Type = ComboIndex(Control(IDC_PERI_DEV2_TYPE));
    m_iDev1Baud = ComboIndex(Control(IDC_PERI_DEV1_BAUD));
    m_iDev2Baud = ComboIndex(Control(IDC_PERI_DEV2_BAUD));
    return true;
}
