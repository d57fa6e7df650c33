#pragma once
// What the server-log fetch, the network backup download and the search list
// tell the configuration sheet's progress bar: start, range, position, end.
//
// The sheet's progress block (request and free semaphores, a command and a
// value) implements this interface; until a sheet is attached the workers run
// with no sink (nullptr) or with a recorder in tests. Every call may come
// from a worker thread; an implementation must not touch widgets directly.
#include <mutex>
#include <utility>
#include <vector>

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void Start() = 0;              // command 1: bar shown at 0
    virtual void Range(int range) = 0;     // command 2
    virtual void Position(int position) = 0;  // command 3
    virtual void End() = 0;                // command 4: bar hidden
};

// Records the commands in order (command number, value); for tests and for
// pages shown without a sheet.
class RecordingProgressSink : public ProgressSink {
public:
    void Start() override { add(1, 0); }
    void Range(int range) override { add(2, range); }
    void Position(int position) override { add(3, position); }
    void End() override { add(4, 0); }
    std::vector<std::pair<int, int>> Commands() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_commands;
    }

private:
    void add(int command, int value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_commands.emplace_back(command, value);
    }
    mutable std::mutex m_lock;
    std::vector<std::pair<int, int>> m_commands;
};
