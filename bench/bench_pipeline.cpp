// The live video pipeline against raw decoding: a loopback simulated device
// streams JPEG pictures (704x480 unless a size is given) without pacing; the
// client receives, parses, decodes and shows them (off-screen renderer).
// Beside it, the same pictures are decoded in a loop with TurboJPEG alone.
// Both rates are printed in frames per second with their ratio, and the
// allocations the client's threads made while the pipeline was measured.
// A second phase runs the main window's picture steps on every frame: line
// doubling where it applies (wide half-height pictures, e.g. 704x240) and
// scaling to a 1920x1080 screen with the swap to the shown buffer.
//
//   bench_pipeline [frames] [WIDTHxHEIGHT]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/login_exchange.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
#include "viewer/core/frame_presenter.h"
#include "viewer/core/frame_renderer.h"
#include "platform/messages.h"
#include "platform/paths.h"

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
constexpr int kPictures = 30;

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
}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (argc > 2 && (std::sscanf(argv[2], "%dx%d", &kWidth, &kHeight) != 2 || kWidth <= 0 || kHeight <= 0 ||
                     kWidth > 720 || kHeight > 576)) {
        std::fprintf(stderr, "picture size: WIDTHxHEIGHT up to 720x576\n");
        return 2;
    }
    std::string folder = "/tmp/hv_bench_pipeline_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(folder);
    std::FILE* f = std::fopen((folder + "CtrlFile.ini").c_str(), "w");
    std::fputs("[DEVICE NUMBER]\n0\n[EOF]\nEND\n", f);
    std::fclose(f);
    plat::SetProgramFolderOverride(folder);
    plat::SetDesktopFolderOverride(std::optional<std::string>(folder));
    SetLocalAddressProvider([] { return std::string("127.0.0.1"); });
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);

    std::vector<std::vector<uint8_t>> pictures(kPictures);
    size_t bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
        simdevice::EncodeTestPicture(kWidth, kHeight, 0, uint64_t(i), 75, pictures[size_t(i)]);
        bytes += pictures[size_t(i)].size();
    }

    simdevice::DeviceOptions o;
    o.model = "ZK40";
    simdevice::Device device(o);
    simdevice::StreamOptions so;
    so.width = kWidth;
    so.height = kHeight;
    so.fps = 0;
    so.distinctPictures = kPictures;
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
    ExitProcessResource();
    device.Stop();

    const double rawAfter = rawDecodeFps(pictures, frames);
    const double rawFps = (rawBefore + rawAfter) / 2;
    std::printf("pictures: %dx%d JPEG, %d distinct, %.1f KB average\n", kWidth, kHeight, kPictures,
                bytes / 1024.0 / kPictures);
    std::printf("raw TurboJPEG decode : %8.1f frames/s (before %.1f, after %.1f)\n", rawFps, rawBefore, rawAfter);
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

    FreeSystemBuffer();
    ReleaseSystemSemaphore();
    delete g_lpApp;
    g_lpApp = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
