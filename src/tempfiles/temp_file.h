// Temporary files: one temporary directory chosen per process, and uniquely
// named, empty files made in it. Nothing here ever removes a file.
#pragma once

namespace ovix {

// The temporary directory, chosen on the first call from "TMPDIR", "TMP",
// "TEMP", "/tmp/", "/var/tmp" and "/tmp" (the first one that is a directory
// with read, write and search access), else "."; a '/' is always appended.
// Later calls return the same string whatever the environment then holds.
// Owned by this module for the life of the process; never null.
[[nodiscard]] const char *temp_dir_choose();

// Creates a new, empty, closed file named directory + prefix + six unique
// characters + suffix and returns that name, which the caller owns (free)
// along with the file. A null prefix stands for "cc", a null suffix for "".
// Never null: when the file cannot be made the process aborts.
[[nodiscard]] char *temp_file_make(const char *prefix, const char *suffix);

// temp_file_make with the prefix "cc".
[[nodiscard]] char *temp_file_make_suffixed(const char *suffix);

}  // namespace ovix
