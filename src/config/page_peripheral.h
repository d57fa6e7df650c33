#pragma once
// CPeripheralPage ("Peripheral", ZK40): type, RS485 id and baud rate of the
// two serial peripherals "Device 1" and "Device 2" (PERI section, applied by
// the sheet).
#include "config/property_page.h"
#include "kernel/types.h"

constexpr int IDC_PERI_DEV1_BAUD = 1301;
constexpr int IDC_PERI_DEV1_TYPE = 1302;
constexpr int IDC_PERI_DEV2_TYPE = 1303;
constexpr int IDC_PERI_DEV2_BAUD = 1304;
constexpr int IDC_PERI_DEV1_ID = 1040;
constexpr int IDC_PERI_DEV2_ID = 1041;
constexpr int IDC_PERI_GROUP1 = 1325;
constexpr int IDC_PERI_GROUP2 = 1326;

class CPeripheralPage : public CPropertyPage {
    Q_OBJECT
public:
    CPeripheralPage() : CPropertyPage("Peripheral", 275) {}
    void OnInitDialog() override;
    // Refuses an id outside 0..255 (message, focus on the edit).
    bool UpdateData() override;

    int m_iDev1Baud = -1, m_iDev1Type = -1, m_iDev2Id = 0, m_iDev1Id = 0, m_iDev2Type = -1, m_iDev2Baud = -1;
};
