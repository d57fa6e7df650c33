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
    std::lock_guard<std::mutex> g(m_handOffLock);
    if (m_fAccepting && m_hFrameReadySem)
        m_hFrameReadySem->Release(1);
    else if (m_hFreeSlotSem)
        m_hFreeSlotSem->Release(1);
}

void RecorderCore::SetAccepting(bool accepting)
{
    std::lock_guard<std::mutex> g(m_handOffLock);
    m_fAccepting = accepting;
}

void RecorderCore::StopAccepting()
{
    SetAccepting(false);
    // A frame offered before the flag fell: hand its token back.
    if (m_hFrameReadySem && plat::WaitForSingleObject(m_hFrameReadySem, 0) == plat::WAIT_OBJECT_0)
        m_hFreeSlotSem->Release(1);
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

void reportWriteFailure(const std::string& path, int error)
{
    const std::string text = "Recording stopped: the record file could not be written (" +
                             std::string(std::strerror(error ? error : EIO)) + "). The frames written so far are kept in " +
                             path;
    TraceLogWrite(text.c_str());
    plat::MessageBoxText(text, plat::MessageKind::Error);
}

// The time of the newest frame's hand-off, for the alarm list.
plat::SYSTEMTIME frameTime(const FrameRing::Storage& ring, int slot) { return ring.m_pFrameInfos[slot].stLocalTime; }

// Finishes the open file; a file that got no frame is removed (true when it was).
bool finishOrRemove(RzeWriter& writer)
{
    const std::string path = writer.Path();
    writer.Finish();
    if (writer.FinishedFrames() > 0) return false;
    if (!path.empty()) std::remove(path.c_str());
    return true;
}

// Finishes the alarm file that is open and lists it; an alarm that got no
// frame leaves neither a file nor a list entry.
void finishAlarmFile(RecorderCore& c)
{
    if (finishOrRemove(c.m_writer)) return;
    // The count the file was finished with (a file cut back on a full disk lists fewer).
    g_SystemConfig.AlarmDbAppend(c.m_writer.FinishedFrames(), c.m_source.serverName);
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

// ---------------------------------------------------------------- common recorder

CRecorderBase::CRecorderBase() : m_core(std::make_shared<RecorderCore>()) {}

CRecorderBase::~CRecorderBase()
{
    if (m_core->m_hEndEvent) m_core->m_hEndEvent->Set();
    plat::EndThreadBounded(m_hThread, 2000);
    if (m_hLingering) plat::WaitForSingleObject(m_hLingering, 2000);
    // An open file is finished here at the latest (the core may outlive us on a given-up thread).
    std::unique_lock<std::mutex> g(m_core->m_fileLock, std::try_to_lock);
    if (g.owns_lock() && m_core->m_writer.IsOpen()) m_core->m_writer.Finish();
}

BOOL CRecorderBase::AllocateBuffer() { return TRUE; }  // the writer holds its record buffer

BOOL CRecorderBase::FreeBuffer()
{
    if (m_hLingering) plat::WaitForSingleObject(m_hLingering, 2000);
    m_core->m_ring.reset();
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
    if (!c.m_hEndEvent) c.m_hEndEvent = plat::CreateEvent(true, false);
    return HasResource() ? TRUE : FALSE;
}

void CRecorderBase::CloseResource()
{
    EndThread(10);
    // The objects stay with the core while a given-up thread still uses them.
    if (m_hLingering && !m_hLingering->HasEnded()) return;
    RecorderCore& c = *m_core;
    c.m_hFreeSlotSem.reset();
    c.m_hFrameReadySem.reset();
    c.m_hStartEvent.reset();
    c.m_hStopEvent.reset();
    c.m_hStoppedEvent.reset();
    c.m_hEndEvent.reset();
}

bool CRecorderBase::HasResource() const
{
    const RecorderCore& c = *m_core;
    return c.m_hFreeSlotSem && c.m_hFrameReadySem && c.m_hStartEvent && c.m_hStopEvent && c.m_hStoppedEvent &&
           c.m_hEndEvent;
}

bool CRecorderBase::startThread(std::function<uint32_t(std::shared_ptr<RecorderCore>)> routine)
{
    if (m_hThread || !HasResource()) return false;
    if (m_hLingering) {
        // The last session's thread was given up: it must be gone before another starts.
        if (plat::WaitForSingleObject(m_hLingering, 2000) != plat::WAIT_OBJECT_0) return false;
        m_hLingering.reset();
    }
    if (g_lpApp) m_core->m_ring = g_lpApp->FrameRing.Get();
    if (!m_core->m_ring) return false;
    m_core->m_hEndEvent->Reset();
    auto core = m_core;
    core->m_fThreadAlive = true;
    m_hThread = plat::CreateThread([core, routine] {
        const uint32_t code = routine(core);
        core->m_fThreadAlive = false;
        return code;
    });
    if (!m_hThread) core->m_fThreadAlive = false;
    return m_hThread != nullptr;
}

void CRecorderBase::EndThread(uint32_t ms)
{
    if (!m_hThread) return;
    if (m_core->m_hEndEvent) m_core->m_hEndEvent->Set();
    auto keep = m_hThread;
    if (!plat::EndThreadBounded(m_hThread, ms)) m_hLingering = keep;
}

// ---------------------------------------------------------------- alarm recorder

namespace {
// A frame handed over before a stop is written first: the wait lists it first.
enum { kWaitFrame = plat::WAIT_OBJECT_0, kWaitStop, kWaitEnd };

// Writes one frame; on failure finishes the file, reports it and ends the recording.
bool writeOrStop(RecorderCore& c, int slot, bool alarm)
{
    const FrameRing::Storage& ring = *c.m_ring;
    if (c.m_writer.WriteFrame(ring.m_pFrameInfos[slot], ring.Slot(slot))) return true;
    const std::string path = c.m_writer.Path();
    const int error = c.m_writer.LastError();
    if (alarm)
        finishAlarmFile(c);
    else
        c.m_writer.Finish();
    reportWriteFailure(path, error);
    return false;
}

uint32_t alarmRecordThread(std::shared_ptr<RecorderCore> core)
{
    RecorderCore& c = *core;
    for (;;) {
        if (plat::WaitForAny({c.m_hStartEvent.get(), c.m_hEndEvent.get()}, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) {
            // The session ends before a started recording got its first frame.
            c.StopAccepting();
            std::lock_guard<std::mutex> g(c.m_fileLock);
            if (c.m_writer.IsOpen()) finishAlarmFile(c);
            c.m_fRecordActive = false;
            return 0;
        }
        {
            std::lock_guard<std::mutex> g(c.m_fileLock);
            if (!c.m_writer.IsOpen()) {
                c.m_fRecordActive = false;
                continue;
            }
        }
        bool first = true;
        bool ended = false;
        c.SetAccepting(true);
        for (;;) {
            const int w = plat::WaitForAny({c.m_hFrameReadySem.get(), c.m_hStopEvent.get(), c.m_hEndEvent.get()},
                                           plat::INFINITE_WAIT);
            if (w != kWaitFrame) {
                ended = w != kWaitStop;
                c.StopAccepting();
                std::lock_guard<std::mutex> g(c.m_fileLock);
                if (c.m_writer.IsOpen()) finishAlarmFile(c);
                break;
            }
            // We hold the newest slot: the ring does not move until we release it.
            bool ok = true;
            {
                std::lock_guard<std::mutex> g(c.m_fileLock);
                const FrameRing::Storage& ring = *c.m_ring;
                const int newest = ring.NewestSlot();
                if (!c.m_writer.IsOpen()) {
                    ok = false;  // finished by a stop meanwhile
                } else if (first) {
                    first = false;
                    g_SystemConfig.AlarmDbSetAlarmTime(frameTime(ring, newest));
                    // The frames before the alarm, oldest first, from this session only.
                    const int n = int(std::min<uint32_t>(c.m_wRingFill.load(), FrameRing::kSlots));
                    for (int i = n - 1; i >= 0 && ok; --i)
                        ok = writeOrStop(c, (newest - i + FrameRing::kSlots) % FrameRing::kSlots, true);
                } else {
                    if (c.m_writer.Frames() >= kRzeMaxFramesPerFile) {
                        // A long alarm goes on in a new file; each file gets its own list entry.
                        finishAlarmFile(c);
                        if (CreateRecordFile(c.m_writer, c.m_folder, true, sessionText(), c.m_source)) {
                            g_SystemConfig.AlarmDbSetPath(c.m_writer.Path());
                            g_SystemConfig.AlarmDbSetAlarmTime(frameTime(ring, newest));
                        } else {
                            reportWriteFailure(c.m_writer.Path(), c.m_writer.LastError());
                            ok = false;
                        }
                    }
                    if (ok) ok = writeOrStop(c, newest, true);
                }
            }
            if (!ok) {
                c.SetAccepting(false);
                c.m_hFreeSlotSem->Release(1);
                break;
            }
            c.m_hFreeSlotSem->Release(1);
        }
        c.m_fRecordActive = false;
        c.m_hStoppedEvent->Set();
        if (ended || c.m_bQuit) return 0;
    }
}
}  // namespace

BOOL CAlarmRecord::CreateThread()
{
    RecorderCore& c = *m_core;
    c.m_wRingFill = 0;
    c.m_bQuit = false;
    c.m_fRecordActive = false;
    c.StopAccepting();
    // A new session starts without the last one's alarm channel.
    if (g_lpApp) g_lpApp->C_StreamHeaderParser.ResetAlarmData();
    if (!startThread(&alarmRecordThread)) return FALSE;
    return TRUE;
}

BOOL CAlarmRecord::StartRecord(const std::string& folder, int)
{
    RecorderCore& c = *m_core;
    if (c.m_bQuit || !m_hThread) return FALSE;
    if (c.m_fRecordActive) return TRUE;
    std::lock_guard<std::mutex> g(c.m_fileLock);
    if (c.m_writer.IsOpen()) return TRUE;  // the thread is still finishing the last one
    c.m_folder = folder;
    c.m_source = currentSource();
    if (!CreateRecordFile(c.m_writer, folder, true, sessionText(), c.m_source)) return FALSE;
    g_SystemConfig.AlarmDbSetPath(c.m_writer.Path());
    c.m_fRecordActive = true;
    c.m_hStoppedEvent->Reset();
    // From here on the next frame goes to the recording (its thread picks it up when it wakes).
    c.SetAccepting(true);
    c.m_hStartEvent->Set();
    return TRUE;
}

BOOL CAlarmRecord::StopRecord()
{
    RecorderCore& c = *m_core;
    if (!c.m_fRecordActive || !c.m_hStopEvent) return TRUE;
    if (m_hThread && c.m_fThreadAlive) {
        c.m_hStopEvent->Set();
        plat::WaitForSingleObject(c.m_hStoppedEvent, 500);
        return TRUE;
    }
    // No thread to finish it: finish it here.
    std::lock_guard<std::mutex> g(c.m_fileLock);
    if (c.m_writer.IsOpen()) finishAlarmFile(c);
    c.m_fRecordActive = false;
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
    std::lock_guard<std::mutex> g(m_core->m_fileLock);
    return m_core->m_writer.Path();
}

// ---------------------------------------------------------------- manual recorder

// One manual recording: from RECORD to its stop (a long one goes on in new
// files, each finished whole). Whoever writes or finishes the file holds
// m_lock; nobody waits for it without a bound on the window's thread.
struct UserRecordFile {
    std::mutex m_lock;  // the writer; held across its disk accesses
    RzeWriter m_writer;
    std::string m_folder;
    RecordSource m_source;
    std::atomic<bool> m_fStopped{false};  // its stop was given: the next holder of m_lock finishes it
    bool m_fTaken = false;                // a recording thread writes it (the core's m_stateLock)
    plat::EventHandle m_hFinished;        // manual reset: the file is finished (or was removed, empty)
    std::mutex m_pathLock;
    std::string m_path;  // the writer's file, for the program's end

    std::string Path()
    {
        std::lock_guard<std::mutex> g(m_pathLock);
        return m_path;
    }
    void SetPath(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m_pathLock);
        m_path = path;
    }
};

namespace {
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

// The stopped recordings whose finish was handed on: the program's end waits
// for them a bounded time.
std::mutex g_finishingLock;
std::vector<std::shared_ptr<UserRecordFile>> g_finishing;

// Finishes the recording's file (the caller holds f.m_lock); one that got no
// frame is removed.
void finishUserFile(UserRecordFile& f)
{
    if (f.m_writer.IsOpen()) finishOrRemove(f.m_writer);
    f.m_hFinished->Set();
}

// A thread of its own takes the file when its writer lets it go and finishes
// it, so nobody waits for the disk on the window's thread.
void handToFinisher(const std::shared_ptr<UserRecordFile>& f)
{
    auto t = plat::CreateThread([f] {
        plat::NameThisThread("hv-rec-finish");
        std::lock_guard<std::mutex> g(f->m_lock);
        finishUserFile(*f);
        return 0u;
    });
    if (!t) TraceLogWrite(("The record file could not be handed on to be finished: " + f->Path()).c_str());
}

// Ends the recording `f` on its thread: detaches it when it is still the one
// on, and stops the frames when no newer recording takes them.
void endUserRecording(RecorderCore& c, const std::shared_ptr<UserRecordFile>& f)
{
    std::lock_guard<std::mutex> g(c.m_stateLock);
    f->m_fTaken = false;
    if (c.m_userFile == f) {
        c.m_userFile.reset();
        c.m_fRecording = false;
    }
    if (!c.m_userFile) c.StopAccepting();
}

// Writes the newest frame into `f`; the slot is handed back either way. False
// when the recording has ended (its file finished after a stop, or a write failed).
bool writeUserFrame(RecorderCore& c, const std::shared_ptr<UserRecordFile>& f)
{
    bool released = false;
    auto releaseSlot = [&] {
        if (!released) c.m_hFreeSlotSem->Release(1);
        released = true;
    };
    std::string failedPath;
    int error = 0;
    {
        std::lock_guard<std::mutex> g(f->m_lock);
        RzeWriter& w = f->m_writer;
        if (!w.IsOpen()) {
            // A finisher took it after the stop: the recording is over.
            releaseSlot();
            f->m_hFinished->Set();
            endUserRecording(c, f);
            return false;
        }
        bool ok = true;
        if (w.Frames() >= kRzeMaxFramesPerFile) {
            w.Finish();
            ok = CreateRecordFile(w, f->m_folder, false, std::string(), f->m_source);
            if (ok) {
                f->SetPath(w.Path());
                std::lock_guard<std::mutex> s(c.m_stateLock);
                if (c.m_userFile == f) c.m_userPath = w.Path();
            }
        }
        if (ok) {
            // The frame is copied out of the ring and the slot handed back
            // before the disk write, so the video goes on while the record
            // is written.
            const int slot = c.m_ring->NewestSlot();
            ok = w.PrepareFrame(c.m_ring->m_pFrameInfos[slot], c.m_ring->Slot(slot));
            if (ok) {
                releaseSlot();
                ok = w.CommitFrame();
            }
        }
        if (ok) {
            releaseSlot();
            return true;
        }
        failedPath = w.Path();
        error = w.LastError();
        releaseSlot();
        {
            // The video no longer waits for this thread (a frame offered
            // after the early release is handed back).
            std::lock_guard<std::mutex> s(c.m_stateLock);
            if (c.m_userFile == f) c.StopAccepting();
        }
        finishUserFile(*f);
    }
    // Told before the recording shows as ended.
    reportWriteFailure(failedPath, error);
    endUserRecording(c, f);
    return false;
}

uint32_t userRecordThread(std::shared_ptr<RecorderCore> core)
{
    RecorderCore& c = *core;
    for (;;) {
        if (plat::WaitForAny({c.m_hStartEvent.get(), c.m_hEndEvent.get()}, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0)
            return 0;
        std::shared_ptr<UserRecordFile> f;
        {
            std::lock_guard<std::mutex> g(c.m_stateLock);
            f = c.m_userFile;  // none: stopped before this thread came to it
            if (f) f->m_fTaken = true;
        }
        if (!f) continue;
        for (;;) {
            const int w = plat::WaitForAny({c.m_hFrameReadySem.get(), c.m_hStopEvent.get(), c.m_hEndEvent.get()},
                                           plat::INFINITE_WAIT);
            wakeHook();
            if (w == kWaitFrame) {
                if (f->m_fStopped) {
                    // Stopped, and a newer recording is on: the frame is the
                    // newer one's; the stopped file is finished first.
                    std::shared_ptr<UserRecordFile> now;
                    {
                        std::lock_guard<std::mutex> g(c.m_stateLock);
                        now = c.m_userFile;
                        if (now) now->m_fTaken = true;
                    }
                    if (now) {
                        {
                            std::lock_guard<std::mutex> g(f->m_lock);
                            finishUserFile(*f);
                        }
                        {
                            std::lock_guard<std::mutex> g(c.m_stateLock);
                            f->m_fTaken = false;
                        }
                        f = std::move(now);
                    }
                }
                if (!writeUserFrame(c, f)) break;
                continue;
            }
            if (w == kWaitStop) {
                // A stop belongs to the recording it was given for: one that
                // an earlier recording left behind ends nothing here.
                if (!f->m_fStopped) continue;
                {
                    std::lock_guard<std::mutex> g(f->m_lock);
                    finishUserFile(*f);
                }
                endUserRecording(c, f);
                break;
            }
            // The session ends: a stopped recording's file is finished, any
            // other stays open for the re-login to resume it.
            c.StopAccepting();
            {
                std::lock_guard<std::mutex> g(c.m_stateLock);
                f->m_fTaken = false;
            }
            if (f->m_fStopped) {
                std::lock_guard<std::mutex> g(f->m_lock);
                finishUserFile(*f);
            }
            return 0;
        }
    }
}
}  // namespace

void CUserRecord::SetWakeHookForTest(std::function<void()> hook)
{
    std::lock_guard<std::mutex> g(g_wakeHookLock);
    g_wakeHook = std::move(hook);
}

BOOL CUserRecord::CreateThread()
{
    m_core->StopAccepting();
    return startThread(&userRecordThread) ? TRUE : FALSE;
}

BOOL CUserRecord::StartRecord(const std::string& folder, BYTE)
{
    RecorderCore& c = *m_core;
    if (!HasResource()) return FALSE;
    {
        std::lock_guard<std::mutex> g(c.m_stateLock);
        if (c.m_userFile) return TRUE;  // already recording
    }
    // A new file object: the last recording's file may still be finishing.
    auto f = std::make_shared<UserRecordFile>();
    f->m_hFinished = plat::CreateEvent(true, false);
    if (!f->m_hFinished) return FALSE;
    f->m_folder = folder;
    f->m_source = currentSource();
    if (!CreateRecordFile(f->m_writer, folder, false, std::string(), f->m_source)) return FALSE;
    f->SetPath(f->m_writer.Path());
    std::lock_guard<std::mutex> g(c.m_stateLock);
    c.m_userFile = f;
    c.m_userPath = f->Path();
    c.m_fRecording = true;
    if (m_hThread && c.m_fThreadAlive) c.SetAccepting(true);
    c.m_hStartEvent->Set();
    return TRUE;
}

BOOL CUserRecord::StopRecord()
{
    RecorderCore& c = *m_core;
    std::shared_ptr<UserRecordFile> f;
    bool threadWrites = false;
    {
        std::lock_guard<std::mutex> g(c.m_stateLock);
        f = std::move(c.m_userFile);
        c.m_userFile.reset();
        c.m_fRecording = false;
        if (!f) return TRUE;
        f->m_fStopped = true;
        threadWrites = f->m_fTaken && c.m_hStopEvent;  // a recording thread has it (it clears this when it ends)
    }
    // The recording thread finishes the file it writes (the frames handed
    // to it before the stop first); without one, a finisher does.
    if (threadWrites)
        c.m_hStopEvent->Set();
    else
        handToFinisher(f);
    if (plat::WaitForSingleObject(f->m_hFinished, 500) == plat::WAIT_OBJECT_0) return TRUE;
    // The thread is late or the disk slow: the video does not wait for the
    // thread, and the file goes to whoever gets it first, the thread or a
    // finisher, once its writer lets it go.
    {
        std::lock_guard<std::mutex> g(c.m_stateLock);
        if (!c.m_userFile) c.StopAccepting();
    }
    if (threadWrites) handToFinisher(f);
    std::lock_guard<std::mutex> g(g_finishingLock);
    g_finishing.push_back(std::move(f));
    return TRUE;
}

BOOL CUserRecord::ResumeRecord()
{
    RecorderCore& c = *m_core;
    std::lock_guard<std::mutex> g(c.m_stateLock);
    if (!c.m_userFile || !c.m_hStartEvent) return FALSE;
    c.m_fRecording = true;
    if (m_hThread && c.m_fThreadAlive) c.SetAccepting(true);
    c.m_hStartEvent->Set();
    return TRUE;
}

std::string CUserRecord::CurrentPath() const
{
    std::lock_guard<std::mutex> g(m_core->m_stateLock);
    return m_core->m_userPath;
}

bool WaitForRecordFilesFinished(uint32_t ms, std::vector<std::string>* unfinished)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto left = [&] {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return d > 0 ? uint32_t(d) : 0u;
    };
    std::vector<std::shared_ptr<UserRecordFile>> list;
    {
        std::lock_guard<std::mutex> g(g_finishingLock);
        list.swap(g_finishing);
    }
    std::vector<std::shared_ptr<UserRecordFile>> open;
    for (auto& f : list)
        if (plat::WaitForSingleObject(f->m_hFinished, left()) != plat::WAIT_OBJECT_0) open.push_back(f);
    bool alarmOpen = false;
    if (AppGlobals* a = g_lpApp) {
        // The alarm recording's stop waits its 500 ms; its thread finishes the file.
        while (a->C_AlarmRecord.IsRecordActive() && left() > 0) plat::Sleep(std::min(10u, left()));
        alarmOpen = a->C_AlarmRecord.IsRecordActive();
    }
    if (unfinished) {
        for (auto& f : open) unfinished->push_back(f->Path());
        if (alarmOpen) unfinished->push_back("the alarm recording's file");
    }
    {
        std::lock_guard<std::mutex> g(g_finishingLock);
        g_finishing.insert(g_finishing.end(), open.begin(), open.end());
    }
    return open.empty() && !alarmOpen;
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
