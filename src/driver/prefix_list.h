// Ordered lists of directory prefixes, and the lookup of a file name along
// one. A file name is appended to a prefix with no separator in between, so a
// prefix is normally a directory name ending in '/'.
//
// Lists only grow: nothing is ever removed or freed, they live until the
// process ends. A list whose fields are all zero is empty and ready for use,
// so a statically zero-initialised list needs no set-up.
#pragma once

#include <cstdint>

namespace ovix {

struct path_prefix_entry {
  char *prefix;             // owned copy of the prefix text
  path_prefix_entry *next;  // null for the last entry
};

struct path_prefix_list {
  path_prefix_entry *entries;  // first entry, or null when empty
  std::int32_t max_len;        // length of the longest prefix ever added
};

// Puts a copy of `prefix` at the front of `list`.
void prepend_to_prefix_list(path_prefix_list *list, const char *prefix);

// Puts a copy of `prefix` at the end of `list`.
void append_to_prefix_list(path_prefix_list *list, const char *prefix);

// Puts a copy of `prefix` at the front of `list` when `first` is non-zero,
// at the end otherwise.
void add_to_prefix_list(path_prefix_list *list, const char *prefix, int first);

// Splits `text` at every ':' and appends one prefix per component, in order:
// an empty component gives "./", a component without a trailing '/' gets
// one. An empty text gives exactly one entry, "./". `text` is not modified.
void add_prefixes_from_string(const char *text, path_prefix_list *list);

// add_prefixes_from_string on the value of the environment variable `name`
// when it is set (even to the empty text); otherwise the list is unchanged.
void add_prefixes_from_env(const char *name, path_prefix_list *list);

// Looks `name` up along `list` with the access(2) `mode` (R_OK, X_OK, ...).
// An absolute name is only tested itself. A relative name is tried behind each
// prefix in order; a candidate must exist (links followed), not be a
// directory, and pass access(). Returns a new path owned by the caller, or
// null when nothing was found.
[[nodiscard]] char *find_in_prefix_list(const path_prefix_list *list, const char *name, int mode);

// Stores the low byte of `value` as the trace switch; at 1 the lookups above
// describe their steps on standard error.
void set_lookup_debug(int value);

}  // namespace ovix
