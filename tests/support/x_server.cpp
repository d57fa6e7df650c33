#include "support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>

extern char** environ;

XServer::XServer(int width, int height)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    for (int n = 0; n < 20 && !m_pid; ++n) {
        const int display = 600 + int((getpid() + n * 7) % 300);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
        m_display = ":" + std::to_string(display);
        const char* argv[] = {xvfb, m_display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, xvfb, &actions, nullptr, const_cast<char**>(argv), environ) == 0) m_pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; m_pid && i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (m_pid && access(socket.c_str(), F_OK) != 0) stop();
    }
    if (!m_pid) return;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "hv_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
}

XServer::~XServer()
{
    m_app.reset();
    stop();
}

void XServer::stop()
{
    if (!m_pid) return;
    kill(m_pid, SIGTERM);
    kill(m_pid, SIGCONT);  // a stopped server ends too
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
}

bool XServerPause::Pause()
{
    if (m_pid <= 0 || m_paused) return m_paused;
    m_paused = kill(m_pid, SIGSTOP) == 0;
    return m_paused;
}

void XServerPause::Resume()
{
    if (m_paused.exchange(false)) kill(m_pid, SIGCONT);
}

std::vector<uint32_t> ReadWindowPixels(uintptr_t window, QRect r)
{
    std::vector<uint32_t> out;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || r.isEmpty()) return out;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window), int16_t(r.x()), int16_t(r.y()),
                         uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr);
    if (!reply) return out;
    const uint8_t* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    if (length == r.width() * r.height() * 4) {
        out.resize(size_t(r.width()) * size_t(r.height()));
        std::memcpy(out.data(), data, size_t(length));
        for (uint32_t& p : out) p &= 0xFFFFFFu;
    }
    std::free(reply);
    return out;
}
