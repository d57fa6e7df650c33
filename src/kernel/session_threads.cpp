/*
 * Holds the process-wide video thread starters; each set or get locks one mutex and copies the
 * whole struct.
 */
#include "kernel/session_threads.h"

#include <mutex>

namespace {
std::mutex s_lock;
VideoThreadStarters s_starters;
}  // namespace

void SetVideoThreadStarters(const VideoThreadStarters& starters)
{
    std::lock_guard<std::mutex> g(s_lock);
    s_starters = starters;
}

VideoThreadStarters GetVideoThreadStarters()
{
    std::lock_guard<std::mutex> g(s_lock);
    return s_starters;
}
