#include "kernel/session/request_worker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "kernel/cgi_client.h"
#include "platform/messages.h"

// ============================================================ RequestWorker
// Shared with the thread, so a thread given up still finds it alive.
struct RequestWorker::State {
    mutable std::mutex lock;
    mutable std::condition_variable wake;   // a job queued, or stopping
    mutable std::condition_variable idle;   // the worker ran out of jobs
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool running = false;  // a job is in progress
    // The cancel of the job in progress (each job has its own).
    std::shared_ptr<CgiCancelToken> current;
};

RequestWorker::RequestWorker() : m_state(std::make_shared<State>()) {}

RequestWorker::~RequestWorker() { Stop(2000); }

bool RequestWorker::Post(std::function<void()> job)
{
    std::unique_lock<std::mutex> g(m_state->lock);
    if (m_state->stopping) return false;
    m_state->jobs.push_back(std::move(job));
    if (!m_thread) {
        m_thread = plat::CreateThread([state = m_state]() -> uint32_t {
            for (;;) {
                std::function<void()> job;
                auto cancel = std::make_shared<CgiCancelToken>();
                {
                    std::unique_lock<std::mutex> g(state->lock);
                    state->running = false;
                    state->current.reset();
                    if (state->jobs.empty()) state->idle.notify_all();
                    state->wake.wait(g, [&] { return state->stopping || !state->jobs.empty(); });
                    if (state->stopping) return 0;
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                    state->running = true;
                    state->current = cancel;
                }
                {
                    CgiCancelScope requests(cancel);
                    job();
                }
                job = nullptr;  // what the job holds goes before the worker counts as idle
            }
        });
        if (!m_thread) {
            auto dropped = std::move(m_state->jobs);
            m_state->jobs.clear();
            g.unlock();
            return false;
        }
    }
    m_state->wake.notify_one();
    return true;
}

void RequestWorker::CancelJobs()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        dropped.swap(m_state->jobs);
        if (m_state->current) m_state->current->Cancel();
        if (!m_state->running) m_state->idle.notify_all();
    }
    // The dropped jobs are destroyed here, outside the lock.
}

bool RequestWorker::Busy() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->running || !m_state->jobs.empty();
}

bool RequestWorker::WaitIdle(uint32_t ms) const
{
    std::unique_lock<std::mutex> g(m_state->lock);
    return m_state->idle.wait_for(g, std::chrono::milliseconds(ms),
                                  [&] { return !m_state->running && m_state->jobs.empty(); });
}

bool RequestWorker::Stop(uint32_t ms)
{
    plat::ThreadHandle thread;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->stopping = true;
        dropped.swap(m_state->jobs);
        if (m_state->current) m_state->current->Cancel();
        thread = std::move(m_thread);
    }
    dropped.clear();
    m_state->wake.notify_all();
    return plat::EndThreadBounded(thread, ms);
}

plat::ThreadHandle RequestWorker::Release()
{
    plat::ThreadHandle thread;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->stopping = true;
        dropped.swap(m_state->jobs);
        thread = std::move(m_thread);
    }
    dropped.clear();
    m_state->wake.notify_all();
    return thread;
}

// ============================================================ WindowRequests
namespace {
std::atomic<int> g_outstanding{0};

// Wakes a window's thread waiting in Run.
void WakeEventLoop()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(QEvent::User));
}
}  // namespace

struct WindowRequests::Shared {
    std::mutex lock;
    bool alive = true;            // the WindowRequests exists
    bool out = false;             // a request is out (window's thread)
    std::shared_ptr<std::atomic<bool>> cancelled;  // of the request out
    std::mutex workerLock;        // guards `worker` (never taken with `lock` held)
    RequestWorker* worker = nullptr;
    QObject* context = nullptr;   // callbacks are queued to it (window's thread)
    QThread* thread = nullptr;
    QPointer<QObject> window;
    std::function<void(bool)> face;

    void Cancel()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!alive) return;
            if (cancelled) cancelled->store(true);
        }
        // Dropped jobs report their end, which takes `lock`: not held here.
        std::lock_guard<std::mutex> g(workerLock);
        if (worker) worker->CancelJobs();
    }
};

namespace {
std::mutex g_registryLock;
std::set<std::shared_ptr<WindowRequests::Shared>>* Registry()
{
    static auto* r = new std::set<std::shared_ptr<WindowRequests::Shared>>;
    return r;
}

// Cancels the request out when its window is hidden (closed, ended, EXIT).
class WindowWatch : public QObject {
public:
    explicit WindowWatch(std::weak_ptr<WindowRequests::Shared> shared) : m_shared(std::move(shared)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && !event->spontaneous())
            if (auto s = m_shared.lock()) s->Cancel();
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<WindowRequests::Shared> m_shared;
};

// Shows a request's messages over its window (when it has one).
void ShowMessagesOver(QObject* window, const std::vector<plat::MessageRecord>& messages)
{
    if (messages.empty()) return;
    if (!window) {
        plat::ShowMessages(messages);
        return;
    }
    plat::MessageOwnerScope owner(window);
    plat::ShowMessages(messages);
}

// Marks a job's end once the worker is done with it (ran or dropped unrun).
class JobEnd {
public:
    explicit JobEnd(std::function<void()> atEnd) : m_atEnd(std::move(atEnd)) {}
    ~JobEnd() { m_atEnd(); }
    JobEnd(const JobEnd&) = delete;
    JobEnd& operator=(const JobEnd&) = delete;

private:
    std::function<void()> m_atEnd;
};
}  // namespace

WindowRequests::WindowRequests(QObject* window) : m_shared(std::make_shared<Shared>())
{
    m_shared->worker = &m_worker;
    m_shared->context = new QObject;
    m_shared->thread = QThread::currentThread();
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        Registry()->insert(m_shared);
    }
    if (window) WatchWindow(window);
}

WindowRequests::~WindowRequests()
{
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        Registry()->erase(m_shared);
    }
    m_shared->Cancel();
    QObject* context = nullptr;
    bool wasOut = false;
    {
        std::lock_guard<std::mutex> g(m_shared->workerLock);
        m_shared->worker = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        m_shared->alive = false;
        context = m_shared->context;
        m_shared->context = nullptr;
        wasOut = m_shared->out;
        m_shared->out = false;
    }
    // The callbacks not yet run find the request gone and do nothing; the
    // context goes once its thread is back in its event loop (this may run
    // inside one of its own callbacks).
    if (context) context->deleteLater();
    if (wasOut) --g_outstanding;
    m_worker.Stop(2000);
}

void WindowRequests::WatchWindow(QObject* window)
{
    if (!window || window == m_shared->window) return;
    m_shared->window = window;
    auto* watch = new WindowWatch(m_shared);
    watch->setParent(m_shared->context);
    window->installEventFilter(watch);
}

void WindowRequests::SetBusyFace(std::function<void(bool waiting)> face) { m_shared->face = std::move(face); }

bool WindowRequests::Busy() const
{
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->out;
}

void WindowRequests::Cancel() { m_shared->Cancel(); }

int WindowRequests::Outstanding() { return g_outstanding.load(); }

void WindowRequests::CancelAll()
{
    std::vector<std::shared_ptr<Shared>> all;
    {
        std::lock_guard<std::mutex> g(g_registryLock);
        all.assign(Registry()->begin(), Registry()->end());
    }
    for (auto& s : all) s->Cancel();
}

bool WindowRequests::Start(std::function<void()> request, std::function<void(bool whole)> done)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        if (m_shared->out) return false;
        m_shared->out = true;
        m_shared->cancelled = cancelled;
    }
    ++g_outstanding;
    if (m_shared->face) m_shared->face(true);
    auto messages = std::make_shared<std::vector<plat::MessageRecord>>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<Shared> weak = m_shared;
    // Once the worker is done with the job, the outcome goes to the window's
    // thread (unless this object is gone by then).
    auto end = std::make_shared<JobEnd>([weak, cancelled, messages, ran, done = std::move(done)] {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard<std::mutex> g(shared->lock);
        if (!shared->alive || !shared->context) return;
        QMetaObject::invokeMethod(
            shared->context,
            [weak, cancelled, messages, ran, done] {
                auto s = weak.lock();
                if (!s) return;
                {
                    std::lock_guard<std::mutex> g(s->lock);
                    if (!s->alive || !s->out) return;
                    s->out = false;
                    s->cancelled.reset();
                }
                const bool whole = ran->load() && !cancelled->load();
                QPointer<QObject> context = s->context;
                if (s->face) s->face(false);
                if (whole) ShowMessagesOver(s->window.data(), *messages);
                if (done && context) done(whole);
                --g_outstanding;  // after `done`: what it opened has ended too
            },
            Qt::QueuedConnection);
    });
    const bool posted = m_worker.Post([request = std::move(request), cancelled, messages, ran, end]() mutable {
        if (cancelled->load()) return;
        {
            plat::MessageCollectScope keep(*messages);
            request();
        }
        ran->store(true);
        request = nullptr;
    });
    (void)posted;  // a job not posted was dropped: its end reports the failure
    return true;
}

bool WindowRequests::Run(const std::function<void()>& request)
{
    if (QThread::currentThread() != m_shared->thread) {
        request();
        return true;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        if (m_shared->out) return false;
        m_shared->out = true;
        m_shared->cancelled = cancelled;
    }
    ++g_outstanding;
    std::shared_ptr<Shared> shared = m_shared;  // this object may go while the loop below runs
    if (shared->face) shared->face(true);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto end = std::make_shared<JobEnd>([ended] {
        ended->store(true);
        WakeEventLoop();
    });
    std::vector<plat::MessageRecord> messages;
    bool ran = false;
    // The job refers to this frame: the loop below leaves only after the
    // worker has run or dropped it (`ended`).
    const bool posted = m_worker.Post([&request, &messages, &ran, cancelled, end = std::move(end)] {
        if (cancelled->load()) return;
        plat::MessageCollectScope keep(messages);
        request();
        ran = true;
    });
    while (!ended->load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    {
        std::lock_guard<std::mutex> g(shared->lock);
        if (!shared->alive) return false;  // destroyed meanwhile: its window may be gone too
        shared->out = false;
        shared->cancelled.reset();
    }
    --g_outstanding;
    if (shared->face) shared->face(false);
    const bool whole = posted && ran && !cancelled->load();
    if (whole) ShowMessagesOver(shared->window.data(), messages);
    return whole;
}
