#pragma once
// A stream container with a single slot of four buffers, and a callback stub.
// Nothing in the client uses them yet.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The four process-wide stream counters; every new container clears them.
extern std::atomic<uint32_t> g_StreamCounters[4];

class CStreamContainer {
public:
    static constexpr int kBuffers = 4;
    static constexpr size_t kMaxBufferBytes = 16u * 1024 * 1024;

    CStreamContainer();   // clears g_StreamCounters
    ~CStreamContainer();  // frees the slot's buffers
    CStreamContainer(const CStreamContainer&) = delete;
    CStreamContainer& operator=(const CStreamContainer&) = delete;

    // Gives buffer `index` (0..3) `bytes` zeroed bytes, replacing what it held.
    // Refused (false, buffer unchanged): an index outside 0..3, 0 bytes or more
    // than kMaxBufferBytes, or no memory.
    bool AllocateBuffer(int index, size_t bytes);
    // Null and 0 for an index outside 0..3 or a buffer not allocated.
    uint8_t* Buffer(int index) const;
    size_t BufferSize(int index) const;
    void FreeBuffers();

    // Bytes held by all containers' buffers together.
    static size_t AllocatedBytes();

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> buffers[kBuffers];
        size_t sizes[kBuffers] = {};
    };
    Slot m_slot;
};

// Returns its second argument.
uintptr_t StreamCallbackStub(uintptr_t first, uintptr_t second);
