// Recording throughput: frames handed to the ring by the decoding step and
// written by the manual recorder to a ".rze" file, and the file writer alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "kernel/recording/rze_writer.h"
#include "scratch.h"

namespace {
// The first four bytes get fixed values whatever n is, so both registered sizes exceed four. The
// rest is one constant fill, so only the length differs between runs.
std::vector<uint8_t> frameBytes(size_t n)
{
    std::vector<uint8_t> f(n, 0x5A);
    f[0] = 0xFF; f[1] = 0xD8; f[2] = 0xFF; f[3] = 0xDB;
    return f;
}

void BM_WriterOnly(benchmark::State& state)
{
    // The folder name ends with "/", so file names are appended to it directly.
    const std::string dir = bench::NewScratchFolder("hvbench-");
    const auto frame = frameBytes(size_t(state.range(0)));
    FrameInfo info;
    info.dwLength = uint32_t(frame.size());
    RzeWriter w;
    int file = 0;
    plat::SYSTEMTIME t;
    for (auto _ : state) {
        // A new file opens before the first frame and again each time the open one holds
        // kRzeMaxFramesPerFile frames. The files are named 0.rze, 1.rze and so on, and the opening
        // time counts inside the timed loop.
        if (!w.IsOpen() || w.Frames() >= kRzeMaxFramesPerFile)
            w.Create(dir + std::to_string(file++) + ".rze", MakeRzeHeader(t, "", "", kRzeManual));
        w.WriteFrame(info, frame.data());
    }
    // Closes the last file before its folder is removed.
    w.Finish();
    // For example, 1000 iterations of 20000-byte frames report 20,000,000 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterOnly)->Arg(20000)->Arg(60000);

// Sets up the ring and the recorders in this order: buffers, resources, event, threads, then
// StartRecord. C_SchRecord gets resources but no thread. Teardown undoes these steps in reverse,
// each thread being given 2000 to end.
void BM_HandOffAndManualRecorder(benchmark::State& state)
{
    const std::string dir = bench::NewScratchFolder("hvbench-");
    // Made fresh for each run and set back to null after deletion.
    g_lpApp = new AppGlobals();
    AppGlobals& a = *g_lpApp;
    a.FrameRing.AllocateBuffer();
    a.C_AlarmRecord.CreateResource();
    a.C_UserRecord.CreateResource();
    a.C_SchRecord.CreateResource();
    a.h_EndofGetJpegImageEvent = plat::CreateEvent(true, false);
    a.C_AlarmRecord.CreateThread();
    a.C_UserRecord.CreateThread();
    a.C_UserRecord.StartRecord(dir);
    const auto frame = frameBytes(size_t(state.range(0)));
    RTPH_Struct h;
    for (auto _ : state) {
        // Raises the timestamp by one per frame, so no two successive frames share one.
        ++h.dwTimeStamp;
        OnFrameComposed(frame.data(), uint32_t(frame.size()), h);
    }
    a.C_UserRecord.StopRecord();
    a.C_AlarmRecord.EndThread(2000);
    a.C_UserRecord.EndThread(2000);
    a.C_AlarmRecord.CloseResource();
    a.C_UserRecord.CloseResource();
    a.C_SchRecord.CloseResource();
    a.C_AlarmRecord.FreeBuffer();
    a.C_UserRecord.FreeBuffer();
    a.FrameRing.FreeBuffer();
    delete g_lpApp;
    g_lpApp = nullptr;
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
// The frames are written on the recorder's thread, so wall time rather than this thread's CPU time
// measures the throughput.
BENCHMARK(BM_HandOffAndManualRecorder)->Arg(20000)->Arg(60000)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
