// Completion, release, failed waits and injected back-end failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "process/pipeline.h"
#include "process/process_test_support.h"

namespace ovix {
namespace {

using process_test::file_exists;
using process_test::list_dir;
using process_test::ProcessTest;
using process_test::read_file;
using process_test::recorder;
using process_test::recording_ops;
using process_test::shell_command;

class PipelineLifecycleTest : public ProcessTest {
 protected:
  pex_pipeline *make(int flags) {
    // base_ is a member because the pipeline borrows temp_base, which must outlive it.
    base_ = path("t");
    return pex_create_with_backend(flags, "lifecycle-test", base_.c_str(), &recording_ops);
  }

  std::string run(pex_pipeline *pipeline, int flags, const std::string &script,
                  const char *outname = nullptr, const char *errname = nullptr,
                  const char *executable = "sh") {
    shell_command command(script);
    // Preset to -1 so a test can see that the stage run wrote the error value; PEX_SEARCH lets
    // "sh" be found along PATH, and a null message becomes the empty string.
    err_ = -1;
    const char *errmsg = pex_run_stage(pipeline, flags | PEX_SEARCH, executable, command.argv(),
                                       outname, errname, &err_);
    return errmsg == nullptr ? "" : errmsg;
  }

  // Signal 0 only probes the pid; ESRCH means no such process exists, so the child is not even
  // left as a zombie.
  bool reaped(std::int32_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

  std::string base_;
  int err_ = -1;
};

TEST_F(PipelineLifecycleTest, NoStageAfterTheLast) {
  pex_pipeline *pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST, "true"), "");
  // PEX_LAST set next_input to -1, so this run breaks a rule: error value 0 and no child added.
  EXPECT_EQ(run(pipeline, 0, "true"), "pipeline already complete");
  EXPECT_EQ(err_, 0);
  EXPECT_EQ(pipeline->child_count, 1);
  pex_release(pipeline);

  // Also when the last stage could not be started.
  pipeline = make(0);
  // With PEX_SEARCH the failing call is posix_spawnp; the last stage cleared next_input before the
  // spawn, so the pipeline is still complete.
  EXPECT_EQ(run(pipeline, PEX_LAST, "", nullptr, nullptr, "ovix-no-such-program"), "posix_spawnp");
  EXPECT_EQ(err_, ENOENT);
  EXPECT_EQ(pipeline->child_count, 0);
  EXPECT_EQ(run(pipeline, PEX_LAST, "true"), "pipeline already complete");
  EXPECT_EQ(err_, 0);
  pex_release(pipeline);
  // The recorder spans both pipelines: the only wait is release's kill-wait for the first
  // pipeline's child.
  EXPECT_TRUE(recorder().waits.size() == 1 && recorder().waits[0].kill_request == 1);
}

TEST_F(PipelineLifecycleTest, StartFailureMidPipelineClosesTheStagesDescriptors) {
  for (int mode : {PEX_PIPE_STAGES, 0}) {
    pex_pipeline *pipeline = make(mode);
    ASSERT_EQ(run(pipeline, 0, "echo x"), "");
    shell_command command("unused");
    int err = -1;
    // Without PEX_SEARCH an absolute path fails in posix_spawn itself.
    EXPECT_STREQ(pex_run_stage(pipeline, 0, "/nonexistent/ovix-prog", command.argv(), nullptr,
                               nullptr, &err),
                 "posix_spawn");
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(pipeline->child_count, 1);
    // The descriptors of the failed stage went at once; its pipe's read end
    // (pipe mode) stays recorded until release.
    EXPECT_EQ(recorder().held.size(), mode == PEX_PIPE_STAGES ? 1u : 0u);
    // In pipe mode the first child may meet the closed pipe; only the wait matters.
    int status = -1;
    EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
    pex_release(pipeline);
  }
}

TEST_F(PipelineLifecycleTest, ReleaseStopsAndReapsChildrenNeverWaitedFor) {
  pex_pipeline *pipeline = make(PEX_COLLECT_TIMES);
  // exec replaces the shell with sleep, so SIGTERM reaches the process that would otherwise run
  // for 30 seconds.
  ASSERT_EQ(run(pipeline, PEX_LAST, "exec sleep 30"), "");
  std::int32_t pid = pipeline->children[0];
  pex_release(pipeline);
  ASSERT_EQ(recorder().waits.size(), 1u);
  const auto &wait = recorder().waits[0];
  EXPECT_EQ(wait.pid, pid);
  EXPECT_EQ(wait.kill_request, 1);
  // A status signalled by SIGTERM shows that release's kill ended the child, not a normal exit.
  EXPECT_TRUE(WIFSIGNALED(wait.status) && WTERMSIG(wait.status) == SIGTERM) << wait.status;
  EXPECT_TRUE(reaped(pid));
}

TEST_F(PipelineLifecycleTest, ReleaseAfterCollectionSendsNothing) {
  pex_pipeline *pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST, "exit 4"), "");
  int status = -1;
  // Collecting first leaves nothing pending, so release makes no kill-wait.
  ASSERT_EQ(pex_get_status(pipeline, 1, &status), 1);
  pex_release(pipeline);
  ASSERT_EQ(recorder().waits.size(), 1u);
  EXPECT_EQ(recorder().waits[0].kill_request, 0);
}

TEST_F(PipelineLifecycleTest, ReleaseReapsAChildStartedAfterACollection) {
  pex_pipeline *pipeline = make(0);
  ASSERT_EQ(run(pipeline, 0, "echo x"), "");
  ASSERT_EQ(run(pipeline, PEX_LAST, "exec sleep 30"), "");
  // In file mode the second stage waited for the first before opening its input, so only the
  // second child is pending at release.
  ASSERT_NE(pipeline->statuses, nullptr) << "the second stage waited for the first";
  std::int32_t pid = pipeline->children[1];
  pex_release(pipeline);
  ASSERT_EQ(recorder().waits.size(), 2u);
  EXPECT_EQ(recorder().waits[1].pid, pid);
  EXPECT_EQ(recorder().waits[1].kill_request, 1);
  EXPECT_TRUE(reaped(pid));
}

TEST_F(PipelineLifecycleTest, FailedWaitsAreReportedAndMarked) {
  pex_pipeline *pipeline = make(PEX_COLLECT_TIMES);
  ASSERT_EQ(run(pipeline, 0, "true"), "");
  // The test reaps the child itself, so the pipeline's own wait fails with ECHILD.
  ASSERT_GT(waitpid(pipeline->children[0], nullptr, 0), 0);
  // The second stage waits before opening the intermediate file, so it fails with the wait's
  // message and starts nothing.
  EXPECT_EQ(run(pipeline, PEX_LAST, "true"), "wait");
  EXPECT_EQ(err_, ECHILD);
  EXPECT_EQ(pipeline->child_count, 1);
  int status = 0;
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1) << "the wait already happened";
  EXPECT_EQ(status, -1);
  pex_cpu_time time{1, 1, 1, 1};
  EXPECT_EQ(pex_get_cpu_times(pipeline, 1, &time), 1);
  EXPECT_EQ(time.user_sec + time.user_usec + time.sys_sec + time.sys_usec, 0);
  pex_release(pipeline);

  pipeline = make(0);
  ASSERT_EQ(run(pipeline, PEX_LAST, "true"), "");
  ASSERT_GT(waitpid(pipeline->children[0], nullptr, 0), 0);
  status = 7;
  // Here the getter itself does the failing wait: 0 is returned and nothing is copied, so status
  // keeps 7.
  EXPECT_EQ(pex_get_status(pipeline, 1, &status), 0);
  EXPECT_EQ(status, 7);
  pex_release(pipeline);
  EXPECT_EQ(recorder().waits.back().kill_request, 0) << "release does not wait again";
}

// Each row injects one back-end failure into the second stage of a pipeline
// and checks the message, the error value and that every descriptor is
// closed exactly once (the fixture's recorder and descriptor checks).
TEST_F(PipelineLifecycleTest, BackEndFailuresCleanUpEveryDescriptorOnce) {
  struct row {
    const char *name;
    int object_flags;
    int stage_flags;
    bool with_outname;
    bool with_errname;
    void (*inject)(process_test::backend_record &);
    const char *message;
    int err;
  };
  // Call counts run from the pipeline's creation: in pipe mode the first stage already made
  // make_pipe call 1, and in file mode open_output call 1 for its intermediate file; in the
  // error-file row, call 1 is the same stage's output file.
  const row rows[] = {
      {"output pipe", PEX_PIPE_STAGES, 0, false, false, [](auto &r) { r.fail_make_pipe_call = 2; },
       "pipe", EMFILE},
      {"error pipe", 0, PEX_LAST | PEX_STDERR_TO_PIPE, true, false,
       [](auto &r) { r.fail_make_pipe_call = 1; }, "pipe", EMFILE},
      {"output file", PEX_PIPE_STAGES, PEX_LAST, true, false,
       [](auto &r) { r.fail_open_output_call = 1; }, "open temporary output file", EACCES},
      {"intermediate file", 0, 0, false, false, [](auto &r) { r.fail_open_output_call = 2; },
       "open temporary output file", EACCES},
      {"error file", PEX_PIPE_STAGES, PEX_LAST, true, true,
       [](auto &r) { r.fail_open_output_call = 2; }, "open error file", EACCES},
      {"close after the start", PEX_PIPE_STAGES, PEX_LAST, true, true,
       [](auto &r) { r.spawn_close_fails = true; }, "close", EIO},
      {"close in the clean-up", PEX_PIPE_STAGES, PEX_STDERR_TO_PIPE, false, false,
       [](auto &r) { r.fail_close_call = 1; }, "posix_spawnp", ENOENT},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    recorder() = process_test::backend_record{};
    pex_pipeline *pipeline = make(r.object_flags);
    ASSERT_EQ(run(pipeline, 0, "echo x"), "");
    r.inject(recorder());
    recorder().fail_errno = r.err;
    std::string out = path("out");
    std::string errfile = path("err");
    // The spawn-failure row needs a program that cannot be found; the other rows run sh.
    const char *executable = r.err == ENOENT ? "ovix-no-such-program" : "sh";
    EXPECT_EQ(run(pipeline, r.stage_flags, "cat", r.with_outname ? out.c_str() : nullptr,
                  r.with_errname ? errfile.c_str() : nullptr, executable),
              r.message);
    EXPECT_EQ(err_, r.err);
    EXPECT_EQ(pipeline->child_count, 1);
    // A closed stage input never stays recorded for a later stage.
    if (pipeline->next_input > 0) {
      EXPECT_EQ(recorder().held.count(pipeline->next_input), 1u);
    }
    // These rows leave the pipeline complete: a last stage cleared next_input first, and a failed
    // pipe-mode stage closed its input, which was next_input.
    if ((r.stage_flags & PEX_LAST) != 0 || r.err == EMFILE) {
      EXPECT_EQ(run(pipeline, PEX_LAST, "true"), "pipeline already complete");
    }
    int status = -1;
    // The first stage's child is waited for normally in every row.
    EXPECT_EQ(pex_get_status(pipeline, 1, &status), 1);
    pex_release(pipeline);
    EXPECT_TRUE(recorder().faults.empty()) << recorder().faults.front();
    EXPECT_TRUE(recorder().held.empty());
    // This row's files are removed so that the next row starts with an empty directory.
    for (const std::string &name : list_dir(dir_)) std::remove(path(name).c_str());
  }
}

TEST_F(PipelineLifecycleTest, FailedClosesAtReleaseAreIgnored) {
  pex_pipeline *pipeline = make(PEX_PIPE_STAGES);
  ASSERT_EQ(run(pipeline, PEX_STDERR_TO_PIPE, "echo x; echo y >&2"), "");
  recorder().fail_close_call = 1;
  recorder().fail_errno = EIO;
  pex_release(pipeline);
  // Release ignores the failed first close and still makes the second: one for the output pipe's
  // read end, one for the error pipe's.
  EXPECT_EQ(recorder().close_calls, 2);
}

}  // namespace
}  // namespace ovix
