// Joining texts. Each operation takes a list of NUL-terminated texts ended by
// a null pointer; an empty list is just the null pointer.
#pragma once

#include <cstddef>

namespace ovix {

// New string holding the texts one after another, from one allocation of
// exactly the needed size. Never null (exhaustion ends the process).
[[nodiscard]] char *concat_alloc(const char *first, ...) __attribute__((sentinel));

// Sum of the lengths of the texts, without a terminator.
[[nodiscard]] std::size_t concat_measure(const char *first, ...) __attribute__((sentinel));

// Copies the texts into `dest`, which holds at least their measured length
// plus one byte, ends it with a NUL and returns `dest`.
char *concat_to_buffer(char *dest, const char *first, ...) __attribute__((sentinel));

// As concat_alloc over the texts, then frees `old` (which may be null, or
// one of the texts).
[[nodiscard]] char *concat_and_release(char *old, const char *first, ...)
    __attribute__((sentinel));

}  // namespace ovix
