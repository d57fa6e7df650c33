#pragma once
// A few helper threads that run the bands of one picture step beside the
// calling thread: Run hands band 1..n to the helpers, runs band 0 itself and
// returns when every band is done. Between steps the helpers sleep (live
// pictures come 40 ms apart: watching for the next step would only burn the
// processor), and the caller sleeps too when its band is done well before the
// others; the helpers end with the object.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace render {

class BandWorkers {
public:
    // `helpers` threads (0: Run does every band on the caller).
    explicit BandWorkers(int helpers);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Number of bands Run splits a step into (helpers + 1).
    int Bands() const { return int(m_threads.size()) + 1; }

    // Runs band(i) for every i in [0, Bands()); one caller at a time.
    void Run(const std::function<void(int)>& band);

private:
    void Loop(int index);
    bool Ready(uint64_t seen) const { return m_stop.load() || m_step.load() != seen; }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;  // the last helper of a step is done
    std::atomic<const std::function<void(int)>*> m_band{nullptr};
    std::atomic<uint64_t> m_step{0};
    std::atomic<int> m_pending{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

}  // namespace render
