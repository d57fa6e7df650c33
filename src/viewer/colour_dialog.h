#pragma once
// The colour dialog (brightness, contrast, hue of the device's picture) and
// the about box.
//
// How the main window's colour button (999) uses it, on the GUI thread:
//
//     if (!f_VideoStarted) { plat::MessageBoxId(4085); return; }   // the button's own check
//     RunColourDialog(this);                                       // fetch, then the modal dialog
//
// RunColourDialog sends "/GetColor.cgi"; a failed request shows 4064 "Send
// command timeout", a reply with a value outside 0..255 shows 4059 "Receive
// data error"; in both cases no dialog opens and it returns false. Otherwise
// it runs CColorSettingDlg modally with the reported values and returns true
// once the dialog has closed (its result carries nothing: OK only applies).
// A caller that already holds the values can instead do
//
//     CColorSettingDlg dlg(parent);
//     dlg.m_nBrightness = bri; dlg.m_nContrast = con; dlg.m_nHue = hue;
//     dlg.exec();
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <array>
#include <map>

#include "viewer/core/colour_values.h"

class CVtxButton;
class QLineEdit;
class QSlider;
class QWidget;

// Control ids of the colour dialog.
enum ColourControlId : int {
    IDC_COLOUR_OK = 1,        // carries the apply picture: sends the values, stays open
    IDC_COLOUR_CANCEL = 2,    // carries the OK picture: closes
    IDC_COLOUR_DEFAULT = 1306,
    IDC_COLOUR_CLOSE = 8300,  // the title bar's close button
    IDC_COLOUR_ICON_BRIGHTNESS = 8523,
    IDC_COLOUR_ICON_CONTRAST = 8524,
    IDC_COLOUR_ICON_HUE = 8525,
    IDC_SLIDER_BRIGHTNESS = 1313,
    IDC_SLIDER_SATURATION = 1314,
    IDC_SLIDER_CONTRAST = 1315,
    IDC_SLIDER_HUE = 1316,
    IDC_EDIT_BRIGHTNESS = 1040,
    IDC_EDIT_CONTRAST = 1041,
    IDC_EDIT_HUE = 1042,
    IDC_EDIT_SATURATION = 1043,
};

// The fetch of the colour button: "/GetColor.cgi" and its reply. False (and
// the message shown) on a failed request or a bad reply; `out` is then unchanged.
bool FetchDeviceColour(DeviceColour& out);
// The colour button's road after its video check: fetch, then the dialog.
bool RunColourDialog(QWidget* parent);

class CColorSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CColorSettingDlg(QWidget* parent = nullptr);
    ~CColorSettingDlg() override;

    // Slider positions and edit values, rows brightness, contrast, hue, saturation.
    int m_nSliderPos[kColourRows] = {};
    int m_nValue[kColourRows] = {};
    // Device values: set by the caller before the dialog runs; OK sends them.
    int m_nBrightness = 0;
    int m_nContrast = 0;
    int m_nHue = 0;

    // The set-up (also run by the first show): false when a skin bitmap is missing.
    bool OnInitDialog();
    // Handlers, public so the window's owner and tests can name them.
    void OnDefault();
    void OnOK();
    void OnCancel();
    void OnEditChange(int row);
    void OnSliderMoved(int row, int position);

    // Controls by id (nullptr when there is none).
    QWidget* Control(int id) const;
    CVtxButton* Button(int id) const;
    QSlider* Slider(int id) const;
    QLineEdit* Edit(int id) const;
    bool SkinLoaded() const { return m_fSkinLoaded; }
    bool SetUpDone() const { return m_fSetUpDone; }

    // Explicit data exchange: members into the controls, and back.
    void PutValues();
    void TakeValues();

public slots:
    void accept() override;  // Enter and OK apply, they never close
    void reject() override;  // Esc, Cancel and the close button close

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void buildControls();
    bool loadSkin();

    std::map<int, QWidget*> m_controls;
    std::array<QImage, 9> m_skin;
    bool m_fSkinLoaded = false;
    bool m_fSetUpDone = false;
    bool m_fInitRun = false;
    bool m_fPutting = false;
    QPoint m_dragOffset;
    bool m_manualDrag = false;
};

// The about box: a plain dialog with the program's name and version.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    QWidget* Control(int id) const;

private:
    std::map<int, QWidget*> m_controls;
};
