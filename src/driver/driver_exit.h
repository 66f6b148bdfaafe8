// The programs' own ends: a message on standard error, then exit status 1.
#pragma once

namespace ovix {

// Writes the printf-style message to standard error and exits with status 1.
[[noreturn]] void driver_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// As driver_fail, after removing the file `path` (its failure is ignored).
[[noreturn]] void driver_fail_removing(const char *path, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace ovix
