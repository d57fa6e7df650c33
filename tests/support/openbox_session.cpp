/*
 * Runs openbox on the X server named by $DISPLAY for window-placement tests, and reads window
 * geometry, stacking and EWMH properties back over its own xcb connection. The constructor spawns
 * openbox with its home and XDG folders pointed at a fresh temporary folder and waits until
 * openbox names itself on the root window. Where a taskbar is asked for, it then creates a dock
 * window with a bottom strut and waits until openbox has taken the strut off the work area. Each
 * step that fails stores a reason in m_problem and returns with m_up false; the destructor undoes
 * whatever the constructor got as far as. The query methods make synchronous round trips and free
 * each reply.
 */
#include "support/openbox_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <xcb/xcb.h>

extern char** environ;

namespace {
constexpr const char* kOpenbox = "/usr/bin/openbox";
// A hang guard for openbox coming up (it takes well under a second even
// beside a busy machine).
constexpr int kStartBoundMs = 30000;

template <class F>
bool PollUntil(F done, int boundMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

bool OpenboxSession::Installed() const { return access(kOpenbox, X_OK) == 0; }

OpenboxSession::OpenboxSession(int screenWidth, int screenHeight, int taskbarHeight)
{
    if (!Installed()) {
        m_problem = "openbox is not installed";
        return;
    }
    // A null display name makes xcb use $DISPLAY; the root taken is that of the first screen.
    m_conn = xcb_connect(nullptr, nullptr);
    if (!m_conn || xcb_connection_has_error(m_conn)) {
        m_problem = "no X server";
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;

    // Its own folders: the user's openbox settings play no part.
    char home[] = "/tmp/hv-openbox.XXXXXX";
    if (!mkdtemp(home)) {
        m_problem = "no folder for openbox";
        return;
    }
    m_home = home;
    std::vector<std::string> env;
    // Copies the environment without HOME and the three XDG folders, which are then all pointed at
    // the temporary folder.
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_CACHE_HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 ||
            v.rfind("HOME=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("HOME=" + m_home);
    env.push_back("XDG_CONFIG_HOME=" + m_home);
    env.push_back("XDG_CACHE_HOME=" + m_home);
    env.push_back("XDG_DATA_HOME=" + m_home);
    // The pointers refer into `env`, which must stay alive until posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{kOpenbox, "--sm-disable"};
    // The system rc.xml is named explicitly when it is readable, since the fresh config folder
    // holds none.
    if (access("/etc/xdg/openbox/rc.xml", R_OK) == 0) {
        args.push_back("--config-file");
        args.push_back("/etc/xdg/openbox/rc.xml");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // m_pid stays 0 when spawning fails, which the check below reads.
    if (posix_spawn(&pid, kOpenbox, &actions, nullptr, argv.data(), envp.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (!m_pid) {
        m_problem = "openbox did not start";
        return;
    }
    // openbox is up once it names itself on the root window.
    const bool named = PollUntil(
        [&] {
            // An openbox that has already exited is reaped and ends the wait early with m_pid 0,
            // which the check after the wait turns into a failure.
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return true;
            }
            return !cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty();
        },
        kStartBoundMs);
    if (!named || !m_pid) {
        m_problem = "openbox did not come up";
        return;
    }

    if (taskbarHeight > 0) {
        m_taskbar = xcb_generate_id(m_conn);
        const uint32_t values[] = {0x303030u};
        // A 1024x768 screen with a 40-pixel taskbar puts the window at y 728, 1024 wide and 40
        // high.
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_taskbar, m_root, 0, int16_t(screenHeight - taskbarHeight),
                          uint16_t(screenWidth), uint16_t(taskbarHeight), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        const uint32_t type = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_taskbar, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                            &type);
        // EWMH order: left, right, top and bottom widths, then start and end pairs; only the
        // bottom is set, from x 0 to screenWidth - 1. _NET_WM_STRUT reads just the first four
        // values of the same array.
        const uint32_t strut[] = {0, 0, 0, uint32_t(taskbarHeight), 0, 0, 0, 0, 0, 0, 0, uint32_t(screenWidth - 1)};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_taskbar, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_taskbar, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                            strut);
        // WM_NORMAL_HINTS: placed by the program (USPosition | PPosition).
        uint32_t hints[18] = {};
        hints[0] = 1u | 4u;
        // After the flags come x, y, width and height; the rest of the 18 fields stay 0.
        hints[1] = 0;
        hints[2] = uint32_t(screenHeight - taskbarHeight);
        hints[3] = uint32_t(screenWidth);
        hints[4] = uint32_t(taskbarHeight);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_taskbar, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const char name[] = "taskbar";
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_taskbar, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof name - 1, name);
        // A map request that comes while openbox is still starting may go
        // unanswered: the taskbar is mapped again until openbox manages it.
        auto managed = [&] {
            for (uint32_t w : cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
                if (w == m_taskbar) return true;
            return false;
        };
        bool taken = false;
        // Up to kStartBoundMs / 500 = 60 tries of 500 ms each; the work-area wait below, not
        // `taken`, decides whether the session is up.
        for (int tries = 0; !taken && tries < kStartBoundMs / 500; ++tries) {
            xcb_unmap_window(m_conn, m_taskbar);
            xcb_map_window(m_conn, m_taskbar);
            xcb_flush(m_conn);
            taken = PollUntil(managed, 500);
        }
        // For the example above this is 1024x728 at the origin.
        const QRect expected(0, 0, screenWidth, screenHeight - taskbarHeight);
        if (!PollUntil([&] { return WorkArea() == expected; }, kStartBoundMs)) {
            const QRect got = WorkArea();
            // The message carries the work area seen and the count of stacked windows.
            m_problem = "openbox did not take the taskbar's strut off the work area (" + std::to_string(got.width()) +
                        "x" + std::to_string(got.height()) + ", " + std::to_string(Stacking().size()) + " windows)";
            return;
        }
    }
    m_up = true;
}

OpenboxSession::~OpenboxSession()
{
    if (m_conn) {
        // Destroyed and flushed before the disconnect, so the request reaches the server.
        if (m_taskbar) xcb_destroy_window(m_conn, m_taskbar);
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    if (m_pid) {
        // Ended with SIGTERM and reaped before its folder is removed.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_home.empty()) {
        std::error_code ec;
        // The error_code form means a failed removal is ignored rather than thrown from the
        // destructor.
        std::filesystem::remove_all(m_home, ec);
    }
}

uint32_t OpenboxSession::atom(const char* name) const
{
    // One round trip per call; with only_if_exists 0 the server creates a missing atom; 0 when no
    // reply comes.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr);
    const uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

std::vector<uint32_t> OpenboxSession::cardinals(uint32_t window, const char* property, uint32_t type) const
{
    std::vector<uint32_t> out;
    if (!m_conn) return out;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, window, atom(property), type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
        // The value length is in bytes, so dividing by 4 gives the count of values.
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

QRect OpenboxSession::WorkArea() const
{
    const std::vector<uint32_t> w = cardinals(m_root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    // Fewer than four values, when no work area is announced, gives a null QRect.
    if (w.size() < 4) return QRect();
    return QRect(int(w[0]), int(w[1]), int(w[2]), int(w[3]));
}

uint32_t OpenboxSession::frameOf(uint32_t client) const
{
    uint32_t w = client;
    // Walks up from the client until the parent is the root, giving the root's child that holds
    // it; a window that was never reparented is its own frame. More than 16 levels or a failed
    // query gives 0.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, w), nullptr);
        if (!t) return 0;
        const uint32_t parent = t->parent;
        std::free(t);
        if (parent == m_root || parent == 0) return w;
        w = parent;
    }
    return 0;
}

QRect OpenboxSession::FrameRect(uint32_t client) const
{
    const uint32_t frame = m_conn ? frameOf(client) : 0;
    if (!frame) return QRect();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, frame), nullptr);
    if (!g) return QRect();
    // The frame's parent is the root, so x and y are screen positions; the border counts on both
    // sides, so 800x600 with border 1 gives 802x602.
    const QRect r(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    std::free(g);
    return r;
}

QRect OpenboxSession::ClientRect(uint32_t client) const
{
    if (!m_conn) return QRect();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, client), nullptr);
    if (!g) return QRect();
    // Geometry x and y are relative to the parent, the frame, so the screen position comes from
    // translating the window's origin to the root.
    const QSize size(g->width, g->height);
    std::free(g);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(m_conn, xcb_translate_coordinates(m_conn, client, m_root, 0, 0), nullptr);
    if (!at) return QRect();
    const QRect r(QPoint(at->dst_x, at->dst_y), size);
    std::free(at);
    return r;
}

std::vector<uint32_t> OpenboxSession::Stacking() const
{
    return cardinals(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

int OpenboxSession::StackIndex(uint32_t client) const
{
    const uint32_t frame = m_conn ? frameOf(client) : 0;
    if (!frame) return -1;
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
    if (!t) return -1;
    const xcb_window_t* children = xcb_query_tree_children(t);
    int index = -1;
    // The root's children come from the server bottom to top, so the index found is the stacking
    // position.
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i)
        if (children[i] == frame) index = i;
    std::free(t);
    return index;
}

uint32_t OpenboxSession::ActiveWindow() const
{
    const std::vector<uint32_t> a = cardinals(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return a.empty() ? 0 : a[0];
}

uint32_t OpenboxSession::WindowPid(uint32_t client) const
{
    const std::vector<uint32_t> p = cardinals(client, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    return p.empty() ? 0 : p[0];
}

std::string OpenboxSession::WindowTitle(uint32_t client) const
{
    std::string out;
    if (!m_conn) return out;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, client, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr);
    if (r && r->format == 8)
        out.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return out;
}
