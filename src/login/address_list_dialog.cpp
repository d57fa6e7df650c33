/*
 * Builds a fixed-size dialog holding one flat, empty tree widget registered under IDC_LIST.
 * Control(id) looks widgets up in that map and returns null for any other id.
 */
#include "login/address_list_dialog.h"

#include <QTreeWidget>

namespace {
QWidget* Find(const std::map<int, QWidget*>& controls, int id)
{
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
}

// Dialog units of the 8-point dialog font: 4 x 8 units = 6 x 13 pixels.
QRect Dlu(int x, int y, int w, int h)
{
    // Example: Dlu(0, 0, 300, 160) gives 300*6/4 = 450 by 160*13/8 = 260 pixels.
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}
}  // namespace

CAddressListDialog::CAddressListDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Address Book"));
    setFixedSize(Dlu(0, 0, 300, 160).size());
    auto* list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setGeometry(Dlu(7, 7, 286, 146));
    m_controls[IDC_LIST] = list;
}

QWidget* CAddressListDialog::Control(int id) const { return Find(m_controls, id); }
