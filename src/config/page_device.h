#pragma once
// DevicePage ("Device"): per camera channel the serial (RS485) device on it
// (camera or PTZ, id, protocol, baud rate), edited one row at a time in
// DeviceEditDialog. The sheet writes the rows into RS485 at APPLY.
#include <QDialog>
#include <QString>
#include <array>
#include <map>

#include "config/property_page.h"
#include "kernel/types.h"

class ReportList;

constexpr int IDC_DEVICE_LIST = 1404;
constexpr int IDC_DEVICE_EDIT = 1119;
constexpr int IDC_DEVEDIT_KIND = 1195;
constexpr int IDC_DEVEDIT_PROTOCOL = 1409;
constexpr int IDC_DEVEDIT_RATE = 1412;
constexpr int IDC_DEVEDIT_ID = 1040;
constexpr int IDC_DEVEDIT_ROW = 1406;

// The row dialog (dialog 321, "Edit").
class DeviceEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeviceEditDialog(QWidget* parent);
    QWidget* Control(int id) const;

    int m_iDevice = -1;    // 0 CAMERA, 1 PTZ
    int m_iProtocol = -1;  // 0 NORMAL, 1 P-D
    int m_iRate = -1;      // index into the baud rates
    int m_iId = 0;
    QString m_strRow;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::map<int, QWidget*> m_controls;
    bool m_initialised = false;
};

class DevicePage : public CPropertyPage {
    Q_OBJECT
public:
    DevicePage() : CPropertyPage("Device", 320) {}
    void OnInitDialog() override;
    // "Edit"; a double click does the same without a message when nothing is selected.
    void OnEdit(bool quiet = false);

    std::array<BYTE, 16> m_abKind{}, m_abId{}, m_abProtocol{};
    std::array<DWORD, 16> m_adwBaud{};
    int m_iRowsChanged = 0;

private:
    void ShowRow(int row);
    ReportList* m_pList = nullptr;
};
