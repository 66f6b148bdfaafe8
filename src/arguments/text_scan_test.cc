/*
 * Checks text_scan_special against a hand-written list of special bytes, for every byte value at
 * every offset and for every end bound over a short text.
 */
#include "arguments/text_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ovix {
namespace {

// Listed by hand instead of taken from the scanner's table, so a wrong table shows up as a
// mismatch.
bool special_by_definition(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' ||
         c == '\'' || c == '"' || c == '\\';
}

// Every byte value at every offset within and across 16-byte blocks, on
// a background of bytes that look like candidates but are ordinary.
TEST(TextScanTest, FindsTheFirstSpecialByteWhereverItStands) {
  // 40 bytes make two full 16-byte blocks and an eight-byte tail; these backgrounds include bytes
  // near or equal to the block filter's candidates that are still ordinary.
  const std::string backgrounds[] = {std::string(40, 'a'), std::string(40, '!'),
                                     std::string(40, '\xff'), std::string(40, '&')};
  for (const std::string &background : backgrounds) {
    for (unsigned value = 0; value < 256; ++value) {
      for (std::size_t at = 0; at < background.size(); ++at) {
        std::string text = background;
        text[at] = static_cast<char>(value);
        const char *begin = text.data();
        const char *end = begin + text.size();
        const char *found = text_scan_special(begin, end);
        const std::size_t expected =
            special_by_definition(static_cast<unsigned char>(value)) ? at : text.size();
        ASSERT_EQ(static_cast<std::size_t>(found - begin), expected)
            << "byte " << value << " at " << at;
      }
    }
  }
}

TEST(TextScanTest, NeverLooksPastTheEnd) {
  const char text[] = "abcdefghijklmnopqrstuvwxyz \"";
  for (std::size_t length = 0; length <= 26; ++length) {
    // No letter is special, so each bound, including 0, must come back unchanged.
    EXPECT_EQ(text_scan_special(text, text + length), text + length);
  }
  // The space at index 26 is inside the bound and found first; the quote after it is never read.
  EXPECT_EQ(text_scan_special(text, text + 27), text + 26);
}

}  // namespace
}  // namespace ovix
