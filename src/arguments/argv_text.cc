#include "arguments/argv_text.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "arguments/char_class.h"
#include "arguments/text_scan.h"
#include "support/alloc.h"

namespace ovix {
namespace {

// Per-byte flags for the scanning loops inside double quotes (runs outside
// quotes are found by text_scan_special).
constexpr std::uint8_t STOP_DOUBLE = 0x01;  // NUL, double quote, backslash
constexpr std::uint8_t DOUBLE_ESC = 0x02;   // NUL, $ ` " \ newline after a backslash in "..."

constexpr std::array<std::uint8_t, 256> make_scan_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    if (c == 0 || c == '"' || c == '\\') bits |= STOP_DOUBLE;
    if (c == 0 || c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n') bits |= DOUBLE_ESC;
    table[c] = bits;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> scan_table = make_scan_table();

inline bool has(char c, std::uint8_t flag) {
  return (scan_table[static_cast<unsigned char>(c)] & flag) != 0;
}

inline bool is_space(char c) {
  return cc_is(static_cast<unsigned char>(c), CC_SPACE);
}

const char *skip_spaces(const char *p) {
  while (is_space(*p)) ++p;
  return p;
}

// Gathers the inside of a double-quoted piece, from just after the opening
// quote. Returns the position after the closing quote, or of the NUL.
const char *gather_double(const char *p, char **out) {
  char *o = *out;
  for (;;) {
    while (!has(*p, STOP_DOUBLE)) *o++ = *p++;
    if (*p == '\0') break;
    if (*p == '"') {
      ++p;
      break;
    }
    // A backslash escapes only the characters that are special here; before
    // anything else it is an ordinary character.
    if (!has(p[1], DOUBLE_ESC)) {
      *o++ = *p++;
      continue;
    }
    ++p;
    if (*p == '\0') break;
    if (*p != '\n') *o++ = *p;
    ++p;
  }
  *out = o;
  return p;
}

// Gathers one argument starting at `p` (not at the end) into `out` by the five
// quoting states; Escaped and Double-escaped are handled by looking one
// character ahead. Returns the position where the argument ended (a
// space-class character or the end) and sets `*out_end` past the last byte.
const char *gather_argument(const char *p, const char *end, char *out, char **out_end) {
  for (;;) {
    const char *stop = text_scan_special(p, end);
    std::memcpy(out, p, static_cast<std::size_t>(stop - p));
    out += stop - p;
    p = stop;
    const char c = *p;
    if (c == '\0' || is_space(c)) break;
    ++p;
    if (c == '\\') {
      if (*p == '\0') break;
      // Backslash-newline joins lines; any other character is taken as is.
      if (*p != '\n') *out++ = *p;
      ++p;
    } else if (c == '\'') {
      const void *quote = std::memchr(p, '\'', static_cast<std::size_t>(end - p));
      const char *close = quote != nullptr ? static_cast<const char *>(quote) : end;
      std::memcpy(out, p, static_cast<std::size_t>(close - p));
      out += close - p;
      p = close;
      if (*p == '\0') break;
      ++p;
    } else {
      p = gather_double(p, &out);
    }
  }
  *out_end = out;
  return p;
}

// Output is gathered here and handed to the stream in large pieces; one
// input byte becomes at most three output bytes. A short list fits the
// buffer on the stack; a long one moves to a large heap buffer at its first
// flush, because the system's cost of a write is mostly per call.
constexpr std::size_t small_write_buffer = 16384;
constexpr std::size_t large_write_buffer = 262144;

struct write_buffer {
  FILE *stream;
  char *bytes;
  std::size_t used;
  std::size_t capacity;
  char *heap;  // the large buffer once taken, else null
};

// Hands the gathered bytes to the stream. Returns false when it failed.
bool flush(write_buffer *buffer) {
  const std::size_t used = buffer->used;
  buffer->used = 0;
  return used == 0 || std::fwrite(buffer->bytes, 1, used, buffer->stream) == used;
}

// Makes the buffer empty or larger before it is filled again. Returns false
// when a flush failed.
bool drain(write_buffer *buffer) {
  if (buffer->heap != nullptr) return flush(buffer);
  buffer->heap = static_cast<char *>(alloc_or_die(large_write_buffer));
  std::memcpy(buffer->heap, buffer->bytes, buffer->used);
  buffer->bytes = buffer->heap;
  buffer->capacity = large_write_buffer;
  return true;
}

// Makes room for at least three more bytes. Returns false when a flush failed.
bool reserve(write_buffer *buffer) {
  return buffer->used + 3 <= buffer->capacity || drain(buffer);
}

// Adds `size` bytes to the buffer, draining it as it fills. Returns false
// when a flush failed.
bool append(write_buffer *buffer, const char *bytes, std::size_t size) {
  while (size > 0) {
    if (buffer->used == buffer->capacity && !drain(buffer)) return false;
    std::size_t piece = buffer->capacity - buffer->used;
    if (piece > size) piece = size;
    std::memcpy(buffer->bytes + buffer->used, bytes, piece);
    buffer->used += piece;
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool write_argument(const char *arg, write_buffer *buffer) {
  if (*arg == '\0') return append(buffer, "\"\"\n", 3);
  const char *const end = arg + std::strlen(arg);
  const char *p = arg;
  for (;;) {
    const char *run_end = text_scan_special(p, end);
    if (!append(buffer, p, static_cast<std::size_t>(run_end - p))) return false;
    if (run_end == end) break;
    p = run_end;
    if (!reserve(buffer)) return false;
    char *o = buffer->bytes + buffer->used;
    if (*p == '\n') {
      // A backslash before a newline would read back as a line join, so the
      // newline goes between single quotes, which keep it verbatim.
      *o++ = '\'';
      *o++ = '\n';
      *o++ = '\'';
    } else {
      *o++ = '\\';
      *o++ = *p;
    }
    buffer->used = static_cast<std::size_t>(o - buffer->bytes);
    ++p;
  }
  return append(buffer, "\n", 1);
}

}  // namespace

char **argv_split(const char *text) {
  if (text == nullptr) return nullptr;

  const char *const end = text + std::strlen(text);
  const auto text_length = static_cast<std::size_t>(end - text);
  // What follows takes a scratch copy of the text, one block per argument
  // and a growing vector: about three times the text in all.
  alloc_hint_many_blocks(3 * static_cast<std::uint64_t>(text_length));
  // No argument can be longer than the text, so gathering never grows this.
  // Only as much of it is touched as the longest quoted argument needs.
  char *scratch = static_cast<char *>(alloc_or_die(text_length + 1));
  char **argv = nullptr;
  std::size_t capacity = 0;
  std::size_t count = 0;

  const char *p = skip_spaces(text);
  for (;;) {
    if (capacity == 0 || count + 1 >= capacity) {
      if (capacity == 0) {
        capacity = 8;
        argv = static_cast<char **>(alloc_or_die(capacity * sizeof(char *)));
      } else {
        capacity *= 2;
        argv = static_cast<char **>(realloc_or_die(argv, capacity * sizeof(char *)));
      }
    }
    argv[count] = nullptr;
    if (*p != '\0') {
      // Most arguments are one run of ordinary characters, copied straight
      // from the text; the others are gathered in the scratch buffer.
      const char *from = p;
      const char *stop = text_scan_special(p, end);
      std::size_t length = static_cast<std::size_t>(stop - p);
      if (*stop == '\0' || is_space(*stop)) {
        p = stop;
      } else {
        // The run before the first special byte is already found: it goes to
        // the scratch buffer as it is, and gathering goes on from that byte.
        std::memcpy(scratch, p, length);
        char *gathered = nullptr;
        p = gather_argument(stop, end, scratch + length, &gathered);
        from = scratch;
        length = static_cast<std::size_t>(gathered - scratch);
      }
      char *copy = static_cast<char *>(alloc_or_die(length + 1));
      std::memcpy(copy, from, length);
      copy[length] = '\0';
      argv[count++] = copy;
    }
    argv[count] = nullptr;
    p = skip_spaces(p);
    if (*p == '\0') break;
  }

  std::free(scratch);
  return argv;
}

int argv_write(char *const *argv, FILE *stream) {
  if (stream == nullptr) return 1;
  char small[small_write_buffer];
  write_buffer buffer{stream, small, 0, sizeof small, nullptr};
  int result = 0;
  // A null vector is taken as one without arguments.
  for (char *const *arg = argv; arg != nullptr && *arg != nullptr; ++arg) {
    if (!write_argument(*arg, &buffer)) {
      result = 1;
      break;
    }
  }
  if (result == 0 && !flush(&buffer)) result = 1;
  std::free(buffer.heap);
  return result;
}

char **argv_dup(char *const *argv) {
  if (argv == nullptr) return nullptr;
  const std::size_t count = static_cast<std::size_t>(argv_count(argv));
  char **copy = static_cast<char **>(alloc_or_die((count + 1) * sizeof(char *)));
  for (std::size_t i = 0; i < count; ++i) copy[i] = strdup_or_die(argv[i]);
  copy[count] = nullptr;
  return copy;
}

void argv_free(char **argv) {
  if (argv == nullptr) return;
  for (char **arg = argv; *arg != nullptr; ++arg) std::free(*arg);
  std::free(argv);
}

int argv_count(char *const *argv) {
  int count = 0;
  if (argv == nullptr) return 0;
  while (argv[count] != nullptr) ++count;
  return count;
}

}  // namespace ovix
