#pragma once
// The configuration sheet's progress bar protocol.
//
// One command block is shared by the sheet's progress thread and the worker
// threads that drive the bar (server-log fetch, network backup, search list):
//
//   poster:  wait on `free`, write command (and value), release `request`
//   thread:  wait on `request`, run the command, release `free`
//
// Commands: 1 start (shown at 0 %), 2 set range (value; position back to 0),
// 3 set position (value), 4 end (hidden); 0 ends the thread.
//
// The thread only keeps the bar's state; the sheet is told through a
// notifier and repaints on its own (GUI) thread. Every wait also wakes on the
// block's stop event, so neither the thread nor a poster can hang once the
// sheet goes away, and a poster's wait is bounded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/thread.h"

enum ProgressCommand : int {
    PROGRESS_QUIT = 0,
    PROGRESS_START = 1,
    PROGRESS_RANGE = 2,
    PROGRESS_POSITION = 3,
    PROGRESS_END = 4,
};

struct ProgressRequestBlock {
    plat::SemaphoreHandle request;  // initial 0, maximum 1: a command is waiting
    plat::SemaphoreHandle free;     // initial 1, maximum 1: the block may be written
    plat::EventHandle stop;         // manual reset: the sheet is going away
    std::atomic<int> command{0};
    std::atomic<int> value{0};
    int reserved = 0;
};

// How long a poster waits for the block before giving up.
inline constexpr uint32_t kProgressPostTimeoutMs = 5000;

// Hands one command to the progress thread. False when the block is absent,
// its sheet is going away, or the block stayed busy for `timeoutMs`.
bool PostProgressCommand(const std::shared_ptr<ProgressRequestBlock>& block, int command, int value = 0,
                         uint32_t timeoutMs = kProgressPostTimeoutMs);

// The block of the open sheet (g_pProgressBlock): published when the sheet is
// set up, withdrawn before it goes away; null when no sheet is open.
void PublishProgressBlock(std::shared_ptr<ProgressRequestBlock> block);
std::shared_ptr<ProgressRequestBlock> CurrentProgressBlock();
// PostProgressCommand through the published block.
bool PostProgress(int command, int value = 0, uint32_t timeoutMs = kProgressPostTimeoutMs);

// The progress thread and the bar's state.
class ProgressBarThread {
public:
    // Called on the progress thread after each command 1-4 has been applied.
    using Notifier = std::function<void(int command)>;

    ProgressBarThread() = default;
    ~ProgressBarThread() { Stop(); }
    ProgressBarThread(const ProgressBarThread&) = delete;
    ProgressBarThread& operator=(const ProgressBarThread&) = delete;

    // Creates the semaphores, clears the block and starts the thread.
    bool Start(Notifier notifier);
    // Command 0 into the block without waiting for it, wakes the thread, ends it
    // within `boundMs` (else gives it up with exit code 31). True when it ended
    // by itself (or none ran).
    bool Stop(uint32_t boundMs = 30);
    bool Running() const { return m_thread != nullptr; }

    const std::shared_ptr<ProgressRequestBlock>& Block() const { return m_block; }
    int Range() const { return m_range.load(); }
    int Position() const { return m_pos.load(); }
    bool Shown() const { return m_shown.load() != 0; }
    uint32_t LastExitCode() const { return m_lastExitCode; }

private:
    struct State;
    static uint32_t Run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::shared_ptr<ProgressRequestBlock> m_block;
    plat::ThreadHandle m_thread;
    std::atomic<int> m_range{0}, m_pos{0}, m_shown{0};
    uint32_t m_lastExitCode = 0;
};

// Geometry and text of the bar for a rectangle of width `width` (pixels).
struct ProgressBarLook {
    int fill = 0;        // L: filled length (0..width - 4)
    unsigned percent = 0;
    bool textInside = false;  // above 50 %: drawn inside the filled part
    int textX = 0;            // relative to the bar's left edge
};
ProgressBarLook ComputeProgressLook(int width, int position, int range);
