#include "viewer/core/band_workers.h"

#include <chrono>

namespace render {

namespace {
// How long an idle helper watches for the next step before it sleeps.
constexpr auto kWatch = std::chrono::microseconds(500);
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
    // The helpers are at work on bounded bands: wait for them without sleeping.
    for (unsigned spins = 0; m_pending.load() != 0; ++spins)
        if (spins > 64) std::this_thread::yield();
}

void BandWorkers::Loop(int index)
{
    uint64_t seen = 0;
    for (;;) {
        const auto watchUntil = std::chrono::steady_clock::now() + kWatch;
        while (!Ready(seen) && std::chrono::steady_clock::now() < watchUntil) std::this_thread::yield();
        if (!Ready(seen)) {
            std::unique_lock<std::mutex> g(m_lock);
            m_sleepers.fetch_add(1);
            m_wake.wait(g, [&] { return Ready(seen); });
            m_sleepers.fetch_sub(1);
        }
        if (m_stop) return;
        seen = m_step.load();
        (*m_band.load())(index);
        m_pending.fetch_sub(1);
    }
}

}  // namespace render
