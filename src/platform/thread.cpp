#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// What the kernel tells of the thread `kernelId` of this process: whether it
// stands ready to run or runs ('R'; else it waits for something), and its
// time on a processor so far, in ns. False where it is not told.
bool ThreadRunState(int kernelId, bool* runnable, long long* cpuNs)
{
    if (kernelId <= 0) return false;
    auto read = [](const char* path, char* text, size_t size) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const ssize_t n = ::read(fd, text, size - 1);
        ::close(fd);
        if (n <= 0) return false;
        text[n] = 0;
        return true;
    };
    char path[64], text[512];
    // stat: "id (name) state ..."; the name may hold spaces and parentheses.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", kernelId);
    if (!read(path, text, sizeof text)) return false;
    const char* close = std::strrchr(text, ')');
    if (!close || close[1] != ' ' || !close[2]) return false;
    *runnable = close[2] == 'R';
    // schedstat: time on a processor, run-queue wait (both in ns), time slices.
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", kernelId);
    if (!read(path, text, sizeof text)) return false;
    char* end = nullptr;
    *cpuNs = std::strtoll(text, &end, 10);
    return end != text;
}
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
            obj->m_kernelId = int(::syscall(SYS_gettid));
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
    // The bound counts the thread's own time: the time it waited for
    // something (a lock, the network, a sleep) and its time on a processor,
    // but not the time it stood ready to run without being given one: it
    // could not end then. Looked at every few milliseconds.
    using Clock = std::chrono::steady_clock;
    const auto bound = std::chrono::milliseconds(std::max(ms, kMinimumEndWaitMs));
    const auto start = Clock::now();
    const auto latest = start + bound + std::chrono::milliseconds(kMaximumEndWaitExtraMs);
    // Not running yet (kernelId 0) counts as ready to run; where the kernel
    // does not tell, the clock counts.
    int kernelId = handle->m_kernelId.load();
    bool runnable = true, told = true;
    long long cpuNs = 0;
    if (kernelId > 0) told = ThreadRunState(kernelId, &runnable, &cpuNs);
    Clock::duration own{};
    auto last = start;
    bool ended = false;
    for (;;) {
        const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(bound - own).count() + 1;
        if (WaitForSingleObject(handle->m_done, uint32_t(std::min<long long>(slice, 10))) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        const auto now = Clock::now();
        if (!told) {
            own += now - last;
        } else if (kernelId <= 0) {
            kernelId = handle->m_kernelId.load();
            if (kernelId > 0) told = ThreadRunState(kernelId, &runnable, &cpuNs);
        } else {
            bool runnableNow = true;
            long long cpuNow = 0;
            if (ThreadRunState(kernelId, &runnableNow, &cpuNow)) {
                // Ready to run since the last look: only its time on a processor counts.
                const Clock::duration cpu = std::chrono::nanoseconds(std::max(0LL, cpuNow - cpuNs));
                own += runnable && runnableNow ? std::min<Clock::duration>(cpu, now - last) : now - last;
                runnable = runnableNow;
                cpuNs = cpuNow;
            } else {
                told = false;
                own += now - last;
            }
        }
        last = now;
        if (own >= bound || now >= latest) break;
    }
    if (!ended) ended = handle->m_done->IsSet();
    if (!ended) {
        uint32_t expected = STILL_ACTIVE;
        handle->m_exitCode.compare_exchange_strong(expected, TERMINATED_EXIT_CODE);
        g_abandoned.fetch_add(1);
        handle->m_givenUp = true;
        {
            std::lock_guard<std::mutex> g(g_givenUpLock);
            g_givenUp.push_back(handle);
        }
        const auto msOf = [](Clock::duration d) {
            return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        std::fprintf(stderr,
                     "thread %u did not end within %u ms (waited %lld ms, %lld ms of them its own time); given up "
                     "(exit code 31)\n",
                     handle->m_id, ms, msOf(Clock::now() - start), msOf(own));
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
