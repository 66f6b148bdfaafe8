/*
 * Tests for the prefix lists: adding at either end, splitting ':'-separated text, reading the
 * environment, looking a name up along a list, and the trace output. PrefixListTest gives each
 * test an empty list and releases it afterwards with the support helper. FindTest adds a scratch
 * directory whose a/, b/ and c/ form the list, so lookups run against real files, links and
 * directories. Results are compared as the vector of prefix texts in list order.
 */
#include "driver/prefix_list.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/prefix_list_test_support.h"

namespace ovix {
namespace {

class PrefixListTest : public testing::Test {
 protected:
  void TearDown() override {
    // The list is released and tracing turned off after every test, so neither leaks into the next
    // one.
    free_list(&list_);
    set_lookup_debug(0);
  }
  path_prefix_list list_{};
};

TEST_F(PrefixListTest, AddsAtBothEndsAndMaxLenOnlyGrows) {
  append_to_prefix_list(&list_, "middle/");
  prepend_to_prefix_list(&list_, "a/");
  add_to_prefix_list(&list_, "front-of-all/", 1);
  add_to_prefix_list(&list_, "end/", 0);
  EXPECT_EQ(prefixes_of(list_),
            (std::vector<std::string>{"front-of-all/", "a/", "middle/", "end/"}));
  // max_len is the length of the longest prefix, "front-of-all/" with 13 characters, whichever end
  // it was added at.
  EXPECT_EQ(list_.max_len, 13);
}

TEST_F(PrefixListTest, CopiesThePrefix) {
  char prefix[] = "dir/";
  append_to_prefix_list(&list_, prefix);
  // Changing the caller's buffer after the call leaves the stored prefix as it was.
  prefix[0] = 'X';
  EXPECT_EQ(prefixes_of(list_), std::vector<std::string>{"dir/"});
}

struct split_case {
  const char *text;
  std::vector<std::string> prefixes;
};

TEST_F(PrefixListTest, SplitsTextAtColons) {
  const split_case cases[] = {
      {"", {"./"}},         {"a::b/", {"a/", "./", "b/"}},
      {":a", {"./", "a/"}}, {"a:", {"a/", "./"}},
      {":", {"./", "./"}},  {"/", {"/"}},
      {"x", {"x/"}},        {"/usr/bin:/bin//", {"/usr/bin/", "/bin//"}},
  };
  for (const split_case &c : cases) {
    // Each case gets its own fresh list, so entries from earlier cases do not pile up.
    path_prefix_list list{};
    add_prefixes_from_string(c.text, &list);
    EXPECT_EQ(prefixes_of(list), c.prefixes) << "text '" << c.text << "'";
    free_list(&list);
  }
}

TEST_F(PrefixListTest, AppendsAfterExistingEntriesAndRaisesMaxLen) {
  prepend_to_prefix_list(&list_, "first/");
  add_prefixes_from_string("abcdefghij:k", &list_);
  EXPECT_EQ(prefixes_of(list_), (std::vector<std::string>{"first/", "abcdefghij/", "k/"}));
  // "abcdefghij/" has 11 characters with the added '/', more than the 6 of "first/", so max_len
  // rises to 11.
  EXPECT_EQ(list_.max_len, 11);
}

TEST_F(PrefixListTest, ReadsTheEnvironmentOnlyWhenSet) {
  unsetenv("OVIX_PREFIX_LIST_TEST");
  add_prefixes_from_env("OVIX_PREFIX_LIST_TEST", &list_);
  // With the variable unset, nothing is added and the list stays empty.
  EXPECT_EQ(list_.entries, nullptr);
  setenv("OVIX_PREFIX_LIST_TEST", "", 1);
  add_prefixes_from_env("OVIX_PREFIX_LIST_TEST", &list_);
  EXPECT_EQ(prefixes_of(list_), std::vector<std::string>{"./"});
  // The third call appends after the "./" from the empty value rather than replacing it.
  setenv("OVIX_PREFIX_LIST_TEST", "p:q/", 1);
  add_prefixes_from_env("OVIX_PREFIX_LIST_TEST", &list_);
  EXPECT_EQ(prefixes_of(list_), (std::vector<std::string>{"./", "p/", "q/"}));
  unsetenv("OVIX_PREFIX_LIST_TEST");
}

// A scratch directory with three search directories a/, b/ and c/.
class FindTest : public PrefixListTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ovix-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char *dir : {"/a", "/b", "/c"}) ASSERT_EQ(mkdir((root_ + dir).c_str(), 0755), 0);
    // The three directories are given without a trailing '/', so the split adds one to each.
    add_prefixes_from_string((root_ + "/a:" + root_ + "/b:" + root_ + "/c").c_str(), &list_);
  }
  void TearDown() override {
    // FTW_DEPTH visits a directory's contents before the directory, so remove() finds it empty;
    // FTW_PHYS removes a symbolic link itself instead of its target. 16 bounds the descriptors
    // nftw keeps open.
    nftw(
        root_.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    PrefixListTest::TearDown();
  }
  void make_file(const std::string &relative, mode_t mode) {
    // O_TRUNC also lets an existing file be reused with new contents.
    int fd = open((root_ + "/" + relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << relative;
    close(fd);
    // The mode given to open() is reduced by the umask and ignored for a file that already exists,
    // so chmod() sets the exact bits.
    ASSERT_EQ(chmod((root_ + "/" + relative).c_str(), mode), 0);
  }
  std::string find(const char *name, int mode) {
    char *found = find_in_prefix_list(&list_, name, mode);
    // A null result becomes "(null)", so every outcome compares as a string; free() accepts the
    // null.
    std::string result = found != nullptr ? found : "(null)";
    std::free(found);
    return result;
  }
  std::string root_;
};

TEST_F(FindTest, TakesTheFirstAcceptableCandidate) {
  make_file("b/tool", 0755);
  make_file("c/tool", 0755);
  // a/ has no tool, and b/ comes before c/ in the list, so b/tool wins although c/tool is also
  // acceptable.
  EXPECT_EQ(find("tool", X_OK), root_ + "/b/tool");
  EXPECT_EQ(find("missing", R_OK), "(null)");
}

TEST_F(FindTest, SkipsDirectoriesDanglingLinksAndModeFailures) {
  ASSERT_EQ(mkdir((root_ + "/a/tool").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (root_ + "/b/tool").c_str()), 0);
  make_file("c/tool", 0755);
  // a/tool is a directory and b/tool a link to nothing, so both are passed over for c/tool.
  EXPECT_EQ(find("tool", X_OK), root_ + "/c/tool");

  // Root passes read and write checks on any file but still needs an
  // execute bit for X_OK.
  make_file("a/plain", 0644);
  make_file("b/plain", 0755);
  EXPECT_EQ(find("plain", X_OK), root_ + "/b/plain");
  EXPECT_EQ(find("plain", R_OK), root_ + "/a/plain");
}

TEST_F(FindTest, FollowsLinksToFiles) {
  make_file("c/real", 0755);
  ASSERT_EQ(symlink("../c/real", (root_ + "/a/linked").c_str()), 0);
  // The returned path is the link's own name, not its target's.
  EXPECT_EQ(find("linked", X_OK), root_ + "/a/linked");
}

TEST_F(FindTest, TestsAnAbsoluteNameOnlyItself) {
  make_file("c/abs", 0755);
  EXPECT_EQ(find((root_ + "/c/abs").c_str(), X_OK), root_ + "/c/abs");
  // No directory test is made for an absolute name.
  EXPECT_EQ(find((root_ + "/c").c_str(), X_OK), root_ + "/c");
  // An absolute name that does not exist gives null.
  EXPECT_EQ(find((root_ + "/c/none").c_str(), R_OK), "(null)");

  path_prefix_list empty{};
  // An absolute name is found even along an empty list.
  char *found = find_in_prefix_list(&empty, (root_ + "/c/abs").c_str(), X_OK);
  ASSERT_NE(found, nullptr);
  std::free(found);
}

TEST_F(FindTest, ARelativeNameNeedsAnEntry) {
  path_prefix_list empty{};
  // Along an empty list a relative name is never found.
  EXPECT_EQ(find_in_prefix_list(&empty, "anything", R_OK), nullptr);
}

TEST_F(FindTest, EmptyPrefixMeansTheCurrentDirectory) {
  make_file("b/here", 0644);
  path_prefix_list list{};
  prepend_to_prefix_list(&list, "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The empty prefix leaves the bare name, which is then resolved against the current directory.
  ASSERT_EQ(chdir((root_ + "/b").c_str()), 0);
  char *found = find_in_prefix_list(&list, "here", R_OK);
  // The old directory is restored before any assertion, since a failing ASSERT returns at once and
  // would leave the process inside the scratch directory that TearDown removes.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(found, nullptr);
  // Nothing is put in front of the name, not even "./".
  EXPECT_STREQ(found, "here");
  std::free(found);
  free_list(&list);
}

TEST_F(FindTest, LongPrefixAddedByHandStillFits) {
  make_file("c/x", 0644);
  std::string prefix = root_ + "/c/";
  path_prefix_entry entry{prefix.data(), nullptr};
  // max_len stays 0 although the prefix is longer, and the lookup must still return the whole
  // path.
  const path_prefix_list by_hand{&entry, 0};
  char *found = find_in_prefix_list(&by_hand, "x", R_OK);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), root_ + "/c/x");
  std::free(found);
}

TEST_F(PrefixListTest, TracesOnlyWhenTheSwitchIsOne) {
  testing::internal::CaptureStderr();
  // A value of 2 is not 1, so adding "quiet" writes nothing.
  set_lookup_debug(2);
  add_prefixes_from_string("quiet", &list_);
  set_lookup_debug(0x101);  // only the low byte counts
  add_prefixes_from_string("x::y/", &list_);
  // The list is not empty here, so a failed absolute name reports only the absolute-path failure.
  EXPECT_EQ(find_in_prefix_list(&list_, "/nonexistent-ovix-file", R_OK), nullptr);
  char *found = find_in_prefix_list(&list_, "/", R_OK);
  std::free(found);
  path_prefix_list empty{};
  EXPECT_EQ(find_in_prefix_list(&empty, "rel", R_OK), nullptr);
  // With an empty list, a failed absolute name also reports the empty list.
  EXPECT_EQ(find_in_prefix_list(&empty, "/nonexistent-ovix-file", R_OK), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Convert string 'x::y/' into prefixes, separator = ':'\n"
            "  - add prefix: x/\n"
            "  - add prefix: ./\n"
            "  - add prefix: y/\n"
            "Looking for '/nonexistent-ovix-file'\n"
            "  - failed to locate using absolute path\n"
            "Looking for '/'\n"
            "  - found: absolute path\n"
            "Looking for 'rel'\n"
            "  - failed: no entries in prefix list\n"
            "Looking for '/nonexistent-ovix-file'\n"
            "  - failed to locate using absolute path\n"
            "  - failed: no entries in prefix list\n");
}

}  // namespace
}  // namespace ovix
