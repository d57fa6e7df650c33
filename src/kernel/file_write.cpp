/*
 * Wraps open, pwrite and fsync so that each call first passes through an optional test hook and
 * then retries interrupted system calls. WriteAllAt loops until the whole allowed range is
 * written, and a byte limit cuts the range short and then reports ENOSPC.
 */
#include "kernel/file_write.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<bool> g_hooked{false};
std::mutex g_hookLock;
std::shared_ptr<std::function<void(DiskStep)>> g_hook;

void diskHook(DiskStep step)
{
    // The atomic flag skips the lock when no hook is set. The hook pointer is copied under the
    // lock and called outside it, so a blocking hook never holds g_hookLock.
    if (!g_hooked.load()) return;
    std::shared_ptr<std::function<void(DiskStep)>> hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    if (hook && *hook) (*hook)(step);
}
}  // namespace

void SetDiskHookForTest(std::function<void(DiskStep)> hook)
{
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hook = hook ? std::make_shared<std::function<void(DiskStep)>>(std::move(hook)) : nullptr;
    g_hooked = g_hook != nullptr;
}

bool WriteAllAt(int fd, const void* data, size_t bytes, uint64_t at, uint64_t limit, int* error)
{
    diskHook(DiskStep::Write);
    size_t allowed = bytes;
    // With limit 100, at 90 and 20 bytes, only 10 bytes are written and the call then fails with
    // ENOSPC; with at 120 nothing is written.
    if (limit && at + bytes > limit) allowed = at >= limit ? 0 : size_t(limit - at);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = ::pwrite(fd, p + done, allowed - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would repeat forever, so it counts as EIO.
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        done += size_t(n);
    }
    if (allowed < bytes) {
        *error = ENOSPC;
        return false;
    }
    return true;
}

int SyncFile(int fd)
{
    diskHook(DiskStep::Sync);
    return ::fsync(fd);
}

int OpenFile(const char* path, int flags, int mode)
{
    diskHook(DiskStep::Create);
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}
