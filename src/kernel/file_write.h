#pragma once
// Positional writes for the record writers: the whole range or an error,
// with an optional size limit standing in for a full disk in tests.
#include <cstddef>
#include <cstdint>

// Writes `bytes` at `at`; retries short writes and EINTR. A limit (0 = none)
// lets only the part below it be written and then fails with ENOSPC. On
// failure *error holds the errno value.
bool WriteAllAt(int fd, const void* data, size_t bytes, uint64_t at, uint64_t limit, int* error);
