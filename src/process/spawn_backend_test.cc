/*
 * Exercises each operation of pex_spawn_ops directly, with a null pipeline, by spawning /bin/sh
 * children and inspecting descriptors, files and wait results from the parent. Most tests follow
 * the same order: spawn_child, drain any output, then wait_for, which reaps through the backend's
 * own wait_child. Descriptors handed to a successful spawn_child are closed by it, and the rest
 * are closed by the test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/pex_backend.h"
#include "process/pipeline.h"
#include "process/process_test_support.h"

namespace ovix {
namespace {

using process_test::ProcessTest;
using process_test::read_file;
using process_test::shell_command;
using process_test::write_file;

using SpawnBackendTest = ProcessTest;

// F_GETFD fails, with EBADF, on a number that is not an open descriptor, so a negative result
// means closed.
bool is_open(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// Reads everything from `fd` and closes it.
std::string drain(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  // read returns 0 only at end of file, which on a pipe comes once every write end is closed, the
  // child's included. A read error also ends the loop, keeping what was read so far.
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

int wait_for(std::int32_t pid) {
  int status = -2;
  const char *errmsg = nullptr;
  int err = -1;
  EXPECT_EQ(pex_spawn_ops.wait_child(nullptr, pid, &status, nullptr, 0, &errmsg, &err), 0);
  return status;
}

TEST_F(SpawnBackendTest, OpenOutputTruncatesAppendsAndCreatesWithUmask) {
  std::string name = path("out");
  // With umask 027, the 0666 that open_output asks for becomes 0666 & ~027 = 0640, the mode
  // checked below. The old mask is restored straight away.
  mode_t old_mask = umask(027);
  int fd = pex_spawn_ops.open_output(nullptr, name.c_str(), 0, 0);
  umask(old_mask);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  ASSERT_EQ(write(fd, "first\n", 6), 6);
  close(fd);

  fd = pex_spawn_ops.open_output(nullptr, name.c_str(), 0, 1);
  ASSERT_EQ(write(fd, "second\n", 7), 7);
  close(fd);
  EXPECT_EQ(read_file(name), "first\nsecond\n");

  // The third argument is 1 and the last is 0, and the file is still truncated, so only the last
  // argument chooses append over truncate.
  fd = pex_spawn_ops.open_output(nullptr, name.c_str(), 1, 0);
  ASSERT_EQ(write(fd, "third\n", 6), 6);
  close(fd);
  EXPECT_EQ(read_file(name), "third\n");

  fd = pex_spawn_ops.open_input(nullptr, name.c_str(), 0);
  EXPECT_EQ(drain(fd), "third\n");
  errno = 0;
  EXPECT_LT(pex_spawn_ops.open_input(nullptr, path("missing").c_str(), 0), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SpawnBackendTest, RedirectsAndClosesTheParentsCopies) {
  write_file(path("in"), "through stdin\n");
  int in = open(path("in").c_str(), O_RDONLY);
  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  int errdes = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  shell_command child("cat; echo to-stderr >&2");
  const char *errmsg = nullptr;
  int err = -1;
  // out_pipe[0] is the descriptor to close, so the child holds no read end of its own output pipe,
  // while in, out_pipe[1] and errdes become its 0, 1 and 2.
  std::int32_t pid = pex_spawn_ops.spawn_child(nullptr, 0, "/bin/sh", child.argv(), nullptr, in,
                                               out_pipe[1], errdes, out_pipe[0], &errmsg, &err);
  ASSERT_GT(pid, 0) << errmsg;
  EXPECT_EQ(err, 0);
  EXPECT_FALSE(is_open(in));
  EXPECT_FALSE(is_open(out_pipe[1]));
  EXPECT_FALSE(is_open(errdes));
  // End of file arrives only because spawn_child already closed the parent's write end and the
  // child's copy goes away when it exits.
  EXPECT_EQ(drain(out_pipe[0]), "through stdin\n");
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(read_file(path("err")), "to-stderr\n");
}

TEST_F(SpawnBackendTest, DescriptorToCloseIsClosedInTheChildOnly) {
  for (bool close_it : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int spare = dup(fds[0]);
    shell_command child("if [ -e /proc/$$/fd/" + std::to_string(spare) +
                        " ]; then echo open; else echo closed; fi");
    const char *errmsg = nullptr;
    int err = 0;
    // Passing 0 and 2 as stdin and stderr makes those redirections no-ops, so spare is the only
    // extra descriptor the close action can touch. The parent's spare stays open either way.
    std::int32_t pid = pex_spawn_ops.spawn_child(nullptr, 0, "/bin/sh", child.argv(), nullptr, 0,
                                                 fds[1], 2, close_it ? spare : -1, &errmsg, &err);
    ASSERT_GT(pid, 0) << errmsg;
    EXPECT_TRUE(is_open(spare));
    EXPECT_EQ(drain(fds[0]), close_it ? "closed\n" : "open\n");
    close(spare);
    EXPECT_EQ(wait_for(pid), 0);
  }
}

TEST_F(SpawnBackendTest, MergeStderrFollowsTheRedirectedOutput) {
  int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  write_file(path("err"), "stale\n");
  // The error file starts with stale text and is reopened with truncation, so an empty file
  // afterwards shows the child wrote nothing there.
  int errdes = pex_spawn_ops.open_output(nullptr, path("err").c_str(), 0, 0);
  shell_command child("echo one; echo two >&2");
  const char *errmsg = nullptr;
  int err = 0;
  std::int32_t pid = pex_spawn_ops.spawn_child(nullptr, PEX_MERGE_STDERR, "/bin/sh", child.argv(),
                                               nullptr, 0, out, errdes, -1, &errmsg, &err);
  ASSERT_GT(pid, 0) << errmsg;
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(read_file(path("out")), "one\ntwo\n");
  EXPECT_EQ(read_file(path("err")), "");
}

TEST_F(SpawnBackendTest, StartFailureNamesTheCallAndKeepsDescriptors) {
  struct row {
    int flags;
    const char *executable;
    const char *message;
  };
  // Without PEX_SEARCH a bare name is not looked up along PATH, so posix_spawn takes it as a path
  // and fails with ENOENT.
  const row rows[] = {{PEX_SEARCH, "ovix-no-such-program", "posix_spawnp"},
                      {0, "/nonexistent/ovix-no-such-program", "posix_spawn"},
                      {0, "ovix-no-such-program", "posix_spawn"}};
  for (const row &r : rows) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    shell_command args("unused");
    const char *errmsg = nullptr;
    int err = 0;
    EXPECT_EQ(pex_spawn_ops.spawn_child(nullptr, r.flags, r.executable, args.argv(), nullptr,
                                        fds[0], fds[1], 2, -1, &errmsg, &err),
              -1);
    EXPECT_STREQ(errmsg, r.message);
    EXPECT_EQ(err, ENOENT);
    EXPECT_TRUE(is_open(fds[0]) && is_open(fds[1]));
    errno = 0;
    // With WNOHANG, -1 with ECHILD means this process has no child at all, so a failed start left
    // nothing to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left to wait for";
    EXPECT_EQ(errno, ECHILD);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(SpawnBackendTest, EnvironmentIsPassedOrInherited) {
  setenv("OVIX_INHERITED", "from-parent", 1);
  process_test::environment env({"OVIX_GIVEN=given value"});
  shell_command child("printf '%s|%s' \"${OVIX_GIVEN-none}\" \"${OVIX_INHERITED-none}\"");
  for (bool give : {true, false}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char *errmsg = nullptr;
    int err = 0;
    std::int32_t pid =
        pex_spawn_ops.spawn_child(nullptr, PEX_SEARCH, "sh", child.argv(),
                                  give ? env.get() : nullptr, 0, fds[1], 2, fds[0], &errmsg, &err);
    ASSERT_GT(pid, 0) << errmsg;
    EXPECT_EQ(drain(fds[0]), give ? "given value|none" : "none|from-parent");
    EXPECT_EQ(wait_for(pid), 0);
  }
  unsetenv("OVIX_INHERITED");
}

TEST_F(SpawnBackendTest, WaitGivesRawStatusAndCpuTime) {
  shell_command child("i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done; exit 7");
  const char *errmsg = nullptr;
  int err = 0;
  std::int32_t pid = pex_spawn_ops.spawn_child(nullptr, 0, "/bin/sh", child.argv(), nullptr, 0, 1,
                                               2, -1, &errmsg, &err);
  ASSERT_GT(pid, 0);
  int status = 0;
  pex_cpu_time time{-1, -1, -1, -1};
  ASSERT_EQ(pex_spawn_ops.wait_child(nullptr, pid, &status, &time, 0, &errmsg, &err), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_GT(time.user_sec * 1000000 + time.user_usec, 0);
  EXPECT_TRUE(time.user_usec >= 0 && time.user_usec < 1000000);
  EXPECT_TRUE(time.sys_usec >= 0 && time.sys_usec < 1000000 && time.sys_sec >= 0);
}

TEST_F(SpawnBackendTest, KillRequestStillReapsAnEndedChildWithItsStatus) {
  shell_command child("exit 5");
  const char *errmsg = nullptr;
  int err = 0;
  std::int32_t pid = pex_spawn_ops.spawn_child(nullptr, 0, "/bin/sh", child.argv(), nullptr, 0, 1,
                                               2, -1, &errmsg, &err);
  ASSERT_GT(pid, 0);
  siginfo_t info{};
  // WNOWAIT waits until the child has ended but leaves it unreaped, so the SIGTERM sent by
  // wait_child reaches a finished child and the status still reports exit 5.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  int status = 0;
  ASSERT_EQ(pex_spawn_ops.wait_child(nullptr, pid, &status, nullptr, 1, &errmsg, &err), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
}

TEST_F(SpawnBackendTest, FailedWaitReportsAndLeavesNoStatus) {
  for (bool with_time : {false, true}) {
    int status = 0;
    pex_cpu_time time{1, 2, 3, 4};
    const char *errmsg = nullptr;
    int err = 0;
    // The process is not its own child, so the wait fails with ECHILD. The status becomes -1, and
    // the time fields, seeded 1, 2, 3 and 4, are all zeroed.
    EXPECT_EQ(pex_spawn_ops.wait_child(nullptr, getpid(), &status, with_time ? &time : nullptr, 0,
                                       &errmsg, &err),
              -1);
    EXPECT_STREQ(errmsg, "wait");
    EXPECT_EQ(err, ECHILD);
    EXPECT_EQ(status, -1);
    if (with_time) {
      EXPECT_EQ(time.user_sec + time.user_usec + time.sys_sec + time.sys_usec, 0);
    }
  }
}

TEST_F(SpawnBackendTest, StreamsAndPipes) {
  int fds[2];
  ASSERT_EQ(pex_spawn_ops.make_pipe(nullptr, fds, 0), 0);
  // make_pipe sets no close-on-exec flag. Only stream_write marks its descriptor, so later
  // children cannot keep the write end open.
  EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
  FILE *writer = pex_spawn_ops.stream_write(nullptr, fds[1], 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_NE(fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
  FILE *reader = pex_spawn_ops.stream_read(nullptr, fds[0], 1);
  ASSERT_NE(reader, nullptr);
  std::fputs("piped", writer);
  std::fclose(writer);
  EXPECT_EQ(process_test::read_stream(reader), "piped");
  std::fclose(reader);

  errno = 0;
  EXPECT_EQ(pex_spawn_ops.stream_write(nullptr, 999, 0), nullptr);
  EXPECT_EQ(errno, EBADF);
  ASSERT_NE(pex_spawn_ops.cleanup, nullptr);
  pex_spawn_ops.cleanup(nullptr);
}

}  // namespace
}  // namespace ovix
