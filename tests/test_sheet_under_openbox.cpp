// The configuration sheet placed beside the main window under a real window
// manager: openbox on an X server of the test's own (Xvfb), with a 32-pixel
// taskbar (a dock window whose strut shrinks the work area). openbox frames
// a window only once it is mapped and tells its frame's size then; a window
// placed before that must still end with its whole window, title bar and
// edges included, where the placement rules put it:
//   - beside the main window (main.left + width(main) - 2), tops aligned,
//     where the sheet fits the work area's width;
//   - else both centred side by side where both fit;
//   - else the sheet alone centred;
// and always inside the work area (never under the taskbar, never with its
// title bar above the screen). Judged from the X server: the frame openbox
// put the sheet in, and the screen's pixels where its header band must be.
#include <gtest/gtest.h>

#include <QScreen>
#include <algorithm>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "kernel/device/layout_tables.h"
#include "support/cgi_test_env.h"
#include "support/device_session.h"
#include "support/openbox_session.h"
#include "support/qt_app.h"
#include "support/x_server.h"

namespace {

constexpr int kTaskbar = 32;
// Hang guards only: openbox answers within milliseconds.
constexpr int kSettleBoundMs = 15000;

struct Placement {
    QRect main;   // the main window after the sheet opened
    QRect sheet;  // the sheet's whole window
};

// Where the rules put the two windows: `sheet` the sheet's whole window
// (its size counts), `main` the main window before, `w` the work area.
Placement Expected(QSize sheet, QRect main, QRect w)
{
    auto sheetTop = [&](int top) { return std::clamp(top, w.top(), w.bottom() + 1 - sheet.height()); };
    if (main.left() + main.width() + sheet.width() <= w.width()) {
        return {main, QRect(QPoint(main.left() + main.width() - 2, sheetTop(main.top())), sheet)};
    }
    if (main.width() + sheet.width() <= w.width()) {
        const int x = (w.width() - main.width() - sheet.width()) / 2;
        int y = (w.height() - main.height()) / 2;
        y = main.height() > w.height() ? w.bottom() + 1 - main.height() : std::min(y, w.bottom() + 1 - main.height());
        return {QRect(QPoint(x, y), main.size()), QRect(QPoint(x + main.width() - 2, sheetTop(y)), sheet)};
    }
    return {main, QRect(QPoint((w.width() - sheet.width()) / 2, std::max(0, (w.height() - sheet.height()) / 2)), sheet)};
}

struct Screen {
    int width, height;
};

class SheetUnderOpenbox : public ::testing::TestWithParam<Screen> {};

TEST_P(SheetUnderOpenbox, TheWholeWindowGoesWhereThePlacementPutsIt)
{
    const Screen screen = GetParam();
    std::unique_ptr<OpenboxSession> wm;
    XServer server(screen.width, screen.height,
                   [&] { wm = std::make_unique<OpenboxSession>(screen.width, screen.height, kTaskbar); });
    if (!server.Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    ASSERT_TRUE(wm && wm->Up()) << (wm ? wm->Problem() : "") << " (scripts/common.sh installs openbox)";
    const QRect work(0, 0, screen.width, screen.height - kTaskbar);
    ASSERT_EQ(wm->WorkArea(), work);
    ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == work; }, kSettleBoundMs))
        << "the work area did not reach the application";

    // The main window's layouts of a 16-channel recorder and a video server.
    struct Layout {
        const char* model;
        int mode;  // row of the layout table
    };
    const Layout layouts[] = {{"ZK10", 0}, {"ZK10", 1}, {"ZK40", 6}, {"ZK40", 7}};
    int cases = 0;
    for (const Layout& l : layouts) {
        const WindowLayoutRow& row = WindowLayoutTable[l.mode];
        const QSize mainSize(row.CompactRect().Width(), row.CompactRect().Height());
        testsupport::CgiTestEnv env;
        simdevice::DeviceOptions o;
        o.model = l.model;
        simdevice::Device dev(o);
        std::string error;
        ASSERT_TRUE(dev.Start(&error)) << error;
        LoginAndFetchConfiguration(dev, *env.app);
        if (HasFatalFailure()) return;
        // The main window at the work area's top, in the middle, with its
        // bottom on the taskbar's edge, and at the right (where the sheet
        // no longer fits beside it).
        const QPoint places[] = {{0, 0},
                                 {40, 60},
                                 {10, work.bottom() + 1 - mainSize.height()},
                                 {work.right() + 1 - mainSize.width() - 20, 0}};
        for (const QPoint at : places) {
            const std::string name = std::string(l.model) + " layout " + std::to_string(l.mode) + " (" +
                                     std::to_string(mainSize.width()) + "x" + std::to_string(mainSize.height()) +
                                     ") at " + std::to_string(at.x()) + "," + std::to_string(at.y());
            SCOPED_TRACE(name);
            QWidget main(nullptr, Qt::Window | Qt::FramelessWindowHint);  // as the main window
            main.setFixedSize(mainSize);
            main.move(at);
            main.show();
            const QRect mainBefore(at, mainSize);
            ASSERT_TRUE(WaitUntil([&] { return wm->FrameRect(uint32_t(main.winId())) == mainBefore; }, kSettleBoundMs))
                << "main window at " << wm->FrameRect(uint32_t(main.winId())).y();

            MySystemDialog* s = OpenSystemDialog(&main);
            ASSERT_NE(s, nullptr);
            s->m_nNetworkSettleMs = 1;
            const uint32_t sheetWindow = uint32_t(s->winId());
            QRect frame, client;
            Placement want;
            // Settled: openbox has framed the sheet, and its frame lies where
            // the rules put a window of that size.
            const bool settled = WaitUntil(
                [&] {
                    frame = wm->FrameRect(sheetWindow);
                    client = wm->ClientRect(sheetWindow);
                    // Framed: the client lies inside a larger frame.
                    if (!frame.isValid() || frame.size() == client.size() || !frame.contains(client)) return false;
                    want = Expected(frame.size(), mainBefore, work);
                    return frame == want.sheet && wm->FrameRect(uint32_t(main.winId())) == want.main;
                },
                kSettleBoundMs);
            std::printf("[ figure ] %dx%d %s: sheet window %dx%d at %d,%d (client at %d,%d), expected at %d,%d; "
                        "main at %d,%d, expected %d,%d; work area bottom %d\n",
                        screen.width, screen.height, name.c_str(), frame.width(), frame.height(), frame.x(), frame.y(),
                        client.x(), client.y(), want.sheet.x(), want.sheet.y(),
                        wm->FrameRect(uint32_t(main.winId())).x(), wm->FrameRect(uint32_t(main.winId())).y(),
                        want.main.x(), want.main.y(), work.bottom() + 1);
            EXPECT_TRUE(settled) << "the sheet's window is not where the placement puts it";
            EXPECT_GT(client.top(), frame.top()) << "openbox gave the sheet a title bar";
            EXPECT_TRUE(work.contains(frame)) << "the sheet's window reaches outside the work area";
            // What the screen shows: the sheet's header band where the X
            // server says the sheet's client area is.
            const QRect header = s->HeaderRect().translated(client.topLeft());
            const QPoint probe(header.left() + 3, header.bottom() - 3);
            EXPECT_TRUE(WaitUntil(
                [&] {
                    const std::vector<uint32_t> px = server.ScreenPixels(QRect(probe, QSize(1, 1)));
                    return px.size() == 1 && px[0] == 0x003280u;
                },
                kSettleBoundMs))
                << "no header band at " << probe.x() << "," << probe.y();
            DeleteSystemDialog();
            main.hide();
            ++cases;
        }
        dev.Stop();
    }
    EXPECT_EQ(cases, 16);
}

INSTANTIATE_TEST_SUITE_P(Screens, SheetUnderOpenbox, ::testing::Values(Screen{1366, 768}, Screen{1024, 768}),
                         [](const ::testing::TestParamInfo<Screen>& i) {
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

}  // namespace
