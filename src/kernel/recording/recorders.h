#pragma once
// The frame ring and the recorders that write ".rze" files from it.
//
// The decoding step hands every frame to FrameRing (RecordFrameHandOff). Each
// recorder has a pair of semaphores on the ring: free-slot (1, 1) and
// frame-ready (0, 1). One token passes between them, so a recorder sees each
// frame once while it records and no slot is overwritten while a recorder
// still copies it. A recorder's state lives in a shared core that its thread
// holds too, so a thread that ends late still ends safely.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/recording/rze_format.h"
#include "kernel/recording/rze_writer.h"
#include "kernel/types.h"
#include "platform/sync.h"
#include "platform/thread.h"

constexpr uint32_t kFrameSlotBytes = 102400;

class FrameRing {
public:
    static constexpr int kSlots = 20;
    struct Storage {
        std::unique_ptr<BYTE[]> m_pFrames;        // 20 slots of 102,400 bytes
        std::unique_ptr<FrameInfo[]> m_pFrameInfos;
        std::unique_ptr<BYTE[]> m_pSlotStamps;    // 20 x 8 bytes
        WORD m_wNextSlot = 0;                     // the slot the next frame overwrites
        const BYTE* Slot(int s) const { return m_pFrames.get() + size_t(s) * kFrameSlotBytes; }
        int NewestSlot() const { return m_wNextSlot == 0 ? kSlots - 1 : m_wNextSlot - 1; }
    };

    BOOL AllocateBuffer();
    BOOL FreeBuffer();
    bool IsAllocated() const { return std::atomic_load(&m_storage) != nullptr; }
    std::shared_ptr<Storage> Get() const { return std::atomic_load(&m_storage); }

private:
    std::shared_ptr<Storage> m_storage;
};

// What a recorder writes into its files besides the frames.
struct RecordSource {
    std::string serverName;  // setting "Server Name" (header address, alarm list)
    std::string userName;    // setting "Username"
};

// One recording (alarm: from its start to its stop; manual: from RECORD to
// its stop, through lost streams): its files and the writer thread that
// alone creates, writes, flushes and finishes them. The recorder's thread
// copies the ring's frames into the recording's few buffers; the writer
// takes them from there. A disk that does not answer holds only the writer
// (and, once the buffers are full, the video), never a window, the receive
// thread or the next session. The recording is let go when its writer has
// finished its last file.
struct RecordJob;

// The part every recorder shares: the ring hand-off and the thread.
struct RecorderCore {
    plat::SemaphoreHandle m_hFreeSlotSem, m_hFrameReadySem;
    plat::EventHandle m_hStartEvent, m_hStopEvent, m_hStoppedEvent;
    plat::EventHandle m_hEndEvent;  // the current thread's end (manual reset; every thread has its own)
    std::shared_ptr<FrameRing::Storage> m_ring;

    // The hand-off's switch, the recording on and the stops; never held across
    // a disk access or a wait.
    std::mutex m_lock;
    bool m_fAccepting = false;
    uint64_t m_generation = 0;                            // the current thread's
    std::shared_ptr<RecordJob> m_job;                     // the recording on now (none when stopped)
    std::shared_ptr<RecordJob> m_offered;                 // the recording the frame offered now is for
    std::vector<std::shared_ptr<RecordJob>> m_stopAsked;  // stopped recordings the thread has not passed the stop to
    std::string m_path;                                   // the newest file of the recording on, or of the last one
    uint64_t m_pathSerial = 0;                            // the recording m_path belongs to

    std::atomic<uint32_t> m_wRingFill{0};  // frames handed to the ring this session (up to 21)
    std::atomic<bool> m_fThreadAlive{false};
    std::atomic<bool> m_bQuit{false};          // alarm: no new recording until the next session
    std::atomic<bool> m_fRecordActive{false};  // alarm: from a start until its stop (or a failed start)
    std::atomic<bool> m_fRecording{false};     // manual: a recording is on (also through a lost stream)

    // Called by the hand-off with the token of the newest slot: passes it to
    // the thread when it accepts frames, else back to the free-slot semaphore.
    void Offer();
    void SetAccepting(bool accepting);
    // Stops accepting and takes back a frame offered meanwhile.
    void StopAccepting();
    void stopAcceptingLocked();
};

class CRecorderBase {
public:
    CRecorderBase();
    virtual ~CRecorderBase();
    BOOL AllocateBuffer();
    BOOL FreeBuffer();
    BOOL CreateResource();
    void CloseResource();
    // Ends the thread within `ms`. The thread never waits on a disk; one that
    // is late (a busy machine) ends on its own and takes nothing from the
    // next session's thread.
    void EndThread(uint32_t ms);
    bool HasThread() const { return m_hThread != nullptr; }
    bool HasResource() const;
    std::shared_ptr<RecorderCore> Core() const { return m_core; }

protected:
    using Routine = std::function<uint32_t(std::shared_ptr<RecorderCore>, uint64_t generation, plat::EventHandle end)>;
    bool startThread(Routine routine);
    std::shared_ptr<RecorderCore> m_core;
    plat::ThreadHandle m_hThread;
    plat::ThreadHandle m_hLastThread;  // the latest thread, also after its end was asked
};

class CAlarmRecord : public CRecorderBase {
public:
    // Per session: clears the counters and starts the recorder thread.
    BOOL CreateThread();
    // Starts an alarm recording into a new file of `folder` (its writer makes
    // the file); 0 when quitting or without a thread. A file that cannot be
    // made ends the recording (traced) and the next event header starts again.
    BOOL StartRecord(const std::string& folder, int unused = 0);
    BOOL StopRecord();
    BOOL Quit();
    bool IsRecordActive() const { return m_core->m_fRecordActive.load(); }
    // The newest file of the current recording (tests, status); empty while
    // its first file is being made.
    std::string CurrentPath() const;
};

class CUserRecord : public CRecorderBase {
public:
    // Per session; a recording on goes on after ResumeRecord.
    BOOL CreateThread();
    // Starts a recording into a new file of `folder`, made by its writer: 1
    // at once (the button shows recording); a file that cannot be made is
    // told (4018) when its making ends, and the button shows the truth.
    BOOL StartRecord(const std::string& folder, BYTE codec = 0);
    BOOL StopRecord();
    // After a re-login: continues the recording on; 0 when none is.
    BOOL ResumeRecord();
    bool IsRecording() const { return m_core->m_fRecording.load(); }
    // The newest file of the recording on, or of the last one; empty while
    // the first file of a recording is being made.
    std::string CurrentPath() const;
    // Tests: called on the recording thread each time it wakes, before it
    // looks at what woke it (a test holds the thread there to make it late).
    static void SetWakeHookForTest(std::function<void()> hook);
};

// The bounded wait of a recorder's stop for its file to be finished.
constexpr uint32_t kRecordStopWaitMs = 400;

// The program's end: waits at most `ms` for every recording whose file is
// not finished yet (a stop's finish still under way, a disk that does not
// answer). False when one is still unfinished; `unfinished` then names each
// file (its writer finishes it if the disk answers before the process ends).
bool WaitForRecordFilesFinished(uint32_t ms, std::vector<std::string>* unfinished = nullptr);
// What the recordings not let go yet hold: their count and bytes of buffers.
size_t RecordingsHeld(size_t* bytes = nullptr);

struct ScheduleSlot {
    ScheduleSlot() = default;
    plat::SYSTEMTIME stStart, stEnd;
    BYTE bUsed = 0;  // the schedule page keeps used slots first, by start time
};

// The schedule recorder takes part in the ring hand-off. Nothing in the client
// starts its thread (CreateThread), so it never records there.
//
// Its thread, once started, looks at the local time every second: inside one
// of the first m_dwScheduleCount slots it records the ring's frames into
// "SCH_MJPEG_YYMMDDTHHMMSS.rz4" files of the folder given to CreateThread,
// each frame as its 56-byte FrameInfo image followed by the frame's bytes. It
// begins at a frame of type 3, starts a new file after 6,000 frames at a frame
// of type 1, and checks every 30 frames whether the slot has ended.
class CSchRecord : public CRecorderBase {
public:
    // The type of a ring frame. The ring's frames carry no type; without a
    // classifier every frame counts as whichever type is asked for (each
    // Motion-JPEG picture stands alone).
    using FrameClassifier = std::function<int(const FrameInfo&, const BYTE* data)>;
    // The local time (tests give a clock of their own).
    using TimeSource = std::function<plat::SYSTEMTIME()>;

    BOOL CreateThread(const std::string& folder, FrameClassifier classifier = nullptr, TimeSource clock = nullptr);
    BOOL StopRecord() { return TRUE; }
    bool IsRecording() const { return m_core->m_fRecording.load(); }
    std::string CurrentPath() const;

    DWORD m_fRecording = 0;
    DWORD m_dwScheduleCount = 0;
    DWORD m_fEdited = 0;
    std::array<ScheduleSlot, 10> m_Slots;

private:
    std::shared_ptr<struct ScheduleJob> m_job;
};

// The 56-byte image of a FrameInfo in a ".rz4" file: the fields in order at
// their natural places (little-endian), the rest zero.
constexpr size_t kScheduleFrameInfoBytes = 56;
void ScheduleFrameInfoImage(const FrameInfo& info, BYTE out[kScheduleFrameInfoBytes]);
// "SCH_MJPEG_YYMMDDTHHMMSS"
std::string ScheduleFileBaseName(const plat::SYSTEMTIME& time);
// Orders two times by date and time of day (-1, 0, 1).
int CompareLocalTime(const plat::SYSTEMTIME& a, const plat::SYSTEMTIME& b);

struct AppGlobals;
// The decoding step's hand-off of one frame (compressed picture, its length,
// time stamp, no-picture flag, the decoded picture's width and height). Waits for every recorder to be done with the
// slot, or for `stop` or `threadStop` (the calling thread's own stop, may be null); returns 1 when the frame is in
// the ring.
int RecordFrameHandOff(AppGlobals& app, const BYTE* data, DWORD length, DWORD timeStamp, int noPicture,
                       plat::Waitable* stop, WORD width, WORD height, plat::Waitable* threadStop = nullptr);

// Record file names: "ALARM_MJPEG_YYMMDDTHHMMSS_ssss.rze" (ssss: the session's
// first four characters, letters and digits only) and
// "USER_MJPEG_YYMMDDTHHMMSS_UR.rze"; a name already taken gets "_2", "_3" ...
std::string RecordFileBaseName(bool alarm, const plat::SYSTEMTIME& time, const std::string& session);
// Creates a new record file in `folder` under a name no other file has.
bool CreateRecordFile(RzeWriter& writer, const std::string& folder, bool alarm, const std::string& session,
                      const RecordSource& source);
