// The live video pipeline against raw decoding: a loopback simulated device
// streams JPEG pictures (704x480 unless a size is given) without pacing; the
// client receives, parses, decodes and shows them (off-screen renderer).
// Beside it, the same pictures are decoded in a loop with TurboJPEG alone.
// Both rates are printed in frames per second with their ratio, and the
// allocations the client's threads made while the pipeline was measured.
// A second phase runs the main window's picture steps on every frame: line
// doubling where it applies (wide half-height pictures, e.g. 704x240) and
// scaling to a 1920x1080 screen with the swap to the shown buffer.
// The last phases run the real main window (offscreen platform, a 1280x1024
// screen) on a stream paced at 25 frames/s, in the window and in full screen:
// the latency of each picture from its last byte read to the end of the paint
// that shows it (p50, p99; on an X server, BENCH_X11=1, to the picture's
// request being sent; a picture replaced before a paint showed it is counted
// as dropped and stays in the figures, late, until the paint of the next),
// and the CPU the client spends per picture next to a raw decode of the same
// pictures paced alike in the same run (its ratio).
//
// The pictures are the camera-like ones (bench/raw_decode.h; BENCH_PICTURES
// names another folder) unless a size is given, then test pictures of it.
//
//   bench_pipeline [frames] [WIDTHxHEIGHT]    (latency: BENCH_LATENCY_FRAMES, 1000)
#include <QApplication>
#include <QPaintEvent>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/device/linked_devices.h"
#include "kernel/recording/recorders.h"
#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/session/login_exchange.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "platform/event_loop.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "viewer/marvolen_dlg.h"
#include "raw_decode.h"
#include "scratch.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};
thread_local bool t_deviceThread = false;
}  // namespace

void* operator new(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed) && !t_deviceThread) g_allocations.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {
using Clock = std::chrono::steady_clock;
int kWidth = 704, kHeight = 480;
int kPictures = 30;

double rawDecodeFps(const std::vector<std::vector<uint8_t>>& pictures, int frames)
{
    JpegDecoder decoder;
    std::vector<uint8_t> out(kPictureBufferBytes);
    uint16_t w = 0, h = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const auto& p = pictures[size_t(i) % pictures.size()];
        if (!decoder.Decode(p.data(), p.size(), out.data(), out.size(), &w, &h)) return 0;
    }
    return frames / std::chrono::duration<double>(Clock::now() - t0).count();
}

// The main window's full-screen picture steps, as its renderer runs them:
// line doubling where it applies and scaling to a 1920x1080 screen, in one
// pass into the 32-bit full-screen buffer, and the swap with the shown one.
class FullScreenRenderer : public MainWindowHooks {
public:
    FullScreenRenderer() : m_work(new uint8_t[kWorkBytes]) {}
    void ShowImageJob() override
    {
        AppGlobals* a = g_lpApp;
        const auto t0 = Clock::now();
        const uint8_t* picture = a->p_CurrentImage.load();
        int w = a->w_CurrentImageWidth, h = a->w_CurrentImageHeight;
        if (picture && w > 0 && h > 0) {
            // The decoder hands the picture on as shown: 32-bit, doubled where needed.
            const bool doubled = a->f_CurrentImageDoubled.load() != 0;
            if (doubled) m_doubled.fetch_add(1);
            m_presenter.PresentFullScreen(picture, w, h, shown::RowBytes(w), doubled, m_work, kWorkBytes, 1920, 1080);
        }
        m_busyNs.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()));
        m_shown.fetch_add(1);
        if (auto done = Grab(a->h_FinishShowImageJobEvent)) done->Set();
    }
    // Mean time of one picture step, in microseconds.
    double BusyMicroseconds() const { return m_shown ? double(m_busyNs.load()) / 1000.0 / double(m_shown.load()) : 0; }
    void SetStatusText(const std::string&) override {}
    void ClearInfoTexts() override {}
    void PostLifeTimeUp() override {}
    void ShowDisconnected() override {}
    uint64_t Shown() const { return m_shown.load(); }
    uint64_t Doubled() const { return m_doubled.load(); }

private:
    static constexpr size_t kWorkBytes = size_t(1920) * 4 * 1080;
    std::unique_ptr<uint8_t[]> m_work;
    render::FramePresenter m_presenter;
    std::atomic<uint64_t> m_shown{0};
    std::atomic<uint64_t> m_doubled{0};
    std::atomic<uint64_t> m_busyNs{0};
};
uint64_t NowNs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double CpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The device's thread that serves the stream (its CPU is not the client's).
std::atomic<bool> g_haveServeClock{false};
clockid_t g_serveClock{};

// The main window, timing each picture from its last byte read (stamped by
// the receive thread, handed on with the picture) to the end of the paint
// that shows it.
class LatencyWindow : public CMarvolenDlg {
public:
    void ShowImageJob() override
    {
        {
            std::lock_guard<std::mutex> g(m_mu);
            m_pending.push_back(CurrentPictureArrivalNs());
        }
        ++m_jobs;
        CMarvolenDlg::ShowImageJob();
    }
    void Record(bool on)
    {
        std::lock_guard<std::mutex> g(m_mu);
        m_recording = on;
        if (on) {
            m_latencyUs.clear();
            m_dropped = 0;
        }
    }
    std::vector<double> Latencies() const
    {
        std::lock_guard<std::mutex> g(m_mu);
        return m_latencyUs;
    }
    // Pictures replaced by the next one before a paint showed them.
    uint64_t Dropped() const
    {
        std::lock_guard<std::mutex> g(m_mu);
        return m_dropped;
    }
    uint64_t Jobs() const { return m_jobs.load(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        CMarvolenDlg::paintEvent(e);
        pictureDone();
    }
    void PicturePut() override { pictureDone(); }

private:
    // A paint showed the newest picture. Pictures before it that no paint
    // showed were dropped: each is counted, and stays in the latency figures
    // as late, with the time until the paint of the picture that replaced it.
    void pictureDone()
    {
        const uint64_t now = NowNs();
        std::lock_guard<std::mutex> g(m_mu);
        if (m_pending.empty()) return;  // a paint of no new picture
        if (m_recording) {
            for (const uint64_t arrived : m_pending)
                if (now > arrived) m_latencyUs.push_back(double(now - arrived) / 1000.0);
            m_dropped += m_pending.size() - 1;
        }
        m_pending.clear();
    }

    std::atomic<uint64_t> m_jobs{0};
    mutable std::mutex m_mu;
    std::vector<uint64_t> m_pending;  // arrivals of the pictures not painted yet, oldest first
    bool m_recording = false;
    uint64_t m_dropped = 0;
    std::vector<double> m_latencyUs;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

struct LatencyResult {
    std::vector<double> latencyUs;
    double clientMs = 0, rawMs = 0;  // CPU per picture
    uint64_t pictures = 0;
    uint64_t dropped = 0;  // replaced before a paint showed them
};

// Runs the window's event loop while `frames` pictures are shown, with a raw
// decode of the same pictures paced alike on a thread of its own.
LatencyResult MeasureLatency(LatencyWindow& dlg, const std::vector<std::vector<uint8_t>>& pictures, int frames)
{
    LatencyResult r;
    // Settle first (a switch to full screen, the first pictures).
    const uint64_t settle = dlg.Jobs() + 25;
    while (dlg.Jobs() < settle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double rawMs = 0;
    double rawCpu0 = 0, rawCpu1 = 0;
    std::atomic<bool> rawDone{false};
    dlg.Record(true);
    const uint64_t j0 = dlg.Jobs();
    const double p0 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double s0 = g_haveServeClock ? CpuMs(g_serveClock) : 0;
    std::thread raw([&] {
        rawCpu0 = bench::ThreadCpuMs();
        rawMs = bench::RawDecodeMs(pictures, frames, 25);
        rawCpu1 = bench::ThreadCpuMs();
        rawDone = true;
    });
    while (dlg.Jobs() < j0 + uint64_t(frames)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const uint64_t shown = dlg.Jobs() - j0;
    const double p1 = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double s1 = g_haveServeClock ? CpuMs(g_serveClock) : 0;
    // The raw decode's own CPU up to now is left out of the client's; it ends
    // about when the pictures do.
    while (!rawDone) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    raw.join();
    QCoreApplication::processEvents();
    dlg.Record(false);
    r.latencyUs = dlg.Latencies();
    r.dropped = dlg.Dropped();
    r.pictures = shown;
    r.rawMs = rawMs;
    r.clientMs = shown ? (p1 - p0 - (s1 - s0) - (rawCpu1 - rawCpu0)) / double(shown) : 0;
    return r;
}

void PrintLatency(const char* name, const LatencyResult& r)
{
    std::printf("%-24s latency last byte read -> paint finished: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(%zu pictures, %llu dropped: replaced before a paint showed them, counted as late until the "
                "paint of the next)\n",
                name, Percentile(r.latencyUs, 50) / 1000.0, Percentile(r.latencyUs, 99) / 1000.0,
                Percentile(r.latencyUs, 100) / 1000.0, r.latencyUs.size(), static_cast<unsigned long long>(r.dropped));
    std::printf("%-24s client CPU %.3f ms per picture, raw decode %.3f ms: ratio %.2f\n", "", r.clientMs, r.rawMs,
                r.rawMs > 0 ? r.clientMs / r.rawMs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    const bool testPictures = argc > 2;
    if (testPictures && (std::sscanf(argv[2], "%dx%d", &kWidth, &kHeight) != 2 || kWidth <= 0 || kHeight <= 0 ||
                         kWidth > 720 || kHeight > 576)) {
        std::fprintf(stderr, "picture size: WIDTHxHEIGHT up to 720x576\n");
        return 2;
    }
    const char* latencyEnv = std::getenv("BENCH_LATENCY_FRAMES");
    const int latencyFrames = latencyEnv ? std::max(0, std::atoi(latencyEnv)) : 1000;
    // The offscreen platform with a 1280x1024 screen, for the main window.
    const std::string screenConfig =
        bench::NewScratchFile("bench_pipeline_screen_", ".json",
                              R"({"screens":[{"name":"bench","x":0,"y":0,"width":1280,"height":1024,)"
                              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    const std::string platform = "offscreen:configfile=" + screenConfig;
    // BENCH_X11=1: the window on the X server of DISPLAY instead (a 1280x1024
    // screen, e.g. Xvfb), where pictures go to the window through shared memory.
    const bool onX = std::getenv("BENCH_X11") && std::getenv("DISPLAY");
    if (onX) setenv("QT_QPA_PLATFORM", "xcb", 1);
    else setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    plat::ChooseEventLoop();  // as the client runs
    QApplication qapp(argc, argv);
    std::remove(screenConfig.c_str());
    const std::string folder = bench::NewScratchFolder("hv_bench_pipeline_");  // removed at the end
    std::FILE* f = std::fopen((folder + "CtrlFile.ini").c_str(), "w");
    std::fputs("[DEVICE NUMBER]\n0\n[EOF]\nEND\n", f);
    std::fclose(f);
    plat::SetProgramFolderOverride(folder);
    plat::SetDesktopFolderOverride(std::optional<std::string>(folder));
    SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);

    std::vector<std::vector<uint8_t>> pictures;
    if (!testPictures) {
        std::string error;
        if (!simdevice::LoadPictureFolder(bench::PictureFolder(), pictures, error)) {
            std::fprintf(stderr, "pictures: %s\n", error.c_str());
            return 1;
        }
        uint16_t w = 0, h = 0;
        JpegDecoder probe;
        std::vector<uint8_t> scratch(kPictureBufferBytes);
        if (!probe.Decode(pictures[0].data(), pictures[0].size(), scratch.data(), scratch.size(), &w, &h)) {
            std::fprintf(stderr, "pictures: the first does not decode\n");
            return 1;
        }
        kWidth = w;
        kHeight = h;
        kPictures = int(pictures.size());
    } else {
        pictures.resize(size_t(kPictures));
        for (int i = 0; i < kPictures; ++i)
            simdevice::EncodeTestPicture(kWidth, kHeight, 0, uint64_t(i), 75, pictures[size_t(i)]);
    }
    size_t bytes = 0;
    for (const auto& p : pictures) bytes += p.size();

    simdevice::DeviceOptions o;
    o.model = "ZK40";
    simdevice::Device device(o);
    simdevice::StreamOptions so;
    so.width = kWidth;
    so.height = kHeight;
    so.fps = 0;
    so.pictures = pictures;
    so.keepSent = 0;
    so.onServeThread = [] { t_deviceThread = true; };
    simdevice::VideoStream stream(so);
    stream.Install(device);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "device: %s\n", error.c_str());
        return 1;
    }

    RegisterVideoThreads();
    InitLocalAddress();
    InitKernelObject();
    AllocateSystemBuffer();
    InitialSemaphore();
    AppGlobals& a = *g_lpApp;
    a.m_Setting.m_strServerName = "127.0.0.1";
    a.m_Setting.m_wWebPort = device.Port();
    a.m_Setting.m_strUsername = "admin";
    a.m_Setting.m_strPassword = "1234";
    if (!PerformLogin().Ok() || !RequestDeviceInformation()) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    OffscreenRenderer renderer;
    InitProcessResource();
    InitLoginResource();
    Grab(a.h_StartToGetJpegImageEvent)->Set();

    const double rawBefore = rawDecodeFps(pictures, frames);
    // Warm up, then measure the pipeline.
    if (!renderer.WaitForFrames(50, 20000)) {
        std::fprintf(stderr, "no pictures\n");
        return 1;
    }
    const uint64_t start = renderer.ShownFrames();
    g_allocations = 0;
    g_counting = true;
    auto t0 = Clock::now();
    renderer.WaitForFrames(start + uint64_t(frames), 120000);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    g_counting = false;
    const uint64_t shown = renderer.ShownFrames() - start;
    const uint64_t allocations = g_allocations.load();
    const double pipelineFps = shown / seconds;

    // The same stream while the manual recorder writes every frame to disk.
    if (!a.C_UserRecord.StartRecord(folder)) {
        std::fprintf(stderr, "recording did not start\n");
        return 1;
    }
    const uint64_t recStart = renderer.ShownFrames();
    auto r0 = Clock::now();
    renderer.WaitForFrames(recStart + uint64_t(frames), 120000);
    const double recSeconds = std::chrono::duration<double>(Clock::now() - r0).count();
    const uint64_t recShown = renderer.ShownFrames() - recStart;
    a.C_UserRecord.StopRecord();
    const double recordingFps = recShown / recSeconds;
    uintmax_t recordedBytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".rze") recordedBytes += e.file_size();

    // Full screen: the same stream scaled to 1920x1080 for every picture.
    FullScreenRenderer fullScreen;
    SetMainWindowHooks(&fullScreen);
    while (fullScreen.Shown() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t fsStart = fullScreen.Shown();
    auto f0 = Clock::now();
    while (fullScreen.Shown() < fsStart + uint64_t(frames) &&
           Clock::now() - f0 < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double fullScreenFps =
        double(fullScreen.Shown() - fsStart) / std::chrono::duration<double>(Clock::now() - f0).count();
    SetMainWindowHooks(&renderer);

    ExitLoginResource();
    device.Stop();

    // The real main window on a stream paced at 25 frames/s: latency and CPU.
    LatencyResult windowLatency, fullLatency;
    std::string latencyError;
    if (latencyFrames > 0) {
        simdevice::DeviceOptions o2;
        o2.model = "ZK40";
        simdevice::Device paced(o2);
        simdevice::StreamOptions so2;
        so2.fps = 25;
        so2.pictures = pictures;
        so2.keepSent = 0;
        so2.onServeThread = [] {
            t_deviceThread = true;
            clockid_t c{};
            if (pthread_getcpuclockid(pthread_self(), &c) == 0) {
                g_serveClock = c;
                g_haveServeClock = true;
            }
        };
        simdevice::VideoStream pacedStream(so2);
        pacedStream.Install(paced);
        if (!paced.Start(&error)) {
            latencyError = "device: " + error;
        } else {
            a.m_Setting.m_wWebPort = paced.Port();
            a.m_Setting.m_dwImageResolution = 0;  // the large layout: 704x480
            if (!PerformLogin().Ok() || !RequestDeviceInformation()) {
                latencyError = "login failed";
            } else {
                a.C_ControlD.Clear();
                a.C_ControlD.AddDevice(0, 0, 10, LINKED_MASTER);
                LatencyWindow dlg;
                if (dlg.SetUpWindow() != 1) {
                    latencyError = "the main window did not set up";
                } else {
                    dlg.show();
                    QCoreApplication::processEvents();
                    // A new session, begun as the client begins one after the
                    // last (the session rebuild): the buffers' turns and their
                    // semaphores start afresh, else a slot the decoder wrote
                    // pictures before would be shown.
                    a.w_SocketWriteIndex = a.w_SocketReadIndex = 0;
                    a.w_OrvixMp4DecodeIndex = a.w_DecodeIndex = 0;
                    InitialSemaphore();
                    InitLoginResource();
                    Grab(a.h_StartToGetJpegImageEvent)->Set();
                    windowLatency = MeasureLatency(dlg, pictures, latencyFrames);
                    dlg.OnFitScreen();
                    fullLatency = MeasureLatency(dlg, pictures, latencyFrames);
                    bool isFull = false;
                    const QImage fs = dlg.CurrentFrame(&isFull);
                    if (!isFull || fs.size() != QSize(1280, 1024)) latencyError = "full screen was not 1280x1024";
                    ExitLoginResource();
                    dlg.m_bFullScreen = 0;
                }
                SetMainWindowHooks(&renderer);
            }
            paced.Stop();
        }
    }
    ExitProcessResource();

    const double rawAfter = rawDecodeFps(pictures, frames);
    const double rawFps = (rawBefore + rawAfter) / 2;
    // The raw decode's CPU per picture (unpaced), the yardstick of the ratios.
    const double rawMs = bench::RawDecodeMs(pictures, frames);
    std::printf("pictures: %dx%d JPEG, %d distinct, %.1f KB average\n", kWidth, kHeight, kPictures,
                bytes / 1024.0 / kPictures);
    std::printf("raw TurboJPEG decode : %8.1f frames/s (before %.1f, after %.1f)\n", rawFps, rawBefore, rawAfter);
    std::printf("raw decode CPU        : %8.3f ms per picture (unpaced)\n", rawMs);
    std::printf("receive-parse-decode-show pipeline: %8.1f frames/s (%llu frames)\n", pipelineFps,
                static_cast<unsigned long long>(shown));
    std::printf("ratio pipeline/raw   : %8.3f\n", rawFps > 0 ? pipelineFps / rawFps : 0.0);
    std::printf("full-screen pipeline (%sscaled to 1920x1080): %8.1f frames/s (ratio to raw %.3f; %.0f us a frame "
                "in the picture steps)\n",
                fullScreen.Doubled() ? "line-doubled, " : "", fullScreenFps, rawFps > 0 ? fullScreenFps / rawFps : 0.0,
                fullScreen.BusyMicroseconds());
    std::printf("same pipeline while recording: %8.1f frames/s (%.3f of display only; %.1f MB written)\n",
                recordingFps, pipelineFps > 0 ? recordingFps / pipelineFps : 0.0, recordedBytes / 1e6);
    std::printf("client allocations while measured: %llu (%.4f per frame)\n",
                static_cast<unsigned long long>(allocations), shown ? double(allocations) / double(shown) : 0.0);
    if (!latencyError.empty()) {
        std::printf("main window at 25 frames/s: %s\n", latencyError.c_str());
    } else if (latencyFrames > 0) {
        std::printf("main window (%s, 1280x1024 screen), stream paced at 25 frames/s:\n", onX ? "X server" : "offscreen");
        PrintLatency("window 704x480:", windowLatency);
        PrintLatency("full screen 1280x1024:", fullLatency);
    }

    FreeSystemBuffer();
    ReleaseSystemSemaphore();
    delete g_lpApp;
    g_lpApp = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
