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
// Everything here runs on the GUI thread.
#include <QObject>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <memory>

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

    // Pictures put straight into the X window so far, and of them those the
    // server scaled (for tests and benchmarks).
    uint64_t Puts() const { return m_sink ? m_sink->Puts() : 0; }
    uint64_t ServerScaledPuts() const { return m_sink ? m_sink->ScaledPuts() : 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool putPicture(const QRect& picture, bool fullScreen, bool stale);

    QWidget& m_window;
    const render::FramePresenter& m_presenter;
    QRect m_lastPictureRect;     // where the last picture repaint went
    QRect m_lastFullScreenRect;  // the same in full screen
    const std::atomic<int>& m_fullScreen;
    // Pictures go to the X window through shared memory of their own (no
    // backing-store round trip); the backing store then holds an older
    // picture until the next paint of the picture rectangle, which an expose
    // asks for.
    std::unique_ptr<render::ShmPictureSink> m_sink;
    WId m_sinkWindow = 0;
    bool m_sinkRefused = false;
    bool m_backingStale = false;
};
