#pragma once
// The ZK60 "Peripheral" page: the current linked device's id and model. The
// sheet constructs it but adds it for no model.
#include <QString>

#include "config/property_page.h"
#include "kernel/types.h"

// "Model :" text of a linked device type; "" for other types.
QString ZK60PeripheralModelText(BYTE type);

class CZK60Peripheral : public CPropertyPage {
    Q_OBJECT
public:
    CZK60Peripheral() : CPropertyPage("Peripheral", 288) {}
    void OnInitDialog() override;
    QString m_strId, m_strModel;
};
