#pragma once
// CameraPage ("DVR"): one row per camera channel with its title, picture
// values, covert and recording flags; "Edit" opens CameraEditDialog on the
// selected row. Accepted edits go straight into the DVRLIVE and DVRREC
// images and mark them for the sheet's APPLY.
#include <QDialog>
#include <QString>
#include <array>
#include <map>

#include "config/property_page.h"
#include "kernel/types.h"

class ReportList;

constexpr int IDC_CAMERA_LIST = 1425;
constexpr int IDC_CAMERA_EDIT = 1068;
constexpr int IDC_CAMEDIT_ROW = 1433;
constexpr int IDC_CAMEDIT_BR = 1434;
constexpr int IDC_CAMEDIT_CT = 1435;
constexpr int IDC_CAMEDIT_ST = 1436;
constexpr int IDC_CAMEDIT_HUE = 1438;
constexpr int IDC_CAMEDIT_TITLE = 1439;
constexpr int IDC_CAMEDIT_COVERT = 1195;
constexpr int IDC_CAMEDIT_RECORD = 1196;
constexpr int IDC_DIALOG_OK = 1;
constexpr int IDC_DIALOG_CANCEL = 2;

// The row dialog (dialog 327, "Edit").
class CameraEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit CameraEditDialog(QWidget* parent);
    QWidget* Control(int id) const;

    // Members in, then exec(); on OK they hold the controls' values.
    QString m_strRow;
    int m_iBrightness = 0, m_iContrast = 0, m_iSaturation = 0, m_iHue = 0;
    QString m_strTitle;
    int m_iCovert = -1, m_iRecord = -1;
    QString m_strPageTitle;  // the title handed over by the page

    void OnNumberChanged(int id);
    void OnTitleChanged();
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::map<int, QWidget*> m_controls;
    bool m_initialised = false;
};

class CameraPage : public CPropertyPage {
    Q_OBJECT
public:
    CameraPage() : CPropertyPage("DVR", 326) {}
    void OnInitDialog() override;
    // "Edit" / double click on a row.
    void OnEdit();

    std::array<std::array<BYTE, 6>, 16> m_aTitle{};
    std::array<BYTE, 16> m_abBrightness{}, m_abContrast{}, m_abSaturation{}, m_abHue{}, m_abCovert{}, m_abRecord{};
    int m_iLiveChanged = 0;
    int m_iRecordChanged = 0;

private:
    void ShowRow(int row);
    ReportList* m_pList = nullptr;
};
