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

PictureOutput::~PictureOutput() = default;

bool PictureOutput::Show(const QRect& video, bool stale)
{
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
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    // The X window counts device pixels: at a device pixel ratio other than
    // 1 the picture goes where, and as, the window's painter draws it. At an
    // integer ratio the window's picture (each of its pixels repeated) is
    // scaled by the server where it can: its pixels are written once.
    const qreal scale = m_window.devicePixelRatio();
    QRect pixels = picture;
    if (scale != 1) {
        pixels = render::DeviceTarget(picture, scale).toRect();
        shown = QTransform::fromScale(scale, scale).map(shown) & pixels;
        if (shown.isEmpty()) return false;
    }
    const int whole = int(scale);
    const bool onServer = !fullScreen && whole == scale && whole >= 2 && whole <= 4 && m_sink->ScalesOnServer();
    const QRect written = scale == 1 || onServer ? picture : pixels;
    uint8_t* bits = m_sink->Begin(written.width(), written.height());
    const size_t stride = size_t(written.width()) * 4;
    if (!bits || !(written == picture ? m_presenter.WriteShown(fullScreen, picture.size(), bits, stride)
                                      : m_presenter.WriteShown(fullScreen, picture.size(), picture.topLeft(), scale,
                                                               pixels, bits, stride)))
        return false;
    std::vector<QRect> clip;
    if (shown != QRegion(pixels)) clip.assign(shown.begin(), shown.end());
    if (onServer) m_sink->EndScaled(picture.x(), picture.y(), whole, clip);
    else m_sink->End(pixels.x(), pixels.y(), clip);
    m_backingStale = true;
    return true;
}

bool PictureOutput::eventFilter(QObject* watched, QEvent* event)
{
    // The window shown again from the backing store: its picture there is
    // an old one when pictures went past it; the current one is painted in.
    if (watched == m_window.windowHandle() && event->type() == QEvent::Expose && m_backingStale) {
        m_backingStale = false;
        if (m_fullScreen) m_window.update();
        else if (!m_lastPictureRect.isEmpty()) m_window.update(m_lastPictureRect);
    }
    return QObject::eventFilter(watched, event);
}
