/*
 * Joins lists of C strings that end with a null pointer, in two passes over a va_list. measure
 * sums the lengths. copy_all writes the texts one after another and then a NUL. join copies the
 * va_list before measuring, because a walked list cannot be walked again, and sizes one allocation
 * from the sum. Each public entry point opens and closes its own va_list around these helpers.
 */
#include "support/concat.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace ovix {
namespace {

std::size_t measure(const char *first, va_list args) {
  std::size_t total = 0;
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *))
    total += std::strlen(text);
  return total;
}

char *copy_all(char *dest, const char *first, va_list args) {
  char *end = dest;
  for (const char *text = first; text != nullptr; text = va_arg(args, const char *)) {
    std::size_t length = std::strlen(text);
    std::memcpy(end, text, length);
    end += length;
  }
  *end = '\0';
  return dest;
}

// The list is walked twice, so each text is measured once and copied once.
char *join(const char *first, va_list args) {
  va_list again;
  va_copy(again, args);
  std::size_t length = measure(first, args);
  // The extra byte holds the terminator, so joining "ab" and "cde" allocates 6 bytes.
  auto *result = static_cast<char *>(alloc_or_die(length + 1));
  copy_all(result, first, again);
  va_end(again);
  return result;
}

}  // namespace

char *concat_alloc(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join(first, args);
  va_end(args);
  return result;
}

std::size_t concat_measure(const char *first, ...) {
  va_list args;
  va_start(args, first);
  std::size_t length = measure(first, args);
  va_end(args);
  return length;
}

char *concat_to_buffer(char *dest, const char *first, ...) {
  va_list args;
  va_start(args, first);
  copy_all(dest, first, args);
  va_end(args);
  return dest;
}

char *concat_and_release(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join(first, args);
  va_end(args);
  // old is freed only after join has copied every text, so old may itself be one of the texts.
  std::free(old);
  return result;
}

}  // namespace ovix
