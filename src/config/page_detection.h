#pragma once
// DetectionPage ("Detection"): per channel motion detection on/off, the four
// motion parameters and the alarm-input mode, edited one row at a time in
// DetectionEditDialog, whose "Setup" shows the channel's live picture under
// the 16 x 12 motion-area grid. Accepted edits go straight into the DVRLIVE
// and ALARM images and mark them for the sheet's APPLY.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "config/property_page.h"
#include "kernel/types.h"
#include "platform/sync.h"
#include "platform/thread.h"

class ReportList;
class QTimer;
struct AppGlobals;

constexpr int IDC_DETECTION_LIST = 1413;
constexpr int IDC_DETECTION_EDIT = 1068;
constexpr int IDC_DETEDIT_SELECT_ALL = 1423;
constexpr int IDC_DETEDIT_CLEAR_ALL = 1424;
constexpr int IDC_DETEDIT_ALARM = 1421;
constexpr int IDC_DETEDIT_DETECT = 1416;
constexpr int IDC_DETEDIT_ROW = 1413;
constexpr int IDC_DETEDIT_LS = 1417;
constexpr int IDC_DETEDIT_SS = 1418;
constexpr int IDC_DETEDIT_TS = 1419;
constexpr int IDC_DETEDIT_RE = 1420;
constexpr int IDC_DETEDIT_SETUP = 1068;

using MotionMask = std::array<BYTE, 24>;

// The row dialog (dialog 324, "Edit").
class DetectionEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit DetectionEditDialog(QWidget* parent);
    ~DetectionEditDialog() override;
    QWidget* Control(int id) const;

    QString m_strRow;
    int m_iAlarm = -1, m_iDetect = -1;
    int m_iLS = 0, m_iRE = 0, m_iSS = 0, m_iTS = 0;
    MotionMask m_abMask{};
    MotionMask m_abMaskCopy{};
    MotionMask m_abMarked{};

    void OnSetup();
    void OnSelectAll();
    void OnClearAll();
    void OnParameterChanged(int id);
    // Mouse on the grid, in dialog pixels.
    void OnLButtonDown(QPoint p);
    void OnMouseMove(QPoint p);
    void OnLButtonUp(QPoint p);
    void accept() override;
    void done(int result) override;

    bool PicturePresent() const;
    bool ThreadRunning() const { return m_thread != nullptr; }
    BYTE MouseState() const { return m_bMouseState; }
    QPoint GridOrigin() const { return m_gridOrigin; }
    QSize GridPictureSize() const { return m_gridSize; }
    // The grid as painted: the last frame with the overlay (null before the first frame).
    QImage GridImage() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the capture worker and the dialog share; kept alive by both.
    struct Capture {
        plat::EventHandle start = plat::CreateEvent(false, false);
        plat::EventHandle stop = plat::CreateEvent(false, false);
        std::mutex lock;
        std::vector<uint8_t> display;  // the last frame, packed bottom-up BGR
        int width = 0, height = 0;
        std::atomic<bool> present{false};
        std::atomic<uint32_t> frames{0};
    };
    static uint32_t Motion_Frame_Thread(std::shared_ptr<Capture> capture, AppGlobals* app);
    void StopThread();
    int CellAtPoint(QPoint p) const;

    std::map<int, QWidget*> m_controls;
    bool m_initialised = false;
    bool m_setupDone = false;
    std::shared_ptr<Capture> m_capture = std::make_shared<Capture>();
    plat::ThreadHandle m_thread;
    QTimer* m_repaint = nullptr;
    uint32_t m_shownFrames = 0;
    QSize m_gridSize;
    QPoint m_gridOrigin;
    int m_cellHeight = 19;
    BYTE m_bMouseState = 1;  // 1 idle, 4 pressed, 2 dragging
    QPoint m_pressPoint, m_currentPoint;
};

class DetectionPage : public CPropertyPage {
    Q_OBJECT
public:
    DetectionPage() : CPropertyPage("Detection", 323) {}
    void OnInitDialog() override;
    // "Edit"; a double click does the same without a message when nothing is selected.
    void OnEdit(bool quiet = false);

    int m_iDvrLiveChanged = 0;
    int m_iAlarmChanged = 0;
    std::array<BYTE, 16> m_abDetect{}, m_abLS{}, m_abSS{}, m_abTS{}, m_abRE{}, m_abAlarmInput{};
    std::array<MotionMask, 16> m_abMotionArea{};

    // Shows the edited channel on the live picture (key command); replaceable by tests.
    static bool (*s_sendDeviceKey)(int keyIndex);

private:
    void ShowRow(int row);
    void ShowChannel(int channel);
    ReportList* m_pList = nullptr;
};
