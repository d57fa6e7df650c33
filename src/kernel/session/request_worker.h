#pragma once
// Device requests that a window must not wait for.
//
//   RequestWorker   a worker thread: jobs run one after another, each inside
//                   its own request cancel, so CancelJobs() or Stop() wakes a
//                   request in progress at once (it fails as a lost
//                   connection) and drops the jobs not begun.
//   WindowRequests  the requests of one window (the main window, the
//                   configuration sheet or one of its pages, a dialog) on a
//                   worker of its own: the window's thread goes on painting
//                   and answering while one is out, the messages a request
//                   raises are shown on the window's thread once it has ended,
//                   and cancelling reaches only the requests this window
//                   started. Use one per window (or per page):
//
//       WindowRequests m_requests{this};          // member of the window
//       ...
//       m_requests.Start([&out] { out = FetchSomething(); },   // the worker
//                        [this](bool whole) { ... });          // the window's thread
//
//   Start() returns at once; `done` runs later on the window's thread (never
//   after the WindowRequests is gone). Run() is the waiting form for callers
//   that need the outcome in place (the main window's buttons): it handles
//   the window's events until the request has ended. The window's close
//   (and hide: EXIT of a sheet) cancels the request out when the
//   WindowRequests was given the window (constructor or WatchWindow), and
//   destroying it cancels and ends its worker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/thread.h"

class CgiCancelToken;
class QObject;

class RequestWorker {
public:
    RequestWorker();
    ~RequestWorker();  // Stop(2000)
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    // Queues `job` behind earlier ones (the thread starts with the first job).
    // False after Stop or when no thread could be started.
    bool Post(std::function<void()> job);
    // Cancels the request in progress and drops the queued jobs (destroyed
    // unrun); the worker goes on taking new jobs. Reaches only this worker's
    // jobs. Any thread.
    void CancelJobs();
    // True while a job is queued or running.
    bool Busy() const;
    // Waits up to `ms` until no job is queued or running. True when idle.
    bool WaitIdle(uint32_t ms) const;
    // Cancels the request in progress, drops queued jobs and waits up to `ms`
    // for the thread (a bounded end). True when it ended by itself.
    bool Stop(uint32_t ms);
    // Lets the job in progress run to its end on the worker's thread, which
    // then ends by itself; drops the queued jobs and takes no new one (as
    // after Stop), and waits for nothing. Returns that thread (null when
    // there is none) for whoever has to end it later.
    plat::ThreadHandle Release();

private:
    struct State;
    std::shared_ptr<State> m_state;
    plat::ThreadHandle m_thread;
};

class WindowRequests {
public:
    // `window`: the window whose close or hide cancels the request out (may
    // be null; see WatchWindow). `done` callbacks run on the thread that
    // created this object.
    explicit WindowRequests(QObject* window = nullptr);
    ~WindowRequests();  // Cancel(), then the worker's bounded end
    WindowRequests(const WindowRequests&) = delete;
    WindowRequests& operator=(const WindowRequests&) = delete;

    // Watches `window` (its close and hide cancel the request out).
    void WatchWindow(QObject* window);
    // Called with true when a request goes out and false when it has ended,
    // on the window's thread: the window shows that it waits (busy cursor,
    // disabled button).
    void SetBusyFace(std::function<void(bool waiting)> face);

    // Runs `request` on the worker and returns at once. Once it has ended,
    // on this object's thread: when it ran to its end, the messages it raised
    // are shown, then done(true); when it was cancelled, nothing is shown
    // and done(false). False (nothing started, `done` never called) when one
    // of this window's requests is out already (one at a time).
    bool Start(std::function<void()> request, std::function<void(bool whole)> done = {});
    // The waiting form: handles the events of this thread until `request`
    // has ended; the messages it raised are shown then. False, with nothing
    // told, when it did not run to its end (another is out, or it was
    // cancelled); when this object was destroyed meanwhile, false and the
    // caller must not touch its window. From another thread it runs at once.
    bool Run(const std::function<void()>& request);
    bool Busy() const;
    // Ends the request out at once (it fails as a lost connection) and drops
    // its messages. Any thread.
    void Cancel();
    // The worker, for requests that need no outcome on the window's thread.
    RequestWorker& Worker() { return m_worker; }

    // Requests started (Start/Run) and not yet handed back, in the whole
    // process; tests wait for this to fall to 0.
    static int Outstanding();
    // Cancels every window's requests (the program's exit).
    static void CancelAll();

    struct Shared;  // shared with the worker's jobs (request_worker.cpp)

private:
    std::shared_ptr<Shared> m_shared;
    RequestWorker m_worker;
};
