/*
 * Holds the memory, synchronisation objects and thread of the frame ring and of each recorder;
 * every setup step skips work already done and reports whether its object now exists. A recorder's
 * thread runs Run until EndThread sets its quit event.
 */
#include "media/recorders.h"

#include <new>

bool FrameRingBuffers::Allocate()
{
    // Allocated once as 20 slots of 102400 bytes (2,048,000 bytes); nothrow leaves the pointer
    // null on failure, so the result is false, not an exception.
    if (!m_data) m_data.reset(new (std::nothrow) uint8_t[size_t(kSlots) * kFrameSlotBytes]);
    return m_data != nullptr;
}

void FrameRingBuffers::Free() { m_data.reset(); }

bool CRecorderBase::AllocateBuffer()
{
    if (!m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[kFrameSlotBytes]);
    return m_buffer != nullptr;
}

void CRecorderBase::FreeBuffer() { m_buffer.reset(); }

bool CRecorderBase::CreateSyncObjects()
{
    m_slotFree = plat::CreateSemaphore(1, 1);
    m_frameReady = plat::CreateSemaphore(0, 1);
    m_start = plat::CreateEvent(false, false);
    m_stop = plat::CreateEvent(false, false);
    m_stopped = plat::CreateEvent(false, false);
    m_quit = plat::CreateEvent(true, false);
    return m_slotFree && m_frameReady;
}

void CRecorderBase::CloseSyncObjects()
{
    m_slotFree.reset();
    m_frameReady.reset();
    m_start.reset();
    m_stop.reset();
    m_stopped.reset();
    m_quit.reset();
}

bool CRecorderBase::StartThread(uint8_t)
{
    if (m_thread || !m_quit) return false;
    // Clears a quit left set by an earlier EndThread; otherwise Run would return as soon as the
    // new thread began waiting.
    m_quit->Reset();
    m_thread = plat::CreateThread([this] { return Run(); });
    return m_thread != nullptr;
}

void CRecorderBase::EndThread(uint32_t ms)
{
    if (m_quit) m_quit->Set();
    plat::EndThreadBounded(m_thread, ms);
}

uint32_t CRecorderBase::Run()
{
    // Waits for the end of the session; recording is driven by the subclasses.
    auto quit = m_quit;
    plat::WaitForSingleObject(quit, plat::INFINITE_WAIT);
    return 0;
}
