#include "viewer/picture_output.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>
#include <QTransform>
#include <QWindow>

#include <vector>

PictureOutput::PictureOutput(QWidget& window, const render::FramePresenter& presenter,
                             const std::atomic<int>& fullScreen)
    : m_window(window), m_presenter(presenter), m_fullScreen(fullScreen)
{
}

PictureOutput::~PictureOutput()
{
    std::lock_guard<std::mutex> g(m_putLock);
    m_permitted = false;
    m_sink.reset();
}

bool PictureOutput::Show(const QRect& video, bool stale)
{
    Revoke();  // granted again when this picture is put
    bool full = false;
    const QSize size = m_presenter.ShownSize(&full);
    if (m_fullScreen) {
        const QRect picture(QPoint(0, 0), size);
        if (full && picture == m_lastFullScreenRect && putPicture(picture, true, stale)) return true;
        if (full) m_window.update(picture);
        else m_window.update();
        m_lastFullScreenRect = full ? picture : QRect();
        m_lastPictureRect = QRect();
        return false;
    }
    const QRect picture = full ? video : QRect(video.topLeft(), size);
    m_lastFullScreenRect = QRect();
    // A picture of another size (or place) also clears what the last one covered.
    // The picture is painted and sent to the screen at once: a queued
    // update would cost the event loop another round for every picture.
    if (picture != m_lastPictureRect) m_window.update(QRegion(picture) + m_lastPictureRect + video);
    else if (putPicture(picture, full, stale)) return true;
    else if (m_window.isVisible() && !m_window.testAttribute(Qt::WA_UpdatesDisabled)) m_window.repaint(picture);
    else m_window.update(picture);
    m_lastPictureRect = picture;
    return false;
}

// The picture straight to the X window, past the backing store, where nothing
// else covers its rectangle; false when it is to be painted the usual way.
// Once put, the thread that shows the pictures may put the next ones of the
// same place and size itself (PutFromAnyThread) until something of the
// window changes.
bool PictureOutput::putPicture(const QRect& picture, bool fullScreen, bool stale)
{
    if (m_sinkRefused || picture.isEmpty() || !m_window.isVisible() ||
        m_window.testAttribute(Qt::WA_UpdatesDisabled) || stale)
        return false;
    QWindow* handle = m_window.windowHandle();
    if (!handle || !handle->isExposed()) return false;
    // Visible children over the picture keep what the toolkit painted there.
    QRegion shown(picture);
    for (QObject* o : m_window.children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow() && child->isVisible() && child->geometry().intersects(picture))
            shown -= child->geometry();
    }
    if (shown.isEmpty()) return false;
    const WId window = m_window.internalWinId();
    std::unique_lock<std::mutex> lock(m_putLock);
    if (!m_sink || m_sinkWindow != window) {
        m_sink.reset();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            m_sinkRefused = true;
            return false;
        }
        m_sink = render::ShmPictureSink::Create(uintptr_t(window));
        m_sinkWindow = window;
        if (!m_sink) {
            m_sinkRefused = true;
            return false;
        }
    }
    // The X window counts device pixels: at a device pixel ratio other than
    // 1 the picture goes where, and as, the window's painter draws it. At an
    // integer ratio the picture (each of its pixels repeated) is scaled by
    // the server where it can: its pixels are written once.
    Put put;
    put.picture = picture;
    put.full = fullScreen;
    put.fullScreenWindow = m_fullScreen != 0;
    put.scale = m_window.devicePixelRatio();
    put.pixels = picture;
    if (put.scale != 1) {
        put.pixels = render::DeviceTarget(picture, put.scale).toRect();
        shown = QTransform::fromScale(put.scale, put.scale).map(shown) & put.pixels;
        if (shown.isEmpty()) return false;
    }
    const int whole = int(put.scale);
    put.serverScale = whole == put.scale && whole >= 2 && whole <= 4 && m_sink->ScalesOnServer()
                          ? whole
                          : 0;
    if (shown != QRegion(put.pixels)) put.clip.assign(shown.begin(), shown.end());
    if (!putLocked(put, true)) return false;
    m_permit = std::move(put);
    m_permitted = true;
    if (m_heldPutHook) m_heldPutHook();
    lock.unlock();
    watchWindow();
    return true;
}

bool PictureOutput::putLocked(const Put& put, bool mayWait)
{
    // The picture's own pixels (at ratio 1, or scaled by the server), else
    // the window's pixels it covers.
    const bool own = put.scale == 1 || put.serverScale != 0;
    const QRect written = own ? put.picture : put.pixels;
    uint8_t* bits = m_sink->Begin(written.width(), written.height(), mayWait);
    const size_t stride = size_t(written.width()) * 4;
    if (!bits || !(own ? m_presenter.WriteShown(put.full, put.picture.size(), bits, stride)
                       : m_presenter.WriteShown(put.full, put.picture.size(), put.picture.topLeft(), put.scale,
                                                put.pixels, bits, stride)))
        return false;
    if (put.serverScale) m_sink->EndScaled(put.picture.x(), put.picture.y(), put.serverScale, put.clip);
    else m_sink->End(put.pixels.x(), put.pixels.y(), put.clip);
    m_backingStale = true;
    return true;
}

bool PictureOutput::PutFromAnyThread()
{
    // The window's thread holds the lock while it waits for the X server
    // (to read a buffer, to take a new one): this thread never waits behind
    // it; the picture goes through the window's thread instead.
    std::unique_lock<std::mutex> g(m_putLock, std::try_to_lock);
    if (!g.owns_lock()) return false;
    if (!m_permitted || !m_sink || (m_fullScreen != 0) != m_permit.fullScreenWindow) return false;
    bool full = false;
    const QSize size = m_presenter.ShownSize(&full);
    if (full != m_permit.full || size != m_permit.picture.size()) return false;
    // Never waits for the X server here: a buffer it has not read yet, or
    // one still to be made, sends the picture through the window's thread.
    return putLocked(m_permit, false);
}

uint64_t PictureOutput::Puts() const
{
    std::lock_guard<std::mutex> g(m_putLock);
    return m_sink ? m_sink->Puts() : 0;
}

uint64_t PictureOutput::ServerScaledPuts() const
{
    std::lock_guard<std::mutex> g(m_putLock);
    return m_sink ? m_sink->ScaledPuts() : 0;
}

void PictureOutput::Revoke()
{
    std::lock_guard<std::mutex> g(m_putLock);
    m_permitted = false;
}

// Every change of the window, of its place on the screen or of a child that
// could lie over the picture ends the permit; the next picture goes through
// the window's thread (Show), which looks at the window again.
void PictureOutput::watchWindow()
{
    if (QWindow* handle = m_window.windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    m_window.removeEventFilter(this);
    m_window.installEventFilter(this);
    for (QObject* o : m_window.children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
}

bool PictureOutput::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Close:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
    case QEvent::PlatformSurface:
    case QEvent::ScreenChangeInternal:
    case QEvent::WinIdChange:
    case QEvent::UpdateRequest:
    case QEvent::Paint:
        Revoke();
        break;
    default: break;
    }
    // The window shown again from the backing store: its picture there is
    // an old one when pictures went past it; the current one is painted in.
    if (watched == m_window.windowHandle() && event->type() == QEvent::Expose && m_backingStale.exchange(false)) {
        if (m_fullScreen) m_window.update();
        else if (!m_lastPictureRect.isEmpty()) m_window.update(m_lastPictureRect);
    }
    return QObject::eventFilter(watched, event);
}
