/*
 * Passes opening calls straight to fopen, fdopen and freopen, and makes both stream lock calls do
 * nothing.
 */
#include "support/stream.h"

namespace ovix {

FILE *stream_open(const char *path, const char *mode) { return std::fopen(path, mode); }

FILE *stream_open_fd(int descriptor, const char *mode) { return fdopen(descriptor, mode); }

FILE *stream_reopen(const char *path, const char *mode, FILE *stream) {
  return std::freopen(path, mode, stream);
}

void stream_lock(FILE *) {}

void stream_unlock(FILE *) {}

}  // namespace ovix
