// Arguments given in response files reach the tool through one temporary
// response file, which is removed after the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "wrapper_harness.h"

namespace ovix_test {
namespace {

// The short vector: the tool path and "@" + a fresh name in `tmp_prefix`.
// Returns the file's contents as the tool saw them.
std::string expect_short_vector(const recording &record, const std::string &tool_path,
                                const std::string &tmp_prefix) {
  // When a response file is read, the tool gets exactly two arguments: its path and "@" followed
  // by the temporary file's name.
  EXPECT_TRUE(record.ran);
  if (record.args.size() != 2) {
    ADD_FAILURE() << "expected the short vector, got " << record.args.size() << " arguments";
    return "";
  }
  EXPECT_EQ(record.args[0], tool_path);
  // The name without its "@"; it is checked against the expected directory below.
  std::string name = record.args[1].substr(1);
  EXPECT_EQ(record.args[1][0], '@');
  // Regex metacharacters in the prefix are escaped by putting a backslash before each one, so the
  // prefix matches literally. The name must then end in "cc" and six letters or digits, for
  // example "<root>/tmp/ccAb12Cd".
  EXPECT_TRUE(std::regex_match(
      name,
      std::regex(std::regex_replace(tmp_prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                 "cc[A-Za-z0-9]{6}")))
      << name;
  // The recording keys file contents by argument index; index 1 is the "@" argument, and an empty
  // optional means the tool found no file there.
  auto found = record.files.find(1);
  if (found == record.files.end() || !found->second) {
    ADD_FAILURE() << "the tool could not read " << name;
    return "";
  }
  return *found->second;
}

// One round trip: the wrapper's arguments, the response files to create first, and the text
// expected after the plug-in lines in the temporary file.
struct round_trip_case {
  const char *what;
  const built_program *program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // in the working directory
  std::string written;  // what follows "--plugin\n<plugin>\n" in the temporary file
};

// Arguments are written one per line, after "--plugin" and the plug-in path. Spaces, quotes,
// backslashes and tabs are escaped with a backslash, nested "@" files are expanded, and "@" names
// that cannot be read stay as they are.
TEST(ResponseFileTest, HandsTheWholeCommandLineOverByteForByte) {
  const round_trip_case cases[] = {
      {"the overview's example",
       &built_ar,
       {"rcs", "libx.a", "@objs"},
       {{"objs", "a.o\nb.o\n"}},
       "-rcs\nlibx.a\na.o\nb.o\n"},
      {"quoting of every kind",
       &built_nm,
       {"@objs", "after"},
       {{"objs",
         "'my file.o' \"say \\\"hi\\\"\" C:\\\\dir it\\'s \"\" 'tab\there' \xc3\xa9.o "
         "\"cost \\$5\" a'b c'\"d e\"f back\\\\slash"}},
       "my\\ file.o\nsay\\ \\\"hi\\\"\nC:\\\\dir\nit\\'s\n\"\"\ntab\\\there\n\xc3\xa9.o\n"
       "cost\\ $5\nab\\ cd\\ ef\nback\\\\slash\nafter\n"},
      {"nested files, -B and missing files inside stay as they are",
       &built_ranlib,
       {"x", "@outer", "@missing"},
       {{"outer", "-Bdir @inner\n@gone"}, {"inner", "y z"}},
       "x\n-Bdir\ny\nz\n@gone\n@missing\n"},
      {"an empty response file", &built_nm, {"@empty"}, {{"empty", ""}}, ""},
      {"the first-argument rule applies to arguments from a file",
       &built_ar,
       {"@cmd"},
       {{"cmd", "rcs lib.a\n"}},
       "-rcs\nlib.a\n"},
      {"a newline inside an argument is kept between single quotes",
       &built_nm,
       {"@objs"},
       {{"objs", "'two\nlines'"}},
       "two'\n'lines\n"},
  };
  for (const round_trip_case &c : cases) {
    SCOPED_TRACE(c.what);
    installation tree;
    std::string path = tree.standard(*c.program);
    // The files go into `scratch_dir`, the child's working directory, so the relative "@" names
    // find them.
    for (const auto &[name, bytes] : c.files) write_file(tree.scratch_dir + name, bytes);
    run_options options;
    options.args = c.args;
    run_result result = run_program(tree, path, options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0));
    // `run_program` sets TMPDIR to `tmp_dir` without a trailing "/", so the expected prefix adds
    // one.
    std::string written = expect_short_vector(
        take_recording(tree), tree.tool_dir + c.program->tool_name, tree.tmp_dir + "/");
    EXPECT_EQ(written, "--plugin\n" + tree.internal_dir + "libquelm.so\n" + c.written);
    // The tool ran, so the file existed then; an empty directory now shows that the wrapper
    // removed it.
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

// The temporary name is TMPDIR followed by "/", so a TMPDIR ending in "/" leaves a doubled slash
// in the name.
TEST(ResponseFileTest, TemporaryNameFollowsTmpdirAsWritten) {
  installation tree;
  std::string path = tree.standard(built_nm);
  write_file(tree.scratch_dir + "objs", "a.o");
  run_options options;
  options.args = {"@objs"};
  options.tmpdir = tree.tmp_dir + "/";
  run_result result = run_program(tree, path, options);
  EXPECT_TRUE(result.exited_with(0));
  expect_short_vector(take_recording(tree), tree.tool_dir + "nm", tree.tmp_dir + "//");
}

// A missing file and a lone "@" expand to nothing, so the arguments are passed directly and no
// temporary file is made. ar's first-argument dash still applies, giving "-@missing".
TEST(ResponseFileTest, NoResponseFileReadMeansNoTemporaryFile) {
  installation tree;
  std::string path = tree.standard(built_ar);
  run_options options;
  options.args = {"@missing", "@", "x"};
  run_result result = run_program(tree, path, options);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(take_recording(tree).args,
            (std::vector<std::string>{tree.tool_dir + "ar", "--plugin",
                                      tree.internal_dir + "libquelm.so", "-@missing", "@", "x"}));
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

// An outcome for the tool: extra environment for the recording tool, whether the tool can start,
// and the wrapper's expected exit status.
struct outcome_case {
  const char *what;
  std::vector<std::pair<std::string, std::string>> env;
  bool startable;
  int exit_code;
};

// The wrapper passes an exit status through, but exits with 1 after a signal or a failed start;
// the temporary file is gone in every case.
TEST(ResponseFileTest, TheTemporaryFileIsRemovedWhateverTheOutcome) {
  const outcome_case cases[] = {
      {"an exit status", {{"OVIX_RECORD_EXIT", "3"}}, true, 3},
      {"a signal", {{"OVIX_RECORD_SIGNAL", std::to_string(SIGKILL)}}, true, 1},
      {"a start failure", {}, false, 1},
  };
  for (const outcome_case &c : cases) {
    SCOPED_TRACE(c.what);
    installation tree;
    tree.put_plugin(tree.internal_dir);
    std::string path = tree.install_program(built_ar);
    if (c.startable) {
      tree.put_tool(tree.tool_dir, "ar");
    } else {
      // Executable, so the lookup accepts it, but its interpreter does not exist, so starting it
      // fails.
      write_file(tree.tool_dir + "ar", "#!/nonexistent-ovix-interpreter\n");
      ASSERT_EQ(chmod((tree.tool_dir + "ar").c_str(), 0755), 0);
    }
    write_file(tree.scratch_dir + "objs", "a.o");
    run_options options;
    options.args = {"rcs", "lib.a", "@objs"};
    options.env = c.env;
    run_result result = run_program(tree, path, options);
    EXPECT_TRUE(result.exited_with(c.exit_code)) << result.err;
    // Only a started tool writes a recording.
    if (c.startable) {
      EXPECT_TRUE(take_recording(tree).ran);
    }
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

TEST(ResponseFileTest, AFailedHandOverIsReportedAndLeavesNothingBehind) {
  // With no room to grow any file, a long argument list fails while it is
  // written and a short one when the stream is flushed at close.
  const std::pair<std::size_t, const char *> cases[] = {{100000, "Cannot write to"},
                                                        {10, "Cannot close"}};
  for (const auto &[length, verb] : cases) {
    SCOPED_TRACE(verb);
    installation tree;
    std::string path = tree.standard(built_nm);
    write_file(tree.scratch_dir + "objs", std::string(length, 'o'));
    run_options options;
    options.args = {"@objs"};
    // A zero file-size limit makes every write that grows a file fail; the harness ignores
    // SIGXFSZ, so the failure shows up as an error rather than a signal.
    options.file_size_limit = 0;
    run_result result = run_program(tree, path, options);
    EXPECT_TRUE(result.exited_with(1));
    std::string head = std::string(verb) + " temporary file " + tree.tmp_dir + "/cc";
    EXPECT_EQ(result.err.rfind(head, 0), 0u) << result.err;
    // After the head come the six name characters and the final newline, seven bytes in all.
    EXPECT_EQ(result.err.size(), head.size() + 7) << result.err;
    EXPECT_FALSE(take_recording(tree).ran);
    EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
  }
}

// A directory given as a response file stops the run with an error, after the earlier "@objs" was
// read, and still leaves no temporary file behind.
TEST(ResponseFileTest, ADirectoryAsResponseFileEndsTheRun) {
  installation tree;
  std::string path = tree.standard(built_ranlib);
  ASSERT_EQ(mkdir((tree.scratch_dir + "dir").c_str(), 0755), 0);
  write_file(tree.scratch_dir + "objs", "a.o");
  run_options options;
  options.args = {"@objs", "@dir"};
  options.argv0 = "my-ranlib";
  run_result result = run_program(tree, path, options);
  EXPECT_TRUE(result.exited_with(1));
  EXPECT_EQ(result.err, "my-ranlib: error: @-file refers to a directory\n");
  EXPECT_FALSE(take_recording(tree).ran);
  EXPECT_EQ(tree.temporary_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ovix_test
