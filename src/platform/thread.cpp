#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>
#include <system_error>
#include <thread>

namespace plat {

namespace {
std::atomic<uint32_t> g_nextThreadId{1000};
std::atomic<uint32_t> g_abandoned{0};
thread_local ThreadObject* t_self = nullptr;

// Threads given up and maybe still running.
std::mutex g_givenUpLock;
std::vector<ThreadHandle> g_givenUp;
}  // namespace

ThreadHandle CreateThread(std::function<uint32_t()> routine, uint32_t* threadId)
{
    auto obj = std::shared_ptr<ThreadObject>(new ThreadObject());
    obj->m_id = g_nextThreadId.fetch_add(1);
    if (threadId) *threadId = obj->m_id;
    try {
        // The thread holds its own reference, so it may outlive every handle.
        std::thread t([obj, routine = std::move(routine)]() mutable {
            t_self = obj.get();
            uint32_t code = routine ? routine() : 0;
            uint32_t expected = STILL_ACTIVE;
            obj->m_exitCode.compare_exchange_strong(expected, code);
            routine = nullptr;  // release what the routine captured before signalling
            obj->m_done->Set();
        });
        t.detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return obj;
}

void NameThisThread(const char* name)
{
    if (!name) return;
    char shortName[16] = {};
    std::snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

bool EndThreadBounded(ThreadHandle& handle, uint32_t ms)
{
    if (!handle) return true;
    // The stated bounds are a few milliseconds; a thread that has been told to
    // end may need longer than that just to be scheduled on a busy machine,
    // and giving a thread up is the last resort, so every end waits at least
    // kMinimumEndWaitMs. A thread that ends sooner costs nothing extra.
    bool ended = WaitForSingleObject(handle->m_done, std::max(ms, kMinimumEndWaitMs)) == WAIT_OBJECT_0;
    if (!ended) {
        uint32_t expected = STILL_ACTIVE;
        handle->m_exitCode.compare_exchange_strong(expected, TERMINATED_EXIT_CODE);
        g_abandoned.fetch_add(1);
        handle->m_givenUp = true;
        {
            std::lock_guard<std::mutex> g(g_givenUpLock);
            g_givenUp.push_back(handle);
        }
        std::fprintf(stderr, "thread %u did not end within %u ms; given up (exit code 31)\n",
                     handle->m_id, ms);
    }
    handle.reset();
    return ended;
}

uint32_t AbandonedThreadCount() { return g_abandoned.load(); }

bool ThisThreadGivenUp() { return t_self != nullptr && t_self->GivenUp(); }

bool WaitForGivenUpThreads(uint32_t ms)
{
    std::vector<ThreadHandle> list;
    {
        std::lock_guard<std::mutex> g(g_givenUpLock);
        list.swap(g_givenUp);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<ThreadHandle> running;
    for (auto& t : list) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const uint32_t wait = left.count() > 0 ? uint32_t(left.count()) : 0;
        if (WaitForSingleObject(t->EndedEvent(), wait) != WAIT_OBJECT_0) running.push_back(t);
    }
    std::lock_guard<std::mutex> g(g_givenUpLock);
    g_givenUp.insert(g_givenUp.end(), running.begin(), running.end());
    return running.empty();
}

}  // namespace plat
