// The live video pipeline against raw decoding: a loopback simulated device
// streams 704x480 JPEG pictures without pacing; the client receives, parses,
// decodes and shows them (off-screen renderer). Beside it, the same pictures
// are decoded in a loop with TurboJPEG alone. Both rates are printed in
// frames per second with their ratio, and the allocations the client's
// threads made while the pipeline was measured.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app.h"
#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/login_exchange.h"
#include "media/offscreen_renderer.h"
#include "media/video_threads.h"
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
constexpr int kWidth = 704, kHeight = 480, kPictures = 30;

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
}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    std::string folder = "/tmp/hv_bench_pipeline_" + std::to_string(::getpid()) + "/";
    std::system(("mkdir -p " + folder).c_str());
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
    std::printf("client allocations while measured: %llu (%.4f per frame)\n",
                static_cast<unsigned long long>(allocations), shown ? double(allocations) / double(shown) : 0.0);

    FreeSystemBuffer();
    ReleaseSystemSemaphore();
    delete g_lpApp;
    g_lpApp = nullptr;
    std::system(("rm -rf " + folder).c_str());
    return 0;
}
