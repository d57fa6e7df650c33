#pragma once
// An X server of the test program's own (Xvfb on a free display) and the
// program's application on it, for tests of what reaches an X window.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QRect>

class XServer {
public:
    // Starts Xvfb with a screen of width x height (24-bit) and the
    // application on it; Up() is false where there is no Xvfb. `beforeApp`
    // runs once the server is up and DISPLAY names it, before the
    // application connects (to start a window manager there first).
    explicit XServer(int width = 800, int height = 600, const std::function<void()>& beforeApp = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool Up() const { return m_app != nullptr; }
    // The server process (SIGSTOP holds it: it reads nothing until SIGCONT).
    pid_t Pid() const { return m_pid; }
    // What the screen shows (0x00RRGGBB, rows top first) in rectangle r of
    // the screen, read from the server's frame buffer file once it has
    // carried out every request the application sent before; empty when it
    // cannot be read.
    std::vector<uint32_t> ScreenPixels(QRect r) const;
    // The same for rectangle r of X window `window` (in its own pixels),
    // wherever the window lies on the screen.
    std::vector<uint32_t> WindowOnScreen(uintptr_t window, QRect r) const;

private:
    void stop();
    void removeFrameBuffer();
    pid_t m_pid = 0;
    std::string m_display;
    std::string m_frameBufferDir;  // made for the server, removed with it
    std::unique_ptr<QApplication> m_app;
};

// Holds the X server stopped from Pause() until Resume() or its end, so that
// no test leaves it stopped, whatever fails on the way.
class XServerPause {
public:
    explicit XServerPause(const XServer& server) : m_pid(server.Pid()) {}
    ~XServerPause() { Resume(); }
    XServerPause(const XServerPause&) = delete;
    XServerPause& operator=(const XServerPause&) = delete;
    bool Pause();
    void Resume();

private:
    pid_t m_pid = 0;
    std::atomic<bool> m_paused{false};
};

// The pixels (0x00RRGGBB, rows top first) of rectangle r (in the X window's
// own pixels) of X window `window`, read back from the application's X
// server; empty when they cannot be read.
std::vector<uint32_t> ReadWindowPixels(uintptr_t window, QRect r);
