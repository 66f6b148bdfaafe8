/*
 * Tests for the response-file round trip. HandOverTest makes a scratch directory holding an empty
 * file, as the expansion step would leave one, and checks what driver_hand_over writes, and that
 * each failure (open, write, close) reports the name, exits with status 1 and leaves no file
 * behind. Failures are produced by a missing directory, a symbolic link put in the file's place,
 * and a file-size limit inside the death-test child. ExpandTest checks that a temporary file is
 * made only when an "@" argument was actually expanded.
 */
#include "driver/response_handover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arguments/argv_text.h"
#include "tempfiles/temp_file.h"

namespace ovix {
namespace {

// Reads the whole file in binary mode, so line ends and escapes come back byte for byte.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string &path) {
  struct stat info;
  // stat() follows links, so a dangling link counts as missing here.
  return stat(path.c_str(), &info) == 0;
}

class HandOverTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ovix-handover-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The empty file stands where driver_expand_response_files would have created one.
    path_ = dir_ + "/ccTEST01";
    std::FILE *file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  void TearDown() override {
    // Errors are ignored, since a failing test's child may already have removed the file.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
  std::string path_;
};

TEST_F(HandOverTest, WritesEverythingButTheToolPath) {
  char *vector[] = {const_cast<char *>("/t/ar"),
                    const_cast<char *>("--plugin"),
                    const_cast<char *>("/p/libquelm.so"),
                    const_cast<char *>("my file.o"),
                    const_cast<char *>(""),
                    const_cast<char *>("it's"),
                    nullptr};
  driver_hand_over(path_.c_str(), vector);
  // One argument per line; the space and the apostrophe are escaped with a backslash, the empty
  // argument is written as "", and "/t/ar" in front is left out.
  EXPECT_EQ(read_file(path_), "--plugin\n/p/libquelm.so\nmy\\ file.o\n\"\"\nit\\'s\n");
}

TEST_F(HandOverTest, OpenFailureReportsTheName) {
  std::string missing = dir_ + "/no-such-dir/ccTEST02";
  char *vector[] = {const_cast<char *>("t"), const_cast<char *>("--plugin"), nullptr};
  // The directory does not exist, so open() fails; the anchored pattern requires the message to be
  // the whole of standard error.
  EXPECT_EXIT(driver_hand_over(missing.c_str(), vector), testing::ExitedWithCode(1),
              "^Cannot open temporary file " + missing + "\n$");
}

// Should the file's name come to stand for a link (in a shared directory
// where others may replace it), the link is not followed: its target keeps
// what it had, and the name is removed.
TEST_F(HandOverTest, ALinkInThePlaceOfTheFileIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  std::FILE *file = std::fopen(victim.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("keep me", file);
  std::fclose(file);
  ASSERT_EQ(unlink(path_.c_str()), 0);
  // The name now stands for a link to the victim, which the open without following links refuses.
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  char *vector[] = {const_cast<char *>("t"), const_cast<char *>("--plugin"), nullptr};
  EXPECT_EXIT(driver_hand_over(path_.c_str(), vector), testing::ExitedWithCode(1),
              "^Cannot open temporary file " + path_ + "\n$");
  EXPECT_EQ(read_file(victim), "keep me");
  struct stat info;
  // lstat() does not follow links, so its failure shows the link itself was removed.
  EXPECT_NE(lstat(path_.c_str(), &info), 0);
  unlink(victim.c_str());
}

// The child of the death test may grow no file beyond 1000 bytes (room for
// the captured message), so a long argument list fails while it is written
// and one that fits the stream's buffer when it is flushed at close; either
// way the file must not stay behind.
void hand_over_without_room(const char *path, std::size_t argument_length) {
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the child,
  // so driver_hand_over sees the failure.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string big(argument_length, 'a');
  char *vector[] = {const_cast<char *>("t"), const_cast<char *>("--plugin"), big.data(), nullptr};
  driver_hand_over(path, vector);
}

TEST_F(HandOverTest, WriteFailureRemovesTheFile) {
  // A megabyte-long argument is far past the 1000-byte limit.
  EXPECT_EXIT(hand_over_without_room(path_.c_str(), 1 << 20), testing::ExitedWithCode(1),
              "^Cannot write to temporary file " + path_ + "\n$");
  // The parent checks after the child exited, so the removal must have happened in the child.
  EXPECT_FALSE(exists(path_));
}

TEST_F(HandOverTest, CloseFailureRemovesTheFile) {
  // A 2000-byte argument also exceeds the limit, but the error shows only when fclose() flushes.
  EXPECT_EXIT(hand_over_without_room(path_.c_str(), 2000), testing::ExitedWithCode(1),
              "^Cannot close temporary file " + path_ + "\n$");
  EXPECT_FALSE(exists(path_));
}

TEST(ExpandTest, MakesATemporaryFileOnlyWhenSomethingWasExpanded) {
  char name[] = "ovix-ar", plain[] = "rcs", missing[] = "@/nonexistent-ovix/objs";
  char *original[] = {name, plain, missing, nullptr};
  int argc = 3;
  char **argv = original;
  // The response file cannot be read, so the "@" argument stays and nothing is created.
  EXPECT_EQ(driver_expand_response_files(&argc, &argv), nullptr);
  EXPECT_EQ(argv, original);
  EXPECT_EQ(argc, 3);

  char objs_pattern[] = "/tmp/ovix-objs-XXXXXX";
  int fd = mkstemp(objs_pattern);
  ASSERT_GE(fd, 0);
  // The file holds "a.o b.o", which expands to two arguments in place of the one "@" argument.
  ASSERT_EQ(write(fd, "a.o b.o", 7), 7);
  close(fd);
  std::string at_objs = std::string("@") + objs_pattern;
  char *with_file[] = {name, plain, at_objs.data(), nullptr};
  argc = 3;
  argv = with_file;
  char *response = driver_expand_response_files(&argc, &argv);
  // The response file is removed before any assertion that could return early.
  unlink(objs_pattern);
  ASSERT_NE(response, nullptr);
  EXPECT_NE(argv, with_file);
  // argc goes from 3 to 4: name, "rcs", "a.o", "b.o".
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[2], "a.o");
  EXPECT_STREQ(argv[3], "b.o");

  std::string expected_start = std::string(temp_dir_choose()) + "cc";
  EXPECT_EQ(std::string(response).rfind(expected_start, 0), 0u) << response;
  // The temporary name is the temporary directory, "cc", and six more characters.
  EXPECT_EQ(std::strlen(response), expected_start.size() + 6);
  EXPECT_TRUE(exists(response));
  EXPECT_EQ(read_file(response), "");
  unlink(response);
  std::free(response);
  // The expanded vector is a new one, released with argv_free.
  argv_free(argv);
}

}  // namespace
}  // namespace ovix
