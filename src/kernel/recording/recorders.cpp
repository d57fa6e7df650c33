#include "kernel/recording/recorders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/handles.h"
#include "kernel/main_window_hooks.h"
#include "kernel/recording/alarm_db.h"
#include "kernel/recording/frame_header.h"
#include "kernel/trace_log.h"
#include "platform/messages.h"
#include "platform/paths.h"

// ---------------------------------------------------------------- ring

BOOL FrameRing::AllocateBuffer()
{
    if (IsAllocated()) return TRUE;
    auto s = std::make_shared<Storage>();
    s->m_pFrames.reset(new (std::nothrow) BYTE[size_t(kSlots) * kFrameSlotBytes]());
    s->m_pFrameInfos.reset(new (std::nothrow) FrameInfo[kSlots]);
    s->m_pSlotStamps.reset(new (std::nothrow) BYTE[size_t(kSlots) * 8]());
    if (!s->m_pFrames || !s->m_pFrameInfos || !s->m_pSlotStamps) return FALSE;
    std::atomic_store(&m_storage, std::move(s));
    return TRUE;
}

BOOL FrameRing::FreeBuffer()
{
    std::atomic_store(&m_storage, std::shared_ptr<Storage>());
    return TRUE;
}

// ---------------------------------------------------------------- core

void RecorderCore::Offer()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fAccepting && m_hFrameReadySem) {
        m_offered = m_job;  // the frame is this recording's, whatever happens before the thread takes it
        m_hFrameReadySem->Release(1);
    } else if (m_hFreeSlotSem) {
        m_hFreeSlotSem->Release(1);
    }
}

void RecorderCore::SetAccepting(bool accepting)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_fAccepting = accepting;
}

void RecorderCore::stopAcceptingLocked()
{
    m_fAccepting = false;
    // A frame offered before the switch fell and not taken yet: its token goes back.
    if (m_hFrameReadySem && plat::WaitForSingleObject(m_hFrameReadySem, 0) == plat::WAIT_OBJECT_0) {
        m_offered.reset();
        m_hFreeSlotSem->Release(1);
    }
}

void RecorderCore::StopAccepting()
{
    std::lock_guard<std::mutex> g(m_lock);
    stopAcceptingLocked();
}

namespace {
std::string sessionText()
{
    std::string s = SessionId();
    if (s.size() > 4) s.resize(4);
    return s;
}

std::string recordFolder(const std::string& folder)
{
    std::string f = plat::ToNativePath(folder);
    if (f.empty() || f.back() != '/') f += '/';
    return f;
}

RecordSource currentSource()
{
    RecordSource s;
    if (g_lpApp) {
        s.serverName = g_lpApp->m_Setting.m_strServerName;
        s.userName = g_lpApp->m_Setting.m_strUsername;
    }
    return s;
}

void reportWriteFailure(const std::string& path, int error, bool removed)
{
    std::string text = "Recording stopped: the record file could not be written (" +
                       std::string(std::strerror(error ? error : EIO)) + "). ";
    if (removed)
        text += "No frame had been recorded; the empty file " + path + " was removed.";
    else
        text += "The frames written so far are kept in " + path;
    TraceLogWrite(text.c_str());
    plat::MessageBoxText(text, plat::MessageKind::Error);
}

// Finishes the open file; a file that got no frame is removed (true when it was).
bool finishOrRemove(RzeWriter& writer)
{
    const std::string path = writer.Path();
    writer.Finish();
    if (writer.FinishedFrames() > 0) return false;
    if (!path.empty()) std::remove(path.c_str());
    return true;
}
}  // namespace

std::string RecordFileBaseName(bool alarm, const plat::SYSTEMTIME& t, const std::string& session)
{
    std::string name = alarm ? "ALARM_MJPEG_" : "USER_MJPEG_";
    name += TwoDigitText(t.wYear) + TwoDigitText(t.wMonth) + TwoDigitText(t.wDay) + "T" + TwoDigitText(t.wHour) +
            TwoDigitText(t.wMinute) + TwoDigitText(t.wSecond) + "_";
    if (alarm) {
        // The session value comes from the device: only letters and digits reach a file name.
        for (size_t i = 0; i < 4 && i < session.size() && session[i]; ++i) {
            const char ch = session[i];
            const bool safe = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
            name += safe ? ch : '_';
        }
    } else {
        name += "UR";
    }
    return name;
}

bool CreateRecordFile(RzeWriter& writer, const std::string& folder, bool alarm, const std::string& session,
                      const RecordSource& source)
{
    plat::SYSTEMTIME now;
    plat::GetLocalTime(&now);
    now.wMilliseconds = 0;
    const std::string base = recordFolder(folder) + RecordFileBaseName(alarm, now, session);
    const RzeFileHeader header = MakeRzeHeader(now, source.serverName, source.userName, alarm ? kRzeAlarm : kRzeManual);
    for (int n = 1; n <= 100; ++n) {
        const std::string path = base + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".rze";
        if (writer.Create(path, header)) return true;
        if (writer.LastError() != EEXIST) return false;
    }
    return false;
}

// ---------------------------------------------------------------- recordings

namespace {
std::atomic<size_t> g_recordingsHeld{0};
std::atomic<size_t> g_recordingBytesHeld{0};
std::atomic<uint64_t> g_nextRecordingSerial{1};
}  // namespace

struct RecordJob {
    static constexpr int kBuffers = 4;
    struct Buffer {
        FrameInfo info;
        std::unique_ptr<BYTE[]> data;
    };

    RecordJob(bool isAlarm, std::string recordFolder, std::string sessionPart, RecordSource from,
              std::weak_ptr<RecorderCore> owner)
        : alarm(isAlarm)
        , folder(std::move(recordFolder))
        , session(std::move(sessionPart))
        , source(std::move(from))
        , core(std::move(owner))
        , serial(g_nextRecordingSerial.fetch_add(1))
    {
        for (auto& b : buffers) b.data.reset(new (std::nothrow) BYTE[kFrameSlotBytes]);
        for (int i = 0; i < kBuffers; ++i) freeList[i] = i;
        // The buffers here and the writer's record buffer with its index.
        bytes = size_t(kQueue) * kFrameSlotBytes + kRzeRecordLeadBytes + kRzeMaxPictureBytes +
                size_t(kRzeMaxFramesPerFile) * 8;
        ++g_recordingsHeld;
        g_recordingBytesHeld += bytes;
    }
    ~RecordJob()
    {
        --g_recordingsHeld;
        g_recordingBytesHeld -= bytes;
    }
    bool Usable() const
    {
        for (const auto& b : buffers)
            if (!b.data) return false;
        return hFree && hWake && hStop && hFinished;
    }

    // The recorder's thread: copies a frame into a free buffer for the
    // writer. A full queue (a slow disk) waits until the writer takes a frame,
    // the recording stops or `end` is set; at the end the frame still goes
    // into the spare buffer when that is free. False when the frame is not taken.
    bool Push(const FrameInfo& info, const BYTE* data, plat::Waitable* end)
    {
        {
            std::lock_guard<std::mutex> g(m);
            if (stopped || ended) return false;
        }
        const int w = plat::WaitForAny({hFree.get(), hStop.get(), end}, plat::INFINITE_WAIT);
        if (w != plat::WAIT_OBJECT_0 && w != plat::WAIT_OBJECT_0 + 2) return false;
        int b;
        {
            std::lock_guard<std::mutex> g(m);
            if (w != plat::WAIT_OBJECT_0) {
                // The session ends while the writer is behind.
                if (stopped || ended || !spareFree) return false;
                spareFree = false;
                b = kSpare;
            } else if (stopped || ended) {
                hFree->Release(1);
                return false;
            } else {
                b = freeList[--freeCount];
            }
        }
        Buffer& buf = buffers[b];
        buf.info = info;
        const uint32_t n = std::min<uint32_t>(info.dwLength, kFrameSlotBytes);
        buf.info.dwLength = n;
        if (n) std::memcpy(buf.data.get(), data, n);
        {
            std::lock_guard<std::mutex> g(m);
            if (stopped || ended) {
                giveBackLocked(b);
                return false;
            }
            queue[(head + count) % kQueue] = b;
            ++count;
        }
        hWake->Set();
        return true;
    }
    // No frame after this one: the writer finishes after the frames queued.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> g(m);
            stopped = true;
        }
        hStop->Set();
        hWake->Set();
    }
    bool Stopped()
    {
        std::lock_guard<std::mutex> g(m);
        return stopped;
    }
    // The writer: the next frame's buffer, -1 when none is queued; `stop`
    // tells that none will come.
    int Next(bool& stop)
    {
        std::lock_guard<std::mutex> g(m);
        stop = false;
        if (count) {
            const int b = queue[head];
            head = (head + 1) % kQueue;
            --count;
            return b;
        }
        stop = stopped;
        return -1;
    }
    void GiveBack(int b)
    {
        std::lock_guard<std::mutex> g(m);
        giveBackLocked(b);
    }
    // The writer gives up (a file it cannot make or write): frames are refused
    // from now on and the queued ones dropped.
    void End()
    {
        {
            std::lock_guard<std::mutex> g(m);
            ended = true;
            while (count) {
                giveBackLocked(queue[head]);
                head = (head + 1) % kQueue;
                --count;
            }
        }
        hStop->Set();
    }
    std::string Path()
    {
        std::lock_guard<std::mutex> g(m);
        return path;
    }
    void SetAlarmTime(const plat::SYSTEMTIME& t)
    {
        std::lock_guard<std::mutex> g(m);
        alarmTime = t;
    }
    plat::SYSTEMTIME AlarmTime()
    {
        std::lock_guard<std::mutex> g(m);
        return alarmTime;
    }

    const bool alarm;
    const std::string folder;
    const std::string session;
    const RecordSource source;
    const std::weak_ptr<RecorderCore> core;
    const uint64_t serial;
    size_t bytes = 0;
    static constexpr int kSpare = kBuffers;  // the spare buffer: a frame taken as the session ends
    static constexpr int kQueue = kBuffers + 1;
    Buffer buffers[kQueue];
    plat::SemaphoreHandle hFree = plat::CreateSemaphore(kBuffers, kBuffers);
    plat::EventHandle hWake = plat::CreateEvent(false, false);
    plat::EventHandle hStop = plat::CreateEvent(true, false);      // stopped or ended
    plat::EventHandle hFinished = plat::CreateEvent(true, false);  // the writer is done with every file
    std::atomic<bool> first{true};  // the recorder's thread has not given it a frame yet

private:
    void giveBackLocked(int b)
    {
        if (b == kSpare) {
            spareFree = true;
            return;
        }
        freeList[freeCount++] = b;
        hFree->Release(1);
    }

    std::mutex m;
    bool spareFree = true;
    int queue[kQueue] = {};
    int head = 0, count = 0;
    int freeList[kBuffers] = {};
    int freeCount = kBuffers;
    bool stopped = false;
    bool ended = false;
    std::string path;
    plat::SYSTEMTIME alarmTime;

    friend void setJobPath(RecordJob& j, const std::string& p);
};

void setJobPath(RecordJob& j, const std::string& p)
{
    {
        std::lock_guard<std::mutex> g(j.m);
        j.path = p;
    }
    if (auto c = j.core.lock()) {
        std::lock_guard<std::mutex> g(c->m_lock);
        if (c->m_pathSerial == j.serial) c->m_path = p;
    }
}

namespace {
// The recordings whose writer has not finished: the program's end waits for
// them a bounded time. Each leaves the list when its writer is done.
std::mutex g_recordingsLock;
std::vector<std::shared_ptr<RecordJob>> g_unfinished;
std::atomic<bool> g_makeFailureTold{false};

void forget(const RecordJob& j)
{
    std::lock_guard<std::mutex> g(g_recordingsLock);
    g_unfinished.erase(std::remove_if(g_unfinished.begin(), g_unfinished.end(),
                                      [&](const std::shared_ptr<RecordJob>& p) { return p.get() == &j; }),
                       g_unfinished.end());
}

// The recording ended on its own (a file it could not make or write): when it
// is still the recorder's recording, the recorder stops it. True when it was.
bool endedOnItsOwn(RecordJob& j)
{
    auto c = j.core.lock();
    if (!c) return false;
    std::lock_guard<std::mutex> g(c->m_lock);
    if (c->m_job.get() != &j) return false;
    c->m_job.reset();
    c->stopAcceptingLocked();
    if (j.alarm)
        c->m_fRecordActive = false;
    else
        c->m_fRecording = false;
    return true;
}

// Finishes the file; an alarm file that got frames is listed.
void finishJobFile(RecordJob& j, RzeWriter& w, const plat::SYSTEMTIME& entryTime)
{
    if (!w.IsOpen()) return;
    const std::string path = w.Path();
    if (finishOrRemove(w)) return;
    if (j.alarm) g_SystemConfig.AlarmDbAppendEntry(path, entryTime, w.FinishedFrames(), j.source.serverName);
}

// The writer thread of one recording: the only one that touches its files.
uint32_t writeRecording(const std::shared_ptr<RecordJob>& job)
{
    plat::NameThisThread(job->alarm ? "hv-rec-alarm-w" : "hv-rec-user-w");
    RecordJob& j = *job;
    RzeWriter w;
    if (!CreateRecordFile(w, j.folder, j.alarm, j.session, j.source)) {
        const int error = w.LastError();
        j.End();
        const bool current = endedOnItsOwn(j);
        // Told once in a row: an alarm's start is tried again with every event header.
        if (!g_makeFailureTold.exchange(true))
            TraceLogWrite(("The record file could not be made in " + recordFolder(j.folder) + " (" +
                           std::strerror(error ? error : EIO) + ")")
                              .c_str());
        if (!j.alarm) {
            // A manual recording's start failed: told as RECORD tells it, and
            // the button shows the truth (unless a newer recording is on).
            plat::MessageBoxId(4018);
            if (current)
                if (MainWindowHooks* ui = GetMainWindowHooks()) ui->ShowRecording(false);
        }
        forget(j);
        j.hFinished->Set();
        return 0;
    }
    g_makeFailureTold = false;
    setJobPath(j, w.Path());
    plat::SYSTEMTIME entryTime;
    bool firstFrame = true;
    for (;;) {
        bool stop = false;
        const int b = j.Next(stop);
        if (b < 0) {
            if (stop) break;
            plat::WaitForSingleObject(j.hWake, plat::INFINITE_WAIT);
            continue;
        }
        const RecordJob::Buffer& buf = j.buffers[b];
        if (firstFrame) {
            firstFrame = false;
            if (j.alarm) entryTime = j.AlarmTime();
        }
        bool ok = true;
        std::string failedPath;
        int error = 0;
        bool removed = false;
        if (w.Frames() >= kRzeMaxFramesPerFile) {
            // A long recording goes on in a new file; each alarm file gets its own list entry.
            failedPath = w.Path();
            finishJobFile(j, w, entryTime);
            ok = CreateRecordFile(w, j.folder, j.alarm, j.session, j.source);
            if (ok) {
                setJobPath(j, w.Path());
                entryTime = buf.info.stLocalTime;
            } else {
                error = w.LastError();
            }
        }
        if (ok) {
            ok = w.WriteFrame(buf.info, buf.data.get());
            if (!ok) {
                failedPath = w.Path();
                error = w.LastError();
                removed = finishOrRemove(w);
                if (!removed && j.alarm)
                    g_SystemConfig.AlarmDbAppendEntry(failedPath, entryTime, w.FinishedFrames(), j.source.serverName);
            }
        }
        j.GiveBack(b);
        if (!ok) {
            j.End();
            reportWriteFailure(failedPath, error, removed);
            if (endedOnItsOwn(j) && !j.alarm)
                if (MainWindowHooks* ui = GetMainWindowHooks()) ui->ShowRecording(false);
            break;
        }
    }
    finishJobFile(j, w, entryTime);
    forget(j);
    j.hFinished->Set();
    return 0;
}

// A new recording for `core` (not started yet).
std::shared_ptr<RecordJob> makeJob(const std::shared_ptr<RecorderCore>& core, bool alarm, const std::string& folder)
{
    auto job = std::make_shared<RecordJob>(alarm, folder, alarm ? sessionText() : std::string(), currentSource(),
                                           core);
    if (!job->Usable()) return nullptr;
    return job;
}

// Starts the recording's writer; false when it cannot run.
bool startWriter(const std::shared_ptr<RecordJob>& job)
{
    {
        std::lock_guard<std::mutex> g(g_recordingsLock);
        g_unfinished.push_back(job);
    }
    if (plat::CreateThread([job] { return writeRecording(job); })) return true;
    forget(*job);
    return false;
}

// The stop of a recording: its thread passes it on after the frames handed
// over before it (or, without a thread, the stop goes to the recording
// itself); the caller waits for the finish a bounded time. A late thread or
// a slow disk: the recording gets the stop itself and the video no longer
// waits for the thread; the writer finishes the file when the disk answers.
void stopJob(RecorderCore& c, const std::shared_ptr<RecordJob>& job, bool throughThread)
{
    if (throughThread)
        c.m_hStopEvent->Set();
    else
        job->Stop();
    if (plat::WaitForSingleObject(job->hFinished, kRecordStopWaitMs) == plat::WAIT_OBJECT_0) return;
    job->Stop();
    std::lock_guard<std::mutex> g(c.m_lock);
    c.m_stopAsked.erase(std::remove(c.m_stopAsked.begin(), c.m_stopAsked.end(), job), c.m_stopAsked.end());
    if (!c.m_job) c.stopAcceptingLocked();
}

// The thread passes on the stops given since it last looked.
void passStops(RecorderCore& c)
{
    std::vector<std::shared_ptr<RecordJob>> stops;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        stops.swap(c.m_stopAsked);
    }
    for (auto& j : stops) j->Stop();
}

bool isCurrent(RecorderCore& c, uint64_t generation)
{
    std::lock_guard<std::mutex> g(c.m_lock);
    return c.m_generation == generation;
}

// A frame was offered: it goes to the recording it was offered for; the slot
// is handed back either way.
void takeFrame(RecorderCore& c, const FrameRing::Storage& ring, plat::Waitable* end)
{
    std::shared_ptr<RecordJob> job;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        job = std::move(c.m_offered);
        c.m_offered.reset();
    }
    const int newest = ring.NewestSlot();
    if (job && job->alarm && job->first.exchange(false)) {
        // The alarm's first frame: the frames before it, oldest first, from this session only.
        job->SetAlarmTime(ring.m_pFrameInfos[newest].stLocalTime);
        const int n = int(std::min<uint32_t>(c.m_wRingFill.load(), FrameRing::kSlots));
        for (int i = n - 1; i >= 0; --i) {
            const int s = (newest - i + FrameRing::kSlots) % FrameRing::kSlots;
            if (!job->Push(ring.m_pFrameInfos[s], ring.Slot(s), end)) break;
        }
    } else if (job) {
        job->first = false;
        job->Push(ring.m_pFrameInfos[newest], ring.Slot(newest), end);
    }
    c.m_hFreeSlotSem->Release(1);
}

// The session ends for this thread: a frame offered to it is still taken
// (when no newer thread has come), and the frames stop.
void endOfSession(RecorderCore& c, const FrameRing::Storage& ring, uint64_t generation, plat::Waitable* end)
{
    bool frame = false;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        if (c.m_generation != generation) return;
        c.m_fAccepting = false;
        frame = plat::WaitForSingleObject(c.m_hFrameReadySem, 0) == plat::WAIT_OBJECT_0;
    }
    if (frame) takeFrame(c, ring, end);
}

std::mutex g_wakeHookLock;
std::function<void()> g_wakeHook;

void wakeHook()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(g_wakeHookLock);
        hook = g_wakeHook;
    }
    if (hook) hook();
}

// A frame handed over before a stop is taken first: the wait lists it first.
enum { kWaitFrame = plat::WAIT_OBJECT_0, kWaitStop, kWaitEnd };

// The thread of a recorder for one session: takes the ring's frames for its
// recordings and passes the stops on. It never touches a file, so it ends
// promptly; one that ends late gives back what belongs to the next session's.
uint32_t recordThread(const std::shared_ptr<RecorderCore>& core, uint64_t generation, const plat::EventHandle& end,
                      bool alarm)
{
    RecorderCore& c = *core;
    plat::NameThisThread(alarm ? "hv-rec-alarm" : "hv-rec-user");
    // The ring of this thread's session (the next session's start sets the core's anew).
    const std::shared_ptr<FrameRing::Storage> ring = c.m_ring;
    for (;;) {
        const int w = plat::WaitForAny({c.m_hFrameReadySem.get(), c.m_hStopEvent.get(), end.get()},
                                       plat::INFINITE_WAIT);
        if (!alarm) wakeHook();
        if (w == kWaitFrame) {
            if (!isCurrent(c, generation)) {
                c.m_hFrameReadySem->Release(1);  // the next session's frame
                return 0;
            }
            takeFrame(c, *ring, end.get());
            continue;
        }
        if (w == kWaitStop) {
            if (!isCurrent(c, generation)) {
                c.m_hStopEvent->Set();  // the next session's stop
                return 0;
            }
            passStops(c);
            continue;
        }
        endOfSession(c, *ring, generation, end.get());
        passStops(c);
        if (alarm) {
            // An alarm recording ends with its session.
            std::shared_ptr<RecordJob> job;
            {
                std::lock_guard<std::mutex> g(c.m_lock);
                if (c.m_generation == generation) {
                    job = std::move(c.m_job);
                    c.m_job.reset();
                    c.m_fRecordActive = false;
                }
            }
            if (job) job->Stop();
        }
        return 0;
    }
}
}  // namespace

size_t RecordingsHeld(size_t* bytes)
{
    if (bytes) *bytes = g_recordingBytesHeld.load();
    return g_recordingsHeld.load();
}

// ---------------------------------------------------------------- common recorder

CRecorderBase::CRecorderBase() : m_core(std::make_shared<RecorderCore>()) {}

CRecorderBase::~CRecorderBase()
{
    EndThread(2000);
    // A recording still on is stopped: its writer finishes the file.
    std::shared_ptr<RecordJob> job;
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        job = std::move(m_core->m_job);
        m_core->m_job.reset();
    }
    if (job) job->Stop();
}

BOOL CRecorderBase::AllocateBuffer() { return TRUE; }  // each recording holds its buffers

BOOL CRecorderBase::FreeBuffer()
{
    // A thread that ended late may still read the ring.
    if (m_hLastThread && !m_hLastThread->HasEnded()) plat::WaitForSingleObject(m_hLastThread, 2000);
    if (!m_hLastThread || m_hLastThread->HasEnded()) m_core->m_ring.reset();
    return TRUE;
}

BOOL CRecorderBase::CreateResource()
{
    RecorderCore& c = *m_core;
    if (!c.m_hFreeSlotSem) c.m_hFreeSlotSem = plat::CreateSemaphore(1, 1);
    if (!c.m_hFrameReadySem) c.m_hFrameReadySem = plat::CreateSemaphore(0, 1);
    if (!c.m_hStartEvent) c.m_hStartEvent = plat::CreateEvent(false, false);
    if (!c.m_hStopEvent) c.m_hStopEvent = plat::CreateEvent(false, false);
    if (!c.m_hStoppedEvent) c.m_hStoppedEvent = plat::CreateEvent(false, false);
    return HasResource() ? TRUE : FALSE;
}

void CRecorderBase::CloseResource()
{
    EndThread(10);
    // The objects stay with the core while a thread that ended late still uses them.
    if (m_hLastThread && !m_hLastThread->HasEnded()) return;
    RecorderCore& c = *m_core;
    c.m_hFreeSlotSem.reset();
    c.m_hFrameReadySem.reset();
    c.m_hStartEvent.reset();
    c.m_hStopEvent.reset();
    c.m_hStoppedEvent.reset();
}

bool CRecorderBase::HasResource() const
{
    const RecorderCore& c = *m_core;
    return c.m_hFreeSlotSem && c.m_hFrameReadySem && c.m_hStartEvent && c.m_hStopEvent && c.m_hStoppedEvent;
}

bool CRecorderBase::startThread(Routine routine)
{
    if (m_hThread || !HasResource()) return false;
    if (g_lpApp) m_core->m_ring = g_lpApp->FrameRing.Get();
    if (!m_core->m_ring) return false;
    // Every thread has an end of its own: one of an earlier session that is
    // still running (it ended late) keeps its end set and takes nothing of
    // this session's.
    plat::EventHandle end = plat::CreateEvent(true, false);
    if (!end) return false;
    auto core = m_core;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> g(core->m_lock);
        generation = ++core->m_generation;
        core->m_hEndEvent = end;
        core->stopAcceptingLocked();
    }
    core->m_fThreadAlive = true;
    m_hThread = plat::CreateThread([core, routine, generation, end] {
        const uint32_t code = routine(core, generation, end);
        std::lock_guard<std::mutex> g(core->m_lock);
        if (core->m_generation == generation) core->m_fThreadAlive = false;
        return code;
    });
    if (!m_hThread) core->m_fThreadAlive = false;
    m_hLastThread = m_hThread;
    return m_hThread != nullptr;
}

void CRecorderBase::EndThread(uint32_t ms)
{
    if (!m_hThread) return;
    plat::EventHandle end;
    {
        std::lock_guard<std::mutex> g(m_core->m_lock);
        end = m_core->m_hEndEvent;
    }
    if (end) end->Set();
    plat::EndThreadBounded(m_hThread, ms);
}

// ---------------------------------------------------------------- alarm recorder

BOOL CAlarmRecord::CreateThread()
{
    RecorderCore& c = *m_core;
    c.m_wRingFill = 0;
    c.m_bQuit = false;
    // A new session starts without the last one's alarm channel.
    if (g_lpApp) g_lpApp->C_StreamHeaderParser.ResetAlarmData();
    return startThread([](std::shared_ptr<RecorderCore> core, uint64_t generation, plat::EventHandle end) {
               return recordThread(core, generation, end, true);
           })
               ? TRUE
               : FALSE;
}

BOOL CAlarmRecord::StartRecord(const std::string& folder, int)
{
    RecorderCore& c = *m_core;
    if (c.m_bQuit || !m_hThread || !HasResource()) return FALSE;
    if (c.m_fRecordActive) return TRUE;
    // The file is made by the recording's writer: a disk that does not
    // answer never holds the receive thread here.
    auto job = makeJob(m_core, true, folder);
    if (!job) return FALSE;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        c.m_job = job;
        c.m_path.clear();
        c.m_pathSerial = job->serial;
        c.m_fRecordActive = true;
        // From here on the next frame goes to the recording.
        c.m_fAccepting = c.m_fThreadAlive.load();
    }
    if (startWriter(job)) return TRUE;
    endedOnItsOwn(*job);
    return FALSE;
}

BOOL CAlarmRecord::StopRecord()
{
    RecorderCore& c = *m_core;
    std::shared_ptr<RecordJob> job;
    bool throughThread = false;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        job = std::move(c.m_job);
        c.m_job.reset();
        c.m_fRecordActive = false;
        if (!job) return TRUE;
        c.m_fAccepting = false;
        throughThread = m_hThread && c.m_fThreadAlive && c.m_hStopEvent;
        if (throughThread) c.m_stopAsked.push_back(job);
    }
    stopJob(c, job, throughThread);
    return TRUE;
}

BOOL CAlarmRecord::Quit()
{
    m_core->m_bQuit = true;
    StopRecord();
    // The alarm channel shown ends with the alarm recording.
    if (g_lpApp) g_lpApp->C_StreamHeaderParser.ResetAlarmData();
    if (MainWindowHooks* ui = GetMainWindowHooks()) ui->ClearAlarmChannelText();
    return TRUE;
}

std::string CAlarmRecord::CurrentPath() const
{
    std::lock_guard<std::mutex> g(m_core->m_lock);
    return m_core->m_path;
}

// ---------------------------------------------------------------- manual recorder

void CUserRecord::SetWakeHookForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> g(g_wakeHookLock);
    g_wakeHook = std::move(hook);
}

BOOL CUserRecord::CreateThread()
{
    return startThread([](std::shared_ptr<RecorderCore> core, uint64_t generation, plat::EventHandle end) {
               return recordThread(core, generation, end, false);
           })
               ? TRUE
               : FALSE;
}

BOOL CUserRecord::StartRecord(const std::string& folder, BYTE)
{
    RecorderCore& c = *m_core;
    if (!HasResource()) return FALSE;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        if (c.m_job) return TRUE;  // already recording
    }
    // A recording of its own: the last one's file may still be finishing
    // beside it. Its writer makes the file; the window does not wait for it.
    auto job = makeJob(m_core, false, folder);
    if (!job) return FALSE;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        c.m_job = job;
        c.m_path.clear();
        c.m_pathSerial = job->serial;
        c.m_fRecording = true;
        c.m_fAccepting = m_hThread && c.m_fThreadAlive;
    }
    if (startWriter(job)) return TRUE;
    endedOnItsOwn(*job);
    return FALSE;
}

BOOL CUserRecord::StopRecord()
{
    RecorderCore& c = *m_core;
    std::shared_ptr<RecordJob> job;
    bool throughThread = false;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        job = std::move(c.m_job);
        c.m_job.reset();
        c.m_fRecording = false;
        if (!job) return TRUE;
        // No frame is offered to it any more; one offered already is still its.
        c.m_fAccepting = false;
        throughThread = m_hThread && c.m_fThreadAlive && c.m_hStopEvent;
        if (throughThread) c.m_stopAsked.push_back(job);
    }
    stopJob(c, job, throughThread);
    return TRUE;
}

BOOL CUserRecord::ResumeRecord()
{
    RecorderCore& c = *m_core;
    std::shared_ptr<RecordJob> job;
    {
        std::lock_guard<std::mutex> g(c.m_lock);
        if (!c.m_job) return FALSE;
        if (m_hThread && c.m_fThreadAlive) {
            c.m_fRecording = true;
            c.m_fAccepting = true;
            return TRUE;
        }
        // No thread takes the frames this session: the recording ends here
        // rather than showing as on while nothing is recorded.
        job = std::move(c.m_job);
        c.m_job.reset();
        c.m_fRecording = false;
        c.stopAcceptingLocked();
    }
    TraceLogWrite("The manual recording ends: its recorder's thread does not run");
    job->Stop();
    return FALSE;
}

std::string CUserRecord::CurrentPath() const
{
    std::lock_guard<std::mutex> g(m_core->m_lock);
    return m_core->m_path;
}

bool WaitForRecordFilesFinished(uint32_t ms, std::vector<std::string>* unfinished)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto left = [&] {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return d > 0 ? uint32_t(d) : 0u;
    };
    std::vector<std::shared_ptr<RecordJob>> list;
    {
        std::lock_guard<std::mutex> g(g_recordingsLock);
        list = g_unfinished;
    }
    bool all = true;
    for (auto& j : list) {
        // Only recordings that were stopped count: one still on is not waited for.
        if (!j->Stopped()) continue;
        if (plat::WaitForSingleObject(j->hFinished, left()) == plat::WAIT_OBJECT_0) continue;
        all = false;
        if (unfinished) {
            const std::string p = j->Path();
            unfinished->push_back(p.empty() ? "a record file being made in " + recordFolder(j->folder) : p);
        }
    }
    return all;
}

// ---------------------------------------------------------------- hand-off

int RecordFrameHandOff(AppGlobals& a, const BYTE* data, DWORD length, DWORD timeStamp, int noPicture,
                       plat::Waitable* stop, WORD width, WORD height, plat::Waitable* threadStop)
{
    if (!stop) std::swap(stop, threadStop);
    auto ring = a.FrameRing.Get();
    if (!ring || length > kFrameSlotBytes || (length && !data)) return 0;
    RecorderCore* cores[3] = {a.C_AlarmRecord.Core().get(), a.C_UserRecord.Core().get(), a.C_SchRecord.Core().get()};
    plat::SemaphoreHandle held[3];
    for (int i = 0; i < 3; ++i) {
        plat::SemaphoreHandle sem = cores[i]->m_hFreeSlotSem;
        if (!sem) continue;
        // A recorder held up in a write keeps its slot: a stop of the session
        // or of the calling thread ends the wait.
        const int w = threadStop ? plat::WaitForAny({sem.get(), stop, threadStop}, plat::INFINITE_WAIT)
                      : stop     ? plat::WaitForAny({sem.get(), stop}, plat::INFINITE_WAIT)
                                 : plat::WaitForSingleObject(sem, plat::INFINITE_WAIT);
        if (w != plat::WAIT_OBJECT_0) {
            for (int j = 0; j < i; ++j)
                if (held[j]) held[j]->Release(1);
            return 0;
        }
        held[i] = sem;
    }
    const int s = ring->m_wNextSlot;
    FrameInfo& info = ring->m_pFrameInfos[s];
    info = FrameInfo{};
    if (length) std::memcpy(ring->m_pFrames.get() + size_t(s) * kFrameSlotBytes, data, length);
    info.dwLength = length;
    info.dwMagic = kFrameInfoMagic;
    info.wWidth = width;
    info.wHeight = height;
    info.dwTimeStamp = timeStamp;
    info.bChannel = a.m_Setting.m_bSelectedChannel;
    info.dwNoPicture = noPicture ? 1 : 0;
    plat::GetLocalTime(&info.stLocalTime);
    info.stLocalTime.wDayOfWeek = 0;
    info.stLocalTime.wMilliseconds = 0;
    RecorderCore& alarm = *cores[0];
    if (alarm.m_wRingFill < 21) ++alarm.m_wRingFill;
    ring->m_wNextSlot = WORD(s == FrameRing::kSlots - 1 ? 0 : s + 1);
    for (int i = 0; i < 3; ++i)
        if (held[i]) cores[i]->Offer();
    return 1;
}
