#include "viewer/core/band_workers.h"

#include <pthread.h>

#include <chrono>

namespace render {

namespace {
// How long the caller looks for the helpers' end before it sleeps: a band
// takes a fraction of a millisecond, a wake-up tens of microseconds.
constexpr int kCallerSpins = 64;
}  // namespace

BandWorkers::BandWorkers(int helpers)
{
    for (int i = 0; i < helpers; ++i) m_threads.emplace_back([this, i] { Loop(i + 1); });
}

BandWorkers::~BandWorkers()
{
    m_stop = true;
    {
        std::lock_guard<std::mutex> g(m_lock);
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void BandWorkers::Run(const std::function<void(int)>& band)
{
    if (m_threads.empty()) {
        band(0);
        return;
    }
    m_band = &band;
    m_pending = int(m_threads.size());
    m_step.fetch_add(1);
    // A helper counts itself a sleeper before its last look at m_step, so
    // either it sees this step or it is woken here.
    if (m_sleepers.load() > 0) {
        { std::lock_guard<std::mutex> g(m_lock); }
        m_wake.notify_all();
    }
    band(0);
    // The helpers are at work on bounded bands.
    for (int spins = 0; m_pending.load() != 0 && spins < kCallerSpins; ++spins) std::this_thread::yield();
    if (m_pending.load() != 0) {
        std::unique_lock<std::mutex> g(m_lock);
        m_done.wait(g, [&] { return m_pending.load() == 0; });
    }
}

void BandWorkers::Loop(int index)
{
    pthread_setname_np(pthread_self(), "hv-band");
    uint64_t seen = 0;
    for (;;) {
        if (!Ready(seen)) {
            std::unique_lock<std::mutex> g(m_lock);
            m_sleepers.fetch_add(1);
            m_wake.wait(g, [&] { return Ready(seen); });
            m_sleepers.fetch_sub(1);
        }
        if (m_stop) return;
        seen = m_step.load();
        (*m_band.load())(index);
        if (m_pending.fetch_sub(1) == 1) {
            // The caller checks m_pending under the lock before it sleeps.
            std::lock_guard<std::mutex> g(m_lock);
            m_done.notify_all();
        }
    }
}

}  // namespace render
