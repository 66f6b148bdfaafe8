// Fuzzes argv_split: any text (up to its first NUL) splits without a fault,
// no argument is longer than the text, the arguments together hold no more
// bytes than the text, and the result is what the quoting rules give when
// applied one character at a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "arguments/argv_text.h"
#include "reference_split.h"

namespace ovix {
namespace {

void check_split(const std::string &text) {
  char **args = argv_split(text.c_str());
  fuzz_check(args != nullptr, "a text gave a null vector");

  const std::size_t length = std::strlen(text.c_str());
  const std::vector<std::string> expected =
      fuzz_reference_split(std::string_view(text.c_str(), length));
  std::size_t total = 0;
  std::size_t count = 0;
  for (; args[count] != nullptr; ++count) {
    const std::size_t arg_length = std::strlen(args[count]);
    fuzz_check(arg_length <= length, "an argument is longer than the text");
    total += arg_length;
    fuzz_check(count < expected.size(), "more arguments than the rules give");
    fuzz_check(expected[count] == args[count], "an argument differs from the rules");
  }
  fuzz_check(total <= length, "the arguments hold more bytes than the text");
  fuzz_check(count == expected.size(), "fewer arguments than the rules give");
  fuzz_check(argv_count(args) == static_cast<int>(count), "argv_count disagrees");
  argv_free(args);
}

}  // namespace
}  // namespace ovix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The text ends at the first NUL, as a C string read from a file would.
  const std::string text(reinterpret_cast<const char *>(data), size);
  ovix::check_split(text);
  return 0;
}
