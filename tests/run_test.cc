// The tool's command line, its run and what the programs make of its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "wrapper_harness.h"

namespace ovix_test {
namespace {

// A case for one program: the arguments given to the wrapper and the ones the tool should receive
// after the plug-in pair.
struct argument_case {
  const built_program *program;
  std::vector<std::string> args;
  std::vector<std::string> tool_args;  // after the plug-in
};

// ar gets "-" put before its first argument unless that argument already starts with "-", so ""
// becomes "-" and "rcs" becomes "-rcs". ranlib and nm arguments pass through unchanged, and a
// caller's own "--plugin" follows the wrapper's.
TEST(CommandLineTest, PutsThePluginFirstAndDashesOnlyArsFirstArgument) {
  const argument_case cases[] = {
      {&built_ar, {"rcs", "lib.a", "x.o"}, {"-rcs", "lib.a", "x.o"}},
      {&built_ar, {"-t", "lib.a"}, {"-t", "lib.a"}},
      {&built_ar, {"", "x"}, {"-", "x"}},
      {&built_ar, {"t", "u"}, {"-t", "u"}},
      {&built_ar, {}, {}},
      {&built_ar, {"--plugin", "mine.so"}, {"--plugin", "mine.so"}},
      {&built_ranlib, {"lib.a"}, {"lib.a"}},
      {&built_ranlib, {}, {}},
      {&built_nm, {"x.o", "y z.o", ""}, {"x.o", "y z.o", ""}},
      {&built_nm, {"--plugin", "mine.so"}, {"--plugin", "mine.so"}},
  };
  for (const argument_case &c : cases) {
    SCOPED_TRACE(std::string(c.program->wrapper_name) + " with " + std::to_string(c.args.size()) +
                 " arguments" + (c.args.empty() ? "" : ", first '" + c.args[0] + "'"));
    installation tree;
    std::string path = tree.standard(*c.program);
    run_options options;
    options.args = c.args;
    run_result result = run_program(tree, path, options);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.exited_with(0));
    std::vector<std::string> expected{tree.tool_dir + c.program->tool_name, "--plugin",
                                      tree.internal_dir + "libquelm.so"};
    expected.insert(expected.end(), c.tool_args.begin(), c.tool_args.end());
    EXPECT_EQ(take_recording(tree).args, expected);
  }
}

// Exit statuses up to 255 come back unchanged, and the wrapper adds nothing to either stream.
TEST(OutcomeTest, ExitStatusPassesThroughSilently) {
  installation tree;
  std::string path = tree.standard(built_ar);
  for (int status : {0, 1, 2, 77, 255}) {
    run_options options;
    options.args = {"t", "lib.a"};
    options.env = {{"OVIX_RECORD_EXIT", std::to_string(status)}};
    run_result result = run_program(tree, path, options);
    EXPECT_TRUE(result.exited_with(status)) << status;
    EXPECT_EQ(result.err, "") << status;
    EXPECT_EQ(result.out, "") << status;
  }
}

// A tool killed by a signal is reported as "<tool path> terminated with signal N [description]"
// and the wrapper exits with 1. OVIX_RECORD_NO_CORE keeps ", core dumped" out of the message.
TEST(OutcomeTest, ASignalIsReportedWithItsDescription) {
  installation tree;
  std::string path = tree.standard(built_nm);
  for (int signal_number : {SIGKILL, SIGTERM, SIGSEGV}) {
    run_options options;
    options.env = {{"OVIX_RECORD_SIGNAL", std::to_string(signal_number)}};
    options.env.push_back({"OVIX_RECORD_NO_CORE", "1"});
    run_result result = run_program(tree, path, options);
    EXPECT_EQ(result.err, tree.tool_dir + "nm terminated with signal " +
                              std::to_string(signal_number) + " [" + strsignal(signal_number) +
                              "]\n");
    EXPECT_TRUE(result.exited_with(1));
  }
}

// Whether the recording tool, run directly, leaves a core file when it ends
// by SIGABRT on this machine (core_pattern and limits decide).
bool machine_writes_cores(const installation &tree) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(tree.scratch_dir.c_str()) != 0) _exit(126);
    setenv("OVIX_RECORD_SIGNAL", std::to_string(SIGABRT).c_str(), 1);
    unsetenv("OVIX_RECORD_FILE");
    execl(recording_tool_path, recording_tool_path, static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

// The ", core dumped" suffix is checked only where a direct run shows that cores are written;
// otherwise the plain message is checked and the test is skipped.
TEST(OutcomeTest, ACoreFileIsMentioned) {
  installation tree;
  std::string path = tree.standard(built_ar);
  bool cores = machine_writes_cores(tree);
  run_options options;
  options.args = {"t"};
  options.env = {{"OVIX_RECORD_SIGNAL", std::to_string(SIGABRT)}};
  run_result result = run_program(tree, path, options);
  std::string message = tree.tool_dir + "ar terminated with signal " + std::to_string(SIGABRT) +
                        " [" + strsignal(SIGABRT) + "]";
  EXPECT_TRUE(result.exited_with(1));
  if (!cores) {
    EXPECT_EQ(result.err, message + "\n");
    GTEST_SKIP() << "this machine writes no core files (see /proc/sys/kernel/core_pattern and "
                    "RLIMIT_CORE); the core-dumped form is not checked";
  }
  EXPECT_EQ(result.err, message + ", core dumped\n");
}

// A tool that passes the lookup but cannot be started is reported as "Error running <path>:
// <call>" with exit status 1.
TEST(OutcomeTest, AToolThatCannotBeStartedIsReported) {
  installation tree;
  tree.put_plugin(tree.internal_dir);
  std::string path = tree.install_program(built_ranlib);
  // Executable, so the lookup accepts it, but the start fails.
  write_file(tree.tool_dir + "ranlib", "#!/nonexistent-ovix-interpreter\n");
  ASSERT_EQ(chmod((tree.tool_dir + "ranlib").c_str(), 0755), 0);
  run_result result = run_program(tree, path, {});
  // The start names the call that failed; PEX_SEARCH makes it posix_spawnp.
  EXPECT_EQ(result.err, "Error running " + tree.tool_dir + "ranlib: posix_spawnp\n");
  EXPECT_TRUE(result.exited_with(1));
}

// The recording tool copies stdin to stdout, so byte-exact output, including "\x01\xff", shows
// that both streams are handed straight through.
TEST(OutcomeTest, TheToolSharesStandardInputAndOutput) {
  installation tree;
  std::string path = tree.standard(built_nm);
  run_options options;
  options.env = {{"OVIX_RECORD_ECHO", "1"}};
  options.stdin_text = "piped through the tool\n\x01\xff";
  run_result result = run_program(tree, path, options);
  EXPECT_TRUE(result.exited_with(0));
  EXPECT_EQ(result.out, options.stdin_text);
}

// The recording tool lists its descriptors before opening any; "0 1 2" both with and without a
// response file shows the temporary file's descriptor is not inherited.
TEST(OutcomeTest, OnlyTheStandardDescriptorsReachTheTool) {
  installation tree;
  std::string path = tree.standard(built_ar);
  write_file(tree.scratch_dir + "objs", "a.o b.o");
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"rcs", "lib.a"}, std::vector<std::string>{"rcs", "@objs"}}) {
    run_options options;
    options.args = args;
    run_result result = run_program(tree, path, options);
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    recording record = take_recording(tree);
    ASSERT_TRUE(record.ran);
    EXPECT_EQ(record.fds, "0 1 2") << args.back();
  }
}

}  // namespace
}  // namespace ovix_test
