/*
 * Writes a temporary file through stream_open, appends to it after stream_reopen, and reads both
 * parts back through stream_open_fd. It then checks that failures return null and leave the
 * library's errno: ENOENT for a missing directory, EBADF for descriptor -1.
 */
#include "support/stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ovix {
namespace {

TEST(StreamTest, OpenWrapsTheLibraryResult) {
  char name[] = "/tmp/ovix-stream-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);

  FILE *out = stream_open(name, "w");
  ASSERT_NE(out, nullptr);
  stream_lock(out);
  std::fputs("first", out);
  stream_unlock(out);
  // Reopening in append mode keeps "first", so the later read sees both writes.
  out = stream_reopen(name, "a", out);
  ASSERT_NE(out, nullptr);
  std::fputs("+second", out);
  std::fclose(out);

  int in_fd = open(name, O_RDONLY);
  FILE *in = stream_open_fd(in_fd, "r");
  ASSERT_NE(in, nullptr);
  char text[32] = {};
  ASSERT_NE(std::fgets(text, sizeof text, in), nullptr);
  EXPECT_STREQ(text, "first+second");
  std::fclose(in);
  unlink(name);

  errno = 0;
  EXPECT_EQ(stream_open("/nonexistent-dir/x", "w"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(stream_open_fd(-1, "r"), nullptr);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace ovix
