// The main window's picture output on an X server of the test's own (Xvfb,
// skipped where there is none), at device pixel ratios 1, 2 and 1.5 (the
// toolkit's scale, QT_SCALE_FACTOR, as a 100 %, 200 % or 150 % desktop gives
// it): a picture put straight into the X window lies exactly where, and is
// exactly what, the window paints through its backing store, in the window
// (around a child over the picture) and in full screen, whether the window's
// thread put it or the thread that shows the pictures did.
//
// The scale is read once when the application starts, so each ratio runs in
// a program of its own: the test starts itself once per ratio.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPaintEvent>
#include <QWidget>
#include <QWindow>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/x_server.h"
#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/picture_output.h"

extern char** environ;

namespace {

constexpr char kRatioVariable[] = "HV_TEST_PICTURE_RATIO";

// A window drawn as the main window draws its picture: black around it, the
// picture at the top-left corner of its picture area (in full screen at the
// window's), and a child widget over the picture's lower edge.
class PictureWindow : public QWidget {
public:
    PictureWindow()
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        resize(400, 300);
        auto* child = new QWidget(this);
        child->setGeometry(151, 241, 41, 31);
        child->setAutoFillBackground(true);
        QPalette palette = child->palette();
        palette.setColor(QPalette::Window, QColor(200, 30, 40));
        child->setPalette(palette);
    }
    static QRect Video() { return QRect(21, 13, 353, 251); }
    render::FramePresenter presenter;
    std::atomic<int> fullScreen{0};
    PictureOutput output{*this, presenter, fullScreen};

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter p(this);
        QRegion black = event->region();
        black -= presenter.Draw(p, fullScreen ? QPoint(0, 0) : Video().topLeft(), event->region(), fullScreen != 0);
        for (const QRect& r : black) p.fillRect(r, Qt::black);
    }
};

// A picture whose every pixel differs from its neighbours and from the
// pictures of other seeds.
std::vector<uint32_t> Picture(int w, int h, int seed)
{
    std::vector<uint32_t> p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | uint32_t((x * 7 + seed * 31) & 0xFF) << 16 |
                                                   uint32_t((y * 5 + seed * 11) & 0xFF) << 8 |
                                                   uint32_t((x ^ y ^ seed) & 0xFF);
    return p;
}
const uint8_t* Bytes(const std::vector<uint32_t>& p) { return reinterpret_cast<const uint8_t*>(p.data()); }

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The window's pixels on the server, all of them (device pixels).
std::vector<uint32_t> Screen(PictureWindow& w)
{
    const QSize size = (QSizeF(w.size()) * w.devicePixelRatio()).toSize();
    return ReadWindowPixels(uintptr_t(w.winId()), QRect(QPoint(0, 0), size));
}

// Where two reads of the window differ: how many pixels, and the first one.
std::string Differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& expect, int width)
{
    if (got.size() != expect.size()) return "sizes differ";
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expect[i] && wrong++ == 0) first = i;
    if (wrong == 0) return "";
    return std::to_string(wrong) + " pixels differ, the first at (" + std::to_string(first % size_t(width)) + ", " +
           std::to_string(first / size_t(width)) + ")";
}

// In the program started for one ratio: each kind of picture is shown twice
// (the first time its rectangle is new and painted the usual way, the second
// time it is put straight into the window), the window read back, then
// painted whole through the backing store and read back again.
void CheckAtThisRatio(double ratio)
{
    XServer server(1024, 768);
    if (!server.Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    PictureWindow window;
    window.show();
    for (int i = 0; i < 200 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) Settle();
    ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
    ASSERT_DOUBLE_EQ(window.devicePixelRatio(), ratio);
    const int deviceWidth = (QSizeF(window.size()) * ratio).toSize().width();

    struct Case {
        const char* name;
        int w, h;
        bool doubled, fullScreen;
    };
    const Case cases[] = {{"window", 340, 230, false, false},
                          {"window, doubled rows", 353, 125, true, false},
                          {"full screen", 352, 240, false, true},
                          {"full screen, doubled rows", 704, 120, true, true}};
    int seed = 1;
    uint64_t scaledBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.fullScreen = c.fullScreen ? 1 : 0;
        std::vector<uint32_t> pictures[2] = {Picture(c.w, c.h, seed), Picture(c.w, c.h, seed + 1)};
        seed += 2;
        bool put = false;
        for (const std::vector<uint32_t>& picture : pictures) {
            if (c.fullScreen)
                ASSERT_TRUE(window.presenter.PresentFullScreenView(Bytes(picture), c.w, c.h, render::Rgb32RowBytes(c.w),
                                                                   c.doubled, window.width(), window.height()));
            else
                ASSERT_TRUE(window.presenter.PresentWindowed(Bytes(picture), c.w, c.h, render::Rgb32RowBytes(c.w),
                                                             c.doubled, render::kMaxPictureWidth,
                                                             render::kMaxPictureHeight));
            put = window.output.Show(PictureWindow::Video(), false);
            Settle();
        }
        ASSERT_TRUE(put) << "the second picture goes straight to the X window";
        // At ratio 2 the server scales the window's picture (Xvfb can).
        const uint64_t scaled = window.output.ServerScaledPuts();
        EXPECT_EQ(scaled > scaledBefore, ratio == 2);
        scaledBefore = scaled;
        const std::vector<uint32_t> got = Screen(window);
        window.repaint();
        Settle();
        const std::vector<uint32_t> painted = Screen(window);
        ASSERT_FALSE(painted.empty());
        EXPECT_EQ(Differences(got, painted, deviceWidth), "");
        // The painted window shows the second picture (not an older one)
        // at its place: its top-left pixel, or in full screen the whole
        // window as the picture scaled to the window's size.
        if (c.fullScreen) {
            const QImage shown = window.presenter.Copy();
            ASSERT_EQ(shown.size(), window.size());
            EXPECT_EQ(painted[0], shown.pixel(0, 0) & 0xFFFFFFu);
            EXPECT_EQ(painted.back(), shown.pixel(shown.width() - 1, shown.height() - 1) & 0xFFFFFFu);
        } else {
            const QPoint device = (QPointF(PictureWindow::Video().topLeft()) * ratio).toPoint();
            EXPECT_EQ(painted[size_t(device.y()) * size_t(deviceWidth) + size_t(device.x())],
                      pictures[1][0] & 0xFFFFFFu);
        }
        window.presenter.Clear();
    }

    // Once the window's thread has put a picture, the thread that shows the
    // pictures puts the next ones of the same place and size itself, exactly
    // as the window would paint them; any change of the window (a child shown
    // over the picture, the window hidden), another size or the full-screen
    // mode sends the next one through the window's thread again.
    SCOPED_TRACE("from the thread that shows the pictures");
    window.fullScreen = 0;
    constexpr int w = 300, h = 200;
    std::vector<std::vector<uint32_t>> pictures;
    for (int i = 0; i < 9; ++i) pictures.push_back(Picture(w, h, 40 + i));
    size_t next = 0;
    auto present = [&](int width) {
        return window.presenter.PresentWindowed(Bytes(pictures[next++]), width, h, render::Rgb32RowBytes(w), false,
                                                render::kMaxPictureWidth, render::kMaxPictureHeight);
    };
    // Presented and put on a thread of its own, as the receive thread does.
    auto putFromThread = [&](int width) {
        bool put = false;
        std::thread t([&] { put = present(width) && window.output.PutFromAnyThread(); });
        t.join();
        return put;
    };
    auto paintedAsPut = [&] {
        const std::vector<uint32_t> got = Screen(window);
        window.repaint();
        Settle();
        return Differences(got, Screen(window), deviceWidth);
    };
    window.repaint();  // nothing left of the full-screen pictures
    ASSERT_TRUE(present(w));
    EXPECT_FALSE(window.output.Show(PictureWindow::Video(), false));  // a new rectangle: painted
    Settle();
    EXPECT_FALSE(putFromThread(w)) << "only after the window's thread put one";
    EXPECT_TRUE(window.output.Show(PictureWindow::Video(), false));
    const uint64_t puts = window.output.Puts();
    EXPECT_TRUE(putFromThread(w));
    EXPECT_EQ(window.output.Puts(), puts + 1);
    EXPECT_EQ(paintedAsPut(), "");
    // repaint() painted the window: the next picture goes through its thread.
    EXPECT_FALSE(putFromThread(w));
    EXPECT_TRUE(window.output.Show(PictureWindow::Video(), false));
    // A second child shown over the picture.
    auto* over = new QWidget(&window);
    over->setGeometry(60, 40, 50, 30);
    over->setAutoFillBackground(true);
    over->show();
    EXPECT_FALSE(putFromThread(w));
    Settle();
    EXPECT_TRUE(window.output.Show(PictureWindow::Video(), false));  // around both children
    EXPECT_TRUE(putFromThread(w));
    EXPECT_EQ(paintedAsPut(), "");
    EXPECT_TRUE(window.output.Show(PictureWindow::Video(), false));
    // Another size, or the full-screen mode: through the window's thread.
    EXPECT_FALSE(putFromThread(w - 10));
    EXPECT_FALSE(window.output.Show(PictureWindow::Video(), false));
    Settle();
    EXPECT_TRUE(window.output.Show(PictureWindow::Video(), false));
    window.fullScreen = 1;
    EXPECT_FALSE(putFromThread(w - 10));
    window.fullScreen = 0;
    // Hidden: nothing is put.
    window.hide();
    EXPECT_FALSE(putFromThread(w - 10));
    EXPECT_EQ(next, pictures.size());
}

TEST(PictureOutput, PutLiesWhereTheWindowPaintsItAtEveryRatio)
{
    if (const char* ratio = std::getenv(kRatioVariable)) {
        CheckAtThisRatio(std::atof(ratio));
        return;
    }
    for (const char* ratio : {"1", "2", "1.5"}) {
        SCOPED_TRACE(std::string("device pixel ratio ") + ratio);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_SCALE_FACTOR=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                v.rfind("QT_ENABLE_HIGHDPI_SCALING=", 0) != 0 && v.rfind(kRatioVariable, 0) != 0)
                env.push_back(v);
        }
        env.push_back(std::string("QT_SCALE_FACTOR=") + ratio);
        env.push_back(std::string(kRatioVariable) + "=" + ratio);
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe";
        std::string filter = "--gtest_filter=PictureOutput.PutLiesWhereTheWindowPaintsItAtEveryRatio";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check at this ratio failed (output above)";
    }
}

// The thread that shows the pictures (the receive thread, which also hands
// them to the recorders) never waits for the X server: with the server
// stopped it goes on, whether the window's thread meanwhile waits for the
// server to read its last picture, or the next picture would need a buffer
// made first. The server is held stopped far longer than the pictures
// counted need (they come every 2 ms or so; at most 30 s).
TEST(PictureOutput, TheThreadThatShowsThePicturesGoesOnWhileTheServerIsStopped)
{
    XServer server(800, 600);
    if (!server.Up()) GTEST_SKIP() << "no X server (Xvfb) here";
    struct Case {
        const char* name;
        bool windowShows;  // the window's thread shows pictures meanwhile
    };
    const Case cases[] = {{"the window's thread waits for the server meanwhile", true},
                          {"the next picture needs a buffer made first", false}};
    constexpr uint64_t kReturns = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureWindow window;
        window.show();
        for (int i = 0; i < 200 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) Settle();
        ASSERT_TRUE(window.windowHandle() && window.windowHandle()->isExposed());
        constexpr int w = 300, h = 200;
        const std::vector<uint32_t> pictures[2] = {Picture(w, h, 1), Picture(w, h, 2)};
        auto present = [&](int i) {
            return window.presenter.PresentWindowed(Bytes(pictures[i % 2]), w, h, render::Rgb32RowBytes(w), false,
                                                    render::kMaxPictureWidth, render::kMaxPictureHeight);
        };
        // The window's thread paints the first picture and puts the second:
        // the thread that shows the pictures may put the next ones itself.
        ASSERT_TRUE(present(0));
        EXPECT_FALSE(window.output.Show(PictureWindow::Video(), false));
        Settle();
        ASSERT_TRUE(present(1));
        ASSERT_TRUE(window.output.Show(PictureWindow::Video(), false));
        // Where the window's thread goes on, its buffers are all made first:
        // it waits only for the server to read them.
        for (int i = 0; c.windowShows && i < 5; ++i) ASSERT_TRUE(window.output.Show(PictureWindow::Video(), false));

        XServerPause pause(server);
        ASSERT_TRUE(pause.Pause());
        std::atomic<bool> stop{false}, resumed{false};
        std::atomic<uint64_t> returned{0};  // PutFromAnyThread calls that came back
        std::thread shows([&] {
            for (int i = 0; !stop; ++i) {
                present(i);
                window.output.PutFromAnyThread();
                ++returned;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Odd while the window's thread is in Show; `entered`: `returned`
        // when it went in.
        std::atomic<uint64_t> showTurns{0}, entered{0};
        std::atomic<bool> wentOn{false};
        std::thread watch([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!wentOn && std::chrono::steady_clock::now() < end) {
                if (c.windowShows) {
                    // kReturns puts came back during one Show of the window's thread.
                    const uint64_t turn = showTurns, from = entered;
                    wentOn = turn % 2 == 1 && returned >= from + kReturns && showTurns == turn;
                } else {
                    wentOn = returned >= kReturns;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pause.Resume();
            resumed = true;
        });
        while (c.windowShows && !resumed) {
            entered = returned.load();
            ++showTurns;
            window.output.Show(PictureWindow::Video(), false);
            ++showTurns;
        }
        watch.join();
        stop = true;
        shows.join();
        EXPECT_TRUE(wentOn) << returned << " puts came back with the server stopped, " << showTurns / 2
                            << " shows of the window's thread began";
        Settle();
    }
}

}  // namespace
