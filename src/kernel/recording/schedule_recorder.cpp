// The schedule recorder's thread and its ".rz4" files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/recording/recorders.h"
#include "platform/messages.h"
#include "platform/paths.h"

// Held by shared_ptr in both CreateThread's closure and the thread, so it outlives the recorder's
// own reference. The slots are a copy taken at creation, and path is read by CurrentPath on other
// threads, hence its lock.
struct ScheduleJob {
    std::string folder;
    std::vector<ScheduleSlot> slots;
    CSchRecord::FrameClassifier classify;
    CSchRecord::TimeSource now;
    plat::EventHandle timerEvent, endOfStreamEvent;
    std::mutex lock;  // guards path
    std::string path;
};

namespace {
// A file is split only after this many frames, and then only at the next frame of kSplitFrameType,
// so a file can grow past 6000 while no such frame arrives.
constexpr uint32_t kScheduleFramesPerFile = 6000;
constexpr int kStartFrameType = 3;
constexpr int kSplitFrameType = 1;

void put16(BYTE* p, uint16_t v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void put32(BYTE* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i)); }

// With no classifier this returns `wanted`, so the start and split tests pass for every frame.
int typeOf(const ScheduleJob& job, const FrameInfo& info, const BYTE* data, int wanted)
{
    return job.classify ? job.classify(info, data) : wanted;
}

// Builds the name from the job's clock and tries "base.rz4", then "base_2.rz4" up to
// "base_100.rz4". The "x" mode makes fopen fail on a name that already exists, so no file is ever
// overwritten. Only EEXIST moves on to the next number; any other error ends the search with
// nullptr, as do 100 taken names.
std::FILE* createScheduleFile(ScheduleJob& job)
{
    std::string folder = plat::ToNativePath(job.folder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string base = folder + ScheduleFileBaseName(job.now());
    for (int n = 1; n <= 100; ++n) {
        const std::string path = base + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".rz4";
        if (std::FILE* f = std::fopen(path.c_str(), "wbx")) {
            std::lock_guard<std::mutex> g(job.lock);
            job.path = path;
            return f;
        }
        if (errno != EEXIST) break;
    }
    return nullptr;
}

// Returns the first slot whose half-open span [stStart, stEnd) holds `now`, to the second. Where
// slots overlap, their order decides.
const ScheduleSlot* activeSlot(const ScheduleJob& job, const plat::SYSTEMTIME& now)
{
    for (const auto& s : job.slots)
        if (CompareLocalTime(s.stStart, now) <= 0 && CompareLocalTime(now, s.stEnd) < 0) return &s;
    return nullptr;
}

enum class Wake { Frame, Tick, End };

// The frame semaphore is at index 0, so only it gives Frame. A timeout gives Tick, and every other
// result (the end event, end of stream, a failed wait) gives End.
Wake waitFrame(RecorderCore& c, ScheduleJob& job, plat::Waitable* end, uint32_t ms)
{
    std::vector<plat::Waitable*> list{c.m_hFrameReadySem.get(), end};
    if (job.endOfStreamEvent) list.push_back(job.endOfStreamEvent.get());
    const int w = plat::WaitForMultipleObjects(list, false, ms);
    if (w == plat::WAIT_OBJECT_0) return Wake::Frame;
    if (w == plat::WAIT_TIMEOUT) return Wake::Tick;
    return Wake::End;
}

Wake waitSecond(ScheduleJob& job, plat::Waitable* end)
{
    std::vector<plat::Waitable*> list{end};
    if (job.endOfStreamEvent) list.push_back(job.endOfStreamEvent.get());
    if (job.timerEvent) list.push_back(job.timerEvent.get());
    const int w = plat::WaitForMultipleObjects(list, false, 1000);
    if (w == plat::WAIT_TIMEOUT) return Wake::Tick;
    // The timer event is pushed last, so its signal is index size()-1 and counts as a tick, not an
    // end.
    if (job.timerEvent && w == plat::WAIT_OBJECT_0 + int(list.size()) - 1) return Wake::Tick;
    return Wake::End;
}

void reportCreateFailure() { plat::MessageBoxText("Create schedule record file is failed"); }

// Records one slot. Returns false when the thread is to end.
bool recordSlot(RecorderCore& c, ScheduleJob& job, const ScheduleSlot& slot, plat::Waitable* end)
{
    // Without a first file the thread ends (false), not just this slot.
    std::FILE* file = createScheduleFile(job);
    if (!file) {
        reportCreateFailure();
        return false;
    }
    c.m_fRecording = true;
    c.SetAccepting(true);
    bool started = false;
    bool keepGoing = true;
    // inFile restarts at each split; written runs across all files of the slot and numbers their
    // frames.
    uint32_t inFile = 0, written = 0;
    for (;;) {
        const Wake w = waitFrame(c, job, end, 1000);
        if (w == Wake::End) {
            keepGoing = false;
            break;
        }
        if (w == Wake::Tick) {
            // A tick past the slot's end ends only this slot; the thread goes back to waiting.
            if (CompareLocalTime(job.now(), slot.stEnd) >= 0) break;
            continue;
        }
        // We hold the newest slot until the free-slot token goes back.
        const FrameRing::Storage& ring = *c.m_ring;
        // The frame is read in place. Every frame the semaphore woke for, written or skipped, must
        // give its slot back at the Release below.
        const int s = ring.NewestSlot();
        const FrameInfo& info = ring.m_pFrameInfos[s];
        const BYTE* data = ring.Slot(s);
        bool ok = true;
        bool write = true;
        // Frames are dropped until the first start-type frame, which is then the first record
        // written.
        if (!started) {
            started = typeOf(job, info, data, kStartFrameType) == kStartFrameType;
            write = started;
        } else if (inFile >= kScheduleFramesPerFile && typeOf(job, info, data, kSplitFrameType) == kSplitFrameType) {
            std::fclose(file);
            file = createScheduleFile(job);
            inFile = 0;
            // ok = false still releases the ring slot below before the loop breaks and the thread
            // ends.
            if (!file) {
                reportCreateFailure();
                ok = false;
            }
        }
        if (ok && write) {
            BYTE image[kScheduleFrameInfoBytes];
            FrameInfo copy = info;
            // The record number is the slot's running count from 1, so it continues across split
            // files instead of restarting.
            copy.dwFrameNumber = written + 1;
            ScheduleFrameInfoImage(copy, image);
            // Picture bytes are clamped to the ring slot size.
            const uint32_t length = std::min<uint32_t>(info.dwLength, kFrameSlotBytes);
            ok = std::fwrite(image, 1, sizeof image, file) == sizeof image &&
                 std::fwrite(data, 1, length, file) == length;
            if (!ok) reportCreateFailure();
            ++inFile;
            ++written;
        }
        c.m_hFreeSlotSem->Release(1);
        if (!ok) {
            keepGoing = false;
            break;
        }
        // Checking the end every 30 written frames lets a steady stream end the slot, since no
        // tick arrives while frames keep the wait busy.
        if (write && written % 30 == 0 && CompareLocalTime(job.now(), slot.stEnd) >= 0) break;
    }
    c.StopAccepting();
    // file can be null here after a failed split.
    if (file) std::fclose(file);
    c.m_fRecording = false;
    return keepGoing;
}

// Wakes once a second (or on the timer), records the active slot until its end, then waits again.
// Once a slot's end has passed, activeSlot no longer returns it.
uint32_t scheduleRecordThread(std::shared_ptr<RecorderCore> core, std::shared_ptr<ScheduleJob> job,
                              plat::EventHandle end)
{
    RecorderCore& c = *core;
    for (;;) {
        if (waitSecond(*job, end.get()) == Wake::End) return 0;
        const plat::SYSTEMTIME now = job->now();
        const ScheduleSlot* slot = activeSlot(*job, now);
        if (!slot) continue;
        if (!recordSlot(c, *job, *slot, end.get())) return 0;
    }
}
}  // namespace

// Compares year through second in that order; day of week and milliseconds are ignored. Returns
// -1, 0 or 1.
int CompareLocalTime(const plat::SYSTEMTIME& a, const plat::SYSTEMTIME& b)
{
    const auto ka = std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond);
    const auto kb = std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

std::string ScheduleFileBaseName(const plat::SYSTEMTIME& t)
{
    return "SCH_MJPEG_" + TwoDigitText(t.wYear) + TwoDigitText(t.wMonth) + TwoDigitText(t.wDay) + "T" +
           TwoDigitText(t.wHour) + TwoDigitText(t.wMinute) + TwoDigitText(t.wSecond);
}

// Writes a fixed little-endian layout: number at 0, length at 4, magic at 8, channel at 12,
// no-picture at 16, and the eight 16-bit time fields at 20–35. These are followed by the time
// stamp at 36 and width and height at 40 and 42. Zeroing first leaves bytes 13–15 and any tail
// zero.
void ScheduleFrameInfoImage(const FrameInfo& info, BYTE out[kScheduleFrameInfoBytes])
{
    std::memset(out, 0, kScheduleFrameInfoBytes);
    put32(out + 0, info.dwFrameNumber);
    put32(out + 4, info.dwLength);
    put32(out + 8, info.dwMagic);
    out[12] = info.bChannel;
    put32(out + 16, info.dwNoPicture);
    const plat::SYSTEMTIME& t = info.stLocalTime;
    const uint16_t w[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) put16(out + 20 + 2 * i, w[i]);
    put32(out + 36, info.dwTimeStamp);
    put16(out + 40, info.wWidth);
    put16(out + 42, info.wHeight);
}

// Copies at most m_dwScheduleCount slots and falls back to local time as the clock. It takes the
// timer and end-of-stream events from g_lpApp when there is one. Recording is cleared and frame
// accepting stopped before the thread starts. TRUE only when startThread succeeds.
BOOL CSchRecord::CreateThread(const std::string& folder, FrameClassifier classifier, TimeSource clock)
{
    auto job = std::make_shared<ScheduleJob>();
    job->folder = folder;
    const size_t n = std::min<size_t>(m_dwScheduleCount, m_Slots.size());
    job->slots.assign(m_Slots.begin(), m_Slots.begin() + n);
    job->classify = std::move(classifier);
    job->now = clock ? std::move(clock) : [] {
        plat::SYSTEMTIME t;
        plat::GetLocalTime(&t);
        return t;
    };
    if (g_lpApp) {
        job->timerEvent = g_lpApp->h_TimerEvent;
        job->endOfStreamEvent = g_lpApp->h_EndofGetJpegImageEvent;
    }
    m_core->m_fRecording = false;
    m_core->StopAccepting();
    m_job = job;
    return startThread([job](std::shared_ptr<RecorderCore> core, uint64_t, plat::EventHandle end) {
               return scheduleRecordThread(core, job, end);
           })
               ? TRUE
               : FALSE;
}

// Empty before CreateThread; otherwise a copy, made under the lock, of the last file name created.
std::string CSchRecord::CurrentPath() const
{
    if (!m_job) return {};
    std::lock_guard<std::mutex> g(m_job->lock);
    return m_job->path;
}
