/*
 * Each container holds one slot of four zero-filled byte buffers. A process-wide total of bytes
 * held by all containers is kept in step with each slot's recorded sizes on every allocation and
 * free. Building a container also zeroes the four shared stream counters.
 */
#include "media/stream_slot.h"

#include <new>

std::atomic<uint32_t> g_StreamCounters[4];

namespace {
std::atomic<size_t> g_allocatedBytes{0};
}

CStreamContainer::CStreamContainer()
{
    for (auto& c : g_StreamCounters) c = 0;
}

CStreamContainer::~CStreamContainer() { FreeBuffers(); }

bool CStreamContainer::AllocateBuffer(int index, size_t bytes)
{
    if (index < 0 || index >= kBuffers || bytes == 0 || bytes > kMaxBufferBytes) return false;
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[bytes]());
    if (!p) return false;
    // The old size comes off before the new one is added, so replacing a 100-byte buffer with 300
    // bytes raises the total by 200.
    g_allocatedBytes -= m_slot.sizes[index];
    m_slot.buffers[index] = std::move(p);
    m_slot.sizes[index] = bytes;
    g_allocatedBytes += bytes;
    return true;
}

uint8_t* CStreamContainer::Buffer(int index) const
{
    return index >= 0 && index < kBuffers ? m_slot.buffers[index].get() : nullptr;
}

size_t CStreamContainer::BufferSize(int index) const { return index >= 0 && index < kBuffers ? m_slot.sizes[index] : 0; }

void CStreamContainer::FreeBuffers()
{
    for (int i = 0; i < kBuffers; ++i) {
        // Sizes are zeroed as they are subtracted, so a second call, such as the destructor's
        // after an explicit free, takes nothing off the total.
        g_allocatedBytes -= m_slot.sizes[i];
        m_slot.buffers[i].reset();
        m_slot.sizes[i] = 0;
    }
}

size_t CStreamContainer::AllocatedBytes() { return g_allocatedBytes.load(); }

uintptr_t StreamCallbackStub(uintptr_t, uintptr_t second) { return second; }
