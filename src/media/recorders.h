#pragma once
// The frame ring and the three recorders as the kernel drives them: buffers,
// synchronisation objects and the recording threads. The recording itself
// (files, pre-alarm frames) lives with each recorder.
#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "platform/thread.h"

constexpr uint32_t kFrameSlotBytes = 102400;

class FrameRingBuffers {
public:
    static constexpr int kSlots = 20;
    bool Allocate();
    void Free();
    bool IsAllocated() const { return m_data != nullptr; }

private:
    std::unique_ptr<uint8_t[]> m_data;
};

// Common life cycle of a recorder: buffer, sync objects, thread.
class CRecorderBase {
public:
    virtual ~CRecorderBase() = default;
    bool AllocateBuffer();
    void FreeBuffer();
    bool CreateSyncObjects();
    void CloseSyncObjects();
    // Starts the recording thread for the given codec; false when it cannot start.
    bool StartThread(uint8_t codec);
    // Ends the thread within `ms` (bounded end).
    void EndThread(uint32_t ms);
    bool HasThread() const { return m_thread != nullptr; }
    bool HasSyncObjects() const { return m_slotFree != nullptr; }
    bool HasBuffer() const { return m_buffer != nullptr; }

protected:
    virtual uint32_t Run();
    std::unique_ptr<uint8_t[]> m_buffer;
    plat::SemaphoreHandle m_slotFree, m_frameReady;
    plat::EventHandle m_start, m_stop, m_stopped, m_quit;
    plat::ThreadHandle m_thread;
};

class CAlarmRecord : public CRecorderBase {
public:
    void Quit() {}
};

class CUserRecord : public CRecorderBase {
public:
    void StopRecord() {}
};

class CSchRecord : public CRecorderBase {
public:
    void StopRecord() {}
};
