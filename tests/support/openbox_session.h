#pragma once
// openbox, a real reparenting window manager, on the test's own X server
// (the display XServer set up), with a taskbar: a dock window along the
// screen's bottom whose strut takes its height off the work area. What the
// windows look like is read back from the X server itself: the frame that
// holds a window, and the order in which the windows are stacked.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QRect>

struct xcb_connection_t;

class OpenboxSession {
public:
    // Starts openbox on $DISPLAY and maps the taskbar (none when
    // taskbarHeight is 0). Up() is false where openbox is not installed or
    // did not come up; Problem() then says why.
    OpenboxSession(int screenWidth, int screenHeight, int taskbarHeight);
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession&) = delete;
    OpenboxSession& operator=(const OpenboxSession&) = delete;
    bool Up() const { return m_up; }
    const std::string& Problem() const { return m_problem; }
    bool Installed() const;

    // The work area openbox announces (_NET_WORKAREA of desktop 0).
    QRect WorkArea() const;
    // The whole window on the screen that holds X window `client`: the
    // frame openbox put it in (the root's child above it), edges included.
    QRect FrameRect(uint32_t client) const;
    // The client window's own rectangle on the screen.
    QRect ClientRect(uint32_t client) const;
    // The managed windows from the bottom to the top, as openbox stacks them
    // (_NET_CLIENT_LIST_STACKING).
    std::vector<uint32_t> Stacking() const;
    // The position of `client`'s frame among the root's children as the X
    // server holds them (0 = bottom); -1 when it is not there.
    int StackIndex(uint32_t client) const;
    // The managed window that has the focus (_NET_ACTIVE_WINDOW), 0 for none.
    uint32_t ActiveWindow() const;
    // The process id a window announces (_NET_WM_PID), 0 when none.
    uint32_t WindowPid(uint32_t client) const;
    // The window's title (_NET_WM_NAME).
    std::string WindowTitle(uint32_t client) const;

private:
    uint32_t frameOf(uint32_t client) const;
    uint32_t atom(const char* name) const;
    std::vector<uint32_t> cardinals(uint32_t window, const char* property, uint32_t type) const;

    pid_t m_pid = 0;
    bool m_up = false;
    std::string m_problem;
    std::string m_home;  // openbox's own configuration and cache folder, removed with it
    xcb_connection_t* m_conn = nullptr;
    uint32_t m_root = 0;
    uint32_t m_taskbar = 0;
};
