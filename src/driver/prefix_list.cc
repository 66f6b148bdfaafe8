/*
 * Keeps singly linked lists of directory prefixes and searches them for a file. Entries go at
 * either end, or several at once from a colon-separated string or environment variable, where each
 * non-empty piece gets a trailing '/' and an empty piece becomes "./". Each addition raises
 * max_len, which the lookup uses to size its buffer for prefix plus name. Lookup checks an
 * absolute name as is, otherwise returns the first prefix plus name that exists, is not a
 * directory and passes access for the mode.
 */
#include "driver/prefix_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace ovix {
namespace {

// Only the value 1 turns tracing on; set_lookup_debug keeps the low eight bits, so 257 enables it
// and 2 does not.
unsigned char lookup_debug = 0;

constexpr char prefix_separator = ':';

bool tracing() {
  return lookup_debug == 1;
}

path_prefix_entry *new_entry(path_prefix_list *list, const char *prefix) {
  auto *entry = static_cast<path_prefix_entry *>(alloc_or_die(sizeof(path_prefix_entry)));
  entry->prefix = strdup_or_die(prefix);
  entry->next = nullptr;
  // A prefix longer than the field can hold is still found: the lookup grows
  // its buffer for it.
  std::size_t length = std::strlen(prefix);
  // Clamped so the conversion to the 32-bit field cannot overflow; max_len only ever grows.
  if (length > INT32_MAX) length = INT32_MAX;
  if (static_cast<std::int32_t>(length) > list->max_len)
    list->max_len = static_cast<std::int32_t>(length);
  return entry;
}

}  // namespace

void prepend_to_prefix_list(path_prefix_list *list, const char *prefix) {
  path_prefix_entry *entry = new_entry(list, prefix);
  // New entries become the head, so the last one prepended is searched first.
  entry->next = list->entries;
  list->entries = entry;
}

void append_to_prefix_list(path_prefix_list *list, const char *prefix) {
  path_prefix_entry *entry = new_entry(list, prefix);
  // Walks to the final null link, so each append costs the length of the list.
  path_prefix_entry **link = &list->entries;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
}

void add_to_prefix_list(path_prefix_list *list, const char *prefix, int first) {
  if (first != 0)
    prepend_to_prefix_list(list, prefix);
  else
    append_to_prefix_list(list, prefix);
}

void add_prefixes_from_string(const char *text, path_prefix_list *list) {
  if (tracing())
    std::fprintf(stderr, "Convert string '%s' into prefixes, separator = '%c'\n", text,
                 prefix_separator);
  // The longest prefix is the whole text, a '/' and the NUL; "./" fits too.
  auto *buffer = static_cast<char *>(alloc_or_die(std::strlen(text) + 3));
  // Each piece is assembled in buffer; the append copies it with strdup_or_die, so buffer is
  // reused for the next piece.
  const char *start = text;
  for (;;) {
    const char *end = std::strchr(start, prefix_separator);
    std::size_t length =
        end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
    // An empty piece means the current directory: "a::b" gives "a/", "./", "b/", and a leading or
    // trailing colon adds "./" too.
    if (length == 0) {
      std::memcpy(buffer, "./", 3);
    } else {
      std::memcpy(buffer, start, length);
      // "usr/bin" becomes "usr/bin/", while "usr/bin/" stays as it is.
      if (start[length - 1] != '/') buffer[length++] = '/';
      buffer[length] = '\0';
    }
    if (tracing()) std::fprintf(stderr, "  - add prefix: %s\n", buffer);
    append_to_prefix_list(list, buffer);
    if (end == nullptr) break;
    start = end + 1;
  }
  std::free(buffer);
}

void add_prefixes_from_env(const char *name, path_prefix_list *list) {
  const char *value = std::getenv(name);
  // An unset variable adds nothing; a set but empty one adds "./".
  if (value != nullptr) add_prefixes_from_string(value, list);
}

char *find_in_prefix_list(const path_prefix_list *list, const char *name, int mode) {
  if (tracing()) std::fprintf(stderr, "Looking for '%s'\n", name);
  std::size_t name_length = std::strlen(name);
  // A negative max_len counts as 0, so the buffer still holds the name and its NUL.
  std::size_t capacity =
      static_cast<std::size_t>(list->max_len > 0 ? list->max_len : 0) + name_length + 1;
  auto *buffer = static_cast<char *>(alloc_or_die(capacity));

  // An absolute name ignores the list and is checked only with access; no directory test applies
  // to it.
  if (name[0] == '/') {
    if (access(name, mode) == 0) {
      std::memcpy(buffer, name, name_length + 1);
      if (tracing()) std::fputs("  - found: absolute path\n", stderr);
      return buffer;
    }
    if (tracing()) std::fputs("  - failed to locate using absolute path\n", stderr);
  } else {
    for (const path_prefix_entry *entry = list->entries; entry != nullptr; entry = entry->next) {
      std::size_t prefix_length = std::strlen(entry->prefix);
      // Only a list filled by hand, bypassing the add operations, can hold a
      // prefix longer than max_len; grow rather than overrun.
      if (prefix_length + name_length + 1 > capacity) {
        capacity = prefix_length + name_length + 1;
        buffer = static_cast<char *>(realloc_or_die(buffer, capacity));
      }
      std::memcpy(buffer, entry->prefix, prefix_length);
      std::memcpy(buffer + prefix_length, name, name_length + 1);
      struct stat info;
      // The first matching prefix wins; the caller receives the newly allocated buffer.
      if (stat(buffer, &info) == 0 && !S_ISDIR(info.st_mode) && access(buffer, mode) == 0)
        return buffer;
    }
  }

  // A failed absolute name also reaches here, so an empty list is reported for it as well.
  if (list->entries == nullptr && tracing())
    std::fputs("  - failed: no entries in prefix list\n", stderr);
  std::free(buffer);
  return nullptr;
}

void set_lookup_debug(int value) {
  lookup_debug = static_cast<unsigned char>(value & 0xff);
}

}  // namespace ovix
