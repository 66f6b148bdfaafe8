// Fuzzes argv_write and argv_split together. The input, cut at every NUL,
// is an argument vector (an empty input is the vector without arguments);
// a last byte of 0xff repeats it to some 300 KB.
// Written to a memory stream and split again it must come back exactly, and
// the written text must not end inside an argument. Written to a stream that
// fails after a number of bytes taken from the input, the write must report
// the failure exactly when the text does not fit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/argv_text.h"
#include "reference_split.h"

namespace ovix {
namespace {

std::vector<std::string> decode(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return {};
  return fuzz_pieces(std::string_view(reinterpret_cast<const char *>(data), size), '\0');
}

// The vector in the form argv_write takes: pointers into `args`.
std::vector<char *> pointers_to(std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

std::string write_to_memory(char *const *argv) {
  char *bytes = nullptr;
  std::size_t length = 0;
  FILE *stream = open_memstream(&bytes, &length);
  fuzz_check(stream != nullptr, "open_memstream failed");
  fuzz_check(argv_write(argv, stream) == 0, "writing to memory failed");
  fuzz_check(std::fclose(stream) == 0, "closing the memory stream failed");
  std::string text(bytes, length);
  std::free(bytes);
  return text;
}

// A stream that takes `room` bytes and fails every write after that.
struct limited_sink {
  std::size_t room;
};

ssize_t limited_write(void *cookie, const char *, std::size_t size) {
  limited_sink *sink = static_cast<limited_sink *>(cookie);
  // A cookie stream reports a failed write by returning 0.
  if (size > sink->room) {
    sink->room = 0;
    return 0;
  }
  sink->room -= size;
  return static_cast<ssize_t>(size);
}

void check_failing_stream(char *const *argv, std::size_t needed, std::size_t room) {
  limited_sink sink{room};
  cookie_io_functions_t functions{};
  functions.write = limited_write;
  FILE *stream = fopencookie(&sink, "w", functions);
  fuzz_check(stream != nullptr, "fopencookie failed");
  // Unbuffered, so that a failure shows in the write itself.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  const int result = argv_write(argv, stream);
  std::fclose(stream);
  if (needed > room) {
    fuzz_check(result == 1, "a failed write was reported as success");
  } else {
    fuzz_check(result == 0, "a write that fitted was reported as failed");
  }
}

void check_round_trip(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args = decode(data, size);
  // A last byte of 0xff makes a long list (the vector repeated to some
  // 300 KB, in at most 20,000 arguments), so that the writer's buffering
  // beyond its first two buffers is reached too.
  const bool long_list = size > 0 && data[size - 1] == 0xff;
  if (long_list) {
    const std::vector<std::string> once = args;
    std::size_t repeats = 300000 / size;
    if (repeats * once.size() > 20000) repeats = 20000 / once.size();
    for (std::size_t i = 1; i < repeats; ++i) args.insert(args.end(), once.begin(), once.end());
  }
  std::vector<char *> argv = pointers_to(args);

  const std::string text = write_to_memory(argv.data());
  fuzz_check(std::strlen(text.c_str()) == text.size(), "the written text holds a NUL");
  fuzz_check(text.empty() || text.back() == '\n', "the written text does not end a line");

  char **back = argv_split(text.c_str());
  fuzz_check(back != nullptr, "splitting the written text gave null");
  std::size_t count = 0;
  for (; back[count] != nullptr; ++count) {
    fuzz_check(count < args.size(), "more arguments came back than were written");
    fuzz_check(args[count] == back[count], "an argument came back changed");
  }
  fuzz_check(count == args.size(), "fewer arguments came back than were written");
  argv_free(back);

  // The reference rules read the text the same way (the long lists only
  // repeat what a short one shows, at a hundred times the cost).
  if (!long_list) {
    fuzz_check(fuzz_reference_split(text) == args, "the rules read the written text otherwise");
  }

  if (!text.empty()) {
    const std::size_t room = size > 0 ? data[0] * text.size() / 255 : 0;
    check_failing_stream(argv.data(), text.size(), room);
  }
}

}  // namespace
}  // namespace ovix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ovix::check_round_trip(data, size);
  return 0;
}
