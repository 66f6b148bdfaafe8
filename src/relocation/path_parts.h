// Small path operations used by the relocation. Results come from plain
// malloc/strdup and are released with free (component lists with
// path_free_components); failure is a null result, never an exit.
#pragma once

#include <cstdint>

namespace ovix {

// Splits `path` into components, each the text up to and including the next
// run of '/' (a leading run is a component by itself), plus the text after
// the last run when not empty. Joining the components gives `path` back.
// Returns a null-terminated array of separately allocated strings and writes
// their number to `*count` (when `count` is not null). Null, with `*count`
// untouched, when `path` is null or empty or storage runs out.
[[nodiscard]] char **path_split_components(const char *path, std::int32_t *count);

// Frees each string of a component list, then the array; null is accepted.
void path_free_components(char **components);

// Pointer into `path` just past its last '/', or `path` itself when it holds
// none. Allocates nothing.
[[nodiscard]] const char *path_file_part(const char *path);

// As path_file_part, after stepping over a leading drive letter (an ASCII
// letter followed by ':'), with '\\' also taken as a separator.
[[nodiscard]] const char *path_file_part_dos(const char *path);

// New copy of the absolute, symbolic-link-free form of `path`, or of `path`
// itself when it cannot be resolved. Null only when `path` is null or the
// copy cannot be allocated.
[[nodiscard]] char *real_path_dup(const char *path);

}  // namespace ovix
