// The configuration sheet on an X server of the test's own (Xvfb; skipped
// where there is none) with a stand-in window manager: a 1366 x 768 screen
// whose work area leaves a 32-pixel taskbar at the bottom, and window frames
// (a 28-pixel title bar, 4-pixel edges) that the window system tells only
// once a window is mapped, as a reparenting window manager does. So the
// sheet's frame is not known when it is placed; once it is, the whole window
// lies inside the work area.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "support/cgi_test_env.h"
#include "support/device_session.h"
#include "support/qt_app.h"
#include "support/x_server.h"

namespace {

constexpr int kScreenWidth = 1366, kScreenHeight = 768, kTaskbar = 32;
constexpr uint32_t kLeft = 4, kRight = 4, kTop = 28, kBottom = 4;

// Announces a work area and frame extents on the root window; frames every
// mapped top-level window that asks for decorations: it tells the window its
// frame extents and moves it by the frame's left and top edges, as if the
// window had been put into a frame at the place it asked for.
class StandInWindowManager {
public:
    bool Start()
    {
        m_conn = xcb_connect(nullptr, nullptr);
        if (!m_conn || xcb_connection_has_error(m_conn)) return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_supported = Atom("_NET_SUPPORTED");
        m_workArea = Atom("_NET_WORKAREA");
        m_extents = Atom("_NET_FRAME_EXTENTS");
        m_motif = Atom("_MOTIF_WM_HINTS");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t supported[] = {m_extents, m_workArea};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, m_supported, XCB_ATOM_ATOM, 32, 2, supported);
        const uint32_t work[] = {0, 0, kScreenWidth, kScreenHeight - kTaskbar};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, m_workArea, XCB_ATOM_CARDINAL, 32, 4, work);
        xcb_flush(m_conn);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~StandInWindowManager()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_conn) xcb_disconnect(m_conn);
    }
    int Framed() const { return m_framed.load(); }

private:
    xcb_atom_t Atom(const char* name)
    {
        auto cookie = xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(m_conn, cookie, nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    // A window that asks for no decorations (the main window) gets no frame.
    bool WantsFrame(xcb_window_t w)
    {
        auto cookie = xcb_get_property(m_conn, 0, w, m_motif, m_motif, 0, 5);
        xcb_get_property_reply_t* r = xcb_get_property_reply(m_conn, cookie, nullptr);
        bool wants = true;
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 12) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            if ((v[0] & 2u) && v[2] == 0) wants = false;
        }
        free(r);
        return wants;
    }
    void Frame(xcb_window_t w)
    {
        if (!WantsFrame(w)) return;
        const uint32_t extents[] = {kLeft, kRight, kTop, kBottom};
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, m_extents, XCB_ATOM_CARDINAL, 32, 4, extents);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, w), nullptr);
        if (g) {
            const uint32_t at[] = {uint32_t(g->x + int(kLeft)), uint32_t(g->y + int(kTop))};
            xcb_configure_window(m_conn, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
            free(g);
        }
        xcb_flush(m_conn);
        ++m_framed;
    }
    void run()
    {
        while (!m_stop) {
            xcb_generic_event_t* e = xcb_poll_for_event(m_conn);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!m->override_redirect && m->event == m_root) Frame(m->window);
            }
            free(e);
        }
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_supported = 0, m_workArea = 0, m_extents = 0, m_motif = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_framed{0};
};

TEST(SheetOnX, TheWholeWindowLiesInsideTheWorkAreaOnceItsFrameIsKnown)
{
    XServer server(kScreenWidth, kScreenHeight);
    if (!server.Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    StandInWindowManager wm;
    ASSERT_TRUE(wm.Start());
    const QRect work(0, 0, kScreenWidth, kScreenHeight - kTaskbar);
    ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == work; }, 5000))
        << "the work area did not reach the application";

    testsupport::CgiTestEnv env;
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    simdevice::Device dev(o);
    std::string error;
    ASSERT_TRUE(dev.Start(&error)) << error;
    LoginAndFetchConfiguration(dev, *env.app);
    if (HasFatalFailure()) return;

    struct Case {
        const char* name;
        QRect main;
    } cases[] = {
        {"QVGA main window", QRect(0, 275, 370, 461)},
        {"wider main window", QRect(0, 305, 662, 421)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);  // as the main window
        main.setFixedSize(c.main.size());
        main.move(c.main.topLeft());
        main.show();
        ASSERT_TRUE(WaitUntil([&] { return main.isVisible() && main.frameGeometry() == c.main; }, 5000))
            << main.frameGeometry().y();
        const int framedBefore = wm.Framed();
        MySystemDialog* s = OpenSystemDialog(&main);
        ASSERT_NE(s, nullptr);
        s->m_nNetworkSettleMs = 1;
        // The frame becomes known once the window is mapped and framed.
        ASSERT_TRUE(WaitUntil([&] { return wm.Framed() > framedBefore && s->frameGeometry() != s->geometry(); }, 5000))
            << "the sheet got no frame";
        WaitUntil([&] { return work.contains(s->frameGeometry()); }, 3000);
        const QRect frame = s->frameGeometry(), client = s->geometry();
        const QPushButton* exit = s->Button(IDC_SHEET_EXIT);
        ASSERT_NE(exit, nullptr);
        const QRect exitOnScreen(exit->mapToGlobal(QPoint(0, 0)), exit->size());
        std::printf("[ figure ] %s %dx%d at %d,%d: sheet window %dx%d from y %d to %d (client %d to %d), "
                    "EXIT y %d-%d, work area bottom %d\n",
                    c.name, c.main.width(), c.main.height(), c.main.x(), c.main.y(), frame.width(), frame.height(),
                    frame.top(), frame.bottom() + 1, client.top(), client.bottom() + 1, exitOnScreen.top(),
                    exitOnScreen.bottom() + 1, work.bottom() + 1);
        EXPECT_EQ(frame.height() - client.height(), int(kTop + kBottom));
        EXPECT_TRUE(work.contains(frame)) << "the sheet's window reaches outside the work area";
        EXPECT_TRUE(work.contains(exitOnScreen)) << "EXIT lies under the taskbar";
        EXPECT_EQ(frame.left(), c.main.right() + 1 - 2) << "beside the main window";
        DeleteSystemDialog();
    }
    dev.Stop();
}

}  // namespace
