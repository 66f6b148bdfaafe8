/*
 * Checks the concat helpers against their header. Texts keep their order and empty ones add
 * nothing. An empty list gives "" and never null. The measure and buffer forms agree with each
 * other. concat_and_release accepts its own old string as a text. A death test checks that
 * fatal_exit ends the process with its status while output already written to stderr still
 * arrives.
 */
#include "support/concat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/fatal.h"

// An empty list is a lone null pointer, which the sentinel check flags.
#pragma GCC diagnostic ignored "-Wformat"
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wsentinel"
#endif

namespace ovix {
namespace {

TEST(ConcatTest, JoinsTextsInOrderSkippingNothingButEmpties) {
  char *joined = concat_alloc("/usr/", "", "local", "/", "bin", nullptr);
  EXPECT_STREQ(joined, "/usr/local/bin");
  std::free(joined);

  char *empty = concat_alloc(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(ConcatTest, MeasureAndBufferAgreeWithAlloc) {
  EXPECT_EQ(concat_measure(nullptr), 0u);
  EXPECT_EQ(concat_measure("ab", "", "cde", nullptr), 5u);

  // The buffer is filled with '#', so a write past "abcde" and its NUL at index 5 would show at
  // index 6.
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(concat_to_buffer(buffer, "ab", "", "cde", nullptr), buffer);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(buffer[6], '#');  // nothing written past the terminator
  concat_to_buffer(buffer, nullptr);
  EXPECT_STREQ(buffer, "");
}

TEST(ConcatTest, ReleaseMayJoinTheOldStringItself) {
  char *text = concat_alloc("lib", nullptr);
  // text is both read as a text and released; the join completes before the free.
  text = concat_and_release(text, text, "/ovix/", nullptr);
  text = concat_and_release(text, "/usr/", text, nullptr);
  EXPECT_STREQ(text, "/usr/lib/ovix/");
  std::free(text);
  char *fresh = concat_and_release(nullptr, "x", nullptr);
  EXPECT_STREQ(fresh, "x");
  std::free(fresh);
}

TEST(FatalDeathTest, ExitsWithStatusAndFlushesStreams) {
  EXPECT_EXIT(
      {
        std::fputs("buffered", stderr);
        std::printf("pending");
        fatal_exit(7);
      },
      testing::ExitedWithCode(7), "buffered");
}

}  // namespace
}  // namespace ovix
