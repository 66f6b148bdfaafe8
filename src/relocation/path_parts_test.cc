/*
 * Tests the path helpers with tables: splitting into components, finding the file part under plain
 * and DOS rules, and resolving with real_path_dup. The split helper turns a component array into a
 * vector, checks the reported count against the entries and frees the array, so each row states
 * only the expected pieces.
 */
#include "relocation/path_parts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "relocation/scratch_tree.h"

namespace ovix {
namespace {

std::vector<std::string> split(const char *path) {
  std::int32_t count = -1;
  char **components = path_split_components(path, &count);
  std::vector<std::string> result;
  if (components == nullptr) return result;
  for (char **c = components; *c != nullptr; ++c) result.emplace_back(*c);
  // The count written must equal the number of entries before the null.
  EXPECT_EQ(count, static_cast<std::int32_t>(result.size())) << path;
  path_free_components(components);
  return result;
}

TEST(PathSplitTest, ComponentsEndInTheirRunOfSlashes) {
  struct row {
    const char *path;
    std::vector<std::string> components;
  };
  const row rows[] = {
      {"/usr/local/bin/", {"/", "usr/", "local/", "bin/"}},
      {"/usr/local/libexec/ovix/", {"/", "usr/", "local/", "libexec/", "ovix/"}},
      {"/opt/x/bin/ovix-ar", {"/", "opt/", "x/", "bin/", "ovix-ar"}},
      {"//a///b/c", {"//", "a///", "b/", "c"}},
      {"ovix-ar", {"ovix-ar"}},
      {"/", {"/"}},
      {"///", {"///"}},
      {"lib/ovix/", {"lib/", "ovix/"}},
      {"./bin//x", {"./", "bin//", "x"}},
  };
  for (const row &r : rows) {
    std::vector<std::string> got = split(r.path);
    EXPECT_EQ(got, r.components) << r.path;
    std::string joined;
    for (const std::string &c : got) joined += c;
    // Joining the pieces must give back the input for every row.
    EXPECT_EQ(joined, r.path);
  }
}

TEST(PathSplitTest, EmptyOrNullPathFailsWithoutWritingTheCount) {
  std::int32_t count = -7;
  EXPECT_EQ(path_split_components("", &count), nullptr);
  EXPECT_EQ(path_split_components(nullptr, &count), nullptr);
  EXPECT_EQ(count, -7);

  char **components = path_split_components("/a/b", nullptr);
  ASSERT_NE(components, nullptr);
  EXPECT_STREQ(components[1], "a/");
  // "/a/b" splits into "/", "a/" and "b", so index 3 holds the null end.
  EXPECT_EQ(components[3], nullptr);
  path_free_components(components);
  path_free_components(nullptr);
}

TEST(PathFilePartTest, PointsPastTheLastSeparator) {
  struct row {
    const char *path;
    std::ptrdiff_t plain, dos;
  };
  // For "a\\b/c\\d" the plain rules stop at offset 4, after the '/', and the DOS rules at 6, after
  // the last '\\'. '@' and '[' sit just outside 'A'..'Z', so no drive letter is skipped for them.
  const row rows[] = {
      {"/usr/bin/ar", 9, 9}, {"ar", 0, 0},   {"dir/", 4, 4},        {"", 0, 0},
      {"//", 2, 2},          {"C:ar", 0, 2}, {"z:\\dir\\ar", 0, 7}, {"a\\b/c\\d", 4, 6},
      {"C:/x/ar", 5, 5},     {"C:", 0, 2},   {"1:ar", 0, 0},        {"\xc3\x81:ar", 0, 0},
      {"@:ar", 0, 0},        {"[:ar", 0, 0}, {"ab:c", 0, 0},
  };
  for (const row &r : rows) {
    EXPECT_EQ(path_file_part(r.path) - r.path, r.plain) << r.path;
    EXPECT_EQ(path_file_part_dos(r.path) - r.path, r.dos) << r.path;
  }
}

TEST(RealPathDupTest, ResolvesLinksBeyondASmallBuffer) {
  scratch_tree tree;
  ASSERT_FALSE(tree.root().empty());
  // Longer than 1024 bytes, the size of the buffer realpath was once given.
  std::string deep = tree.make_dir_of_length(1500);
  std::string link = tree.path("link");
  ASSERT_EQ(symlink(deep.c_str(), link.c_str()), 0);

  // The link, the link with a trailing slash, and a path that climbs out of deep and back in by
  // its last component must each resolve to deep.
  for (const std::string &path : {link, link + "/", deep + "/../" + path_file_part(deep.c_str())}) {
    char *resolved = real_path_dup(path.c_str());
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved, deep) << path;
    std::free(resolved);
  }
}

TEST(RealPathDupTest, UnresolvablePathIsCopiedAsItIs) {
  for (const char *path : {"/nonexistent-ovix/a//b/../c", "", "no-such-file-ovix"}) {
    char *copy = real_path_dup(path);
    ASSERT_NE(copy, nullptr);
    // The result is a new copy, not the argument, even for the empty string. Unresolved text such
    // as "a//b/../c" is kept exactly as given.
    EXPECT_NE(copy, path);
    EXPECT_STREQ(copy, path);
    std::free(copy);
  }
  EXPECT_EQ(real_path_dup(nullptr), nullptr);
}

}  // namespace
}  // namespace ovix
