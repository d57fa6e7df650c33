/*
 * Runs posted jobs one at a time on a worker thread. The worker is started by the first Post and
 * takes each job from the shared queue under the lock. It runs the job outside the lock, inside a
 * cancel scope on the state's token. Stop sets stopping, clears the queue, cancels the token and
 * wakes the thread, then ends it within a bounded time.
 */
#include "kernel/request_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "kernel/cgi_client.h"

// Shared with the thread, so a thread given up still finds it alive.
struct RequestWorker::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::shared_ptr<CgiCancelToken> cancel = std::make_shared<CgiCancelToken>();
};

RequestWorker::RequestWorker() : m_state(std::make_shared<State>()) {}

RequestWorker::~RequestWorker() { Stop(2000); }

bool RequestWorker::Post(std::function<void()> job)
{
    std::unique_lock<std::mutex> g(m_state->lock);
    if (m_state->stopping) return false;
    m_state->jobs.push_back(std::move(job));
    if (!m_thread) {
        // The thread keeps its own reference to the state.
        m_thread = plat::CreateThread([state = m_state]() -> uint32_t {
            CgiCancelScope requests(state->cancel);
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> g(state->lock);
                    // stopping wins over queued jobs, so jobs still waiting never run after Stop.
                    state->wake.wait(g, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->stopping) return 0;
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                }
                // Run unlocked, so Post and Stop do not wait for the job.
                job();
            }
        });
        // All queued jobs are dropped; a later Post tries to start the thread again.
        if (!m_thread) {
            m_state->jobs.clear();
            return false;
        }
    }
    m_state->wake.notify_one();
    return true;
}

bool RequestWorker::Stop(uint32_t ms)
{
    plat::ThreadHandle thread;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->stopping = true;
        m_state->jobs.clear();
        thread = std::move(m_thread);
    }
    // Cancelled after the lock is let go, so a request in progress returns early.
    m_state->cancel->Cancel();
    m_state->wake.notify_all();
    return plat::EndThreadBounded(thread, ms);
}
