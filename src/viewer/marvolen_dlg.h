#pragma once
// CMarvolenDlg: the client's main window. A borderless, skinned dialog that
// shows the live picture of one device, its key panel, the function buttons,
// the channel bar and the status band. Its size, outline and every control's
// place come from the layout tables (kernel/device/layout_tables.h).
//
// Threads: the window's own (GUI) thread runs the handlers and is the only one
// that touches widgets. Worker threads reach the window through MainWindowHooks
// (kernel) and ViewerWindow (channel bar, panel, view size); those calls hand
// widget work to the GUI thread by queued invocation and never wait for it.
// Device requests (the set-up's, the buttons', the sensor toolbar's and the
// colour dialog's) run on the window's request worker, one at a time, while
// the window's thread goes on handling events (RunRequest).
// The renderer (ShowImageJob) runs on the thread that shows the pictures (the
// receive thread, which decodes each frame as it reads it; the show thread
// when pacing is on): it draws
// the picture into an off-screen 32-bit image (m_presenter: composed aside,
// swapped in under a short lock) and asks the GUI thread to show it: on an X
// server the picture goes to the window through shared memory of its own
// (PictureOutput; once the GUI thread has put one, the renderer's thread puts
// the next ones of the same place and size itself until something of the
// window changes), elsewhere a repaint of the picture's rectangle fills it
// with a plain one-to-one copy (paintEvent).
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/session/app.h"
#include "kernel/session/request_worker.h"
#include "kernel/types.h"
#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/core/stall_watch.h"
#include "kernel/device/layout_tables.h"
#include "kernel/device/viewer_controls.h"
#include "viewer/picture_output.h"

class CVtxButton;
class CgiCancelToken;
class QAbstractButton;
class QFontMetrics;
class QPainter;
class QTimer;

// Control ids of the window's own buttons.
constexpr int IDC_PANEL_OPEN = 8192;
constexpr int IDC_PANEL_CLOSE = 8193;
constexpr int IDC_TITLE_MINIMIZE = 8200;
constexpr int IDC_TITLE_FULLSCREEN = 8201;
constexpr int IDC_TITLE_CLOSE = 8202;
constexpr int IDC_POWER = 8311;
constexpr int IDC_PTZ_CONTROL = 8312;
constexpr int IDC_RETR = 8331;
constexpr int IDC_CHANNEL_FIRST = 8410;
constexpr int IDC_CHANNEL_LEFT = 8427;
constexpr int IDC_CHANNEL_RIGHT = 8428;
constexpr int ID_FULL_SCREEN = 32773;

class CMarvolenDlg;
// A device request of one of the main window's dialogs (sensor toolbar,
// colour dialog): CMarvolenDlg::RunRequest of the main window when one is up
// (`asker`: the dialog, which shows the wait too), else run at once.
bool RunWindowRequest(const std::function<void()>& request, QWidget* asker = nullptr);

class CMarvolenDlg : public QDialog, public MainWindowHooks, public ViewerWindow {
    Q_OBJECT
public:
    explicit CMarvolenDlg(QWidget* parent = nullptr);
    ~CMarvolenDlg() override;

    // The set-up: device information, layout, title, tooltips, status.
    // Returns 1 when the window is laid out. On failure the user is told
    // ("It couldn't connect to device") and the window closes by the orderly road.
    int OnInitDialog();
    // The set-up's second half (everything after the device information),
    // from the state in g_lpApp. Returns 1, or 0 for a model outside the known families.
    int SetUpWindow();

    // ---- layout and skin
    int ApplyLayout();
    int LoadSkin(WORD layoutMode, int withTitleButtons);
    int LoadBackgrounds();
    int LoadButtonImagesNVga() { return loadButtonImages(kVariantNtscVga); }
    int LoadButtonImagesNQvga() { return loadButtonImages(kVariantNtscQvga); }
    int LoadButtonImagesPVga() { return loadButtonImages(kVariantPalVga); }
    int LoadButtonImagesPQvga() { return loadButtonImages(kVariantPalQvga); }
    int SwitchLayoutNQvga() { return switchLayout(kVariantNtscQvga); }
    int SwitchLayoutNVga() { return switchLayout(kVariantNtscVga); }
    int SwitchLayoutPQvga() { return switchLayout(kVariantPalQvga); }
    int SwitchLayoutPVga() { return switchLayout(kVariantPalVga); }
    int ShowControlButtonPanel(int show);

    // ---- window commands
    void OnFitScreen();                  // request full screen (title button 8201, menu 32773)
    void LeaveFullScreen(bool byEscape);  // back to the normal window
    void OnCameraToolButton();           // 8192: open the key panel
    void OnCameraToolButtonDown();       // 8193: close the key panel
    void OnCommand(int id);              // a button's command
    // The orderly close: recorders, threads, settings, then the window ends.
    // The window's requests are cut first; dialogs still running their own
    // loop are closed, and the close then waits (looking again every few
    // milliseconds) until every loop above the window's own has returned.
    BOOL DestroyWindow();
    // The window's own loop (its level is noted: the loops above it are its dialogs').
    int exec() override;

    // ---- MainWindowHooks (any thread)
    void ShowImageJob() override;
    void LetGoOfPicture(const uint8_t* begin, size_t bytes) override { m_presenter.LetGoOf(begin, bytes); }
    void SetStatusText(const std::string& text) override;
    void ClearInfoTexts() override;
    void PostLifeTimeUp() override;
    void ShowDisconnected() override;
    // The received pictures' size and channel re-lay the window out on its
    // own thread, once per change.
    void OnImageSize(uint16_t width, uint16_t height) override;
    void SetCurrentChannel(int channel) override;
    void SelectChannel(int channel) override;
    void PostUpdateInfoArea() override;
    void PostCmosState(uint8_t state) override;  // relayed to the sensor toolbar
    void ClearAlarmChannelText() override;
    void ApplyDeviceLayout() override;
    void PostAlarmAudio(int lParam) override;                 // WM_POSTALARMAUDIO
    void PostShowStatus(int code, uintptr_t wParam) override;  // WM_SHOWSTATUS
    void ResetPtzControlButton() override;
    void ShowRecording(bool on) override;

    // ---- ViewerWindow (any thread)
    void CreateButton(ButtonGroup group, int i, const ButtonSpec& spec) override;
    void MoveButton(ButtonGroup group, int i, const LayoutRect& rect) override;
    void ShowButton(ButtonGroup group, int i, bool show) override;
    void SetButtonImage(ButtonGroup group, int i, int image) override;
    void ChangeItemPositionForDeviceModified() override;
    void SwitchLayoutForCode(BYTE code) override;
    void ShowMessage(int stringId) override;

    // ---- state (read by tests and the renderer)
    // m_bFullScreen: full screen asked for (the renderer makes the switch
    // with the next picture) or shown; m_bEnterFullScreen: the switch is
    // still to be made.
    std::atomic<int> m_bFullScreen{0};
    std::atomic<int> m_bEnterFullScreen{0};
    // What the screen shows: the window made full screen (set on the
    // window's thread when the switch is made, cleared when it is left).
    // Until then the window is the normal one in every way, its status
    // texts, info area, dragging and keys included, however long the
    // pictures take (a stall).
    bool FullScreenShown() const { return m_fullScreenShown.load() != 0; }
    BOOL m_bPanelOpen = FALSE;
    QRect m_rcWorkArea;
    std::string StatusText() const;
    // The status line as drawn: cut to fit the band (ending in "...").
    QString ShownStatusText() const;
    std::string HuText() const;
    std::string AlarmChannelText() const;
    // The picture as last drawn (copy) and whether it is the full-screen one.
    QImage CurrentFrame(bool* fullScreen = nullptr) const;
    // A control by its id (nullptr when it does not exist).
    QAbstractButton* Control(int id) const;
    CVtxButton* KeyButton(int k) const { return k >= 0 && k < kKeyCount ? m_keys[size_t(k)] : nullptr; }
    bool SetUpDone() const { return m_setUpDone; }
    bool Closing() const { return m_closing; }
    // The picture on screen is no longer live (none came for 2 s); it is shown marked.
    bool PictureIsStale() const { return m_stallWatch.IsStale(); }
    unsigned StallChecks() const { return m_stallChecks.load(); }  // looks of the stall watch so far
    // How many window moves a drag on the surface has started.
    int MovesStarted() const { return m_movesStarted; }

    // Where the window opens: centred in the work area (with the sensor
    // toolbar's width at its left side when it has one).
    // One taller than the work area has its top at the work area's top, or
    // with `keepBottom` (the key panel open) its bottom at the work area's bottom.
    static QPoint StartPosition(const QRect& workArea, int width, int height, bool withSensorToolBar,
                                bool keepBottom = false);
    // Where a window of this size at `at` goes to lie inside the work area
    // (with the sensor toolbar's width at its left side); one wider than the
    // work area keeps its left side inside it, one taller its top (or with
    // `keepBottom` its bottom).
    static QPoint KeepInside(const QRect& workArea, QPoint at, int width, int height, bool withSensorToolBar,
                             bool keepBottom = false);
    // The work area the window lies in: the screen's, less its panels. Tests
    // give their own (nullptr: the screen's again).
    static void SetWorkAreaSource(std::function<QRect()> source);
    QRect CurrentWorkArea() const;

    // ---- the window's device requests (its buttons', sensor toolbar's and colour dialog's)
    // Runs `request` (one or more device requests) on the request worker while
    // this thread goes on handling events; the messages it raises are shown
    // here once it has ended, so its caller applies the outcome as if it had
    // run here. False, with nothing told, when it did not run to its end:
    // another of the window's requests is out (one at a time), or closing the
    // window or DISCONNECT cancelled it. From another thread it runs at once.
    // `asker`: another window whose request this is (a dialog of this one):
    // it shows the wait as this window does while the request is out, and
    // from a press refused because another request is out until that ends.
    bool RunRequest(const std::function<void()>& request, QWidget* asker = nullptr);
    bool RequestOut() const { return m_requests.Busy(); }
    // The commands that ask the device (refused while a request is out).
    static bool IsDeviceRequestCommand(int id);

    // Tests replace the shut-down (default MainWindowShutdown) to observe it.
    static void SetShutdownAction(std::function<void()> action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool event(QEvent* event) override;
    // Presses on the window's buttons pass here first (any click stops the alarm sound).
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void reject() override;  // Esc and the cancel command never close the window

protected:
    // A picture went to the X window past the backing store (sent to the
    // server; on the window's thread or the one that shows the pictures): no
    // paint event tells of it.
    virtual void PicturePut() {}
    PictureOutput& PictureOutputForTest() { return m_output; }

private:
    // Runs fn on the GUI thread: at once when called there, else queued.
    void runOnGui(std::function<void()> fn);
    const DeviceTypeRecord* currentType() const;
    const UserLevelRow& levelRow() const;
    CVtxButton* makeButton(int id, const QString& tip);
    int loadButtonImages(int variant);
    int switchLayout(int variant);
    void placeKeys();
    void hideKeys();
    void moveToRect(const LayoutRect& r, int corner, bool centre);
    void setRoundMask(int w, int h, int corner);
    void enterFullScreenUi();
    void applyKeyTooltips();
    void updateInfoArea();
    void drawBevel(QPainter& p, const LayoutRect& v);
    QString infoAreaText(QColor* colour) const;
    QString shownStatusText(const QFontMetrics& fm, const std::string& text, bool alarmShown) const;
    void failSetUp();
    bool gatedShow(int controlId) const;
    void relayStatusRepaint();
    // The band's tooltip (the whole status line where the band cuts it)
    // while it shows, and where it was asked for (global).
    QString m_bandTip;
    QPoint m_bandTipAt;
    bool m_bandTipWindows = false;  // m_bandTip is the window's own tooltip
    void followBandTooltip();
    void requestPictureRepaint();
    void stopAlarmSoundOnClick();

    // Buttons.
    std::array<CVtxButton*, kKeyCount> m_keys{};
    std::array<CVtxButton*, 3> m_title{};
    CVtxButton* m_power = nullptr;
    CVtxButton* m_panelOpenBtn = nullptr;
    CVtxButton* m_panelCloseBtn = nullptr;
    std::array<CVtxButton*, kChannelButtonMax> m_channel{};
    std::array<CVtxButton*, kPanelRows> m_panel{};
    std::array<bool, kKeyCount> m_keyHasImage{};
    std::map<int, QAbstractButton*> m_byId;

    // Skin.
    std::array<QImage, 6> m_bg, m_bgEx, m_band;
    QImage m_userIcon, m_alarmIcon;
    std::mutex m_csSkin;

    // Texts and the picture, shared with worker threads.
    mutable std::mutex m_textLock;
    std::string m_strStatusText, m_strHuText, m_strAlarmChannelText;
    std::atomic<uint32_t> m_dwPostedImageSize{0};  // width << 16 | height last handed to the GUI
    std::atomic<int> m_nPostedChannel{-1};
    render::FramePresenter m_presenter;
    // Device requests the window never waits for (the set-up's, the motion
    // auto switch's): closing the window cancels them.
    // Its worker also runs the set-up's and the motion auto switch's requests;
    // Cancel() reaches all of them.
    WindowRequests m_requests;
    // Other windows that show the wait of the request out (RunRequest's asker).
    std::shared_ptr<std::vector<QPointer<QWidget>>> m_waitingAskers;
    void showWaitOver(QWidget* asker);
    // A CONNECT or DISCONNECT click that waits for the request out to end.
    bool m_connectAfterRequest = false;
    void cancelRequest();
    // The set-up's device requests, run on m_requests; 1 when they succeeded.
    static int setUpRequests();
    std::atomic<bool> m_repaintQueued{false};  // one repaint request in the GUI queue at a time
    PictureOutput m_output{*this, m_presenter, m_bFullScreen};  // GUI thread: the picture to the screen
    render::RenderStatistics m_stats;
    // Stall watch (marvolen_stall.cpp): a GUI timer looks at the picture's age.
    render::StallWatch m_stallWatch;
    QTimer* m_stallTimer = nullptr;
    std::atomic<unsigned> m_stallChecks{0};
    void startStallWatch();
    void checkStall();
    void showStallRate(const std::string& text);  // only in place of a rate line
    void drawStaleMark(QPainter& p, const QRect& area) const;

    QPoint m_dragOffset;
    bool m_manualDrag = false;
    // A left press on the window's surface: a move starts only once the
    // pointer has gone the drag distance with the button held.
    bool m_pressArmed = false;
    QPoint m_pressAt;  // global
    int m_movesStarted = 0;
    bool m_setUpDone = false;
    bool m_closing = false;
    // A close has been asked for and waits for the dialogs' loops to return;
    // no request starts meanwhile.
    bool m_closeAsked = false;
    bool m_closeRetryQueued = false;
    static constexpr int kCloseRetryMs = 10;
    // The close's wait for a configuration sheet's send still out (its
    // answer is booked before the settings are saved) ends by this time.
    bool m_sheetSendsWaited = false;
    std::chrono::steady_clock::time_point m_sheetSendsUntil{};
    // Event-loop levels of the window's own loop (exec) and of the loop it
    // was shown from (-1: none); loops above them are nested ones.
    int m_ownLoopLevel = -1;
    int m_shownLoopLevel = -1;
    bool nestedLoopsRunning() const;
    std::atomic<bool> m_shutdownDone{false};
    std::atomic<int> m_fullScreenShown{0};
    // The room of the picture in the window: the current layout's video
    // rectangle (width << 16 | height), noted on the window's thread where
    // the layout is applied, read by the renderer.
    std::atomic<uint32_t> m_pictureRoom{uint32_t(render::kMaxPictureWidth) << 16 | render::kMaxPictureHeight};
    void notePictureRoom();
    QSize pictureRoom() const;
};
