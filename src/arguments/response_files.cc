#include "arguments/response_files.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "arguments/argv_text.h"
#include "support/alloc.h"
#include "support/fatal.h"

namespace ovix {
namespace {

// At most this many "@" arguments minus one are examined in one call, so a
// file that names itself ends in an error instead of looping.
constexpr int response_file_budget = 2000;

[[noreturn]] void too_many_files(const char *program) {
  std::fprintf(stderr, "%s: error: too many @-files encountered\n", program);
  fatal_exit(1);
}

class file_guard {
 public:
  explicit file_guard(FILE *file) : file_(file) {}
  file_guard(const file_guard &) = delete;
  file_guard &operator=(const file_guard &) = delete;
  ~file_guard() {
    if (file_ != nullptr) std::fclose(file_);
  }

 private:
  FILE *file_;
};

// Reads the file `name` whole and splits it. Returns the new vector, or null
// when the argument is to stay as it is (missing, unopenable, not seekable,
// read error). A directory ends the process.
char **read_response_file(const char *name, const char *program) {
  struct stat info;
  if (stat(name, &info) != 0) return nullptr;
  if (S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "%s: error: @-file refers to a directory\n", program);
    fatal_exit(1);
  }

  FILE *file = std::fopen(name, "r");
  if (file == nullptr) return nullptr;
  file_guard guard(file);
  if (std::fseek(file, 0, SEEK_END) == -1) return nullptr;
  const long size = std::ftell(file);
  if (size == -1) return nullptr;
  if (std::fseek(file, 0, SEEK_SET) == -1) return nullptr;

  const std::size_t wanted = static_cast<std::size_t>(size);
  char *buffer = static_cast<char *>(alloc_or_die(wanted + 1));
  alloc_hint_bulk_fill(buffer, wanted + 1);
  const std::size_t got = std::fread(buffer, 1, wanted, file);
  // A file that shrank since it was measured gives what is left of it.
  if (got < wanted && std::ferror(file)) {
    std::free(buffer);
    return nullptr;
  }
  buffer[got] = '\0';
  char **args = argv_split(buffer);
  std::free(buffer);
  return args;
}

// Texts still to be examined, in order. Texts of an owned source belong to
// this call and move into the result; those of the caller's vector are
// copied. An owned array is freed once it is used up.
struct pending {
  char **items;
  std::size_t next;
  std::size_t end;
  bool owned;
};

// The new vector being built and the stack of sources it is built from. The
// top of the stack holds the texts that come next in the expanded vector, so
// each text is examined once, in the order in which in-place expansion would
// meet it, and nothing is moved more than once.
struct expansion {
  char **out;
  std::size_t count;
  std::size_t capacity;
  pending *stack;
  std::size_t depth;
  std::size_t stack_capacity;
};

void append(expansion *x, char *text) {
  if (x->count + 1 >= x->capacity) {
    x->capacity *= 2;
    x->out = static_cast<char **>(realloc_or_die(x->out, x->capacity * sizeof(char *)));
  }
  x->out[x->count++] = text;
}

void push(expansion *x, char **items, std::size_t end, std::size_t next, bool owned) {
  if (x->depth == x->stack_capacity) {
    x->stack_capacity *= 2;
    x->stack =
        static_cast<pending *>(realloc_or_die(x->stack, x->stack_capacity * sizeof(pending)));
  }
  x->stack[x->depth++] = pending{items, next, end, owned};
}

std::size_t count_of(char **items) {
  return static_cast<std::size_t>(argv_count(items));
}

// Continues the expansion after the first file read: the caller's texts
// before `position` are copied, then the file's texts and the caller's rest
// are examined in turn. Returns the finished vector.
char **expand_from(int argc, char **argv, int position, char **file_args, int budget,
                   std::size_t *result_count) {
  const std::size_t total = static_cast<std::size_t>(argc);
  const std::size_t first = static_cast<std::size_t>(position);
  const std::size_t from_file = count_of(file_args);

  expansion x{};
  x.capacity = total + from_file + 1;
  x.out = static_cast<char **>(alloc_or_die(x.capacity * sizeof(char *)));
  for (std::size_t i = 0; i < first; ++i) x.out[x.count++] = strdup_or_die(argv[i]);
  x.stack_capacity = 16;
  x.stack = static_cast<pending *>(alloc_or_die(x.stack_capacity * sizeof(pending)));
  push(&x, argv, total, first + 1, false);
  push(&x, file_args, from_file, 0, true);

  while (x.depth > 0) {
    pending *top = &x.stack[x.depth - 1];
    if (top->next == top->end) {
      if (top->owned) std::free(top->items);
      --x.depth;
      continue;
    }
    char *arg = top->items[top->next++];
    const bool owned = top->owned;
    if (arg[0] == '@') {
      if (--budget == 0) too_many_files(x.out[0]);
      char **nested = read_response_file(arg + 1, x.out[0]);
      if (nested != nullptr) {
        if (owned) std::free(arg);
        push(&x, nested, count_of(nested), 0, true);
        continue;
      }
    }
    append(&x, owned ? arg : strdup_or_die(arg));
  }

  std::free(x.stack);
  x.out[x.count] = nullptr;
  *result_count = x.count;
  return x.out;
}

}  // namespace

void argv_expand_response_files(int *argc, char ***argv) {
  if (*argc < 2) return;
  char **const original = *argv;
  int budget = response_file_budget;

  // Until a file is read the caller's vector is only looked at.
  for (int position = 1; position < *argc; ++position) {
    const char *arg = original[position];
    if (arg[0] != '@') continue;
    if (--budget == 0) too_many_files(original[0]);
    char **file_args = read_response_file(arg + 1, original[0]);
    if (file_args == nullptr) continue;

    std::size_t count = 0;
    *argv = expand_from(*argc, original, position, file_args, budget, &count);
    *argc = static_cast<int>(count);
    return;
  }
}

}  // namespace ovix
