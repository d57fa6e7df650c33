/*
 * Runs a private Xvfb server for widget tests that need a real X display, and reads back what that
 * server shows. The constructor tries up to 20 unused display numbers and waits for the server's
 * socket; it then points DISPLAY and Qt at the server and creates the QApplication. If Xvfb is
 * missing or never comes up, no server runs and no application is made. ScreenPixels reads the
 * frame-buffer file Xvfb writes, after a round trip; ReadWindowPixels asks the server for a
 * window's image instead. XServerPause stops and resumes the server process with signals.
 */
#include "support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <xcb/xcb.h>

extern char** environ;

XServer::XServer(int width, int height, const std::function<void()>& beforeApp)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server keeps its screen in a file there (what a user would see,
    // without the pointer).
    char dir[] = "/tmp/hv-xvfb.XXXXXX";
    if (!mkdtemp(dir)) return;
    m_frameBufferDir = dir;
    // Display numbers run from 600 to 899 and are spread by process id. For example, pid 1234
    // tries 600 + 1234 % 300 = 634, then 641, then 648. A number whose socket or lock file already
    // exists is skipped.
    for (int n = 0; n < 20 && !m_pid; ++n) {
        const int display = 600 + int((getpid() + n * 7) % 300);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
        m_display = ":" + std::to_string(display);
        const char* argv[] = {xvfb,  m_display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              "-fbdir", m_frameBufferDir.c_str(), "-nocursor", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server's output and errors go to /dev/null.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, xvfb, &actions, nullptr, const_cast<char**>(argv), environ) == 0) m_pid = pid;
        posix_spawn_file_actions_destroy(&actions);
        // Waits up to 100 × 50 ms = 5 s for the socket. A server that has not made the socket by
        // then is stopped, and the loop tries the next display number.
        for (int i = 0; m_pid && i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (m_pid && access(socket.c_str(), F_OK) != 0) stop();
    }
    if (!m_pid) {
        removeFrameBuffer();
        return;
    }
    // Set before the QApplication exists, so Qt connects to this server through its xcb platform;
    // beforeApp also runs before the application is made.
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (beforeApp) beforeApp();
    static int argc = 1;
    static char name[] = "hv_test";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
}

XServer::~XServer()
{
    // The application goes before the server it is connected to.
    m_app.reset();
    stop();
    removeFrameBuffer();
}

void XServer::stop()
{
    if (m_pid) {
        kill(m_pid, SIGTERM);
        kill(m_pid, SIGCONT);  // a stopped server ends too
        // Reaps the child, so its exit status is collected before m_pid is cleared.
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
}

void XServer::removeFrameBuffer()
{
    if (m_frameBufferDir.empty()) return;
    // Xvfb_screen0 is the file -fbdir makes for screen 0; the folder can be removed only once that
    // file is gone.
    unlink((m_frameBufferDir + "/Xvfb_screen0").c_str());
    rmdir(m_frameBufferDir.c_str());
    m_frameBufferDir.clear();
}

namespace {

xcb_connection_t* AppConnection()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

std::vector<uint32_t> XServer::ScreenPixels(QRect r) const
{
    std::vector<uint32_t> out;
    xcb_connection_t* c = AppConnection();
    if (!c || m_frameBufferDir.empty() || r.isEmpty()) return out;
    // A round trip: the server has carried out every request sent before.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::ifstream file(m_frameBufferDir + "/Xvfb_screen0", std::ios::binary);
    // The file is an XWD image: a header of big-endian words, the window
    // name, the colour map, then the pixels.
    unsigned char header[100];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return out;
    auto word = [&](int i) { return BigEndian32(header + 4 * i); };
    const uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7);
    const uint32_t bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
    // Only 32-bit pixels in least-significant-byte-first order are read, and the rectangle must
    // lie wholly on the screen; anything else gives an empty result.
    if (bitsPerPixel != 32 || byteOrder != 0 || r.x() < 0 || r.y() < 0 || uint32_t(r.right()) >= width ||
        uint32_t(r.bottom()) >= height)
        return out;
    // The pixels start after the header, which includes the window name, and after the colour map,
    // taken as 12 bytes an entry; a 100-byte header with no colours puts them at byte 100.
    const std::streamoff pixels = std::streamoff(headerSize) + std::streamoff(colours) * 12;
    out.resize(size_t(r.width()) * size_t(r.height()));
    for (int y = 0; y < r.height(); ++y) {
        // Each row is read at its own offset: row r.y()+y times bytesPerLine, plus 4 bytes for
        // each column left of r.x().
        file.seekg(pixels + std::streamoff(r.y() + y) * bytesPerLine + std::streamoff(r.x()) * 4);
        if (!file.read(reinterpret_cast<char*>(out.data() + size_t(y) * size_t(r.width())), r.width() * 4)) {
            out.clear();
            return out;
        }
    }
    for (uint32_t& p : out) p &= 0xFFFFFFu;  // little-endian words 0x..RRGGBB
    return out;
}

std::vector<uint32_t> XServer::WindowOnScreen(uintptr_t window, QRect r) const
{
    xcb_connection_t* c = AppConnection();
    if (!c) return {};
    // Translates to the first screen's root window, so the rectangle is read where the window
    // stands on the screen.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, xcb_window_t(window), screen->root, int16_t(r.x()), int16_t(r.y())), nullptr);
    if (!at) return {};
    const QRect onScreen(at->dst_x, at->dst_y, r.width(), r.height());
    std::free(at);
    return ScreenPixels(onScreen);
}

bool XServerPause::Pause()
{
    // While already paused, or with a process id of zero or less, nothing is sent and the current
    // state is returned.
    if (m_pid <= 0 || m_paused) return m_paused;
    m_paused = kill(m_pid, SIGSTOP) == 0;
    return m_paused;
}

void XServerPause::Resume()
{
    // exchange makes only the first Resume after a successful Pause send SIGCONT.
    if (m_paused.exchange(false)) kill(m_pid, SIGCONT);
}

std::vector<uint32_t> ReadWindowPixels(uintptr_t window, QRect r)
{
    std::vector<uint32_t> out;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || r.isEmpty()) return out;
    // The all-ones plane mask asks for every plane of the window's pixels.
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window), int16_t(r.x()), int16_t(r.y()),
                         uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr);
    if (!reply) return out;
    const uint8_t* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    // The reply is used only when it holds exactly 4 bytes per pixel; any other length gives an
    // empty result.
    if (length == r.width() * r.height() * 4) {
        out.resize(size_t(r.width()) * size_t(r.height()));
        std::memcpy(out.data(), data, size_t(length));
        for (uint32_t& p : out) p &= 0xFFFFFFu;
    }
    std::free(reply);
    return out;
}
