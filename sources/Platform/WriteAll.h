#pragma once

// Writing a whole buffer to a descriptor: write(2) may take less than it was given (a pipe with a small buffer,
// a file that reaches the disk's end or the process's size limit part way, a signal after some bytes went) or
// none at all (a signal before any did, EINTR). These go on from where the last call stopped until every byte
// is written or a call fails.
//
// On failure errno holds the failing call's error: ENOSPC or EDQUOT for a full disk, EFBIG past the file size
// limit (with SIGXFSZ ignored), EBADF for a closed descriptor, EPIPE for a pipe without a reader (with SIGPIPE
// ignored), EAGAIN for a non-blocking descriptor that is full: a caller that wants to wait on one polls and calls
// again itself. A call that writes nothing without an error is taken as a full disk (ENOSPC) rather than tried
// forever. Bytes written before the failure stay written.
//
// Both are async-signal-safe (a crash handler writes its report with them).

#include <cstddef>
#include <cstdint>

#include "TsApi.h"

namespace Platform
{
// All `size` bytes of `data` written at the descriptor's file position; false with errno set when not.
TS_API bool WriteAll(int fd, const void* data, size_t size);

// All `size` bytes written at `offset` of the file (pwrite: the file position is left as it was); false with
// errno set when not.
TS_API bool WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
} // namespace Platform
