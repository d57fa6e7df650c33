#pragma once
// The main window's live picture on screen. After each picture the renderer
// asks the window's (GUI) thread to show it; this puts it on screen the
// cheapest way the window allows: on an X server straight into the X window
// through shared memory of its own (ShmPictureSink), past the toolkit's
// backing store, where nothing else covers its rectangle; otherwise (another
// platform, a size or place change, children over it, the stale mark, no
// shared memory) by a repaint of its rectangle, which the window's paint
// event fills from the presenter.
//
// A picture put past the backing store leaves an older one there: when the
// window is shown again from the backing store (an expose), the picture's
// rectangle is painted anew.
//
// Everything here runs on the GUI thread, except PutFromAnyThread and Revoke:
// once the GUI thread has put a picture, the thread that shows the pictures
// puts the next ones of the same place and size itself, until something of
// the window changes (the GUI thread watches the window, its native window and
// its children).
#include <QObject>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "viewer/core/frame_presenter.h"
#include "viewer/core/shm_picture_sink.h"

class PictureOutput : public QObject {
public:
    // `fullScreen`: the window's full-screen state (non-zero in full screen).
    PictureOutput(QWidget& window, const render::FramePresenter& presenter, const std::atomic<int>& fullScreen);
    ~PictureOutput() override;
    PictureOutput(const PictureOutput&) = delete;
    PictureOutput& operator=(const PictureOutput&) = delete;

    // Shows the presenter's picture: in full screen at the window's top-left
    // corner, else at the top-left corner of `video` (the picture area, window
    // coordinates). `stale`: the picture carries the stale mark (painted the
    // usual way). True when it went straight to the X window (no paint event
    // tells of it).
    bool Show(const QRect& video, bool stale);

    // Any thread (the one that shows the pictures): the presenter's picture
    // straight into the X window, where the last one the window's thread put
    // went, when the window's thread allows it (it put the last picture, of
    // the same size and mode, and nothing of the window changed since);
    // false: the picture is to be shown through the window's thread (Show),
    // also while that thread is putting one itself (it may be waiting for
    // the X server). Never waits for the server, nor for the window's
    // thread. Saves the window's thread a wake-up per picture.
    bool PutFromAnyThread();
    // No picture goes straight to the window from another thread until the
    // window's thread puts one again (any thread).
    void Revoke();

    // Pictures put straight into the X window so far, and of them those the
    // server scaled (for tests and benchmarks).
    uint64_t Puts() const;
    uint64_t ServerScaledPuts() const;

    // Tests: runs on the window's thread right after it put a picture, while
    // it still holds what PutFromAnyThread needs.
    void SetHeldPutHookForTest(std::function<void()> hook) { m_heldPutHook = std::move(hook); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One picture put: where, how, and what of it shows.
    struct Put {
        QRect picture;                // window coordinates
        bool full = false;            // the presenter's full-screen picture
        bool fullScreenWindow = false;  // the window was in full screen
        qreal scale = 1;              // device pixel ratio
        QRect pixels;                 // the window's pixels it covers
        int serverScale = 0;          // scaled by the X server (2-4), else 0
        std::vector<QRect> clip;      // window pixels shown, empty: all
    };
    bool putPicture(const QRect& picture, bool fullScreen, bool stale);
    bool putLocked(const Put& put, bool mayWait);  // under m_putLock
    void watchWindow();

    QWidget& m_window;
    const render::FramePresenter& m_presenter;
    QRect m_lastPictureRect;     // where the last picture repaint went
    QRect m_lastFullScreenRect;  // the same in full screen
    const std::atomic<int>& m_fullScreen;
    // Pictures go to the X window through shared memory of their own (no
    // backing-store round trip); the backing store then holds an older
    // picture until the next paint of the picture rectangle, which an expose
    // asks for.
    // The sink and the permit are shared with the thread that shows the
    // pictures (PutFromAnyThread): under m_putLock. Its X connection is the
    // application's (libxcb's requests are safe from any thread); requests
    // sent under the lock reach the server in order with the toolkit's own
    // from the window's thread.
    mutable std::mutex m_putLock;
    std::unique_ptr<render::ShmPictureSink> m_sink;
    WId m_sinkWindow = 0;
    bool m_sinkRefused = false;
    bool m_permitted = false;  // m_permit may be repeated from another thread
    Put m_permit;
    std::atomic<bool> m_backingStale{false};
    std::function<void()> m_heldPutHook;
};
