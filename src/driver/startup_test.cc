/*
 * Tests for start-up. editable_argv gives driver_take_b_option a real argument vector it may shift
 * in place, then reads back what is left and checks the terminating null moved along. A table of
 * cases covers joined and separate -B forms, the '/' normalisation and that only the first -B is
 * taken; a death test checks the usage message for each program. The remaining tests cover
 * OVIX_EXEC_PREFIX and the search lists filled from a configured and from a moved program path,
 * saving and restoring PATH around them.
 */
#include "driver/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/prefix_list_test_support.h"
#include "ovix_config.h"

namespace ovix {
namespace {

// An argument vector the functions may edit in place, with its own texts.
class editable_argv {
 public:
  explicit editable_argv(const std::vector<std::string> &args) : texts_(args) {
    // texts_ is complete before any pointer is taken, so no later growth can move the texts the
    // pointers refer to.
    for (std::string &text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  char **argv() { return pointers_.data(); }
  // Reads the first argc pointers as they stand after the call has shifted them.
  std::vector<std::string> now(int argc) const {
    std::vector<std::string> result;
    for (int i = 0; i < argc; ++i) result.emplace_back(pointers_[static_cast<std::size_t>(i)]);
    return result;
  }
  bool terminated_at(int argc) const {
    return pointers_[static_cast<std::size_t>(argc)] == nullptr;
  }
  // The upper bound includes the terminator, so an empty prefix returned from an argument's text
  // counts as pointing into it.
  bool points_into(const char *text) const {
    for (const std::string &owned : texts_)
      if (text >= owned.data() && text <= owned.data() + owned.size()) return true;
    return false;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char *> pointers_;
};

struct b_option_case {
  std::vector<std::string> args;  // the program name first
  const char *prefix;             // null: no -B found
  std::vector<std::string> left;
};

TEST(TakeBOptionTest, RemovesTheFirstBAndNormalisesItsPrefix) {
  const b_option_case cases[] = {
      {{"-Bself", "x", "y"}, nullptr, {"-Bself", "x", "y"}},
      {{"w"}, nullptr, {"w"}},
      {{"w", "-Bdir", "x"}, "dir/", {"w", "x"}},
      {{"w", "-B", "dir", "x"}, "dir/", {"w", "x"}},
      {{"w", "a", "-B.", "b"}, "./", {"w", "a", "b"}},
      {{"w", "-Bx"}, "x/", {"w"}},
      {{"w", "-B/"}, "/", {"w"}},
      {{"w", "-Bd/"}, "d/", {"w"}},
      {{"w", "-B", ""}, "", {"w"}},
      {{"w", "-B", "-x", "t"}, "-x/", {"w", "t"}},
      {{"w", "-Ba", "-Bb", "c"}, "a/", {"w", "-Bb", "c"}},
      {{"w", "-B", "a", "-B", "b"}, "a/", {"w", "-B", "b"}},
      {{"w", "--", "-b", "-Bq"}, "q/", {"w", "--", "-b"}},
  };
  for (const b_option_case &c : cases) {
    editable_argv args(c.args);
    int argc = args.argc();
    const char *prefix = driver_take_b_option(driver_program_ar, &argc, args.argv());
    // Cases are told apart by their last argument.
    std::string label = "case starting " + c.args.back();
    if (c.prefix == nullptr) {
      EXPECT_EQ(prefix, nullptr) << label;
    } else {
      ASSERT_NE(prefix, nullptr) << label;
      EXPECT_STREQ(prefix, c.prefix) << label;
      // Only a prefix that was newly allocated (one given a '/') is freed.
      if (!args.points_into(prefix)) std::free(const_cast<char *>(prefix));
    }
    EXPECT_EQ(args.now(argc), c.left) << label;
    EXPECT_TRUE(args.terminated_at(argc)) << label;
  }
}

TEST(TakeBOptionDeathTest, BAsTheLastArgumentIsAUsageError) {
  const driver_program *programs[] = {&driver_program_ar, &driver_program_ranlib,
                                      &driver_program_nm};
  for (const driver_program *program : programs) {
    // Brackets and dots are escaped because the usage text is matched as a regular expression.
    std::string usage = std::string("^Usage: ") + program->wrapper_name + " \\[-B prefix\\] " +
                        program->tool_name + " arguments \\.\\.\\.\n$";
    // The death test runs in a child, so each program's vector is built and edited there.
    EXPECT_EXIT(
        {
          editable_argv args({"w", "x", "-B"});
          int argc = args.argc();
          (void)driver_take_b_option(*program, &argc, args.argv());
        },
        testing::ExitedWithCode(1), usage);
  }
}

TEST(ProgramPathTest, ExecPrefixReplacesTheInvokedName) {
  unsetenv("OVIX_EXEC_PREFIX");
  // With the variable unset the invoked name comes back unchanged.
  EXPECT_STREQ(driver_program_path(driver_program_ar, "./here/ovix-ar"), "./here/ovix-ar");

  setenv("OVIX_EXEC_PREFIX", "/opt/x/bin/", 1);
  const char *path = driver_program_path(driver_program_nm, "whatever");
  EXPECT_STREQ(path, "/opt/x/bin/ovix-nm");
  std::free(const_cast<char *>(path));

  setenv("OVIX_EXEC_PREFIX", "", 1);
  path = driver_program_path(driver_program_ranlib, "whatever");
  // The empty prefix leaves the bare installed name, still a new allocation.
  EXPECT_STREQ(path, "ovix-ranlib");
  std::free(const_cast<char *>(path));
  unsetenv("OVIX_EXEC_PREFIX");
}

class SearchListsTest : public testing::Test {
 protected:
  void SetUp() override {
    // PATH is saved, including whether it was set at all, so TearDown can put it back exactly.
    const char *path = std::getenv("PATH");
    had_path_ = path != nullptr;
    if (had_path_) saved_path_ = path;
  }
  void TearDown() override {
    if (had_path_)
      setenv("PATH", saved_path_.c_str(), 1);
    else
      unsetenv("PATH");
    free_list(&lists_.tool_search_list);
    free_list(&lists_.path_search_list);
  }
  driver_search_lists lists_{};
  bool had_path_ = false;
  std::string saved_path_;
};

TEST_F(SearchListsTest, ConfiguredPlaceKeepsTheConfiguredDirectories) {
  setenv("PATH", "a::b/", 1);
  // A program in the configured bin directory keeps the configured lib and libexec directories.
  std::string program = std::string(config_bin_dir) + "ovix-ar";
  driver_fill_search_lists(program.c_str(), &lists_);
  std::string versioned = std::string(config_target) + "/" + config_version + "/";
  EXPECT_EQ(prefixes_of(lists_.tool_search_list),
            (std::vector<std::string>{std::string(config_lib_dir) + versioned + config_tooldir_up +
                                          config_target + "/bin/",
                                      std::string(config_libexec_dir) + versioned}));
  EXPECT_EQ(prefixes_of(lists_.path_search_list), (std::vector<std::string>{"a/", "./", "b/"}));
}

TEST_F(SearchListsTest, MovedProgramRelocatesBothDirectories) {
  unsetenv("PATH");
  // The directory need not exist: an unresolvable path is taken as written.
  driver_fill_search_lists("/nonexistent-ovix/x/bin/ovix-ar", &lists_);
  std::vector<std::string> tool = prefixes_of(lists_.tool_search_list);
  ASSERT_EQ(tool.size(), 2u);
  std::string versioned = std::string(config_target) + "/" + config_version + "/";
  // The relocated directories start from the program's directory followed by "../", not yet
  // resolved.
  EXPECT_EQ(tool[0].rfind("/nonexistent-ovix/x/bin/../", 0), 0u) << tool[0];
  EXPECT_NE(tool[0].find("/ovix/" + versioned + config_tooldir_up + config_target + "/bin/"),
            std::string::npos)
      << tool[0];
  EXPECT_EQ(tool[1].rfind("/nonexistent-ovix/x/bin/../", 0), 0u) << tool[1];
  EXPECT_NE(tool[1].find("/ovix/" + versioned), std::string::npos) << tool[1];
  // With PATH unset the path list stays empty.
  EXPECT_EQ(lists_.path_search_list.entries, nullptr);
}

}  // namespace
}  // namespace ovix
