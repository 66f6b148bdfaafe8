/*
 * Tests the temporary-file module, running each case inside an EXPECT_EXIT child so that the
 * once-per-process directory choice starts fresh. The fixture builds a scratch tree and removes it
 * afterwards. It holds three usable directories, a "locked" one without write permission and a
 * regular file. Children report through finish, whose exit status the parent checks, while any
 * failure message goes to stderr. check_made_file verifies the naming pattern and that the file is
 * empty and regular. Through /proc/self/fd it also checks that no descriptor stays open on the
 * file.
 */
#include "tempfiles/temp_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ovix {
namespace {

// The directory is chosen once per process, so every case runs in a child of
// its own. The parent never calls into the module: a forked child would
// inherit its choice.
[[noreturn]] void finish(const std::string &failure) {
  // An empty failure means success, giving the exit status 0 that every EXPECT_EXIT here expects.
  if (failure.empty()) std::exit(0);
  std::fprintf(stderr, "%s\n", failure.c_str());
  std::exit(1);
}

// An empty optional unsets the variable, while an empty string sets it to "", a value the module
// must skip.
void set_env(const char *name, const std::optional<std::string> &value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool descriptor_open_on(const std::string &path) {
  // Each entry in this directory is a link to whatever one of the process's descriptors is open
  // on.
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent *entry = readdir(fds)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    // One byte is kept back because readlink writes no NUL; the length it returns bounds the
    // string instead.
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) found = true;
  }
  closedir(fds);
  return found;
}

// Empty when `name` is dir + prefix + six characters + suffix and names an
// existing, empty, closed regular file; otherwise what is wrong.
std::string check_made_file(const char *name, const std::string &dir, const std::string &prefix,
                            const std::string &suffix) {
  std::string text = name;
  std::string head = dir + prefix;
  // Length, head and tail are checked together. For dir "/d/", prefix "cc" and suffix ".o", the
  // name must have 3 + 2 + 6 + 2 = 13 characters, start with "/d/cc" and end with ".o".
  if (text.size() != head.size() + 6 + suffix.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "name " + text + " is not " + head + "??????" + suffix;
  }
  // A '/' anywhere after the head would put the file in a different directory.
  if (text.find('/', head.size()) != std::string::npos) return "unique part holds '/': " + text;
  struct stat info {};
  if (stat(name, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    return "no empty regular file at " + text;
  }
  char resolved[4096];
  // realpath turns a name like "/tmp//ccXXXXXX" into the form readlink reports, so the comparison
  // can match.
  if (realpath(name, resolved) != nullptr && descriptor_open_on(resolved)) {
    return "file left open: " + text;
  }
  return "";
}

class TempFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/ovix-tempfiles-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    scratch_ = base;
    for (const char *sub : {"a", "b", "c", "locked"}) {
      ASSERT_EQ(mkdir((scratch_ + "/" + sub).c_str(), 0755), 0);
    }
    // Mode 0555 keeps read and search but removes write, so access fails here for users other than
    // root.
    ASSERT_EQ(chmod((scratch_ + "/locked").c_str(), 0555), 0);
    std::ofstream(scratch_ + "/file") << "not a directory";
    // Searchable by mode, so only the directory test can reject it.
    ASSERT_EQ(chmod((scratch_ + "/file").c_str(), 0755), 0);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  std::string path(const char *sub) const { return scratch_ + "/" + sub; }

  std::string scratch_;
};

using TempDirDeathTest = TempFilesTest;
using TempFileDeathTest = TempFilesTest;

// Rows that expect the built-in "/tmp/" fallback are skipped when that path fails the module's own
// access test.
bool tmp_usable() {
  return access("/tmp/", R_OK | W_OK | X_OK) == 0;
}

TEST_F(TempDirDeathTest, CandidateTable) {
  using env = std::optional<std::string>;
  struct row {
    const char *what;
    env tmpdir, tmp, temp;
    std::string expected;
    bool needs_permission_denial;
  };
  // Each row sets or unsets the three variables and names the exact expected string, trailing
  // slashes included. A path given with a '/' gets a second one.
  const std::vector<row> rows = {
      {"all unset", {}, {}, {}, "/tmp//", false},
      {"TMPDIR without trailing slash", path("a"), {}, {}, path("a") + "/", false},
      {"TMPDIR with trailing slash", path("a") + "/", {}, {}, path("a") + "//", false},
      {"TMPDIR before TMP and TEMP", path("a"), path("b"), path("c"), path("a") + "/", false},
      {"empty TMPDIR", "", path("b"), path("c"), path("b") + "/", false},
      {"missing TMPDIR", path("missing"), path("b"), {}, path("b") + "/", false},
      {"TMPDIR a regular file", path("file"), path("b"), {}, path("b") + "/", false},
      {"TMPDIR without write permission", path("locked"), path("b"), {}, path("b") + "/", true},
      {"TMPDIR and TMP unusable", path("missing"), path("file"), path("c"), path("c") + "/", false},
      {"only TEMP", {}, {}, path("c"), path("c") + "/", false},
      {"all three unusable", "", path("missing"), path("file"), "/tmp//", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needs_permission_denial && geteuid() == 0) continue;  // root passes access()
    if (r.expected == "/tmp//" && !tmp_usable()) continue;
    // Each row runs in a child of its own, because a choice made in one row would stick for the
    // rest of that process.
    EXPECT_EXIT(
        {
          set_env("TMPDIR", r.tmpdir);
          set_env("TMP", r.tmp);
          set_env("TEMP", r.temp);
          std::string chosen = temp_dir_choose();
          finish(chosen == r.expected ? "" : "chose " + chosen + ", expected " + r.expected);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST_F(TempDirDeathTest, ChoiceIsRememberedForTheProcess) {
  EXPECT_EXIT(
      {
        setenv("TMPDIR", path("a").c_str(), 1);
        const char *first = temp_dir_choose();
        // Neither the environment nor the directory itself is looked at again.
        setenv("TMPDIR", path("b").c_str(), 1);
        setenv("TMP", path("c").c_str(), 1);
        rmdir(path("a").c_str());
        const char *second = temp_dir_choose();
        finish(first == second && std::string(second) == path("a") + "/"
                   ? ""
                   : std::string("second choice ") + second);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(TempFileDeathTest, NamesFollowThePattern) {
  auto make_files = [this] {
    setenv("TMPDIR", path("a").c_str(), 1);
    const std::string dir = path("a") + "/";
    struct made {
      char *name;
      const char *prefix, *suffix;
    };
    // Null and empty prefixes and suffixes are all covered. The suffix "XXXXXX" checks that
    // mkstemps is told the suffix length, so only the six characters before it change.
    const made files[] = {
        {temp_file_make("pre", ".sfx"), "pre", ".sfx"},
        {temp_file_make(nullptr, nullptr), "cc", ""},
        {temp_file_make("", ""), "", ""},
        {temp_file_make_suffixed(nullptr), "cc", ""},
        {temp_file_make_suffixed(""), "cc", ""},
        // Only the six characters before the suffix are replaced.
        {temp_file_make_suffixed("XXXXXX"), "cc", "XXXXXX"},
        {temp_file_make_suffixed(".o"), "cc", ".o"},
    };
    std::string failure;
    for (const made &file : files) {
      if (failure.empty()) failure = check_made_file(file.name, dir, file.prefix, file.suffix);
    }
    // Entries 3 and 4 have the same prefix and suffix, so equal names there would mean two files
    // shared one name.
    if (failure.empty() && std::strcmp(files[3].name, files[4].name) == 0) {
      failure = std::string("same name twice: ") + files[3].name;
    }
    finish(failure);
  };
  EXPECT_EXIT(make_files(), testing::ExitedWithCode(0), "");
}

TEST_F(TempFileDeathTest, DefaultDirectoryIsTmp) {
  if (!tmp_usable()) GTEST_SKIP() << "/tmp is not usable here";
  EXPECT_EXIT(
      {
        unsetenv("TMPDIR");
        unsetenv("TMP");
        unsetenv("TEMP");
        char *name = temp_file_make_suffixed("");
        std::string failure = check_made_file(name, "/tmp//", "cc", "");
        unlink(name);
        finish(failure);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(TempFileDeathTest, FailureNamesTheDirectoryAndAborts) {
  // Removal, not a mode change, because root may write into any directory.
  const std::string gone = path("b");
  // The directory is chosen while b exists and then removed, so mkstemps fails with ENOENT. The
  // anchored pattern matches the whole message, including the '/' the module appended.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", gone.c_str(), 1);
        (void)temp_dir_choose();
        rmdir(gone.c_str());
        (void)temp_file_make_suffixed(".rsp");
      },
      testing::KilledBySignal(SIGABRT),
      "^Cannot create temporary file in " + gone + "/: " + std::strerror(ENOENT) + "\n$");
}

}  // namespace
}  // namespace ovix
