/*
 * Tests pex_run_once by running real shell scripts through it and checking the returned message,
 * the error value and the raw wait status word with the <sys/wait.h> macros. They also check any
 * files the child wrote. The cases cover inherited standard descriptors, exit codes and signals,
 * programs that cannot start, named output and error files, and a run without PEX_LAST whose
 * output must not outlive the call.
 */
#include "process/run_once.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "process/process_test_support.h"
#include "tempfiles/temp_file.h"

namespace ovix {
namespace {

using process_test::list_dir;
using process_test::ProcessTest;
using process_test::read_file;
using process_test::shell_command;

using RunOnceTest = ProcessTest;

TEST_F(RunOnceTest, AsTheWrappersCallItTheChildSharesTheCallersDescriptors) {
  process_test::write_file(path("stdin"), "line\n");
  shell_command command("cat; echo to-stderr >&2; exit 2");
  int status = -1;
  int err = -1;
  const char *errmsg = nullptr;
  {
    // The redirection lasts only for this block, so the test's own standard streams are back in
    // place before the files are read below.
    process_test::standard_redirect redirect(path("stdin"), path("stdout"), path("stderr"));
    // With null outname and errname the child uses the caller's descriptors 0, 1 and 2, so cat
    // copies the stdin file to stdout. Exit code 2 comes back only inside the status word, which
    // WEXITSTATUS has to unpack.
    errmsg = pex_run_once(PEX_LAST | PEX_SEARCH, "sh", command.argv(), "ovix-test", nullptr,
                          nullptr, &status, &err);
  }
  EXPECT_EQ(errmsg, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(read_file(path("stdout")), "line\n");
  EXPECT_EQ(read_file(path("stderr")), "to-stderr\n");
}

TEST_F(RunOnceTest, ExitCodesAndSignalsComeBackAsWaitStatusWords) {
  struct row {
    const char *script;
    int exit_code;  // -1: ended by `signal`
    int signal;
  };
  // 255 is the largest code an exit status can carry. In the two kill rows the shell signals
  // itself through $$, so the word reports a signal and has no exit code.
  const row rows[] = {{"exit 0", 0, 0},
                      {"exit 3", 3, 0},
                      {"exit 255", 255, 0},
                      {"kill -TERM $$", -1, SIGTERM},
                      {"kill -KILL $$", -1, SIGKILL}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.script);
    shell_command command(r.script);
    int status = -1;
    int err = -1;
    EXPECT_EQ(pex_run_once(PEX_LAST, "/bin/sh", command.argv(), "ovix-test", nullptr, nullptr,
                           &status, &err),
              nullptr);
    EXPECT_EQ(err, 0);
    if (r.exit_code >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == r.exit_code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << status;
    }
  }
}

TEST_F(RunOnceTest, AProgramThatCannotStartLeavesTheStatusUnwritten) {
  struct row {
    int flags;
    const char *executable;
    const char *message;
  };
  const row rows[] = {{PEX_LAST | PEX_SEARCH, "ovix-no-such-program", "posix_spawnp"},
                      {PEX_LAST, "/nonexistent/ovix-no-such-program", "posix_spawn"}};
  for (const row &r : rows) {
    shell_command command("unused");
    // 12345 is a value the test can recognise, so finding it unchanged shows the failed start left
    // the status alone. The message is only the name of the spawn call that failed.
    int status = 12345;
    int err = -1;
    EXPECT_STREQ(pex_run_once(r.flags, r.executable, command.argv(), "ovix-test", nullptr, nullptr,
                              &status, &err),
                 r.message);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(status, 12345);
  }
}

TEST_F(RunOnceTest, FilesForOutputAndError) {
  std::string out = path("out");
  std::string err_file = path("err");
  shell_command command("echo out; echo err >&2");
  int status = -1;
  int err = -1;
  ASSERT_EQ(pex_run_once(PEX_LAST | PEX_SEARCH, "sh", command.argv(), "ovix-test", out.c_str(),
                         err_file.c_str(), &status, &err),
            nullptr);
  EXPECT_EQ(read_file(out), "out\n");
  EXPECT_EQ(read_file(err_file), "err\n");
  EXPECT_EQ(status, 0);
}

TEST_F(RunOnceTest, WithoutLastTheIntermediateFileIsGoneOnReturn) {
  // The output goes to a temporary file whose name is not handed out, so
  // look for the marker in every file of the temporary directory.
  const std::string marker = "ovix-run-once-marker-" + std::to_string(getpid());
  shell_command command("echo " + marker);
  int status = -1;
  int err = -1;
  {
    process_test::standard_redirect redirect("/dev/null", path("stdout"), path("stderr"));
    // Without PEX_LAST the output goes to an intermediate file rather than the redirected stdout,
    // which is why that file is expected to stay empty.
    EXPECT_EQ(pex_run_once(PEX_SEARCH, "sh", command.argv(), "ovix-test", nullptr, nullptr, &status,
                           &err),
              nullptr);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(path("stdout")), "");
  std::string dir = temp_dir_choose();
  for (const std::string &name : list_dir(dir)) {
    // Only entries whose names begin with "cc" and are eight characters long are read; everything
    // else in the shared directory is skipped.
    if (name.rfind("cc", 0) != 0 || name.size() != 8) continue;
    EXPECT_EQ(read_file(dir + name).find(marker), std::string::npos) << dir + name;
  }
}

}  // namespace
}  // namespace ovix
