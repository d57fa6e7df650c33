#include "kernel/file_write.h"

#include <cerrno>
#include <unistd.h>

bool WriteAllAt(int fd, const void* data, size_t bytes, uint64_t at, uint64_t limit, int* error)
{
    size_t allowed = bytes;
    if (limit && at + bytes > limit) allowed = at >= limit ? 0 : size_t(limit - at);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = ::pwrite(fd, p + done, allowed - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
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
