#pragma once
// CCmosToolBarDialog: the narrow toolbar of the ZK50's camera sensor, a
// frameless tool window beside the main window with eight bitmap buttons
// (full frame, four corner quarters, centre quarter, horizontal and vertical
// rotate). A button sends "/OV9653Zoom.cgi" or "/OV9653Rotate.cgi"; the
// buttons show only what the device reports back through the frame header
// (WM_CMOSSTATE, relayed by PostCmosState in viewer/core/cmos_sensor.h).
//
// How the main window uses it (GUI thread):
//   set-up, ZK50 only:  CreateCmosToolBar(this, m_rcWorkArea, compactRect);
//   every move, ZK50:   GlueCmosToolBar(this);
// The toolbar is a child object of the main window and goes with it.
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <array>

#include "kernel/types.h"
#include "viewer/core/cmos_sensor.h"

class CVtxButton;

// WM_CMOSSTATE as an event: carries the state byte.
class CmosStateEvent : public QEvent {
public:
    static QEvent::Type EventType();
    explicit CmosStateEvent(unsigned wParam) : QEvent(EventType()), m_wParam(wParam) {}
    unsigned WParam() const { return m_wParam; }

private:
    unsigned m_wParam;
};

class CCmosToolBarDialog : public QDialog {
    Q_OBJECT
public:
    explicit CCmosToolBarDialog(QWidget* parent = nullptr);
    ~CCmosToolBarDialog() override;

    // Builds the modeless window (tooltips, background, buttons) and starts
    // listening to the sensor state. False when the background bitmap is
    // missing: the toolbar then has no buttons.
    bool Create(QWidget* parent);

    // The handlers.
    void SendZoom(int mode);
    void OnRotateH();
    void OnRotateV();
    int OnCmosState(unsigned wParam);
    void UpdateButtons();

    // State (as the device reported it) and controls, for the owner and tests.
    BYTE m_bZoomMode = 0;
    BYTE m_bHRotate = 0;
    BYTE m_bVRotate = 0;
    CVtxButton* Button(int id) const;
    bool BackgroundLoaded() const { return !m_hBackground.isNull(); }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

public slots:
    void reject() override;  // Esc never closes the toolbar
    void accept() override;  // nor does Enter

private:
    bool OnInitDialog();

    QImage m_hBackground;
    std::array<CVtxButton*, kCmosButtonCount> m_buttons{};
    bool m_fCreated = false;
};

// The toolbar of the running main window, or null.
CCmosToolBarDialog* CmosToolBar();
// The main window's set-up for ZK50: creates and shows the toolbar at
// x = ((work right + compact left - work left - compact right) >> 1) - 43,
// y = (work bottom + compact top - work top - compact bottom) >> 1, 45 x 300,
// with rounded corners. Returns the toolbar (also when its bitmaps are missing).
CCmosToolBarDialog* CreateCmosToolBar(QWidget* mainWindow, const QRect& workArea, const QRect& compact);
// The main window moved: the toolbar follows, glued to its left side.
void GlueCmosToolBar(QWidget* mainWindow);
