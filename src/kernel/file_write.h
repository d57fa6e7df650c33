#pragma once
// Positional writes for the record writers: the whole range or an error,
// with an optional size limit standing in for a full disk in tests.
#include <cstddef>
#include <cstdint>
#include <functional>

// Writes `bytes` at `at`; retries short writes and EINTR. A limit (0 = none)
// lets only the part below it be written and then fails with ENOSPC. On
// failure *error holds the errno value.
bool WriteAllAt(int fd, const void* data, size_t bytes, uint64_t at, uint64_t limit, int* error);
// Flushes the file to the disk (fsync); 0 or -1 with errno as fsync.
int SyncFile(int fd);
// open(2) for a file the writers make; the descriptor or -1 with errno.
int OpenFile(const char* path, int flags, int mode);

// Tests: called on the writing thread before every creation, write and flush
// of OpenFile, WriteAllAt and SyncFile. A hook that blocks stands for a disk that does not
// answer (a frozen file system, a lost network share). Null: none.
enum class DiskStep { Create, Write, Sync };
void SetDiskHookForTest(std::function<void(DiskStep)> hook);
