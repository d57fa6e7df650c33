// What one shown picture costs the client, from the decoded picture to the
// window's backing store: the main window (offscreen platform, a 1920x1080
// screen) gets a 704x240 picture from a "dispatcher" thread 25 times a second,
// exactly as the kernel dispatcher runs the renderer, and its GUI thread
// paints it into the real backing store. Each picture is first written into
// the next of three decode slots, as the decoder writes it (32-bit pixels),
// so the painter reads a freshly written picture as it does live; that write
// counts to the renderer thread. Measured is the process's CPU time
// over the run (all threads: renderer, GUI) divided by the
// pictures shown, in the window (704x480, line doubled) and in full screen
// (1920x1080), with the implied share of one core at 25 frames/s.
//
// The picture is the first of the camera-like pictures (bench/raw_decode.h;
// BENCH_PICTURES names another folder; the simulated device's test picture
// when there are none), decoded by the client's decoder. A raw decode of
// those pictures (TurboJPEG alone), measured in the same run before and after,
// is the yardstick: each figure is also printed as a multiple of it.
//
//   bench_paint [pictures per case]
//   bench_paint --show SECONDS   on the platform Qt picks (e.g. under xvfb-run):
//                                the window, then full screen, each SECONDS long
//                                ("window" and "full screen" are printed as each
//                                begins), for screenshots of the still picture
// BENCH_STILL=FILE keeps the picture in FILE so that every run shows the same
// one; BENCH_THREADS=1 adds the CPU time of every thread.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPaintEvent>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/sim_stream.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "kernel/handles.h"
#include "kernel/session/login_exchange.h"
#include "media/shown_picture.h"
#include "media/video_threads.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "viewer/core/frame_renderer.h"
#include "viewer/marvolen_dlg.h"
#include "raw_decode.h"
#include "scratch.h"

namespace {

double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Counts the paint events the window receives.
class PaintCounter : public QObject {
public:
    std::atomic<int> paints{0};
    std::atomic<int> pixels{0};  // area painted, in thousands of pixels
protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            const QRect r = static_cast<QPaintEvent*>(e)->rect();
            pixels += r.width() * r.height() / 1000;
        }
        return false;
    }
};

// The still test picture: the simulated device's first picture, decoded by the
// client's decoder (kept as 3 bytes a pixel, blue-green-red, bottom row first;
// the window gets its 32-bit form, exactly what the live decoder writes).
// The picture carries the time of day: with BENCH_STILL=FILE it is kept in
// FILE and the same picture is shown on every run.
std::vector<uint8_t> TestPicture(int w, int h)
{
    const size_t bytes = size_t(w) * size_t(h) * 3;
    const char* still = getenv("BENCH_STILL");
    if (still) {
        std::ifstream in(still, std::ios::binary);
        std::vector<uint8_t> p(bytes);
        if (in.read(reinterpret_cast<char*>(p.data()), std::streamsize(bytes)) && in.gcount() == std::streamsize(bytes))
            return p;
    }
    std::vector<uint8_t> jpeg, p(kPictureBufferBytes);
    uint16_t dw = 0, dh = 0;
    JpegDecoder decoder;
    const auto camera = bench::LoadPictures(bench::PictureFolder());
    if (!camera.empty()) jpeg = camera[0];
    if ((jpeg.empty() && !simdevice::EncodeTestPicture(w, h, 1, 0, 80, jpeg)) ||
        !decoder.Decode(jpeg.data(), jpeg.size(), p.data(), p.size(), &dw, &dh) || dw != w || dh != h) {
        std::fprintf(stderr, "no test picture\n");
        std::exit(1);
    }
    p.resize(bytes);
    if (still) std::ofstream(still, std::ios::binary).write(reinterpret_cast<const char*>(p.data()), std::streamsize(bytes));
    return p;
}

// CPU time of every thread of the process (ns, from schedstat) by thread id.
std::map<std::string, double> ThreadTimes()
{
    std::map<std::string, double> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(e.path() / "schedstat"), comm(e.path() / "comm");
        double ns = 0;
        std::string name;
        stat >> ns;
        std::getline(comm, name);
        out[e.path().filename().string() + " " + name] = ns;
    }
    return out;
}

// The picture as the decoder writes it (32-bit, top row first), and three
// decode slots it is written into in turn.
std::vector<uint8_t> g_picture, g_slots;
size_t g_slotBytes = 0;

struct Result {
    double totalMs = 0, rendererMs = 0, guiMs = 0;
    int shown = 0, paints = 0;
    double paintedKpx = 0;
    std::map<std::string, double> threads;  // ms per picture by thread
};

// Shows `pictures` pictures at 25 frames/s and measures the CPU they cost.
Result Run(CMarvolenDlg& dlg, PaintCounter& counter, int pictures)
{
    AppGlobals& a = *g_lpApp;
    const pthread_t gui = pthread_self();
    clockid_t guiClock{};
    pthread_getcpuclockid(gui, &guiClock);
    Result r;
    const int warmUp = 10;
    QEventLoop loop;  // (QApplication::quit would close the window)
    std::thread dispatcher([&] {
        auto next = std::chrono::steady_clock::now();
        double t0 = 0, r0 = 0, g0 = 0;
        int p0 = 0, k0 = 0;
        for (int i = 0; i < warmUp + pictures; ++i) {
            if (i == warmUp) {
                t0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
                r0 = CpuMs(CLOCK_THREAD_CPUTIME_ID);
                g0 = CpuMs(guiClock);
                p0 = counter.paints;
                k0 = counter.pixels;
                r.threads = ThreadTimes();
            }
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
            a.dw_ShownFrames.fetch_add(1);
            a.dw_ReceivedBytes.fetch_add(20000);
            // The picture arrives in the next decode slot, written there as
            // the decoder writes it (the slot is let go of first).
            uint8_t* slot = g_slots.data() + g_slotBytes * size_t(i % 3);
            dlg.LetGoOfPicture(slot, g_slotBytes);
            std::memcpy(slot, g_picture.data(), g_picture.size());
            a.p_CurrentImage = slot;
            dlg.ShowImageJob();
            plat::WaitForSingleObject(a.h_FinishShowImageJobEvent, 1000);
        }
        // Let the last repaint happen.
        std::this_thread::sleep_until(next + std::chrono::milliseconds(40));
        r.totalMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - t0;
        r.rendererMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - r0;
        r.guiMs = CpuMs(guiClock) - g0;
        r.shown = pictures;
        for (const auto& [k, v] : ThreadTimes()) r.threads[k] = (v - r.threads[k]) / 1e6 / pictures;
        r.paints = counter.paints - p0;
        r.paintedKpx = double(counter.pixels - k0);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    dispatcher.join();
    return r;
}

double g_rawMs = 0;  // the raw decode's CPU per picture, this run

void Print(const char* name, const Result& r)
{
    const double per = r.totalMs / r.shown;
    std::printf("%-34s %6.3f ms CPU per picture  = %5.2f %% of one core at 25 frames/s, %.2f x the raw decode\n",
                name, per, per * 25.0 / 10.0, g_rawMs > 0 ? per / g_rawMs : 0.0);
    std::printf("%-34s   renderer thread %.3f ms, GUI thread (paint) %.3f ms, others %.3f ms; "
                "%d paints, %.0f kpx painted per picture\n",
                "", r.rendererMs / r.shown, r.guiMs / r.shown, (r.totalMs - r.rendererMs - r.guiMs) / r.shown,
                r.paints, r.paintedKpx / r.shown);
    if (getenv("BENCH_THREADS"))
        for (const auto& [k, v] : r.threads)
            if (v > 0.001) std::printf("%-34s   thread %s: %.3f ms\n", "", k.c_str(), v);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool show = argc > 2 && std::string(argv[1]) == "--show";
    const int pictures = show ? std::max(1, std::atoi(argv[2])) * 25 : argc > 1 ? std::max(10, std::atoi(argv[1])) : 125;
    // An offscreen screen of 1920 x 1080.
    const std::string config =
        bench::NewScratchFile("bench_paint_screen_", ".json",
                              R"({"screens":[{"name":"bench","x":0,"y":0,"width":1920,"height":1080,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    const std::string platform = "offscreen:configfile=" + config;
    if (!show) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    QApplication qapp(argc, argv);
    std::remove(config.c_str());

    // The program folder holds the skin bitmaps (build/bin beside build/bench).
    plat::SetProgramFolderOverride(plat::ProgramFolder() + "../bin/");
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);

    auto app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    g_strLocalIP = "127.0.0.1";
    app->str_ProgramVersion = "1.0.4.1";
    app->str_ProductID = "ZK40";  // a video server: 704 x 240 pictures, the 704 x 480 layout
    app->str_FirmwareVersion = "1050";
    app->m_Setting.m_dwImageResolution = 0;
    app->m_Setting.m_bSelectedChannel = 1;
    app->m_Setting.m_strServerName = "127.0.0.1";
    app->w_UserLevel = 30;
    app->C_ControlD.Clear();
    app->C_ControlD.AddDevice(0, 0, 10, LINKED_MASTER);
    app->h_FinishShowImageJobEvent = plat::CreateEvent(false, false);
    app->h_CaptureReadySem = plat::CreateSemaphore(0, 1);
    app->p_ResizeBuffer.reset(new uint8_t[kPictureBufferBytes]);
    app->p_CaptureBuffer.reset(new uint8_t[kPictureBufferBytes]);

    const int w = 704, h = 240;
    const std::vector<uint8_t> picture = TestPicture(w, h);
    g_picture.assign(shown::RowBytes(w) * size_t(h), 0);
    render::ComposeRgb32(picture.data(), w, h, false, g_picture.data(), w, h, shown::RowBytes(w), g_picture.size());
    g_slotBytes = g_picture.size();
    g_slots.assign(g_slotBytes * 3, 0);
    app->p_CurrentImage = g_slots.data();
    app->w_CurrentImageWidth = WORD(w);
    app->w_CurrentImageHeight = WORD(h);
    app->f_CurrentImageDoubled = shown::DoublesLines(w, h, false) ? 1 : 0;
    app->f_VideoStarted = 1;
    app->dw_StatStartTick = plat::GetTickCount();

    const auto rawPictures = bench::LoadPictures(bench::PictureFolder());
    const double rawBefore = bench::RawDecodeMs(rawPictures, 250);
    Result window, full;
    QSize fullSize;
    {
        CMarvolenDlg dlg;
        if (dlg.SetUpWindow() != 1) {
            std::fprintf(stderr, "the main window did not set up\n");
            return 1;
        }
        PaintCounter counter;
        dlg.installEventFilter(&counter);
        dlg.show();
        dlg.OnImageSize(WORD(w), WORD(h));  // as the show thread reports the picture's size
        QCoreApplication::processEvents();
        const WindowLayoutRow& row = WindowLayoutTable[app->w_LayoutMode];
        std::printf("window %dx%d, video rectangle %dx%d, screen %dx%d\n", dlg.width(), dlg.height(),
                    row.VideoRect().Width(), row.VideoRect().Height(), dlg.m_rcWorkArea.width(),
                    dlg.m_rcWorkArea.height());

        if (show) std::printf("window\n"), std::fflush(stdout);
        window = Run(dlg, counter, pictures);
        const QImage shown = dlg.CurrentFrame();
        std::printf("shown picture %dx%d\n", shown.width(), shown.height());

        dlg.OnFitScreen();
        QCoreApplication::processEvents();
        if (show) std::printf("full screen\n"), std::fflush(stdout);
        full = Run(dlg, counter, pictures);
        bool isFull = false;
        const QImage fullShown = dlg.CurrentFrame(&isFull);
        fullSize = fullShown.size();
        std::printf("full-screen picture %dx%d%s\n", fullShown.width(), fullShown.height(),
                    isFull ? "" : " (not full screen!)");
        dlg.m_bFullScreen = 0;
        app->f_VideoStarted = 0;
    }
    const double rawAfter = bench::RawDecodeMs(rawPictures, 250);
    g_rawMs = (rawBefore + rawAfter) / 2;
    std::printf("\n%d pictures of %dx%d per case, paced at 25 frames/s, on %s\n", pictures, w, h,
                qPrintable(QGuiApplication::platformName()));
    if (g_rawMs > 0)
        std::printf("raw decode of the %zu pictures: %.3f ms CPU per picture (before %.3f, after %.3f)\n",
                    rawPictures.size(), g_rawMs, rawBefore, rawAfter);
    else
        std::printf("raw decode: no pictures in %s\n", bench::PictureFolder().c_str());
    Print("window 704x480 (line doubled):", window);
    Print(("full screen " + std::to_string(fullSize.width()) + "x" + std::to_string(fullSize.height()) + ":").c_str(), full);
    g_lpApp = nullptr;
    return 0;
}
