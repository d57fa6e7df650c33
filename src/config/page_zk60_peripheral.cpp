/*
 * Fills a read-only "Peripheral" page with the current linked device's id in decimal and a model
 * name looked up from its type byte; the page only shows these values.
 */
#include "config/page_zk60_peripheral.h"

#include <QLineEdit>

#include "config/page_util.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"

QString ZK60PeripheralModelText(BYTE type)
{
    // Types 113 and 114 share a name, as do 132 and 138.
    switch (type) {
    case 113:
    case 114: return QStringLiteral("4CH NETWORK DVR (BASIC)");
    case 115: return QStringLiteral("4CH NETWORK DVR (FULL)");
    case 118: return QStringLiteral("9CH NETWORK DMR");
    case 119: return QStringLiteral("16CH NETWORK DMR");
    case 132:
    case 138: return QStringLiteral("4CH NETWORK MEPG2 DVR");
    default: return {};
    }
}

void CZK60Peripheral::OnInitDialog()
{
    PageForm form(this);
    auto* id = new QLineEdit;
    auto* model = new QLineEdit;
    id->setReadOnly(true);
    model->setReadOnly(true);
    form.Row(0, "ID :", 0, 1040, id);
    form.Row(1, "Model :", 0, 1041, model);
    // The controls exist even without g_lpApp; in that case they stay empty.
    if (!g_lpApp) return;
    m_strId = QString::asprintf("%d", int(g_lpApp->C_ControlD.GetCurrentId()));
    m_strModel = ZK60PeripheralModelText(g_lpApp->C_ControlD.GetCurrentType());
    id->setText(m_strId);
    model->setText(m_strModel);
}
