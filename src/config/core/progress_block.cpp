/*
 * Runs the progress-bar command protocol: posters hand one command at a time to a dedicated thread
 * through a shared block guarded by two semaphores and a stop event, and the thread applies each
 * command to atomics owned by ProgressBarThread. A global pointer publishes the block of the open
 * sheet. The thread holds its own reference to the shared state and is cut off from its owner
 * before Stop ends it.
 */
#include "config/core/progress_block.h"

#include <algorithm>

namespace {
// Callers get their own shared_ptr copy, so the block outlives a concurrent withdrawal.
std::mutex g_progressLock;
std::shared_ptr<ProgressRequestBlock> g_pProgressBlock;
}  // namespace

bool PostProgressCommand(const std::shared_ptr<ProgressRequestBlock>& block, int command, int value,
                         uint32_t timeoutMs)
{
    if (!block || !block->request || !block->free || !block->stop) return false;
    if (block->stop->IsSet()) return false;
    // Only index 1, free, lets the command through; stop, time-out or error give false. value and
    // command are written before request is released, so the thread reads both.
    const int r = plat::WaitForMultipleObjects({block->stop.get(), block->free.get()}, false, timeoutMs);
    if (r != plat::WAIT_OBJECT_0 + 1) return false;
    block->value = value;
    block->command = command;
    block->request->Release(1);
    return true;
}

void PublishProgressBlock(std::shared_ptr<ProgressRequestBlock> block)
{
    std::lock_guard<std::mutex> g(g_progressLock);
    g_pProgressBlock = std::move(block);
}

std::shared_ptr<ProgressRequestBlock> CurrentProgressBlock()
{
    std::lock_guard<std::mutex> g(g_progressLock);
    return g_pProgressBlock;
}

bool PostProgress(int command, int value, uint32_t timeoutMs)
{
    return PostProgressCommand(CurrentProgressBlock(), command, value, timeoutMs);
}

// What the thread shares with its owner; kept alive by the thread itself, so
// a thread given up by the bounded end never touches freed memory.
struct ProgressBarThread::State {
    std::shared_ptr<ProgressRequestBlock> block;
    std::mutex notifierLock;
    Notifier notifier;
    std::atomic<int>* range = nullptr;
    std::atomic<int>* pos = nullptr;
    std::atomic<int>* shown = nullptr;
    std::atomic<bool> ownerGone{false};
};

bool ProgressBarThread::Start(Notifier notifier)
{
    // A second call while a thread exists keeps the first notifier.
    if (m_thread) return true;
    auto block = std::make_shared<ProgressRequestBlock>();
    block->request = plat::CreateSemaphore(0, 1);
    block->free = plat::CreateSemaphore(1, 1);
    block->stop = plat::CreateEvent(true, false);
    block->command = 0;
    block->value = 0;
    auto state = std::make_shared<State>();
    state->block = block;
    state->notifier = std::move(notifier);
    state->range = &m_range;
    state->pos = &m_pos;
    state->shown = &m_shown;
    m_range = 0;
    m_pos = 0;
    m_shown = 0;
    // The lambda keeps its own reference to state, so the state outlives Stop dropping m_state.
    m_thread = plat::CreateThread([state] { return Run(state); });
    if (!m_thread) return false;
    m_block = block;
    m_state = state;
    return true;
}

uint32_t ProgressBarThread::Run(std::shared_ptr<State> s)
{
    ProgressRequestBlock& b = *s->block;
    for (;;) {
        // free is released on every path, exits included, so a waiting poster does not have to
        // time out.
        const int r = plat::WaitForMultipleObjects({b.request.get(), b.stop.get()}, false, plat::INFINITE_WAIT);
        if (r != plat::WAIT_OBJECT_0) {
            b.free->Release(1);
            return 0;
        }
        const int command = b.command.load();
        const int value = b.value.load();
        if (command == PROGRESS_QUIT) {
            b.free->Release(1);
            return 0;
        }
        {
            std::lock_guard<std::mutex> g(s->notifierLock);
            // After Stop the command is still acknowledged, but neither the atomics nor the
            // notifier are touched.
            if (!s->ownerGone) {
                switch (command) {
                case PROGRESS_START: *s->pos = 0; *s->shown = 1; break;
                case PROGRESS_RANGE: *s->range = value; *s->pos = 0; break;
                case PROGRESS_POSITION: *s->pos = value; break;
                case PROGRESS_END: *s->pos = 0; *s->shown = 0; break;
                default: break;
                }
                if (command >= PROGRESS_START && command <= PROGRESS_END && s->notifier) s->notifier(command);
            }
        }
        b.free->Release(1);
    }
}

bool ProgressBarThread::Stop(uint32_t boundMs)
{
    if (!m_thread) return true;
    {
        // From here on the thread touches neither this object nor the notifier.
        std::lock_guard<std::mutex> g(m_state->notifierLock);
        m_state->ownerGone = true;
        m_state->notifier = nullptr;
    }
    // QUIT is written without waiting on free; the stop event also wakes the thread if releasing
    // request does not.
    m_block->command = PROGRESS_QUIT;
    m_block->request->Release(1);
    m_block->stop->Set();
    plat::ThreadHandle t = m_thread;
    const bool ended = plat::EndThreadBounded(m_thread, boundMs);
    m_lastExitCode = t->ExitCode();
    m_state.reset();
    m_block.reset();
    return ended;
}

// Example: width 104, position 30, range 60 gives span 100, fill 50, percent 50, text outside at
// 54; position 45 gives fill 75, percent 75, text inside at 32. A position above range is clamped
// to range.
ProgressBarLook ComputeProgressLook(int width, int position, int range)
{
    ProgressBarLook look;
    const int span = std::max(0, width - 4);
    if (range > 0 && position > 0) {
        // long long keeps p * span and p * 100 from overflowing int.
        const long long p = std::min<long long>(position, range);
        look.fill = static_cast<int>(p * span / range);
        look.percent = static_cast<unsigned>(p * 100 / range);
    }
    look.textInside = look.percent > 50;
    look.textX = look.textInside ? look.fill - 43 : look.fill + 4;
    return look;
}
