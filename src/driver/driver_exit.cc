/*
 * Shared ending for the driver: a formatted message on standard error, then exit status 1,
 * optionally after removing a file.
 */
#include "driver/driver_exit.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ovix {
namespace {

[[noreturn]] __attribute__((format(printf, 1, 0))) void fail(const char *format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::exit(1);
}

}  // namespace

void driver_fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fail(format, args);
}

void driver_fail_removing(const char *path, const char *format, ...) {
  // Removed before the message, since exit never returns.
  unlink(path);
  va_list args;
  va_start(args, format);
  fail(format, args);
}

}  // namespace ovix
