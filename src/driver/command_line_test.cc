/*
 * Tests the command-line helpers: the dash added to the first argument, the order and sharing of
 * the tool vector, exit codes decoded from wait statuses of real forked children, and real runs
 * through /bin/sh and of a missing path.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovix {
namespace {

TEST(DashFirstArgumentTest, PrefixesOnlyAFirstArgumentWithoutDash) {
  struct dash_case {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> expected;
  };
  // "@missing" shows the dash goes in front even of a response-file argument; an empty list
  // changes nothing.
  const dash_case cases[] = {
      {{"rcs", "lib.a", "x.o"}, {"-rcs", "lib.a", "x.o"}},
      {{"-t", "lib.a"}, {"-t", "lib.a"}},
      {{""}, {"-"}},
      {{"@missing"}, {"-@missing"}},
      {{"x", "y"}, {"-x", "y"}},
      {{}, {}},
  };
  for (const dash_case &c : cases) {
    std::vector<std::string> texts = c.args;
    std::vector<char *> argv{const_cast<char *>("ovix-ar")};
    for (std::string &text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // Kept to tell whether the function replaced the first pointer and so made an allocation this
    // test must free.
    char *first_before = argv.size() > 2 ? argv[1] : nullptr;

    // argc counts the program name and the arguments, not the null.
    driver_dash_first_argument(static_cast<int>(argv.size() - 1), argv.data());

    std::vector<std::string> now(argv.begin() + 1, argv.end() - 1);
    EXPECT_EQ(now, c.expected);
    // Only a replaced text was allocated by the function; the original ones belong to the strings
    // in texts.
    if (first_before != nullptr && argv[1] != first_before) std::free(argv[1]);
  }
}

TEST(ToolVectorTest, PutsThePluginInFrontAndSharesTheArguments) {
  char name[] = "ovix-nm", a[] = "x.o", b[] = "--plugin";
  char *argv[] = {name, a, b, nullptr};
  // argc 3 is the name plus two arguments; the second argument is itself "--plugin", showing
  // arguments pass through unchanged after the inserted pair.
  char **vector = driver_tool_vector("/t/nm", "/p/libquelm.so", 3, argv);
  EXPECT_STREQ(vector[0], "/t/nm");
  EXPECT_STREQ(vector[1], "--plugin");
  EXPECT_STREQ(vector[2], "/p/libquelm.so");
  // Pointer identity, not only equal text: the argument texts are shared.
  EXPECT_EQ(vector[3], a);
  EXPECT_EQ(vector[4], b);
  EXPECT_EQ(vector[5], nullptr);
  std::free(vector);

  // With argc 1 only the program name is present, so the vector ends right after the plug-in path.
  char **bare = driver_tool_vector("nm", "p", 1, argv);
  EXPECT_STREQ(bare[2], "p");
  EXPECT_EQ(bare[3], nullptr);
  std::free(bare);
}

// The wait status of a real child that ends as `body` makes it.
template <typename Body>
int status_of(Body body, int options = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // _exit ends the child without running the parent's exit handlers or flushing its copied
    // streams.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, options);
  return status;
}

std::string exit_code_message(const char *tool, int status, int *code) {
  // Captured so the exact message, including an empty one, can be compared.
  testing::internal::CaptureStderr();
  *code = driver_exit_code(tool, status);
  return testing::internal::GetCapturedStderr();
}

TEST(ExitCodeTest, DecodesRealWaitStatuses) {
  struct exit_case {
    int status;
    int code;
    std::string message;
  };
  // Statuses come from real children so the wait macros decode what the system actually reports;
  // signal cases expect 1 and the system's own description.
  const exit_case cases[] = {
      {status_of([] { _exit(0); }), 0, ""},
      {status_of([] { _exit(1); }), 1, ""},
      {status_of([] { _exit(2); }), 2, ""},
      {status_of([] { _exit(255); }), 255, ""},
      {status_of([] { raise(SIGKILL); }), 1,
       std::string("/t/ar terminated with signal 9 [") + strsignal(SIGKILL) + "]\n"},
      {status_of([] { raise(SIGTERM); }), 1,
       std::string("/t/ar terminated with signal 15 [") + strsignal(SIGTERM) + "]\n"},
  };
  for (const exit_case &c : cases) {
    int code = -1;
    EXPECT_EQ(exit_code_message("/t/ar", c.status, &code), c.message) << c.status;
    EXPECT_EQ(code, c.code) << c.status;
  }
}

TEST(ExitCodeTest, ReportsACoreFile) {
  // A core file cannot be relied on here; the flag is set by hand.
  int status = status_of([] { raise(SIGKILL); }) | WCOREFLAG;
  // Guards the hand-made status, so the expectation below really exercises the core-dump branch.
  ASSERT_TRUE(WIFSIGNALED(status) && WCOREDUMP(status));
  int code = -1;
  EXPECT_EQ(
      exit_code_message("tool", status, &code),
      std::string("tool terminated with signal 9 [") + strsignal(SIGKILL) + "], core dumped\n");
  EXPECT_EQ(code, 1);
}

TEST(ExitCodeTest, StoppedAndContinuedGiveOneSilently) {
  pid_t pid = fork();
  if (pid == 0) {
    raise(SIGSTOP);
    // Still there when the parent asks for the continued status; had it
    // exited, the wait could report the exit instead.
    for (;;) pause();
  }
  int stopped = 0;
  // WUNTRACED collects the stop and WCONTINUED later the resume: two statuses that are neither
  // exited nor signaled.
  ASSERT_EQ(waitpid(pid, &stopped, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(stopped));
  kill(pid, SIGCONT);
  int continued = 0;
  ASSERT_EQ(waitpid(pid, &continued, WCONTINUED), pid);
  // The child is killed and reaped so no process is left behind.
  kill(pid, SIGKILL);
  int last = 0;
  waitpid(pid, &last, 0);

  // Both states must give 1 and write nothing.
  for (int status : {stopped, continued}) {
    int code = -1;
    EXPECT_EQ(exit_code_message("tool", status, &code), "") << status;
    EXPECT_EQ(code, 1) << status;
  }
}

TEST(RunToolTest, PassesTheExitStatusAndReportsAStartFailure) {
  char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "exit 3";
  char *argv[] = {sh, dash_c, script, nullptr};
  // The shell exits 3 and the code comes back unchanged.
  EXPECT_EQ(driver_run_tool(driver_program_ar, "/bin/sh", argv), 3);

  char missing[] = "/nonexistent-ovix/ar";
  char *missing_argv[] = {missing, nullptr};
  testing::internal::CaptureStderr();
  int code = driver_run_tool(driver_program_ar, missing, missing_argv);
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // Only the prefix is checked because the rest of the message comes from the system.
  EXPECT_EQ(message.rfind("Error running /nonexistent-ovix/ar: ", 0), 0u) << message;
}

}  // namespace
}  // namespace ovix
