// Thin wrappers for opening C streams. Each returns the C library's result
// unchanged: null on failure, with errno as the library left it.
#pragma once

#include <cstdio>

namespace ovix {

[[nodiscard]] FILE *stream_open(const char *path, const char *mode);
[[nodiscard]] FILE *stream_open_fd(int descriptor, const char *mode);
[[nodiscard]] FILE *stream_reopen(const char *path, const char *mode, FILE *stream);

// Stream locking for a multi-threaded caller. The programs run one thread,
// so both are empty.
void stream_lock(FILE *stream);
void stream_unlock(FILE *stream);

}  // namespace ovix
