#include "relocation/relocate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "relocation/path_parts.h"
#include "relocation/scratch_tree.h"

namespace ovix {
namespace {

constexpr const char kBin[] = "/usr/local/bin/";
constexpr const char kLibexec[] = "/usr/local/libexec/ovix/";
constexpr const char kLib[] = "/usr/local/lib/ovix/";

using relocate_fn = char *(*)(const char *, const char *, const char *);

// The relocation as a string, or nullopt for a null result.
std::optional<std::string> relocated(relocate_fn relocate, const std::string &program,
                                     const std::string &bin, const std::string &target) {
  char *result = relocate(program.c_str(), bin.c_str(), target.c_str());
  if (result == nullptr) return std::nullopt;
  std::string text = result;
  std::free(result);
  return text;
}

std::optional<std::string> kept(const std::string &program, const std::string &bin = kBin,
                                const std::string &target = kLibexec) {
  return relocated(relocate_prefix_keep_links, program, bin, target);
}

// Runs each test in a laid-out tree, from an empty current directory, with
// "PATH" naming only that empty directory; both are restored afterwards.
class RelocateTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    for (const char *dir : {"opt/x/bin", "usr/local/bin", "usr/local/xbin", "home/u/tools/bin"}) {
      tree_.make_file(std::string(dir) + "/ovix-ar", 0755);
    }
    tree_.make_file("opt/ovix-ar", 0755);
    tree_.make_file("here/ovix-ar", 0755);
    tree_.make_dir("empty");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    if (const char *path = std::getenv("PATH")) saved_path_ = path;
    enter("empty");
    setenv("PATH", root("empty").c_str(), 1);
  }

  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  // Absolute path inside the tree; `relative` may begin with '/'.
  std::string root(const std::string &relative) const {
    return relative.starts_with('/') ? tree_.root() + relative : tree_.path(relative);
  }
  void enter(const std::string &relative) const { ASSERT_EQ(chdir(root(relative).c_str()), 0); }

  scratch_tree tree_;
  std::string saved_cwd_;
  std::optional<std::string> saved_path_;
};

struct example {
  const char *program;
  const char *target;
  const char *expected;  // null for a null result
};

// The worked examples, with the bin directory "/usr/local/bin/".
constexpr example kExamples[] = {
    {"/opt/x/bin/ovix-ar", kLibexec, "/opt/x/bin/../libexec/ovix/"},
    {"/opt/x/bin/ovix-ar", kLib, "/opt/x/bin/../lib/ovix/"},
    {"/usr/local/bin/ovix-ar", kLibexec, nullptr},
    {"/usr/local/bin/ovix-ar", kLib, nullptr},
    {"/usr/local/xbin/ovix-ar", kLibexec, "/usr/local/xbin/../libexec/ovix/"},
    {"/home/u/tools/bin/ovix-ar", kLibexec, "/home/u/tools/bin/../libexec/ovix/"},
    {"/opt/ovix-ar", kLibexec, "/opt/../libexec/ovix/"},
    {"ovix-ar", kLibexec, "../libexec/ovix/"},
    // A target below the bin directory, and the bin directory itself.
    {"/opt/x/bin/ovix-ar", "/usr/local/bin/sub/", "/opt/x/bin/sub/"},
    {"/opt/x/bin/ovix-ar", kBin, "/opt/x/bin/"},
};

TEST_F(RelocateTest, WorkedExamplesAsWritten) {
  // Keeping links, the paths are split as written, whatever this machine holds.
  for (const example &e : kExamples) {
    std::optional<std::string> expected;
    if (e.expected != nullptr) expected = e.expected;
    EXPECT_EQ(kept(e.program, kBin, e.target), expected) << e.program << " -> " << e.target;
  }
}

TEST_F(RelocateTest, WorkedExamplesOnRealFiles) {
  // The same table moved under the tree: every absolute path gains the same
  // leading components, which changes no comparison and no "../" count.
  for (const example &e : kExamples) {
    std::string program = e.program[0] == '/' ? root(e.program) : e.program;
    std::optional<std::string> expected;
    if (e.expected != nullptr) expected = e.expected[0] == '/' ? root(e.expected) : e.expected;
    EXPECT_EQ(relocated(relocate_prefix, program, root(kBin), root(e.target)), expected)
        << program << " -> " << e.target;
  }
}

TEST_F(RelocateTest, SymbolicLinksAreResolvedUnlessKept) {
  const std::string link = root("/usr/local/bin/ovix-ln");
  ASSERT_EQ(symlink(root("/opt/x/bin/ovix-ar").c_str(), link.c_str()), 0);
  EXPECT_EQ(relocated(relocate_prefix, link, root(kBin), root(kLibexec)),
            root("/opt/x/bin/../libexec/ovix/"));
  EXPECT_EQ(relocated(relocate_prefix_keep_links, link, root(kBin), root(kLibexec)), std::nullopt);

  // A linked directory in the middle of the path is resolved as well.
  ASSERT_EQ(symlink(root("/usr/local").c_str(), root("/opt/y").c_str()), 0);
  EXPECT_EQ(relocated(relocate_prefix, root("/opt/y/bin/ovix-ar"), root(kBin), root(kLibexec)),
            std::nullopt);
  EXPECT_EQ(
      relocated(relocate_prefix_keep_links, root("/opt/y/bin/ovix-ar"), root(kBin), root(kLibexec)),
      root("/opt/y/bin/../libexec/ovix/"));
}

TEST_F(RelocateTest, UnresolvablePathIsComparedLiterally) {
  // An existing file is resolved, so the doubled slash disappears ...
  EXPECT_EQ(relocated(relocate_prefix, root("/usr//local/bin/ovix-ar"), root(kBin), root(kLib)),
            std::nullopt);
  // ... but a missing one is split as written, and usr// is not usr/.
  EXPECT_EQ(relocated(relocate_prefix, root("/usr//local/bin/missing"), root(kBin), root(kLib)),
            root("/usr//local/bin/../lib/ovix/"));
  EXPECT_EQ(kept("/usr/local/./bin/ovix-ar"), "/usr/local/./bin/../libexec/ovix/");
}

TEST_F(RelocateTest, PathSearchOrder) {
  tree_.make_dir("dirtrap/ovix-ar");  // an executable directory
  tree_.make_file("plain/ovix-ar", 0644);
  tree_.make_dir("fifo");
  ASSERT_EQ(mkfifo(root("fifo/ovix-ar").c_str(), 0755), 0);

  struct row {
    std::string path;
    const char *cwd;
    std::string expected;
  };
  const std::string opt_bin = root("/opt/x/bin");
  const std::string opt_result = opt_bin + "/../libexec/ovix/";
  // Kept links show the accepted candidate as it was built.
  const row rows[] = {
      {"/nonexistent::" + opt_bin, "empty", opt_result},
      {"/nonexistent::" + opt_bin, "here", "./../libexec/ovix/"},
      {":" + opt_bin, "here", "./../libexec/ovix/"},
      {"/nonexistent:", "here", "./../libexec/ovix/"},
      {"/nonexistent:", "empty", "../libexec/ovix/"},
      {"", "here", "./../libexec/ovix/"},
      {"", "empty", "../libexec/ovix/"},
      {opt_bin + "/", "here", opt_result},
      {root("/home/u/tools/bin") + ":" + opt_bin, "here",
       root("/home/u/tools/bin/../libexec/ovix/")},
      {root("dirtrap") + ":" + root("plain") + ":" + root("fifo") + ":" + opt_bin, "here",
       opt_result},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("PATH=" + r.path + " in " + r.cwd);
    setenv("PATH", r.path.c_str(), 1);
    enter(r.cwd);
    EXPECT_EQ(kept("ovix-ar", root(kBin), root(kLibexec)), r.expected);
  }
}

TEST_F(RelocateTest, BareNamesAndNamesWithASlash) {
  // Found along "PATH": exactly as if started by the full name.
  setenv("PATH", ("/nonexistent:" + root("/opt/x/bin")).c_str(), 1);
  EXPECT_EQ(relocated(relocate_prefix, "ovix-ar", root(kBin), root(kLibexec)),
            relocated(relocate_prefix, root("/opt/x/bin/ovix-ar"), root(kBin), root(kLibexec)));

  // A name with a '/' is never searched; it is resolved against the current directory.
  enter("/home/u/tools");
  EXPECT_EQ(relocated(relocate_prefix, "bin/ovix-ar", root(kBin), root(kLibexec)),
            root("/home/u/tools/bin/../libexec/ovix/"));
  EXPECT_EQ(kept("bin/ovix-ar", root(kBin), root(kLibexec)), "bin/../libexec/ovix/");

  // Not along "PATH" but in the current directory: resolved there.
  setenv("PATH", root("empty").c_str(), 1);
  enter("here");
  EXPECT_EQ(relocated(relocate_prefix, "ovix-ar", root(kBin), root(kLibexec)),
            root("here/../libexec/ovix/"));

  // With "PATH" unset nothing is searched, not even the current directory.
  unsetenv("PATH");
  EXPECT_EQ(kept("ovix-ar", root(kBin), root(kLibexec)), "../libexec/ovix/");
  EXPECT_EQ(relocated(relocate_prefix, "ovix-ar", root(kBin), root(kLibexec)),
            root("here/../libexec/ovix/"));

  // Found nowhere: the program's directory is empty.
  enter("empty");
  EXPECT_EQ(relocated(relocate_prefix, "ovix-ar", root(kBin), root(kLibexec)), "../libexec/ovix/");
}

TEST_F(RelocateTest, LongPathUsesHeapCandidateStorage) {
  // Candidate storage is the length of "PATH" + 1, the name and a NUL: the
  // first directory fills the stack storage exactly, the second needs the heap.
  const std::string name = "ovix-ar";
  for (std::size_t size : {std::size_t{4031}, std::size_t{4032}}) {
    std::string dir = tree_.make_dir_of_length(size - name.size() - 2);
    ASSERT_EQ(dir.size() + 1 + name.size() + 1, size);
    tree_.make_file(dir.substr(tree_.root().size() + 1) + "/" + name, 0755);
    setenv("PATH", dir.c_str(), 1);
    EXPECT_EQ(kept(name, root(kBin), root(kLibexec)), dir + "/../libexec/ovix/");
  }

  std::string many;
  for (int i = 0; i < 400; ++i) many += "/nonexistent-" + std::to_string(i) + ":";
  setenv("PATH", (many + root("/opt/x/bin")).c_str(), 1);
  EXPECT_EQ(kept(name, root(kBin), root(kLibexec)), root("/opt/x/bin/../libexec/ovix/"));
}

TEST_F(RelocateTest, NullForEveryFailure) {
  const std::string program = root("/opt/x/bin/ovix-ar");
  const std::string bin = root(kBin);
  const std::string target = root(kLibexec);
  for (relocate_fn relocate : {&relocate_prefix, &relocate_prefix_keep_links}) {
    EXPECT_EQ(relocate(nullptr, bin.c_str(), target.c_str()), nullptr);
    EXPECT_EQ(relocate(program.c_str(), nullptr, target.c_str()), nullptr);
    EXPECT_EQ(relocate(program.c_str(), bin.c_str(), nullptr), nullptr);
    EXPECT_EQ(relocated(relocate, "", bin, target), std::nullopt);
    EXPECT_EQ(relocated(relocate, program, "", target), std::nullopt);
    EXPECT_EQ(relocated(relocate, program, bin, ""), std::nullopt);
    // Bin and target share no leading component.
    EXPECT_EQ(relocated(relocate, program, bin, "lib/ovix/"), std::nullopt);
    EXPECT_EQ(relocated(relocate, program, "bin/", target), std::nullopt);
    // Not relocated: the program runs from the bin directory.
    EXPECT_EQ(relocated(relocate, root("/usr/local/bin/ovix-ar"), bin, target), std::nullopt);
  }
}

}  // namespace
}  // namespace ovix
