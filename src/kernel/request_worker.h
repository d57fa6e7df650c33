#pragma once
// A worker thread for device requests that a window must not wait for: jobs
// run one after another on the worker, each inside the worker's request
// cancel, so Stop() wakes a request in progress at once, drops the jobs not
// begun and ends the thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/thread.h"

class RequestWorker {
public:
    RequestWorker();
    ~RequestWorker();  // Stop(2000)
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    // Queues `job` behind earlier ones (the thread starts with the first job).
    // False after Stop or when no thread could be started.
    bool Post(std::function<void()> job);
    // Cancels the request in progress, drops queued jobs and waits up to `ms`
    // for the thread (a bounded end). True when it ended by itself.
    bool Stop(uint32_t ms);

private:
    struct State;
    std::shared_ptr<State> m_state;
    plat::ThreadHandle m_thread;
};
