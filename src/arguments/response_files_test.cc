/*
 * Tests argv_expand_response_files against real files in a fresh temporary directory. Calls go
 * through command_line, which checks after each call that the caller's vector and texts are
 * untouched and that argc matches the returned vector. The cases cover vectors the function does
 * not examine, arguments left in place, substitution, depth-first nesting, and agreement with a
 * step-by-step reference over random file trees. The 2000-argument budget, self-inclusion and
 * directories are covered by death tests that expect status 1 and the exact message.
 */
#include "arguments/response_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "arguments/argv_text.h"

namespace ovix {
namespace {

using args = std::vector<std::string>;

// The caller's side of a call: its own texts and vector, which the
// expansion must leave exactly as they were.
class command_line {
 public:
  // Both copies are taken before any pointer is recorded, so pointers_ points into texts_, whose
  // strings are never resized afterwards; the trailing null mirrors a C argv.
  explicit command_line(const args &list) : texts_(list), saved_(list) {
    for (std::string &text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    // The snapshot of addresses lets expand detect any write to the caller's array, separately
    // from the text comparison against saved_.
    saved_pointers_ = pointers_;
  }

  // Expands and returns the result; `changed` tells whether a new vector
  // came back. The new vector is released here.
  args expand(bool *changed) {
    // argc counts the texts only, not the trailing null, as in a main() argv.
    int argc = static_cast<int>(texts_.size());
    char **argv = pointers_.data();
    argv_expand_response_files(&argc, &argv);
    *changed = argv != pointers_.data();
    // The reported count must agree with where the null terminator sits in whichever vector came
    // back.
    EXPECT_EQ(argc, argv_count(argv));
    // Copied out before the free below, because a new vector owns its texts.
    args result(argv, argv + argc);
    // Only a replaced vector is freed; the original array belongs to this object.
    if (*changed) argv_free(argv);
    EXPECT_EQ(pointers_, saved_pointers_);
    EXPECT_EQ(texts_, saved_);
    return result;
  }

  // Raw access for the death tests, which call the function directly inside the child process
  // instead of going through expand.
  int argc() const { return static_cast<int>(texts_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  args texts_;
  args saved_;
  std::vector<char *> pointers_;
  std::vector<char *> saved_pointers_;
};

class ResponseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X's in place, so the array must be writable and the created
    // name is read back from it.
    char name[] = "/tmp/ovix-rsp-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  // Removes every file the test wrote, whatever the outcome.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `text` to the file `name` in the test directory; returns its path.
  std::string file(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    FILE *out = std::fopen(path.c_str(), "w");
    // A failed open is recorded as a failure, but the path is still returned so the case goes on
    // and fails on content.
    EXPECT_NE(out, nullptr);
    if (out != nullptr) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    return path;
  }

  // The temporary command_line checks the caller-side rules and frees any new vector before
  // returning.
  args expand(const args &list, bool *changed) { return command_line(list).expand(changed); }

  std::string dir_;
};

TEST_F(ResponseFilesTest, ShortVectorsAndTheFirstEntryAreNotExamined) {
  const std::string words = file("words", "a b");
  bool changed = true;
  // Only entries from the second on are examined, so a lone "@file" in the program-name position
  // stays and no new vector is made.
  EXPECT_EQ(expand({"@" + words}, &changed), args{"@" + words});
  EXPECT_FALSE(changed);

  // An empty vector, argc 0 and just the null; the pointer must come back unchanged.
  char *empty[] = {nullptr};
  char **argv = empty;
  int argc = 0;
  argv_expand_response_files(&argc, &argv);
  EXPECT_EQ(argv, empty);
  EXPECT_EQ(argc, 0);
}

TEST_F(ResponseFilesTest, ArgumentsWhoseFileCannotBeReadStay) {
  // A bare "@" names an empty path and the next names a missing file; neither can be opened, so
  // the list must come back equal and unreplaced.
  args list = {"prog", "@", "@" + dir_ + "/missing", "@", "x"};
  const std::string locked = file("locked", "secret");
  // Mode 0 removes every permission, so opening fails for an ordinary user.
  chmod(locked.c_str(), 0);
  // Root passes the permission check, so the file would be read.
  if (geteuid() != 0) list.push_back("@" + locked);
#if defined(__linux__)
  // A pipe opens but cannot be measured.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "p q", 3), 3);
  // The pipe's read end, reached through /proc, opens but cannot be sized, so like a missing file
  // its argument stays.
  list.push_back("@/proc/self/fd/" + std::to_string(ends[0]));
#endif
  bool changed = true;
  EXPECT_EQ(expand(list, &changed), list);
  EXPECT_FALSE(changed);
#if defined(__linux__)
  // Closed only after the call so the pipe exists while it is examined.
  close(ends[0]);
  close(ends[1]);
#endif
}

TEST_F(ResponseFilesTest, FileArgumentsTakeThePlaceOfTheirArgument) {
  // "three" mixes quoting across two lines, "empty" holds nothing and "blank" only space-class
  // bytes; each row expects the file's arguments spliced where its "@" argument stood.
  const std::string three = file("three", "one 'two 2'\n\"three\"\n");
  const std::string empty = file("empty", "");
  const std::string blank = file("blank", " \n\t\r\n");
  const struct {
    args line;
    args expected;
  } rows[] = {
      {{"prog", "@" + three, "third", "fourth"},
       {"prog", "one", "two 2", "three", "third", "fourth"}},
      {{"prog", "x", "@" + three}, {"prog", "x", "one", "two 2", "three"}},
      {{"prog", "@missing", "@" + three, "@"}, {"prog", "@missing", "one", "two 2", "three", "@"}},
      // An empty file still counts as read.
      {{"prog", "@" + empty, "z"}, {"prog", "z"}},
      {{"prog", "@" + blank}, {"prog"}},
      {{"prog", "@" + three, "@" + three},
       {"prog", "one", "two 2", "three", "one", "two 2", "three"}},
  };
  for (const auto &row : rows) {
    bool changed = false;
    // Every row reads at least one file, so each must return a new vector; the second argument
    // labels the failing row.
    EXPECT_EQ(expand(row.line, &changed), row.expected) << row.line[1];
    EXPECT_TRUE(changed);
  }
}

TEST_F(ResponseFilesTest, NestedFilesExpandWhereTheyStandDepthFirst) {
  const std::string c = file("c", "z");
  // Quotes cannot protect a leading "@": splitting removes them first.
  const std::string b = file("b", "p '@" + c + "' q @" + dir_ + "/missing");
  const std::string a = file("a", "x @" + b + "\ny\n@" + c);
  bool changed = false;
  // Depth first: x, then b's p, z, q and the missing argument, then y and c's z from a, then tail.
  EXPECT_EQ(expand({"prog", "@" + a, "tail"}, &changed),
            (args{"prog", "x", "p", "z", "q", "@" + dir_ + "/missing", "y", "z", "tail"}));
  EXPECT_TRUE(changed);
}

// In-place expansion done step by step, as a reference: each file's
// arguments replace its argument and the position stays on the first of them.
args reference_expand(args list) {
  // Counts down like the function under test: the 2000th "@" argument met brings --budget to zero,
  // and "too many" stands for the process ending.
  int budget = 2000;
  // After a splice the position stays put, so the first spliced argument is examined next; that is
  // what makes nesting depth first.
  for (std::size_t position = 1; position < list.size();) {
    const std::string arg = list[position];
    if (arg.empty() || arg[0] != '@') {
      ++position;
      continue;
    }
    if (--budget == 0) return {"too many"};
    // An argument whose file cannot be opened is passed over; the random inputs only name regular
    // files in the test directory or missing ones.
    FILE *in = std::fopen(arg.c_str() + 1, "r");
    if (in == nullptr) {
      ++position;
      continue;
    }
    std::string content;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) content.append(block, n);
    std::fclose(in);
    // Split with the same argv_split the expansion uses, so only placement and order are being
    // compared.
    char **split = argv_split(content.c_str());
    // Erasing and then inserting at the same position puts the file's arguments exactly where its
    // argument stood; an empty file just removes it.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), split,
                split + argv_count(split));
    argv_free(split);
  }
  return list;
}

TEST_F(ResponseFilesTest, AgreesWithStepByStepExpansion) {
  constexpr int kFiles = 6;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(std::string("f").append(std::to_string(i)));
    paths.push_back(dir_ + "/" + names.back());
  }
  // A fixed seed gives the same 300 rounds on every run, so a failing round number can be
  // reproduced.
  std::mt19937 random(7);
  // File i names only files after it, so no chain loops.
  auto token = [&](int after) -> std::string {
    // Six kinds of equal weight; the three default cases name a file one to three places after
    // `after`, for example after 3 with a draw of 2 gives target 6, which is past f5 and yields
    // "end".
    switch (random() % 6) {
      case 0:
        return std::string("w").append(std::to_string(random() % 100));
      case 1:
        return "'q r'";
      case 2:
        return "@" + dir_ + "/missing";
      case 3:
        return "@";
      default: {
        const int target = after + 1 + static_cast<int>(random() % 3);
        return target < kFiles ? "@" + paths[static_cast<std::size_t>(target)] : "end";
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      std::string text;
      const int n = static_cast<int>(random() % 6);
      // Separators vary between space and newline so both kinds of splitting appear.
      for (int t = 0; t < n; ++t) text += token(i) + (random() % 2 == 0 ? " " : "\n");
      file(names[static_cast<std::size_t>(i)], text);
    }
    // The leading "@f0" sits in the program-name position and stays; tokens drawn with after -1
    // can name f0, f1 or f2.
    args line = {"@" + paths[0]};
    const int n = 1 + static_cast<int>(random() % 6);
    for (int t = 0; t < n; ++t) line.push_back(token(-1));
    bool changed = false;
    const args got = expand(line, &changed);
    ASSERT_EQ(got, reference_expand(line)) << "round " << round;
  }
}

TEST_F(ResponseFilesTest, BudgetCountsEveryAtArgumentMet) {
  const std::string missing = "@" + dir_ + "/missing";
  args line = {"prog"};
  // 1999 unreadable "@" arguments stay under the budget and are all left in place.
  for (int i = 0; i < 1999; ++i) line.push_back(missing);
  bool changed = true;
  EXPECT_EQ(expand(line, &changed), line);
  EXPECT_FALSE(changed);

  line.push_back(missing);
  // Built in the test process; the death test body runs in a child, where the call ends the
  // process at the 2000th argument.
  command_line too_many(line);
  EXPECT_EXIT(
      {
        int argc = too_many.argc();
        char **argv = too_many.argv();
        argv_expand_response_files(&argc, &argv);
      },
      ::testing::ExitedWithCode(1), "prog: error: too many @-files encountered\n");

  // Arguments inside files count too: the file's own argument is the first.
  std::string text;
  // 1998 lines plus the file's own "@" argument make 1999, one under the limit; the result is prog
  // and the 1998 unexpanded lines, 1999 entries.
  for (int i = 0; i < 1998; ++i) text += missing + "\n";
  const std::string list_file = file("list", text);
  const args passed = expand({"prog", "@" + list_file}, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(passed.size(), 1999u);
  // One more line makes the 2000th "@" argument, which ends the process.
  file("list", text + missing);
  EXPECT_EXIT(
      {
        command_line one({"prog", "@" + list_file});
        one.expand(&changed);
      },
      ::testing::ExitedWithCode(1), "prog: error: too many @-files encountered\n");
}

TEST_F(ResponseFilesTest, SelfIncludingFileEndsWithTooMany) {
  const std::string path = dir_ + "/self";
  // Each expansion puts another "@self" at the same position, so only the budget stops the loop.
  file("self", "x @" + path + "\n");
  EXPECT_EXIT(
      {
        command_line line({"prog", "@" + path});
        bool changed = false;
        line.expand(&changed);
      },
      ::testing::ExitedWithCode(1), "prog: error: too many @-files encountered\n");
}

TEST_F(ResponseFilesTest, DirectoryEndsTheProcessEvenAfterExpansions) {
  const std::string good = file("good", "a b");
  const std::string nested = file("nested", "c @" + dir_);
  // A directory named directly, with a trailing slash after a successful expansion, and from
  // inside a nested file; the last argument labels the failing line.
  for (const args &line : {args{"prog", "@" + dir_}, args{"prog", "@" + good, "@" + dir_ + "/"},
                           args{"prog", "@" + good, "@" + nested}}) {
    EXPECT_EXIT(
        {
          command_line copy(line);
          bool changed = false;
          copy.expand(&changed);
        },
        ::testing::ExitedWithCode(1), "prog: error: @-file refers to a directory\n")
        << line.back();
  }
}

}  // namespace
}  // namespace ovix
